#include <gtest/gtest.h>

#include "modulation/ModuleTestSupport.h"
#include "modulation/TestModuleTypes.h"
#include "modulation/BrownianMidiModule.h"
#include "modulation/PitchShifterMidiModule.h"
#include "modulation/RandomizerMidiModule.h"
#include "modulation/SquaresMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TuringMachineMidiModule.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double toneFrequency = 600.0;
constexpr int bigBlock = 4096;

/** Frequency from the zero crossings of channel 0 in [start, start + length), with each crossing
    placed between its two samples, so that a window of a few hundred cycles resolves well below 1 %. */
double measureFrequency (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    const auto* data = buffer.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = start + 1; i < start + length; ++i)
    {
        const auto a = data[i - 1], b = data[i];

        if ((a < 0.0f && b >= 0.0f) || (a >= 0.0f && b < 0.0f))
        {
            const auto at = (i - 1) + (double) a / (double) (a - b);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    }

    if (crossings < 3)
        return 0.0;

    return (crossings - 1) / (2.0 * (last - first)) * sampleRate;
}

/** The median of the frequencies of 50 ms windows: a slice that ends early when the pitch drops
    mid-slice leaves a short gap, which spoils one window, not the estimate. */
double medianFrequency (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    constexpr int window = 2400;
    std::vector<double> estimates;

    for (int at = start; at + window <= start + length; at += window)
        estimates.push_back (measureFrequency (buffer, at, window));

    if (estimates.empty())
        return 0.0;

    std::sort (estimates.begin(), estimates.end());
    return estimates[estimates.size() / 2];
}

double semitonesToRatio (int semitones)
{
    return std::pow (2.0, semitones / 12.0);
}

/** The share of rises among the frequencies of consecutive 20 ms windows of the output: near 1
    for a rising sweep played forwards, near 0 for one played backwards. Silent windows count not. */
double risingShare (const juce::AudioBuffer<float>& buffer)
{
    constexpr int window = 960;
    double previous = 0.0;
    int rises = 0, changes = 0;

    for (int start = 0; start + window <= buffer.getNumSamples(); start += window)
    {
        const auto frequency = buffer.getRMSLevel (0, start, window) > 0.01f ? measureFrequency (buffer, start, window) : 0.0;

        if (frequency > 0.0 && previous > 0.0)
        {
            ++changes;
            rises += frequency > previous ? 1 : 0;
        }

        previous = frequency;
    }

    return changes > 0 ? (double) rises / changes : 0.5;
}

class Modulation : public ProcessorFixture
{
protected:
    /** Records a one-second layer of the signal and plays it through looper 1 alone, wet only,
        in host blocks of blockSize. */
    std::unique_ptr<QuillMoraAudioProcessor> makePlayer (int blockSize, const Signal& signal)
    {
        auto processor = makeRecorder (blockSize, 1.0f);
        setParameter (*processor, id::dryVolume, 0.0f);
        setParameter (*processor, id::looperNum, 1.0f);
        setParameter (*processor, id::drift, 0.0f);
        setParameter (*processor, id::looperSize, 40.0f);
        setParameter (*processor, id::motionMode, 4.0f);
        processor->setMousePosition (0.4);
        recordPass (*processor, blockSize, signal);
        return processor;
    }

    /** What the link does for a modulator message that sets the chain's first module. */
    static void applyModule (QuillMoraAudioProcessor& processor, int type, const ModulatorProgression& progression, const juce::MemoryBlock& data)
    {
        processor.sequencerHost.applyRemoteModulator (moduleChainAddress, 0, type, progression, data);
        processor.sequencerHost.manager.deleteRetiredModules();
    }

    static ModulatorProgression progressionOf (int type, double stepSeconds = 0.5)
    {
        auto progression = defaultProgression;
        progression.progressionType = type;
        progression.synced = false;
        progression.stepSeconds = stepSeconds;
        return progression;
    }

    /** The test module's blob: every lane starts at base and moves by step per advance. */
    static juce::MemoryBlock testModuleData (double base, double step)
    {
        juce::MemoryOutputStream out;

        for (int lane = 0; lane < MidiModule::numLanes; ++lane)
            out.writeDouble (base);

        out.writeDouble (step);
        return out.getMemoryBlock();
    }

    /** Renders numSamples of silence input in host blocks, appending the output to `out`. Before
        each block `beforeBlock` sees where the block starts in `out`. */
    static void render (QuillMoraAudioProcessor& processor, int numSamples, int blockSize, juce::AudioBuffer<float>& out,
                        const std::function<void (int)>& beforeBlock = {})
    {
        const auto start = out.getNumSamples();
        out.setSize (2, start + numSamples, true, true);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            if (beforeBlock)
                beforeBlock (start + done);

            block.clear();
            processor.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start + done, block, ch, 0, juce::jmin (blockSize, numSamples - done));
        }
    }

    /** Finds the first step of the chain's first module that lands well inside a block (the
        processor asks the module the same question at the start of every block), and the looper-1
        pitches before and after it. */
    struct Step
    {
        int position = -1;
        int pitchBefore = 0, pitchAfter = 0;
    };

    static Step renderUntilStep (QuillMoraAudioProcessor& processor, juce::AudioBuffer<float>& out, int minimumOffset, int maximumOffset)
    {
        Step step;
        auto& host = processor.sequencerHost;

        for (int block = 0; block < 64 && step.position < 0; ++block)
        {
            const auto blockStart = out.getNumSamples();
            std::vector<int> offsets;
            int pitch = 0;
            {
                const juce::ScopedLock sl (host.lock);
                offsets = host.manager.getFirstModule()->getStepOffsets (bigBlock);
                pitch = host.getLooperPitch (0);
            }

            render (processor, bigBlock, bigBlock, out);

            for (auto offset : offsets)
            {
                if (offset >= minimumOffset && offset <= maximumOffset)
                {
                    const juce::ScopedLock sl (host.lock);
                    step = { blockStart + offset, pitch, host.getLooperPitch (0) };
                    break;
                }
            }
        }

        return step;
    }
};

//==============================================================================
TEST_F (Modulation, BlocksSplitAtTheStepAndVoicesTakeTheLanePitchThere)
{
    auto processor = makePlayer (bigBlock, sine (toneFrequency, 0.5f));
    TestModuleTypes::install (processor->sequencerHost.manager.getFactory());
    processor->peerAssumedForTest = true;

    // Lanes at -12, 0, 12, 24 semitones after 0, 1, 2, 3 steps, a step every 0.3 s.
    applyModule (*processor, 3, progressionOf (Timed, 0.3), testModuleData (-12.0, 12.0));
    processor->sequencerHost.startSequencer();

    juce::AudioBuffer<float> out (2, 0);
    render (*processor, bigBlock, bigBlock, out);
    const auto step = renderUntilStep (*processor, out, 1200, 2400);
    ASSERT_GE (step.position, 0) << "no step inside a block";
    ASSERT_EQ (step.pitchAfter, step.pitchBefore + 12);
    render (*processor, bigBlock, bigBlock, out);

    // Right after the step, and well before the block ends: an unsplit block would change the
    // pitch only at its end.
    const auto before = measureFrequency (out, step.position - 3200, 3184);
    const auto after = measureFrequency (out, step.position + 16, 1100);
    EXPECT_NEAR (before / toneFrequency, semitonesToRatio (step.pitchBefore), 0.02);
    EXPECT_NEAR (after / toneFrequency, semitonesToRatio (step.pitchAfter), 0.02);
}

TEST_F (Modulation, WithoutTheLinkVoicesKeepTheParameterPitch)
{
    auto processor = makePlayer (bigBlock, sine (toneFrequency, 0.5f));
    TestModuleTypes::install (processor->sequencerHost.manager.getFactory());
    applyModule (*processor, 3, progressionOf (Static), testModuleData (12.0, 0.0));

    juce::AudioBuffer<float> out (2, 0);
    render (*processor, 48000, 512, out);
    EXPECT_NEAR (measureFrequency (out, 24000, 24000) / toneFrequency, 1.0, 0.01);

    // Linked, the same chain pitches the voices.
    processor->peerAssumedForTest = true;
    render (*processor, 48000, 512, out);
    EXPECT_NEAR (measureFrequency (out, 72000, 24000) / toneFrequency, 2.0, 0.01);
}

//==============================================================================
struct PitchModuleCase
{
    const char* name;
    int type;
    std::function<void (BlobWriter&)> setUp;
    int progressionType;
    int expectedPitch; // a pitch of looper 1 that the blob leads to
};

TEST_F (Modulation, VoicesFollowEachPitchModulesLanes)
{
    // Fields written into each module's own default blob at their offsets. The lanes of the timed
    // cases move every half second; their runtime values start from the defaults.
    const PitchModuleCase cases[] = {
        { "pitch shifter", PitchShifterMidiModule::typeId, [] (BlobWriter& b) { b.putInt (0, 7); }, Static, 7 },
        { "step sequencer", StepSequencerMidiModule::typeId, [] (BlobWriter& b) { b.putInt (0, 5).putInt (24, -3).putInt (384, 2); }, Timed, -3 },
        { "Turing machine", TuringMachineMidiModule::typeId, [] (BlobWriter& b) { b.putDouble (0, 1.0).putInt (576, -12).putInt (580, 12); }, Timed, 12 },
        { "randomizer", RandomizerMidiModule::typeId, [] (BlobWriter& b) { b.putInt (0, -5).putInt (40, 4); }, Timed, -5 },
        { "squares", SquaresMidiModule::typeId, [] (BlobWriter& b) { b.putInt (0, 1).putInt (12, 9).putInt (16, 1); }, Timed, 9 },
        { "Brownian", BrownianMidiModule::typeId, [] (BlobWriter& b) { b.putDouble (0, 0.0).putInt (8, 7); }, Timed, 12 },
    };

    constexpr int blockSize = 512;
    constexpr int blocks = 282; // 3 s

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makePlayer (blockSize, sine (toneFrequency, 0.5f));
        processor->peerAssumedForTest = true;
        auto& host = processor->sequencerHost;

        SequencerContext context;
        auto blank = MidiModuleFactory().create (c.type, &context, {});
        ASSERT_NE (blank, nullptr);
        BlobWriter blob (blank->serializeModuleData());
        c.setUp (blob);
        blank.reset();

        applyModule (*processor, c.type, progressionOf (c.progressionType), blob.block);
        host.startSequencer();

        // Looper 1's pitch before every block, and the output.
        std::vector<int> pitches;
        juce::AudioBuffer<float> out (2, 0);

        for (int b = 0; b < blocks; ++b)
        {
            {
                const juce::ScopedLock sl (host.lock);
                ASSERT_EQ (host.manager.getFirstModuleType(), c.type);
                pitches.push_back (host.getLooperPitch (0));
            }

            render (*processor, blockSize, blockSize, out);
        }

        // Every stretch of 0.4 s or more at one lane pitch sounds at that pitch; the stretches'
        // edges are known to a block.
        bool expectedHeard = false;
        int measured = 0;

        for (int first = 0; first < blocks;)
        {
            auto last = first;
            while (last + 1 < blocks && pitches[(size_t) last + 1] == pitches[(size_t) first])
                ++last;

            const auto start = first * blockSize + 2048;
            const auto length = (last + 1) * blockSize - 1024 - start;

            if (length >= 16000)
            {
                SCOPED_TRACE ("lane pitch " + juce::String (pitches[(size_t) first]) + " from block " + juce::String (first));
                EXPECT_NEAR (medianFrequency (out, start, length) / toneFrequency, semitonesToRatio (pitches[(size_t) first]), 0.01);
                expectedHeard = expectedHeard || pitches[(size_t) first] == c.expectedPitch;
                ++measured;
            }

            first = last + 1;
        }

        EXPECT_GT (measured, 0);
        EXPECT_TRUE (expectedHeard);
    }
}

//==============================================================================
TEST_F (Modulation, ReverseModesTurnEachLoopersReadingDirection)
{
    // A sweep that rises from 300 Hz by 1200 Hz a second: read backwards it falls.
    const auto sweep = [] (juce::int64 t, int) {
        const auto seconds = (double) t / sampleRate;
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (300.0 * seconds + 600.0 * seconds * seconds));
    };

    struct Case
    {
        bool linked;
        int mode;
        bool rising;
    };

    const Case cases[] = { { true, 0, true }, { true, 1, true }, { true, 2, false }, { false, 2, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.linked ? "linked" : "not linked") + ", mode " + juce::String (c.mode));
        auto processor = makePlayer (512, sweep);
        // Short crossfades, so that nearly every window hears one slice alone.
        setParameter (*processor, id::crossfadeAmount, 1.0f);
        processor->peerAssumedForTest = c.linked;
        std::array<int, SequencerHost::numLoopers> modes;
        modes.fill (c.mode);
        processor->sequencerHost.setReverseModes (modes);

        // The slices that start from now on take the mode.
        juce::AudioBuffer<float> out (2, 0);
        render (*processor, 48000, 512, out);
        juce::AudioBuffer<float> tail (2, 0);
        render (*processor, 24000, 512, tail);

        EXPECT_GT (tail.getRMSLevel (0, 0, tail.getNumSamples()), 0.05f);

        if (c.rising)
            EXPECT_GT (risingShare (tail), 0.8);
        else
            EXPECT_LT (risingShare (tail), 0.2);
    }
}

TEST_F (Modulation, SlideTimeGlidesToTheNewLanePitch)
{
    struct Case
    {
        double slideSeconds;
        double earlyRatio; // average over the first 40 ms after the step, in steps of the new ratio
    };

    // From 600 Hz to 1200 Hz: a 0.2 s linear glide of the rate averages 1.1 over its first 40 ms.
    const Case cases[] = { { 0.0, 2.0 }, { 0.2, 1.1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slideSeconds);
        auto processor = makePlayer (bigBlock, sine (toneFrequency, 0.5f));
        TestModuleTypes::install (processor->sequencerHost.manager.getFactory());
        processor->peerAssumedForTest = true;
        processor->sequencerHost.setSlideTime (c.slideSeconds);

        // Lane pitch 0 until the first step, 12 after it; the next step is a second later.
        applyModule (*processor, 3, progressionOf (Timed, 1.0), testModuleData (0.0, 12.0));
        processor->sequencerHost.startSequencer();

        juce::AudioBuffer<float> out (2, 0);
        render (*processor, bigBlock, bigBlock, out);
        const auto step = renderUntilStep (*processor, out, 1, bigBlock - 1);
        ASSERT_GE (step.position, 0);
        ASSERT_EQ (step.pitchBefore, 0);
        ASSERT_EQ (step.pitchAfter, 12);
        render (*processor, 4 * bigBlock, bigBlock, out);

        // Short windows: a crossfade between two slices can move the phase by half a cycle.
        const auto early = measureFrequency (out, step.position + 16, 1920) / toneFrequency;
        const auto late = measureFrequency (out, step.position + 12000, 4800) / toneFrequency;
        EXPECT_NEAR (early, c.earlyRatio, 0.03);
        EXPECT_NEAR (late, 2.0, 0.02);
    }
}
//==============================================================================
TEST_F (Modulation, LinkedBlocksWithEveryProgressionAllocateNothing)
{
    constexpr int blockSize = 512;
    constexpr int tenSeconds = (int) (10 * sampleRate / blockSize);

    for (const auto type : { Static, PerLooper, Timed, NoteTriggered })
    {
        SCOPED_TRACE (type);
        auto processor = makePlayer (blockSize, sine (toneFrequency, 0.5f));
        setParameter (*processor, id::looperNum, 7.0f);
        setParameter (*processor, id::looperSize, 5.0f);
        TestModuleTypes::install (processor->sequencerHost.manager.getFactory());
        processor->peerAssumedForTest = true;

        auto& host = processor->sequencerHost;
        host.setSlideTime (0.01);
        host.setReverseModes ({ 0, 1, 2, 0, 1, 2, 0 });
        applyModule (*processor, 3, progressionOf (type, 0.02), testModuleData (-7.0, 1.0));
        host.startSequencer();

        // Note-ons spread over the measured stretch, queued as the link queues them.
        juce::MidiBuffer notes;
        for (int i = 0; i < 20; ++i)
            notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), blockSize * 8 + i * (int) (sampleRate / 2));
        host.queueMidi (notes);

        juce::AudioBuffer<float> out (2, 0);
        render (*processor, blockSize * 8, blockSize, out);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        std::size_t allocations = 0;
        float level = 0.0f;
        {
            AllocationCounter counter;

            for (int b = 0; b < tenSeconds; ++b)
            {
                block.clear();
                processor->processBlock (block, midi);
                level = juce::jmax (level, block.getMagnitude (0, 0, blockSize));
            }

            counter.stop();
            allocations = counter.count();
        }

        EXPECT_EQ (allocations, 0u);
        EXPECT_GT (level, 0.05f);

        // The lanes moved meanwhile, or the blocks measured something else (the test module takes
        // no Static progression and stays Timed then).
        const juce::ScopedLock sl (host.lock);
        const auto* module = dynamic_cast<const TestMidiModule*> (host.manager.getFirstModule());
        ASSERT_NE (module, nullptr);
        EXPECT_GT (module->advances[0], 0);
    }
}
} // namespace
