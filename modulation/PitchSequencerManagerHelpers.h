#pragma once

#include "PitchSequencerManager.h"

#include <cstddef>

/** Names and values that several of the manager's source files share. */
namespace PitchSequencerManagerDetail
{
inline const juce::Identifier moduleTreeType ("MidiModule");
inline const juce::Identifier moduleIdId ("ModuleId");
inline const juce::Identifier moduleDataId ("ModuleData");

inline constexpr size_t reservedMidiEvents = (size_t) PitchSequencerManager::maximumPendingMidi;

inline juce::var moduleDataVar (int type, const juce::String& stateText)
{
    juce::Array<juce::var> data;
    data.add (type);
    data.add (stateText);
    return juce::var (data);
}
} // namespace PitchSequencerManagerDetail
