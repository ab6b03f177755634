/*
 * These tests pin down how a voice reads recorded samples at a varying speed, forwards or
 * backwards, and how a reused voice returns to its starting state. Most interpolator tests go
 * through one helper that fills the output with a sentinel, runs a single call and returns the
 * samples together with the signed number of input samples consumed. That number is the link
 * between calls: the caller must move its input pointer by it before the next call, while the
 * interpolator keeps the history and the fraction. The voice tests then check the state that
 * surrounds those interpolators.
 */
#include <gtest/gtest.h>

#include "engine/LooperVoice.h"
#include "engine/VoiceInterpolator.h"

#include <cmath>
#include <vector>

namespace
{
using RateSmoother = VoiceInterpolator::RateSmoother;

// Irregular on purpose, so that a wrong sample order or a mix-up of neighbours shows.
const std::vector<float> source { 3.0f, -1.0f, 4.0f, 1.0f, -5.0f, 9.0f, 2.0f, -6.0f };

// What no read may ever return: surrounds the source so that a read outside it shows.
constexpr float poison = 1000.0f;
// A read that strays up to 16 samples past either end still lands inside the vector, so it yields
// 1000 and fails a comparison instead of touching foreign memory.
constexpr int guard = 16;

/** The source with poison on both sides; input() points at the sample a read starts from. */
struct GuardedInput
{
    // Backward reads start at the last real sample and walk down. With 8 samples, firstRead is 7
    // and input() points at data[23], with poison from data[24] on.
    GuardedInput (const std::vector<float>& samples, bool backwards)
        : data (samples.size() + 2 * guard, poison),
          firstRead (backwards ? (int) samples.size() - 1 : 0)
    {
        std::copy (samples.begin(), samples.end(), data.begin() + guard);
    }

    const float* input() const { return data.data() + guard + firstRead; }

    std::vector<float> data;
    int firstRead;
};

struct Rendered
{
    // Prefilled with poison by render(), so an output sample that process() leaves unwritten fails
    // the comparison.
    std::vector<float> output;
    int consumed = 0;
};

// Makes one process() call at a fixed rate. The smoother is passed only because the signature asks
// for it; the false after it selects the plain rate. State stays in the interpolator, so calling
// again with the same one continues the stream.
Rendered render (VoiceInterpolator& interpolator, double rate, bool backwards,
                 const float* input, int numOutput, int numAvailable)
{
    RateSmoother unused;
    Rendered result;
    result.output.assign ((size_t) numOutput, poison);
    result.consumed = interpolator.process (rate, unused, false, backwards, input,
                                            result.output.data(), numOutput, numAvailable);
    return result;
}

void expectSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past a shorter vector; the calling test carries on.
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << "output sample " << i;
}

//==============================================================================
struct ReadCase
{
    const char* name;
    double rate;
    bool backwards;
    int available;
    std::vector<float> expected;
    // Signed, negative when reading backwards, and it counts positions passed rather than samples
    // that existed. Five outputs at rate 2 give floor (4 * 2) + 1 = 9 although 8 are available,
    // and four outputs at 1.5 give 5 with none available.
    int consumed;
};

// The first output of a fresh state is the silent history; from then on output k lies at input
// position k * rate - 1. Past the available samples the source reads as silence.
const ReadCase readCases[] = {
    { "forward at rate 1 copies", 1.0, false, 8, { 0, 3, -1, 4, 1, -5, 9, 2 }, 8 },
    { "forward at rate 2 skips every other", 2.0, false, 8, { 0, -1, 1, 9, -6 }, 9 },
    { "forward at rate 0.5 adds midpoints", 0.5, false, 8, { 0, 1.5f, 3, 1, -1, 1.5f, 4 }, 4 },
    { "backward at rate 1 reverses", 1.0, true, 8, { 0, -6, 2, 9, -5, 1, 4, -1 }, -8 },
    { "backward at rate 2 skips every other", 2.0, true, 8, { 0, 2, -5, 4, 3 }, -9 },
    { "backward at rate 0.5 adds midpoints", 0.5, true, 8, { 0, -3, -6, -2, 2, 5.5f, 9 }, -4 },
    { "forward past the available samples is silent", 1.0, false, 3, { 0, 3, -1, 4, 0, 0, 0, 0 }, 8 },
    { "backward past the available samples is silent", 1.0, true, 3, { 0, -6, 2, 9, 0, 0, 0, 0 }, -8 },
    { "nothing available is silent", 1.5, false, 0, { 0, 0, 0, 0 }, 5 },
};
}

TEST (VoiceInterpolatorTest, ReadsAtTheRateInEitherDirection)
{
    for (const auto& c : readCases)
    {
        SCOPED_TRACE (c.name);

        // Guard and interpolator are built anew for each row, because the expected values assume
        // the silent history of a fresh state.
        const GuardedInput in (source, c.backwards);
        VoiceInterpolator interpolator;
        const auto result = render (interpolator, c.rate, c.backwards, in.input(),
                                    (int) c.expected.size(), c.available);

        expectSamples (result.output, c.expected);
        EXPECT_EQ (result.consumed, c.consumed);
    }
}

TEST (VoiceInterpolatorTest, SplittingIntoCallsChangesNothing)
{
    // Dyadic rates keep the position exact, so the consumed total is known to the sample:
    // floor ((n - 1) * rate) + 1 for n outputs of a fresh state.
    struct Case
    {
        double rate;
        bool backwards;
    };

    const Case cases[] = {
        { 1.0, false },
        { 2.0, false },
        { 0.5, false },
        { 0.75, false },
        { 1.5, false },
        { 1.0, true },
        { 2.0, true },
        { 0.25, true },
        { 1.25, true }
    };

    // The chunks must add up to total, or the joined output and the single call would differ in
    // length. They mix single samples with long runs so that the joins fall at different
    // fractions.
    const int chunks[] = { 1, 7, 64, 2, 300, 126 };
    const int total = 500;
    // Has to exceed the largest consumption, which is 499 * 2 + 1 = 999 at rate 2, so that no case
    // runs into the silence past the end.
    const int sourceLength = 1200;

    std::vector<float> ramp ((size_t) sourceLength);

    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::sin (0.05f * (float) i) + 0.001f * (float) i;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << (c.backwards ? " backwards" : " forwards"));

        const GuardedInput in (ramp, c.backwards);

        VoiceInterpolator whole;
        const auto once = render (whole, c.rate, c.backwards, in.input(), total, sourceLength);

        VoiceInterpolator pieces;
        std::vector<float> joined;
        int consumed = 0;

        for (auto chunk : chunks)
        {
            // consumed is negative when reading backwards, so the same addition moves the pointer
            // down. The number still available shrinks by its absolute value in both directions.
            const auto part = render (pieces, c.rate, c.backwards, in.input() + consumed, chunk,
                                      sourceLength - std::abs (consumed));
            joined.insert (joined.end(), part.output.begin(), part.output.end());
            consumed += part.consumed;
        }

        // At rate 0.75 this is floor (374.25) + 1 = 375 samples for 500 outputs.
        const auto expectedTotal = (int) std::floor ((total - 1) * c.rate) + 1;

        EXPECT_EQ (once.consumed, c.backwards ? -expectedTotal : expectedTotal);
        EXPECT_EQ (consumed, once.consumed);
        expectSamples (joined, once.output);
    }
}

TEST (VoiceInterpolatorTest, UnitRateGivesWhatTheSmoothedLoopGives)
{
    // A smoother held at 1 takes the general per-sample loop; a plain rate of 1 may take a shortcut.
    // Both must agree to the bit, in both directions, in calls of any length, up to the last
    // available sample and past it.
    const int sourceLength = 700;
    std::vector<float> ramp ((size_t) sourceLength);

    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::sin (0.031f * (float) i) - 0.0007f * (float) i;

    // These add up to 700, the length of the source, so the last call of one sample has exactly
    // one sample left to read.
    const int chunks[] = { 1, 2, 3, 64, 511, 60, 58, 1 };

    for (const bool backwards : { false, true })
    {
        SCOPED_TRACE (backwards ? "backwards" : "forwards");
        const GuardedInput in (ramp, backwards);

        VoiceInterpolator plain, smoothed;
        RateSmoother unit;
        // The ramp length is set before the value. With current and target both at 1 there is no
        // glide in progress, so the two interpolators can share this smoother without disturbing
        // each other.
        unit.reset (100);
        unit.setCurrentAndTargetValue (1.0);

        int consumed = 0;

        for (auto chunk : chunks)
        {
            const auto available = juce::jmax (0, sourceLength - std::abs (consumed));
            const auto* input = in.input() + consumed;

            std::vector<float> fast ((size_t) chunk, poison), general ((size_t) chunk, poison);
            const auto movedFast = plain.process (1.0, unit, false, backwards, input, fast.data(), chunk, available);
            // The rate of 0 must be ignored while the smoother is in use. If it were read, the
            // position would stand still and the consumed counts would differ.
            const auto movedGeneral = smoothed.process (0.0, unit, true, backwards, input, general.data(), chunk, available);

            // Both interpolators get the same input pointer on the next round, which is only valid
            // while they have moved equally; hence the fatal assertion.
            ASSERT_EQ (movedFast, movedGeneral) << "chunk of " << chunk;

            for (size_t i = 0; i < fast.size(); ++i)
                ASSERT_EQ (fast[i], general[i]) << "chunk of " << chunk << ", sample " << i;

            consumed += movedFast;
        }

        EXPECT_EQ (std::abs (consumed), 700);
    }
}

TEST (VoiceInterpolatorTest, SmootherDrivesTheRateSampleBySample)
{
    // Source sample i is i + 1, so the output equals its input position plus one.
    std::vector<float> ramp (16);

    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i + 1.0f;

    // Returns a new smoother each time, since the first block uses its glide up and the second
    // needs one that has not moved.
    auto makeGlide = [] {
        RateSmoother glide;
        glide.reset (4);
        glide.setCurrentAndTargetValue (1.0);
        glide.setTargetValue (2.0); // 1.25, 1.5, 1.75, 2, 2 ...
        return glide;
    };

    std::vector<float> output (5);

    {
        auto glide = makeGlide();
        VoiceInterpolator interpolator;
        const auto consumed = interpolator.process (1.0, glide, true, false, ramp.data(), output.data(), 5, 16);

        // After the silent first output the position goes from -1 to 0.25, 1.75, 3.5 and 5.5, and
        // each output is that plus one. The last one lies between samples 5 and 6, so 7 samples
        // are consumed.
        expectSamples (output, { 0.0f, 1.25f, 2.75f, 4.5f, 6.5f });
        EXPECT_EQ (consumed, 7);
        EXPECT_FALSE (glide.isSmoothing());
    }

    {
        auto glide = makeGlide();
        VoiceInterpolator interpolator;
        interpolator.process (1.0, glide, false, false, ramp.data(), output.data(), 5, 16);

        // The constant steps of 1 come from the rate argument, not from the glide towards 2.
        expectSamples (output, { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f });
        EXPECT_TRUE (glide.isSmoothing()) << "an unused smoother must not advance";
    }
}

TEST (VoiceInterpolatorTest, ResetForgetsTheHistory)
{
    VoiceInterpolator interpolator;
    // Leaves non-zero samples behind in the interpolator, so that the leading 0 expected below can
    // only come from the reset.
    render (interpolator, 0.75, false, source.data(), 5, (int) source.size());

    interpolator.reset();
    const auto result = render (interpolator, 1.0, false, source.data(), 4, (int) source.size());

    expectSamples (result.output, { 0, 3, -1, 4 });
    EXPECT_EQ (result.consumed, 4);
}

//==============================================================================
TEST (LooperVoiceTest, InitMakesAReusedVoiceStartFresh)
{
    LooperVoice voice;
    voice.init (5, 1.5, 0);

    // Play it for a while, as a slice does before it is recycled.
    std::vector<float> scratch (8);
    // Interpolator 2 and smoother 1 are disturbed rather than index 0, so an init() that renewed
    // only the first of each would be caught by the loop below.
    voice.interpolators[2].process (1.0, voice.rateSmoothers[2], false, false, source.data(),
                                    scratch.data(), 6, (int) source.size());
    voice.rateSmoothers[1].setTargetValue (3.0);
    voice.position = 1234.5;
    voice.blockOffset = 17;
    voice.outputDone = 900;
    voice.lastGain = 0.7f;
    voice.gain = 0.6f;
    voice.finished = true;
    voice.released = true;
    voice.muted = true;
    voice.reversedAtStart = true;
    voice.readsRecordingLayer = true;
    voice.reverseMode = 2;

    // The arguments are the looper index, the rate and the glide length in samples. The rate must
    // be in force at once, without a glide from the old one.
    voice.init (3, 2.0, 100);

    EXPECT_EQ (voice.looperIndex, 3);
    EXPECT_DOUBLE_EQ (voice.rate, 2.0);
    EXPECT_DOUBLE_EQ (voice.position, 0.0);
    EXPECT_EQ (voice.blockOffset, 0);
    EXPECT_EQ (voice.outputDone, 0);
    EXPECT_FLOAT_EQ (voice.lastGain, 0.0f);
    EXPECT_FALSE (voice.finished);
    EXPECT_FALSE (voice.released);
    EXPECT_FALSE (voice.muted);
    EXPECT_FALSE (voice.reversedAtStart);
    EXPECT_FALSE (voice.readsRecordingLayer);
    EXPECT_EQ (voice.reverseMode, 0);

    for (int i = 0; i < LooperVoice::numInterpolators; ++i)
    {
        SCOPED_TRACE (testing::Message() << "interpolator and smoother " << i);

        auto& smoother = voice.rateSmoothers[(size_t) i];
        EXPECT_FALSE (smoother.isSmoothing());
        EXPECT_DOUBLE_EQ (smoother.getCurrentValue(), 2.0);

        // The glide length applies to the next pitch change.
        smoother.setTargetValue (3.0);
        // Checks the length from both sides: after 99 of the 100 steps the glide is still running,
        // and the next step lands on the target.
        smoother.skip (99);
        EXPECT_TRUE (smoother.isSmoothing());
        smoother.getNextValue();
        EXPECT_DOUBLE_EQ (smoother.getCurrentValue(), 3.0);

        // A recycled interpolator starts from silence, not from the last slice's samples.
        const auto result = render (voice.interpolators[(size_t) i], 1.0, false, source.data(), 3, 8);
        expectSamples (result.output, { 0, 3, -1 });
    }
}

TEST (LooperVoiceTest, AFreshVoiceRendersAtUnitRate)
{
    LooperVoice voice;

    // No init() has run here, so the rate of 1 has to come from construction alone.
    for (auto& smoother : voice.rateSmoothers)
        EXPECT_DOUBLE_EQ (smoother.getNextValue(), 1.0);
}

TEST (LooperVoiceTest, ReverseModeDecidesTheReadingDirection)
{
    struct Case
    {
        int reverseMode;
        bool reversedAtStart;
        // Reading a reversed buffer backwards restores the original order. Mode 1 therefore reads
        // backwards exactly when the buffer is reversed, mode 2 exactly when it is not, and mode 0
        // ignores the buffer.
        bool backwards;
    };

    // Mode 1 keeps the audio forwards and mode 2 reversed, whichever buffer the voice reads.
    const Case cases[] = {
        { 0, false, false },
        { 0, true, false },
        { 1, false, false },
        { 1, true, true },
        { 2, false, true },
        { 2, true, false }
    };

    for (const auto& c : cases)
    {
        LooperVoice voice;
        voice.reverseMode = c.reverseMode;
        voice.reversedAtStart = c.reversedAtStart;

        EXPECT_EQ (voice.readsBackwards(), c.backwards)
            << "mode " << c.reverseMode << (c.reversedAtStart ? ", reversed buffer" : ", forward buffer");
    }
}
