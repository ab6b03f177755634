/*
 * Builds processors for benchmarks and synthesises a saved state, so that layers can be loaded
 * without being recorded first. A temporary processor supplies the parameter part through
 * getStateInformation; buildStateBlob then enlarges that block and writes the audio part behind it
 * by hand. Every processor made here shares one folder, so removeDataFolder belongs at the very
 * end of a program.
 */
#include "BenchPatch.h"

#include <cmath>
#include <cstring>

namespace BenchPatch
{
namespace
{
constexpr int contentModeRecorded = 2;
} // namespace

void writeInt (juce::uint8* destination, int value)
{
    const auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    std::memcpy (destination, &raw, 4);
}

const juce::File& dataFolder()
{
    // The static initialiser runs once per process, so later calls return the same path and do not
    // recreate the folder after its removal.
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quillmora-bench", "", false);
        f.createDirectory();
        return f;
    }();

    return folder;
}

void removeDataFolder() { dataFolder().deleteRecursively(); }

std::unique_ptr<QuillMoraAudioProcessor> makeProcessor()
{
    QuillMoraAudioProcessor::Options options;
    options.versionCheckEnabled = false;
    options.linkEnabled = false;
    options.userDataBase = dataFolder();
    return std::make_unique<QuillMoraAudioProcessor> (options);
}

void setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::MemoryBlock buildStateBlob (int layerCount, double layerSeconds, float loopers)
{
    juce::MemoryBlock blob;

    {
        auto patch = makeProcessor();
        // Auto recording with a threshold that the half-scale input never reaches: nothing records.
        setParameter (*patch, ParameterIds::recordingMode, 0.0f);
        setParameter (*patch, ParameterIds::thresholdVolume, 0.0f);
        setParameter (*patch, ParameterIds::clockedBufferLength, 0.0f);
        setParameter (*patch, ParameterIds::bufferLengthSeconds, (float) layerSeconds);
        setParameter (*patch, ParameterIds::looperNum, loopers);
        setParameter (*patch, ParameterIds::crossfadeAmount, 75.0f);
        patch->maximumBufferCount = layerCount;
        patch->getStateInformation (blob);
    }

    const auto length = (int) (layerSeconds * sampleRate);
    // Each record is two 4-byte integers, then 4 bytes per sample: 8 s in stereo is 384000 samples
    // per channel, giving 3072008 bytes.
    const auto recordBytes = (size_t) 8 + (size_t) numChannels * (size_t) length * 4;
    // Resizing keeps the bytes already saved at the front and zeroes whatever is added.
    blob.setSize ((size_t) QuillMoraAudioProcessor::stateHeaderSize + (size_t) layerCount * recordBytes, true);

    auto* bytes = static_cast<juce::uint8*> (blob.getData());
    const auto area = (size_t) QuillMoraAudioProcessor::stateXmlAreaSize;
    writeInt (bytes + area, contentModeRecorded);
    writeInt (bytes + area + 4, layerCount);
    writeInt (bytes + area + 8, 0);

    auto* position = bytes + QuillMoraAudioProcessor::stateHeaderSize;

    for (int layer = 0; layer < layerCount; ++layer)
    {
        writeInt (position, numChannels);
        writeInt (position + 4, length);
        position += 8;

        // Channels are stored one after the other, not interleaved.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Layer 0 gets 110 and 165 Hz, layer 1 gets 220 and 275 Hz.
            const auto frequency = 110.0 * (layer + 1) + 55.0 * ch;

            for (int i = 0; i < length; ++i)
            {
                const auto value = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
                juce::uint32 raw;
                // Copies the float's bit pattern; a numeric cast would truncate these values, all
                // below 1, to zero.
                std::memcpy (&raw, &value, 4);
                writeInt (position, (int) raw);
                position += 4;
            }
        }
    }

    return blob;
}
} // namespace BenchPatch
