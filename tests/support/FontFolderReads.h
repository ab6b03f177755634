#pragma once

/** How many folders under the system's font folders this process has opened: every folder the
    process opens passes through a counter first. The framework's font list scans them all when it
    is first asked for a face. */
namespace FontFolderReads
{
int count();
} // namespace FontFolderReads
