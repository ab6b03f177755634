#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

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

namespace
{
/** What a host learns from the plug-in besides the values it sets itself: dirty marks, gestures
    and value changes. */
struct HostObserver : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++valueChanges; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++dirtyMarks;
    }

    int valueChanges = 0, gestures = 0, dirtyMarks = 0;
};

/** Blocks of silence and the message loop, as a host runs them, for a stretch of wall time. */
void processFor (juce::AudioPluginInstance& instance, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    processUntil (instance, [end] { return juce::Time::getMillisecondCounter() >= end; });
}

/** Our 39 parameters, without the wrapper's bypass. */
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (auto* parameter : instance.getParameters())
        if (! parameter->getName (64).containsIgnoreCase ("bypass"))
            parameters.add (parameter);
    return parameters;
}

} // namespace

TEST_F (Vst3Host, EveryParameterIsRestoredExactlyAndStaysSo)
{
    // What a strict validator does: random values (switches left between their steps too), save,
    // other random values, restore; every value must be the saved one, right after the load and
    // after half a second of blocks and message loop. Each seed has an instance of its own, as a
    // validator's test does, so that no recording of an earlier seed plays, pauses or clears.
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

        processFor (*instance, 500);

        for (int i = 0; i < parameters.size(); ++i)
        {
            // A RECORD or CLEAR saved on is a press the engine answers after a load (it records
            // nothing and clears nothing), by turning it off.
            const auto name = parameters[i]->getName (64);
            const auto answered = (name == "RECORD" || name == "CLEAR") && expected[(size_t) i] >= 0.5f;
            EXPECT_NEAR (parameters[i]->getValue(), answered ? 0.0f : expected[(size_t) i], 1.0e-6f) << "after 500 ms: " << name;
        }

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

namespace
{
/** The value the plug-in itself holds for a parameter, read from its saved state (for messages). */
juce::String pluginSideValue (juce::AudioPluginInstance& instance, const juce::String& id)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    juce::MemoryBlock component;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    const auto text = component.toString();
    return text.fromFirstOccurrenceOf ("id=\"" + id + "\" value=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

/** The host's side of a looper under random use: blocks run on an audio thread of their own, host
    automation goes with them at a block offset (the block is split there), this (the message) thread
    pumps the message loop, and the editor's changes come as gestures from the plug-in's side. */
class HostSession
{
public:
    HostSession (juce::AudioPluginInstance& p, bool realTimePace) : instance (p), realTime (realTimePace)
    {
        record = findParameter (instance, "RECORD");
        play = findParameter (instance, "PLAY");
        clear = findParameter (instance, "CLEAR");
        source = findParameter (instance, "Audio source");
        instance.addListener (&observer);
        audio = std::thread ([this] { runBlocks(); });
    }

    ~HostSession()
    {
        quit = true;
        audio.join();
        instance.removeListener (&observer);
    }

    void automate (juce::AudioProcessorParameter& parameter, float value, int offset)
    {
        const juce::ScopedLock lock (queueLock);
        automation.push_back ({ &parameter, value, juce::jlimit (1, 511, offset) });
    }

    /** A press of one of the plug-in editor's buttons, as this host receives it: a gesture that the
        wrapper sends from the plug-in's own message thread (the host offers no run loop without an
        open editor), not from the host's message thread. The framework's hosting hands a value set
        on its message thread to the controller at once but a value set on any other thread (the
        plug-in's echoes, the audio thread's automation) only on its next 60 Hz timer; a change made
        on the host's message thread would therefore be overtaken by an older pending value, which
        the controller then sets on the plug-in without telling the host: the host would show the
        newer value and the plug-in hold the older one, whatever the plug-in does. Sent from another
        thread, every value goes through that one pending slot, and the newest wins. */
    static void editorChange (juce::AudioProcessorParameter& parameter, float value)
    {
        std::thread editor ([&parameter, value] {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (value);
            parameter.endChangeGesture();
        });
        editor.join();
    }

    /** Runs the message loop until `done` holds; false when it did not within seconds. */
    bool pumpUntil (const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    bool waitBlocks (int count)
    {
        const auto target = blocks.load() + count;
        return pumpUntil ([this, target] { return blocks.load() >= target; });
    }

    static bool on (juce::AudioProcessorParameter* parameter) { return parameter->getValue() >= 0.5f; }

    /** With the input silent and "Auto recording" out of the threshold's reach, every pass ends and
        every fade finishes: the engine records nothing and clears nothing, and the host must show
        that. Then RECORD starts a pass that ends by itself, committing a layer (a dirty mark). */
    void expectSettledAndARecordPressThatEnds()
    {
        toneOn = false;
        automate (*source, 0.0f, 100);
        automate (*findParameter (instance, "Threshold (db)"), 1.0f, 100);

        // Longer than a pass, a fade and the hold-off a stop or a clear leaves.
        ASSERT_TRUE (waitBlocks ((int) (4.0 * 48000.0 / 512.0)));
        EXPECT_TRUE (pumpUntil ([this] { return ! on (record) && ! on (clear); }))
            << "RECORD " << record->getValue() << " (the plug-in's " << pluginSideValue (instance, "externalRecord") << "), CLEAR "
            << clear->getValue() << " (the plug-in's " << pluginSideValue (instance, "externalClear") << ")";
        EXPECT_EQ (source->getCurrentValueAsText(), "Auto recording");

        const auto marks = observer.dirtyMarks.load();
        automate (*record, 1.0f, 200);
        EXPECT_TRUE (pumpUntil ([this] { return on (record); }));
        EXPECT_TRUE (pumpUntil ([this] { return ! on (record); })) << "the pass did not end";
        EXPECT_TRUE (pumpUntil ([this, marks] { return observer.dirtyMarks.load() > marks; })) << "no pass was committed";
    }

    juce::AudioPluginInstance& instance;
    juce::AudioProcessorParameter *record, *play, *clear, *source;
    std::atomic<bool> toneOn { false };
    std::atomic<juce::int64> blocks { 0 };

private:
    struct Observer : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++dirtyMarks;
        }
        std::atomic<int> dirtyMarks { 0 };
    };

    struct Change
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        int offset;
    };

    void runBlocks()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::int64 clock = 0;

        while (! quit)
        {
            std::vector<Change> changes;
            {
                const juce::ScopedLock lock (queueLock);
                changes.swap (automation);
            }

            int done = 0;
            const auto processPart = [&] (int end) {
                if (end <= done)
                    return;
                juce::AudioBuffer<float> part (2, end - done);
                for (int i = 0; i < part.getNumSamples(); ++i)
                {
                    const auto sample = toneOn ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) (clock + done + i) / 48000.0) : 0.0f;
                    part.setSample (0, i, sample);
                    part.setSample (1, i, sample);
                }
                instance.processBlock (part, midi);
                done = end;
            };

            // The framework's hosting hands a host change over with the next process call: the
            // block is split where the change falls.
            for (const auto& change : changes)
            {
                processPart (change.offset);
                change.parameter->setValue (change.value);
            }

            processPart (512);
            clock += 512;
            ++blocks;

            if (realTime)
                std::this_thread::sleep_for (std::chrono::microseconds (10667));
            else
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    const bool realTime;
    Observer observer;
    std::thread audio;
    std::atomic<bool> quit { false };
    juce::CriticalSection queueLock;
    std::vector<Change> automation;
};

/** Prepared with a one-second buffer and short fades, so that passes and fades end soon. */
std::unique_ptr<juce::AudioPluginInstance> prepareLooper (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    instance->prepareToPlay (48000.0, 512);
    findParameter (*instance, "Tempo-synced buffer size")->setValueNotifyingHost (0.0f);
    findParameter (*instance, "Buffer size")->setValueNotifyingHost (juce::NormalisableRange<float> (1.0f, 60.0f, 0.0f, 0.5f).convertTo0to1 (1.0f));
    findParameter (*instance, "Fade time")->setValueNotifyingHost (juce::NormalisableRange<float> (0.01f, 30.0f).convertTo0to1 (0.05f));
    processFor (*instance, 200);
    return instance;
}
} // namespace

TEST_F (Vst3Host, RandomSequencesFromHostAndEditorLeaveTheHostShowingTheEngine)
{
    // Seeds that once failed come first. 115: an editor press on the host's message thread was
    // overtaken by an older pending value of the framework's hosting (see editorChange).
    const juce::int64 failedOnce[] = { 115 };
    std::vector<std::pair<juce::int64, bool>> runs;
    for (auto seed : failedOnce)
        runs.emplace_back (seed, false);
    for (juce::int64 seed = 100; seed < 116; ++seed)
        runs.emplace_back (seed, false);
    for (juce::int64 seed = 500; seed < 503; ++seed)
        runs.emplace_back (seed, true);

    for (auto [seed, realTime] : runs)
    {
        SCOPED_TRACE ("seed " + juce::String (seed) + (realTime ? ", real-time pace" : ", fast pace"));
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        HostSession session (*instance, realTime);
        juce::Random random (seed);

        for (int step = 0, steps = 6 + random.nextInt (10); step < steps; ++step)
        {
            const auto kind = random.nextInt (10);
            const auto offset = random.nextInt (512);
            auto* target = kind % 4 == 0 ? session.record : kind % 4 == 1 ? session.play
                                                      : kind % 4 == 2     ? session.clear
                                                                          : session.source;
            const auto value = target == session.source ? (float) random.nextInt (3) / 2.0f
                             : random.nextInt (4) == 0  ? 0.73f
                                                        : (HostSession::on (target) ? 0.0f : 1.0f);

            if (kind < 4)
                session.automate (*target, value, offset);
            else if (kind < 8)
                HostSession::editorChange (*target, value);
            else
                session.toneOn = kind == 8;

            ASSERT_TRUE (session.waitBlocks (random.nextInt (4) == 0 ? random.nextInt (120) : random.nextInt (6)));
        }

        session.expectSettledAndARecordPressThatEnds();

        if (HasFailure())
            break;
    }
}

TEST_F (Vst3Host, SourceSwitchSoonAfterAnAutoStartAndRecordAtAnOverdubsEndLeaveTheHostRight)
{
    for (int blocksLater : { 3, 4, 5, 6 }) // 30 to 60 ms at real-time pace
    {
        SCOPED_TRACE ("source switch " + juce::String (blocksLater) + " blocks after the start");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        HostSession session (*instance, true);

        session.toneOn = true;
        ASSERT_TRUE (session.pumpUntil ([&] { return HostSession::on (session.record); })) << "the input started no pass";
        ASSERT_TRUE (session.waitBlocks (blocksLater));
        session.automate (*session.source, 0.5f, 300);
        session.toneOn = false;
        session.expectSettledAndARecordPressThatEnds();
    }

    for (bool realTime : { true, false })
    {
        SCOPED_TRACE (realTime ? "RECORD at an overdub's end, real-time pace" : "RECORD at an overdub's end, faster than real time");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        findParameter (*instance, "Threshold (db)")->setValueNotifyingHost (1.0f);
        HostSession session (*instance, realTime);
        session.toneOn = true;

        // A first pass and an overdub, each pressed as soon as the host sees the one before end;
        // then RECORD again, the moment the overdub's end comes back.
        for (int pass = 0; pass < 3; ++pass)
        {
            session.automate (*session.record, 1.0f, 0);
            if (pass == 2)
                break;
            ASSERT_TRUE (session.pumpUntil ([&] { return HostSession::on (session.record); }));
            ASSERT_TRUE (session.pumpUntil ([&] { return ! HostSession::on (session.record); }));
        }

        session.expectSettledAndARecordPressThatEnds();
    }
}
