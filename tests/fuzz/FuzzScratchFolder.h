#pragma once

#include <juce_core/juce_core.h>

/** A new folder under the system's temporary folder, named for the fuzzing program with a random
    tail so that parallel runs never share files. */
inline juce::File makeFuzzScratchFolder (const juce::String& programName)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (programName + "-" + juce::String::toHexString (juce::Random().nextInt64()));
    folder.createDirectory();
    return folder;
}
