#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Host states made by hand: the XML area of a state that a processor saved, followed by an audio
    part laid out as the processor writes it (content mode, layer count, current layer index, then
    per layer its channel count, its length and its samples, channel after channel, little-endian). */
namespace StateBlobs
{
/** `xmlSource` is any saved state; only its first 4000 bytes are taken. */
juce::MemoryBlock withLayers (const juce::MemoryBlock& xmlSource, int contentMode, int currentLayerIndex,
                              const std::vector<juce::AudioBuffer<float>>& layers);

/** The XML area alone, cut at 4000 bytes: a state without audio. */
juce::MemoryBlock withoutAudio (const juce::MemoryBlock& xmlSource);
} // namespace StateBlobs
