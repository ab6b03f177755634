#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Opens a folder in the file manager or a web address in the browser without a shell: the opener
    program gets the target as one argument of its own, so quotes or "$(...)" in a name stay part of
    the name. (The framework's own calls build a /bin/sh command line from the name.) */
class DesktopOpener
{
public:
    /** The argument list: the program, then the target exactly as given. */
    static juce::StringArray commandFor (const juce::String& target, const juce::String& program = "xdg-open");

    /** Starts the program with the target; null when it could not be started. */
    static std::unique_ptr<juce::ChildProcess> start (const juce::String& target, const juce::String& program = "xdg-open");

    /** Opens an existing folder; false for anything else. */
    static bool openFolder (const juce::File& folder);

    /** Opens an http or https address; false for anything else. */
    static bool openLink (const juce::String& address);

private:
    /** Keeps started openers until they end, so that each is waited for and none is left a zombie. */
    static void keep (std::unique_ptr<juce::ChildProcess> process);
};
