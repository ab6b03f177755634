#include "tests/support/FontFolderReads.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>

namespace
{
std::atomic<int> fontFolders { 0 };
} // namespace

// The program's own opendir: the framework's calls reach this one first, and it hands them on to
// the next in line (the C library's, or a sanitizer's in front of it).
extern "C" DIR* opendir (const char* name)
{
    static const auto next = reinterpret_cast<DIR* (*) (const char*)> (dlsym (RTLD_NEXT, "opendir"));

    if (name != nullptr && std::strstr (name, "/fonts") != nullptr)
        ++fontFolders;

    return next (name);
}

int FontFolderReads::count()
{
    return fontFolders.load();
}
