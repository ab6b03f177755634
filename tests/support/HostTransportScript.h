#pragma once

#include "engine/TempoLengths.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

/** A host's behaviour read from bytes: play head positions (any tempo, any signature, any position,
    playing or not, looping or not, or no position at all), automation of any parameter between
    blocks, and blocks of any size up to the prepared one. The transport fuzz target runs it, and the
    unit tests replay its corpus.

    Each step starts with one byte: 0 mod 4 sets the play head, 1 mod 4 automates a parameter (index
    byte, 16-bit normalised value), 2 and 3 mod 4 process a block (16-bit length; the byte's upper
    bits choose silence, a sine or noise).
*/
namespace HostTransportScript
{
constexpr int maxBlockSize = 512;
constexpr int maxBlocks = 64;

/** Reads the input front to back; past its end every read gives zero. */
class ByteReader
{
public:
    ByteReader (const uint8_t* d, size_t s) : data (d), size (s) {}

    bool isEmpty() const noexcept { return position >= size; }

    uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    uint16_t word() noexcept
    {
        const auto low = byte();
        return (uint16_t) (low | (byte() << 8));
    }

    /** Eight raw bytes, so that NaN, infinity, denormals and negative zero all come up. */
    double rawDouble() noexcept
    {
        uint64_t bits = 0;

        for (int i = 0; i < 8; ++i)
            bits |= (uint64_t) byte() << (8 * i);

        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** A double that is often one of the values hosts get wrong, otherwise raw bytes. */
    double hostileDouble() noexcept
    {
        static const double specials[] = { 0.0,
                                           -0.0,
                                           -1.0,
                                           1.0e-300,
                                           std::numeric_limits<double>::denorm_min(),
                                           0.001,
                                           0.1,
                                           1.0,
                                           60.0,
                                           120.0,
                                           999.0,
                                           1.0e6,
                                           1.0e300,
                                           std::numeric_limits<double>::max(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN() };
        const auto choice = byte();
        constexpr auto numSpecials = (uint8_t) (sizeof (specials) / sizeof (specials[0]));
        return choice < numSpecials ? specials[choice] : rawDouble();
    }

    int hostileInt() noexcept
    {
        static const int specials[] = { 0, -1, 1, 3, 4, 7, 8, 65535, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() };
        const auto choice = byte();
        constexpr auto numSpecials = (uint8_t) (sizeof (specials) / sizeof (specials[0]));

        if (choice < numSpecials)
            return specials[choice];

        int value = 0;
        for (int i = 0; i < 4; ++i)
            value = (int) ((unsigned) value << 8 | byte());

        return value;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

/** A host's play head whose every field comes from the script, present or absent. */
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! providesPosition)
            return {};

        return info;
    }

    void decode (ByteReader& in)
    {
        const auto present = in.word();
        providesPosition = (present & 1) == 0;
        info = {};

        if (present & 2)
            info.setBpm (in.hostileDouble());
        if (present & 4)
            info.setTimeSignature (TimeSignature { in.hostileInt(), in.hostileInt() });
        if (present & 8)
            info.setPpqPosition (in.hostileDouble());
        if (present & 16)
            info.setPpqPositionOfLastBarStart (in.hostileDouble());
        if (present & 32)
            info.setTimeInSamples ((juce::int64) in.hostileInt() * (juce::int64) in.hostileInt());
        if (present & 64)
            info.setTimeInSeconds (in.hostileDouble());
        if (present & 128)
            info.setLoopPoints (LoopPoints { in.hostileDouble(), in.hostileDouble() });
        if (present & 256)
            info.setBarCount (in.hostileInt());
        if (present & 512)
            info.setHostTimeNs ((uint64_t) in.hostileInt());

        info.setIsPlaying ((present & 1024) != 0);
        info.setIsLooping ((present & 2048) != 0);
        info.setIsRecording ((present & 4096) != 0);
    }

private:
    PositionInfo info;
    bool providesPosition = true;
};

/** Runs the script on a processor prepared for maxBlockSize with the play head attached; false as
    soon as an output sample is not finite. */
inline bool run (QuillMoraAudioProcessor& processor, ScriptedPlayHead& playHead, const uint8_t* data, size_t size)
{
    ByteReader in (data, size);
    juce::AudioBuffer<float> buffer (2, maxBlockSize);
    juce::MidiBuffer midi;
    juce::Random noise (1);
    juce::int64 clock = 0;
    const auto sampleRate = processor.currentSampleRate.load();
    const auto& parameters = processor.getParameters();

    for (int blocks = 0; blocks < maxBlocks && ! in.isEmpty();)
    {
        const auto op = in.byte();

        if (op % 4 == 0)
        {
            playHead.decode (in);
            continue;
        }

        if (op % 4 == 1)
        {
            // Host automation arrives normalised, as every plug-in format sends it.
            auto* parameter = parameters[(int) (in.byte() % (unsigned) parameters.size())];
            parameter->setValueNotifyingHost ((float) in.word() / 65535.0f);
            continue;
        }

        const auto numSamples = 1 + (int) (in.word() % (unsigned) maxBlockSize);
        const auto signal = (op >> 2) % 3;
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (double) clock++ / sampleRate;
            const auto value = signal == 0 ? 0.0f
                             : signal == 1 ? 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                           : noise.nextFloat() * 2.0f - 1.0f;

            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, value);
        }

        processor.processBlock (block, midi);
        ++blocks;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (block.getSample (ch, i)))
                    return false;
    }

    return true;
}

/** Nothing derived from the tempo outgrows the longest buffer, and the followed tempo is in range.
    Call it with the worker idle. */
inline bool lengthsAreBounded (QuillMoraAudioProcessor& processor)
{
    const auto longest = TempoLengths::longestBufferSamples (processor.currentSampleRate.load());
    const auto bpm = processor.lastHostBpm.load();

    if (processor.getBufferLengthSamples() > longest || processor.bufferLengthSamples.load() > longest
        || ! (bpm == 0.0 || (bpm >= TempoLengths::lowestBpm && bpm <= TempoLengths::highestBpm))
        || ! std::isfinite (processor.getLooperSizeSeconds()))
        return false;

    const juce::ScopedLock layerScope (processor.layerLock);

    if (processor.recordingLayer != nullptr
        && (processor.recordingLayer->currentBuffer().getNumSamples() > longest
            || processor.recordingLayer->otherBuffer().getNumSamples() > longest))
        return false;

    for (int i = 0; i < processor.layers.size(); ++i)
        if (processor.layers[i]->currentBuffer().getNumSamples() > longest)
            return false;

    return true;
}
} // namespace HostTransportScript
