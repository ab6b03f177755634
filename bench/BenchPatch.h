#pragma once

#include "processor/QuillMoraAudioProcessor.h"

#include <memory>

/*  What the benchmark programs share: processors with their own per-user folder and no network, and
    the host state of a patch with recorded layers for the loopers to play. */
namespace BenchPatch
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;

/** The per-user folder of every processor made here; removed by removeDataFolder. */
const juce::File& dataFolder();
void removeDataFolder();

std::unique_ptr<QuillMoraAudioProcessor> makeProcessor();
void setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue);

/** A 32-bit little-endian integer, as the host state stores them. */
void writeInt (juce::uint8* destination, int value);

/** The host state of a patch with `loopers` loopers audible and `layerCount` recorded stereo layers
    of `layerSeconds` each: the patch's own XML area, then the audio part in the host-state layout.
    Each layer holds its own pair of tones, so the loopers have something to play everywhere. */
juce::MemoryBlock buildStateBlob (int layerCount, double layerSeconds, float loopers);
} // namespace BenchPatch
