/*
 * Checks a folder or web address, starts the opener program with it as a separate argument, and
 * hands the process to a static list. Both public open methods take this path, and each later call
 * clears finished processes from the list.
 */
#include "editor/DesktopOpener.h"

#include <vector>

juce::StringArray DesktopOpener::commandFor (const juce::String& target, const juce::String& program)
{
    juce::StringArray arguments;
    arguments.add (program);
    arguments.add (target);
    return arguments;
}

std::unique_ptr<juce::ChildProcess> DesktopOpener::start (const juce::String& target, const juce::String& program)
{
    // An empty argument would be dropped, and one starting with "-" read as an option.
    if (target.isEmpty() || target.startsWithChar ('-'))
        return nullptr;

    auto process = std::make_unique<juce::ChildProcess>();

    // The stream flags are 0 because the opener's output is not read.
    if (! process->start (commandFor (target, program), 0))
        return nullptr;

    return process;
}

bool DesktopOpener::openFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return false;

    auto process = start (folder.getFullPathName());
    // Read before the move below, which empties the pointer. True means only that the process
    // started, not that a window opened.
    const auto started = process != nullptr;
    keep (std::move (process));
    return started;
}

bool DesktopOpener::openLink (const juce::String& address)
{
    const auto trimmed = address.trim();

    if (! (trimmed.startsWithIgnoreCase ("https://") || trimmed.startsWithIgnoreCase ("http://")))
        return false;

    auto process = start (trimmed);
    const auto started = process != nullptr;
    keep (std::move (process));
    return started;
}

void DesktopOpener::keep (std::unique_ptr<juce::ChildProcess> process)
{
    // Message thread only, like the buttons that call it.
    static std::vector<std::unique_ptr<juce::ChildProcess>> running;

    // Asking isRunning also collects the exit status of an ended child. This runs even when the
    // new process is null.
    running.erase (std::remove_if (running.begin(), running.end(), [] (const auto& p) { return ! p->isRunning(); }),
                   running.end());

    if (process != nullptr)
        running.push_back (std::move (process));
}
