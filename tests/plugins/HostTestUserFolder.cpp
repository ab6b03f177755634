// The per-user folder of the modules that the host test programs load.
//
// The plug-in keeps settings that every instance shares (the editor's window scale, the help-text
// switch), the user presets and the link's registry in the user's configuration folder, which it
// finds through HOME. The host tests load the real module: with the real HOME they would change the
// developer's settings, and tests running side by side would change each other's (a resize test
// that leaves the window scale at 0.75 makes an editor that another program opens meanwhile come up
// at that scale, where clicks at the places of scale 1 miss their buttons). So each program gets a
// home folder of its own, made before main starts and removed after it ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
struct OwnHomeFolder
{
    OwnHomeFolder()
    {
        std::error_code error;
        auto pattern = (std::filesystem::temp_directory_path (error) / "quillmora-host-home-XXXXXX").string();

        if (error || mkdtemp (pattern.data()) == nullptr)
            return;

        folder = pattern;

        // The X library finds its authority file in the home folder when nothing names it: it
        // keeps reading the one it would have read.
        if (const auto* home = std::getenv ("HOME"); home != nullptr && std::getenv ("XAUTHORITY") == nullptr)
            setenv ("XAUTHORITY", (std::string (home) + "/.Xauthority").c_str(), 1);

        setenv ("HOME", folder.c_str(), 1);
    }

    ~OwnHomeFolder()
    {
        if (folder.empty())
            return;

        std::error_code error;
        std::filesystem::remove_all (folder, error);
    }

    std::string folder;
} ownHomeFolder;
} // namespace
