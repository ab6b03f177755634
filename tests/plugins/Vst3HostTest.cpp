#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace
{
struct ExpectedParameter
{
    const char* name;
    float start, end, skew, defaultValue;
};

// Host order, as a host lists them. Booleans and choices are given as index ranges.
const ExpectedParameter expectedParameters[] = {
    { "Threshold (db)", -60, 0, 1, -30 },
    { "Dry volume", 0, 100, 1, 100 },
    { "Wet volume", 0, 100, 1, 100 },
    { "Audio source", 0, 2, 1, 0 },
    { "Buffer size", 1, 60, 0.5f, 10 },
    { "Buffer size (synced)", 0, 15, 1, 7 },
    { "Tempo-synced buffer size", 0, 1, 1, 1 },
    { "Layer", 0, 1, 1, 1 },
    { "Hold time", 0.1f, 60, 1, 60 },
    { "Overdub type", 0, 2, 1, 0 },
    { "Sidechain", 0, 100, 1, 50 },
    { "Feedback", 0, 100, 1, 50 },
    { "Reverse", 0, 1, 1, 0 },
    { "Looper size", 0.1f, 100, 0.5f, 10 },
    { "Looper size (synced)", 0, 14, 1, 9 },
    { "Tempo-synced looper size", 0, 1, 1, 0 },
    { "Drift", 0, 100, 1, 25 },
    { "Pitch", -24, 24, 1, 0 },
    { "Quantization", 0, 2, 1, 0 },
    { "Looper amount", 1, 7, 1, 3 },
    { "Blur", 1, 100, 1, 40 },
    { "Random skip", 0, 100, 1, 0 },
    { "Random volume", 0, 100, 1, 0 },
    { "Random mode", 0, 1, 1, 0 },
    { "Looper spread", 1, 100, 1, 50 },
    { "Wander speed", 0.1f, 100, 1, 50 },
    { "Movement time", 0.05f, 60, 1, 10 },
    { "Movement time (synced)", 0, 16, 1, 9 },
    { "Tempo-synced movement time", 0, 1, 1, 1 },
    { "Movement type", 0, 5, 1, 1 },
    { "Movement start", 0, 99, 1, 0 },
    { "Movement end", 1, 100, 1, 100 },
    { "Fade time", 0.01f, 30, 1, 1 },
    { "High-pass freq", 50, 2000, 0.5f, 50 },
    { "Low-pass freq", 500, 15000, 0.5f, 15000 },
    { "EXTERNAL MOTION", 0, 1, 1, 0.5f },
    { "RECORD", 0, 1, 1, 0 },
    { "PLAY", 0, 1, 1, 0 },
    { "CLEAR", 0, 1, 1, 0 },
};

class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        format.findAllTypesForFile (descriptions, QUILLMORA_VST3_BUNDLE);
        ASSERT_EQ (descriptions.size(), 1) << "no plug-in found in " << QUILLMORA_VST3_BUNDLE;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};
} // namespace

TEST_F (Vst3Host, ModuleIdentity)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "Quillmora");
    EXPECT_EQ (description.manufacturerName, "Velko Orsan Sound");
    EXPECT_EQ (description.version, "1.1.3");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    // The host identifies the component by a hash of its 16-byte class id, which must be
    // {0xABCDEF01, 0x9182FAEB, 'Vors', 'Vqmr'}, each word stored most significant byte first.
    juce::uint32 hash = 0;
    for (juce::uint32 word : { 0xABCDEF01u, 0x9182FAEBu, 0x566F7273u, 0x56716D72u })
        for (int shift = 24; shift >= 0; shift -= 8)
            hash = hash * 31 + (juce::uint32) (juce::int8) ((word >> shift) & 0xff);

    EXPECT_EQ ((juce::uint32) description.deprecatedUid, hash);
}

TEST_F (Vst3Host, ParametersInHostOrderWithTheirDefaults)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    constexpr int expectedCount = (int) std::size (expectedParameters);

    // The framework's wrapper may add its own bypass parameter after ours.
    ASSERT_GE (parameters.size(), expectedCount);
    for (int i = expectedCount; i < parameters.size(); ++i)
        EXPECT_TRUE (parameters[i]->getName (64).containsIgnoreCase ("bypass")) << parameters[i]->getName (64);

    for (int i = 0; i < expectedCount; ++i)
    {
        const auto& expected = expectedParameters[i];
        auto* parameter = parameters[i];
        SCOPED_TRACE (expected.name);

        EXPECT_EQ (parameter->getName (64), expected.name);
        EXPECT_TRUE (parameter->isAutomatable());

        const juce::NormalisableRange<float> range (expected.start, expected.end, 0.0f, expected.skew);
        EXPECT_NEAR (parameter->getDefaultValue(), range.convertTo0to1 (expected.defaultValue), 1.0e-5f);
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f);
    }
}

TEST_F (Vst3Host, DrySignalPassesWhileNothingIsRecorded)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    instance->prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (block * 512 + i) / 48000.0);
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, -sample);
        }

        juce::AudioBuffer<float> input (buffer);
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i), 1.0e-4f) << "block " << block << " channel " << ch << " sample " << i;
    }

    instance->releaseResources();
}

namespace
{
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

/** Processes `seconds` of a signal (silence when frequency is 0) and returns the output. */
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

int zeroCrossings (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    int crossings = 0;
    for (int i = start + 1; i < start + length; ++i)
        if ((buffer.getSample (0, i - 1) < 0.0f) != (buffer.getSample (0, i) < 0.0f))
            ++crossings;
    return crossings;
}
} // namespace

TEST_F (Vst3Host, RecordedAudioSurvivesTheStateIntoANewInstance)
{
    juce::MemoryBlock state;
    juce::int64 clock = 0;

    {
        auto recorder = createInstance();
        ASSERT_NE (recorder, nullptr);
        recorder->prepareToPlay (48000.0, 512);
        run (*recorder, 0.1, 0.0, clock);

        // The input crosses the default threshold and records the default buffer: two bars at 120 bpm.
        run (*recorder, 4.5, 440.0, clock);
        recorder->getStateInformation (state);
        recorder->releaseResources();
    }

    ASSERT_GT (state.getSize(), 4012u + 192000u * 8u) << "the recorded layer is in the state";

    auto player = createInstance();
    ASSERT_NE (player, nullptr);
    player->prepareToPlay (48000.0, 512);
    player->setStateInformation (state.getData(), (int) state.getSize());
    run (*player, 0.1, 0.0, clock);

    auto* dry = findParameter (*player, "Dry volume");
    auto* play = findParameter (*player, "PLAY");
    ASSERT_NE (dry, nullptr);
    ASSERT_NE (play, nullptr);
    dry->setValueNotifyingHost (0.0f);
    play->setValueNotifyingHost (1.0f);

    // Silence in, the recorded tone out.
    const auto output = run (*player, 3.0, 0.0, clock);
    const auto window = 48000;
    EXPECT_GT (output.getRMSLevel (0, 2 * window, window), 0.01f);
    EXPECT_NEAR (zeroCrossings (output, 2 * window, window), 880, 30);
}

namespace
{
/** Processes blocks of silence and runs the message loop, as a host does, until `done` holds; false
    when it did not within a time that only a lost change would take. */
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

/** The normalised value of a choice's entry, as the host's automation writes it. */
float choiceValue (int index, int numChoices)
{
    return (float) index / (float) (numChoices - 1);
}
} // namespace

TEST_F (Vst3Host, DependentParametersFollowTheHostsAutomation)
{

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    juce::int64 clock = 0;
    run (*instance, 0.05, 0.0, clock);

    auto* source = findParameter (*instance, "Audio source");
    auto* overdub = findParameter (*instance, "Overdub type");
    auto* syncedSize = findParameter (*instance, "Tempo-synced looper size");
    auto* drift = findParameter (*instance, "Drift");
    ASSERT_NE (source, nullptr);
    ASSERT_NE (overdub, nullptr);
    ASSERT_NE (syncedSize, nullptr);
    ASSERT_NE (drift, nullptr);
    ASSERT_EQ (overdub->getCurrentValueAsText(), "Feedback");

    source->setValueNotifyingHost (choiceValue (1, 3));
    EXPECT_TRUE (processUntil (*instance, [overdub] { return overdub->getCurrentValueAsText() == "Sustain"; }))
        << "the host reads " << overdub->getCurrentValueAsText();
    EXPECT_EQ (source->getCurrentValueAsText(), "Classic recording");

    // Drift is parked at 0 while the looper size follows the tempo, and comes back after.
    drift->setValueNotifyingHost (0.4f);
    run (*instance, 0.05, 0.0, clock);
    syncedSize->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (processUntil (*instance, [drift] { return drift->getValue() == 0.0f; })) << "the host reads " << drift->getValue();

    syncedSize->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (processUntil (*instance, [drift] { return std::abs (drift->getValue() - 0.4f) < 1.0e-4f; }))
        << "the host reads " << drift->getValue();

    instance->releaseResources();
}

TEST_F (Vst3Host, DestroyingRightAfterAnAutomatedChangeIsClean)
{
    struct Case
    {
        const char* parameter;
        float value;
    };

    for (const auto& c : { Case { "Audio source", choiceValue (1, 3) }, Case { "Tempo-synced looper size", 1.0f } })
    {
        SCOPED_TRACE (c.parameter);
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        juce::int64 clock = 0;
        run (*instance, 0.05, 0.0, clock);

        auto* parameter = findParameter (*instance, c.parameter);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (c.value);

        // One block hands the change to the plug-in, which then has a write-back on its way.
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        block.clear();
        instance->processBlock (block, midi);

        instance->releaseResources();
        instance.reset();

        // Whatever the wrapper still had queued for the message thread runs against nothing of ours.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
}
