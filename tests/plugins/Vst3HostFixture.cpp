/*
 * Finds the built VST3 module, creates instances of it and runs audio through them in blocks of up
 * to 512 samples at 48 kHz. Every helper that processes audio also runs the message loop after
 * each block, because parameter changes made by the plug-in reach the host only through it. SetUp
 * has to find the module's description before createInstance can use it.
 */
#include "tests/plugins/Vst3HostFixture.h"

#include <cmath>

// The bundle must hold exactly one plug-in; otherwise the assertion fails and the test's body does
// not run.
void Vst3Host::SetUp()
{
    format.findAllTypesForFile (descriptions, QUILLMORA_VST3_BUNDLE);
    ASSERT_EQ (descriptions.size(), 1) << "no plug-in found in " << QUILLMORA_VST3_BUNDLE;
}

// A failure is recorded here with the framework's message, but null is still returned, so callers
// must check before use.
std::unique_ptr<juce::AudioPluginInstance> Vst3Host::createInstance()
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The name must match exactly, and null means no match. Names are requested with at most 64
// characters, so a longer one would not be found.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

// The clock counts samples across calls, so the sine continues without a jump in phase when the
// caller passes the same variable again. One second is 48000 samples: 93 full blocks and a last
// one of 384.
juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, double seconds, double frequency, juce::int64& clock)
{
    const int blockSize = 512;
    const auto total = (int) (seconds * 48000.0);
    juce::AudioBuffer<float> output (2, total);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int done = 0; done < total; done += blockSize)
    {
        const auto count = juce::jmin (blockSize, total - done);
        // The last flag avoids reallocation, so the shorter final block reuses the memory.
        block.setSize (2, count, false, false, true);
        for (int i = 0; i < count; ++i)
        {
            const auto sample = frequency > 0.0 ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (clock + i) / 48000.0) : 0.0f;
            block.setSample (0, i, sample);
            block.setSample (1, i, sample);
        }

        instance.processBlock (block, midi);
        clock += count;
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, done, block, ch, 0, count);

        // The plug-in's worker writes parameters back through the host's message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return output;
}

// Counts sign changes in the left channel, with zero taken as positive, so silence gives 0. A sine
// crosses twice per period: about 880 times in one second at 440 Hz.
int zeroCrossings (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    int crossings = 0;
    for (int i = start + 1; i < start + length; ++i)
        if ((buffer.getSample (0, i - 1) < 0.0f) != (buffer.getSample (0, i) < 0.0f))
            ++crossings;
    return crossings;
}

// The condition is tested before each block, so none is processed when it already holds. The limit
// is 10 seconds.
bool processUntil (juce::AudioPluginInstance& instance, const std::function<bool()>& done)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        block.clear();
        instance.processBlock (block, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

// The wait ends through processUntil, so its limit of 10 seconds applies here too.
void processFor (juce::AudioPluginInstance& instance, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    processUntil (instance, [end] { return juce::Time::getMillisecondCounter() >= end; });
}

// Entry 1 of 3 gives 0.5. There must be at least two choices, as the divisor is their number less
// one.
float choiceValue (int index, int numChoices)
{
    return (float) index / (float) (numChoices - 1);
}

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : instance.getParameters())
        if (! parameter->getName (64).containsIgnoreCase ("bypass"))
            parameters.add (parameter);
    return parameters;
}
