#pragma once

#include "processor/QuillMoraAudioProcessor.h"

#include <cstring>
#include <memory>

/** What the plain benchmark programs share: their processors and the bytes of the states they build. */
namespace BenchSupport
{
/** A new folder under the system's temporary folder for a program's processors; the program
    removes it when it ends. */
inline juce::File makeDataFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    folder.createDirectory();
    return folder;
}

/** A processor without the link and the version check, its per-user files in the folder. */
inline std::unique_ptr<QuillMoraAudioProcessor> makeProcessor (const juce::File& folder)
{
    QuillMoraAudioProcessor::Options options;
    options.versionCheckEnabled = false;
    options.linkEnabled = false;
    options.userDataBase = folder;
    return std::make_unique<QuillMoraAudioProcessor> (options);
}

/** Sets a parameter to a plain (not normalised) value as a host does. */
inline void setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A 32-bit little-endian integer, as the host state stores them. */
inline void writeInt (juce::uint8* destination, int value)
{
    const auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    std::memcpy (destination, &raw, 4);
}
} // namespace BenchSupport
