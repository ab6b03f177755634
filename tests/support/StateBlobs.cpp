/*
 * Builds states byte by byte on a fixed XML area, which withLayers takes from withoutAudio, so
 * that its audio part starts at byte 4000 however long the source is.
 */
#include "support/StateBlobs.h"

namespace StateBlobs
{
namespace
{
constexpr size_t xmlAreaSize = 4000;
} // namespace

juce::MemoryBlock withoutAudio (const juce::MemoryBlock& xmlSource)
{
    // The block starts as zeros: a source of 1500 bytes leaves 2500 of them behind it.
    juce::MemoryBlock blob (xmlAreaSize, true);
    blob.copyFrom (xmlSource.getData(), 0, juce::jmin (xmlAreaSize, xmlSource.getSize()));
    return blob;
}

juce::MemoryBlock withLayers (const juce::MemoryBlock& xmlSource, int contentMode, int currentLayerIndex,
                              const std::vector<juce::AudioBuffer<float>>& layers)
{
    // The stream writes integers and floats little-endian, as the processor does.
    juce::MemoryOutputStream out;
    out << withoutAudio (xmlSource);
    out.writeInt (contentMode);
    out.writeInt ((int) layers.size());
    out.writeInt (currentLayerIndex);

    for (const auto& layer : layers)
    {
        // A single stereo layer of 100 samples takes 8 + 800 bytes, 4820 with the XML area and
        // three counts.
        out.writeInt (layer.getNumChannels());
        out.writeInt (layer.getNumSamples());

        for (int ch = 0; ch < layer.getNumChannels(); ++ch)
            for (int i = 0; i < layer.getNumSamples(); ++i)
                out.writeFloat (layer.getSample (ch, i));
    }

    return out.getMemoryBlock();
}
} // namespace StateBlobs
