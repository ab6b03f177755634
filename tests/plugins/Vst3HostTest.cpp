#include "tests/plugins/Vst3HostFixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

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

TEST_F (Vst3Host, EveryParameterIsRestoredExactlyAndStaysSo)
{
    // What a strict validator does: random values (switches left between their steps too), save,
    // other random values, restore; every value must be the saved one, right after the load and
    // after half a second of blocks and message loop once the engine has answered a RECORD or CLEAR
    // saved on. Each seed has an instance of its own, as a validator's test does, so that no
    // recording of an earlier seed plays, pauses or clears.
    for (int seed = 0; seed < 200; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        processFor (*instance, 20);
        const auto parameters = ownParameters (*instance);
        ASSERT_EQ (parameters.size(), (int) std::size (expectedParameters));
        juce::Random random (seed);
        const auto randomise = [&] {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextInt (5) == 0 ? 0.73f : random.nextFloat());
            processFor (*instance, 20);
        };

        randomise();
        juce::MemoryBlock saved;
        instance->getStateInformation (saved);

        // The plug-in keeps a value the host set on its own steps (a switch at 0.73 is on, a size
        // snaps to its interval); the host learns those values from a load, so the saved state is
        // loaded once to read them. An inexact restore shows here already.
        instance->setStateInformation (saved.getData(), (int) saved.getSize());
        std::vector<float> expected;
        for (auto* parameter : parameters)
            expected.push_back (parameter->getValue());

        randomise();
        instance->setStateInformation (saved.getData(), (int) saved.getSize());

        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1.0e-6f) << "right after the load: " << parameters[i]->getName (64);

        // A RECORD or CLEAR saved on is a press the engine answers after a load (it records
        // nothing and clears nothing), by turning it off. The answer comes from the block through
        // the message thread, so it is waited for (a margin of seconds on a loaded machine).
        std::vector<float> restored (expected);
        juce::Array<int> pressesToAnswer;
        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto name = parameters[i]->getName (64);
            if ((name == "RECORD" || name == "CLEAR") && expected[(size_t) i] >= 0.5f)
            {
                restored[(size_t) i] = 0.0f;
                pressesToAnswer.add (i);
            }
        }

        const auto answered = [&] {
            for (auto i : pressesToAnswer)
                if (parameters[i]->getValue() >= 0.5f)
                    return false;
            return true;
        };
        EXPECT_TRUE (processUntil (*instance, answered)) << "RECORD or CLEAR saved on was not answered";
        processFor (*instance, 500);

        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR (parameters[i]->getValue(), restored[(size_t) i], 1.0e-6f) << "500 ms after the answer: " << parameters[i]->getName (64);

        instance->releaseResources();

        if (HasFailure())
            break;
    }
}

TEST_F (Vst3Host, RecordingAndClearingMarkTheProjectOnceAndAHostLoadMarksNothing)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    HostObserver observer;
    instance->addListener (&observer);
    instance->prepareToPlay (48000.0, 512);
    juce::int64 clock = 0;
    run (*instance, 0.05, 0.0, clock);

    auto* record = findParameter (*instance, "RECORD");
    auto* clear = findParameter (*instance, "CLEAR");
    auto* threshold = findParameter (*instance, "Threshold (db)");
    auto* synced = findParameter (*instance, "Tempo-synced buffer size");
    auto* length = findParameter (*instance, "Buffer size");
    ASSERT_TRUE (record != nullptr && clear != nullptr && threshold != nullptr && synced != nullptr && length != nullptr);

    // Only RECORD starts a pass; it records one second and ends by itself.
    threshold->setValueNotifyingHost (1.0f);
    synced->setValueNotifyingHost (0.0f);
    length->setValueNotifyingHost (juce::NormalisableRange<float> (1.0f, 60.0f, 0.0f, 0.5f).convertTo0to1 (1.0f));
    processFor (*instance, 300);
    EXPECT_EQ (observer.dirtyMarks, 0) << "parameter changes are no reason for a dirty mark";

    record->setValueNotifyingHost (1.0f);
    run (*instance, 0.5, 440.0, clock);
    ASSERT_TRUE (processUntil (*instance, [record] { return record->getValue() < 0.5f; })) << "the pass did not end";
    EXPECT_TRUE (processUntil (*instance, [&observer] { return observer.dirtyMarks > 0; }));
    processFor (*instance, 300);
    EXPECT_EQ (observer.dirtyMarks, 1) << "a recording pass";

    juce::MemoryBlock recorded;
    instance->getStateInformation (recorded);

    clear->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (processUntil (*instance, [&observer] { return observer.dirtyMarks > 1; }));
    processFor (*instance, 300);
    EXPECT_EQ (observer.dirtyMarks, 2) << "a clear";
    EXPECT_LT (clear->getValue(), 0.5f);

    // A load the host asked for: nothing comes back, neither values nor marks.
    instance->setStateInformation (recorded.getData(), (int) recorded.getSize());
    observer.valueChanges = observer.gestures = observer.dirtyMarks = 0;
    processFor (*instance, 500);
    EXPECT_EQ (observer.dirtyMarks, 0);
    EXPECT_EQ (observer.gestures, 0);
    EXPECT_EQ (observer.valueChanges, 0);

    instance->removeListener (&observer);
    instance->releaseResources();
}
