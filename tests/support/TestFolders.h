#pragma once

#include <juce_core/juce_core.h>

namespace TestFolders
{
/** Creates a new, empty folder in the temporary folder whose name starts with `prefix`. The name
    carries a random part and the folder is created atomically, so test processes running side by
    side never share one. Returns a nonexistent file only when no folder could be created. */
juce::File createUnique (const juce::String& prefix);
} // namespace TestFolders
