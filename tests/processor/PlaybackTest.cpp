/*
 * Checks how recorded layers are played back as overlapping voices: where slices are placed, at
 * what rate and in which direction they run, when one hands over to the next, and how fades start,
 * turn round and end. Placement and hand-over tests write a silent layer straight into the
 * processor and call startLooperVoice or renderLooperVoices themselves, so exact sample numbers
 * can be read off the voices. Pitch, reverse, fade and hold tests first record a signal, then run
 * whole blocks and judge the spectrum or the playback state. Tests that flip PLAY or CLEAR
 * repeatedly let the worker go idle between changes.
 */
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"

#include <cmath>

namespace id = ParameterIds;

namespace
{
// Expected sample counts are worked out for this rate: a fade of 0.1 s, for example, is 4800
// samples.
constexpr double sampleRate = 48000.0;

// Adds to the fixture two ways of getting a playable processor, plus helpers that render, measure
// the output and place single voices by hand.
class Playback : public ProcessorFixture
{
protected:
    /** A processor with one committed layer of `length` samples, the slices placed at the mouse
        position, and no layer audio (placement only depends on the numbers). */
    std::unique_ptr<QuillMoraAudioProcessor> makeWithLayer (int length)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (sampleRate, 512);
        setParameter (*processor, id::motionMode, 4.0f);
        processor->setMousePosition (0.5);

        // The layer is handed over to the processor's list, so the tests never delete it; the
        // pointer only serves to fill in the buffer.
        auto* layer = processor->layers.add (new Layer (false));
        layer->forwardBuffer.setSize (2, length);
        // setSize leaves the new samples undefined, so they are zeroed here.
        layer->forwardBuffer.clear();
        processor->bufferLengthSamples = length;
        processor->contentMode = 2;
        return processor;
    }

    /** Frequency of the strongest component of the output's first channel. */
    static double peakFrequency (const juce::AudioBuffer<float>& buffer)
    {
        // 16384 points at 48 kHz make each bin about 2.93 Hz wide, which limits how closely a tone
        // can be located. The buffer passed in needs at least that many samples.
        constexpr int order = 14;
        constexpr int size = 1 << order;
        juce::dsp::FFT fft (order);
        // The frequency-only transform works in place and needs twice the FFT size as room,
        // although only the first half is filled with input.
        std::vector<float> data (2 * size, 0.0f);
        juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = buffer.getSample (0, i);

        window.multiplyWithWindowingTable (data.data(), size);
        fft.performFrequencyOnlyForwardTransform (data.data());

        // The search leaves out bin 0, so a constant offset can't pass for the strongest tone, and
        // stops below half the sample rate.
        int peak = 1;
        for (int bin = 1; bin < size / 2; ++bin)
            if (data[(size_t) bin] > data[(size_t) peak])
                peak = bin;

        return peak * sampleRate / size;
    }

    /** Records a sine into a one-second layer and plays it back through one looper, wet only. */
    std::unique_ptr<QuillMoraAudioProcessor> makeSinePlayer (const ProcessorFixture::Signal& signal)
    {
        auto processor = makeRecorder (512, 1.0f);
        // With the dry signal at 0 the output is the looper alone, and without drift the slices
        // keep their set place and length, so the spectrum shows just the recorded tone at its
        // playback rate.
        setParameter (*processor, id::dryVolume, 0.0f);
        setParameter (*processor, id::looperNum, 1.0f);
        setParameter (*processor, id::drift, 0.0f);
        setParameter (*processor, id::looperSize, 40.0f);
        setParameter (*processor, id::motionMode, 4.0f);
        recordPass (*processor, 512, signal);
        return processor;
    }

    // Feeds silence in blocks of 512 and collects the output. Playback carries on from one call to
    // the next, so a first call can serve to let older slices run out before a second one is
    // measured.
    static juce::AudioBuffer<float> render (QuillMoraAudioProcessor& processor, int numSamples)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        juce::AudioBuffer<float> block;
        juce::int64 clock = 0;

        // The last block is processed whole but copied only as far as needed: for 48000 samples,
        // block 94 supplies its first 384, while the processor has advanced by 48128.
        for (int done = 0; done < numSamples; done += 512)
        {
            process (processor, 512, 512, constant (0.0f), clock, &block);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, block, ch, 0, juce::jmin (512, numSamples - done));
        }

        return out;
    }

    static int unreleasedVoicesOf (const QuillMoraAudioProcessor& processor, int looper)
    {
        int count = 0;
        // A released voice has already started its successor and may still be fading out in the
        // list, so only voices that are neither released nor finished count as the live end of a
        // looper's chain.
        for (auto* voice : processor.voices)
            count += (voice->looperIndex == looper && ! voice->released && ! voice->finished) ? 1 : 0;
        return count;
    }

    /** Replaces every voice with one slice of looper 1 placed by hand: starts at `start`, 4800
        samples long with a 960-sample fade, full gain. */
    static LooperVoice& placeSlice (QuillMoraAudioProcessor& processor, int start, int reverseMode = 0)
    {
        // With the list emptied first, the new voice becomes voices[0], and a successor started
        // during rendering is found at voices[1].
        processor.deleteAllVoices();

        auto& voice = *processor.acquireVoice();
        voice.looperIndex = 1;
        voice.start = start;
        voice.length = 4800;
        voice.fadeLength = 960;
        voice.outputLength = 4800;
        voice.gain = 1.0f;
        voice.reverseMode = reverseMode;
        // Suits a forward slice. Tests of backward slices move the position afterwards, since
        // those run from the end down to the start.
        voice.position = start;
        return voice;
    }

    /** The gain that the wet signal has at the start of the next block. */
    static float wetGainNow (const QuillMoraAudioProcessor& processor)
    {
        const auto counter = (float) processor.fadeCounter.load();
        const auto length = (float) processor.fadeLengthSamples.load();

        // The counter runs upwards in both directions of the fade, so state 0 reads it as the gain
        // and states 2 and 4 as what has been lost: 1440 of 4800 in state 2 leaves 0.7.
        switch (processor.playbackState.load())
        {
            case 0: return counter / length;
            case 2:
            case 4: return 1.0f - counter / length;
            case 3: return 0.0f;
            default: return 1.0f;
        }
    }
};
} // namespace

// Starts each looper once and compares its voice with hand-worked numbers. Looper 1 sits in the
// middle: position 0.5 is sample 24000, less half of the 6720-sample span, giving 20640. Even
// loopers then step to the left and odd ones to the right, 1200 samples at a time.
TEST_F (Playback, SlicesArePlacedAroundTheMovementPositionBySpread)
{
    auto processor = makeWithLayer (48000);
    setParameter (*processor, id::drift, 0.0f);

    // Looper size 10 % of 48000 is 4800 samples, "Blur" 40 fades 1920 of them, spread 50 % of the
    // 2400-sample step puts neighbours 1200 apart; the slice is centred on the position.
    const int expectedAnchors[] = { 20640, 19440, 21840, 18240, 23040, 17040, 24240 };

    for (int looper = 1; looper <= 7; ++looper)
    {
        SCOPED_TRACE (looper);
        auto* voice = processor->startLooperVoice (looper);
        EXPECT_EQ (voice->span, 6720);
        EXPECT_EQ (voice->fadeLength, 1920);
        EXPECT_EQ (voice->anchor, expectedAnchors[looper - 1]);
        EXPECT_EQ (voice->start, voice->anchor) << "no drift";
        EXPECT_EQ (voice->length, voice->span) << "no drift";
        EXPECT_EQ (voice->outputLength, voice->length);
        // A looper with gain 0 still gets a voice with a full placement; it is merely marked as
        // muted.
        EXPECT_EQ (voice->gain, processor->getLooperGain (looper));
        EXPECT_EQ (voice->muted, voice->gain == 0.0f);
    }
}

// Runs a second generator from the same seed and repeats the draws by hand: offset, its sign,
// length factor, its direction, then the skip. A draw added, dropped or moved in the processor
// makes the two sequences part, which would change what a given seed plays.
TEST_F (Playback, DriftDrawsInItsFixedOrder)
{
    auto processor = makeWithLayer (48000);
    setParameter (*processor, id::drift, 50.0f);
    processor->seedRandomGenerators (1234);
    juce::Random expected (1234);

    for (int i = 0; i < 5; ++i)
    {
        auto* voice = processor->startLooperVoice (1);

        // Half of the span is 3360, so the offset lies between 0 and 3359 before its sign is
        // drawn.
        const auto range = (int) (6720.0f * 0.5f);
        auto offset = expected.nextInt (range);
        if (expected.nextBool())
            offset = -offset;
        auto factor = 1.0f + expected.nextFloat() * 0.5f;
        if (expected.nextBool())
            factor = 1.0f / factor;
        // The value isn't used, but it has to be drawn to keep this generator in step for the next
        // round.
        expected.nextFloat(); // the random skip draw of an audible voice

        // At this drift the start stays between 17281 and 23999 and the length between about 4480
        // and 10080, so the limits, among them the minimum of two 1920-sample fades, don't come
        // into play here.
        EXPECT_EQ (voice->start, juce::jlimit (0, 48000 - 6720 - 1, voice->anchor + offset)) << i;
        EXPECT_EQ (voice->length, juce::jlimit (3840, 48000, (int) (6720.0f * factor))) << i;
    }
}

// At 100 % random skip each started voice must be muted. With the random type switched over, the
// volume is drawn instead and may only lower a looper's gain, not raise it.
TEST_F (Playback, RandomSkipAndRandomVolume)
{
    auto processor = makeWithLayer (48000);
    setParameter (*processor, id::looperNum, 7.0f);
    setParameter (*processor, id::randomSkip, 100.0f);

    // Each round starts from an empty list: the prepared voices are the limit.
    for (int i = 0; i < 50; ++i)
    {
        processor->deleteAllVoices();
        EXPECT_TRUE (processor->startLooperVoice (1 + i % 7)->muted);
    }

    setParameter (*processor, id::randomType, 1.0f);
    setParameter (*processor, id::randomVolume, 100.0f);
    float lowest = 1.0f;

    for (int i = 0; i < 200; ++i)
    {
        const auto looper = 1 + i % 7;
        processor->deleteAllVoices();
        auto* voice = processor->startLooperVoice (looper);
        EXPECT_GE (voice->gain, 0.0f);
        EXPECT_LE (voice->gain, processor->getLooperGain (looper));
        // Dividing by the looper's own gain leaves just the random factor. That needs a gain above
        // 0, which seven active loopers provide; the smallest is 0.4.
        lowest = juce::jmin (lowest, voice->gain / processor->getLooperGain (looper));
    }

    EXPECT_LT (lowest, 0.1f) << "a full random volume reaches near silence";
}

// Measures the pitch in the output rather than in the voice's fields. The ratio is two to the
// power of the quantized semitones over 12: -7 in mode 1 becomes -12 and so 0.5, while 5 in mode 2
// becomes 7.
TEST_F (Playback, PitchAndQuantization)
{
    struct Case
    {
        int semitone;
        int quantization;
        double ratio;
    };

    const Case cases[] = {
        { 12, 0, 2.0 },
        { -7, 0, std::pow (2.0, -7.0 / 12.0) },
        { -7, 1, 0.5 },
        { 12, 1, 2.0 },
        { -7, 2, std::pow (2.0, -7.0 / 12.0) },
        { 5, 2, std::pow (2.0, 7.0 / 12.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.semitone) + " quantized " + juce::String (c.quantization));
        auto processor = makeSinePlayer (sine (600.0, 0.5f));
        setParameter (*processor, id::quantization, (float) c.quantization);
        setParameter (*processor, id::semitone, (float) c.semitone);

        // A running slice keeps its rate; the slices that follow play at the new pitch.
        render (*processor, 48000);
        const auto out = render (*processor, 1 << 14);
        // The tolerance of 0.015 is 9 Hz at 600 Hz, about three FFT bins.
        EXPECT_NEAR (peakFrequency (out) / 600.0, c.ratio, 0.015);
    }
}

// Pins the rounding limits. Mode 0 leaves the value alone. Mode 1 goes to the nearest octave, with
// the tie at 6 falling to 0.
TEST_F (Playback, QuantizationTable)
{
    auto processor = makeProcessor();

    struct Case
    {
        int quantization, in, out;
    };

    // Mode 2 knows octaves and fifths, but doesn't simply pick the nearest: within an octave, 4
    // falls to 0 although 7 is closer, 5 and 9 go to 7, and 10 goes up to 12. So 21, an octave
    // plus 9, gives 19, and 22 gives 24. Negative values mirror this, as with -17 and -19.
    const Case cases[] = {
        { 1, 6, 0 },
        { 1, 7, 12 },
        { 1, -7, -12 },
        { 1, 19, 24 },
        { 1, -19, -24 },
        { 2, 4, 0 },
        { 2, 5, 7 },
        { 2, 21, 19 },
        { 2, 22, 24 },
        { 2, -10, -12 },
        { 2, -17, -19 },
        { 0, -3, -3 }
    };

    for (const auto& c : cases)
    {
        setParameter (*processor, id::quantization, (float) c.quantization);
        EXPECT_EQ (processor->quantizeSemitone (c.in), c.out) << c.quantization << " " << c.in;
    }
}

// Tells the two ends of the layer apart by pitch. The position stays at a quarter in both runs, so
// the turned layer has to sound the tone recorded around three quarters.
TEST_F (Playback, ReversePlaysTheOtherEnd)
{
    // Low tone in the first half of the buffer, high tone in the second.
    const auto twoTones = [] (juce::int64 t, int) {
        return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (t < 24000 ? 300.0 : 900.0) * (double) t / sampleRate);
    };

    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forward");
        auto processor = makeSinePlayer (twoTones);
        // At 20 % a slice is 9600 samples plus its fade, short enough around the quarter position
        // to stay within the half that holds a single tone.
        setParameter (*processor, id::looperSize, 20.0f);
        processor->setMousePosition (0.25);
        setParameter (*processor, id::reversed, reversed ? 1.0f : 0.0f);
        ASSERT_TRUE (settle (*processor)); // the worker turns the layers round

        render (*processor, 48000);
        const auto out = render (*processor, 1 << 14);
        EXPECT_NEAR (peakFrequency (out), reversed ? 900.0 : 300.0, 10.0);
    }
}

// Follows the wet gain through a chain of reversals and expects each new fade to start from the
// gain reached so far, because a jump would be heard as a click.
TEST_F (Playback, FadesTurnRoundWithoutAStep)
{
    auto processor = makeSinePlayer (sine (440.0, 0.5f));
    setParameter (*processor, id::fadeTime, 0.05f);
    juce::int64 clock = 0;
    // One second is far longer than the 0.05 s fade, so the processor has reached state 1, full
    // level, before the first switch.
    process (*processor, 48000, 480, constant (0.0f), clock);
    ASSERT_EQ (processor->playbackState.load(), 1);

    // Each state change writes PLAY and CLEAR back to the host from the worker. Like a person at the
    // controls, the test lets that happen before it presses the next switch, or a late write-back of
    // the older state would undo the press.
    ASSERT_TRUE (processor->waitForWorkerIdle());

    // PLAY off starts a fade-out of 0.1 s.
    setParameter (*processor, id::fadeTime, 0.1f);
    setParameter (*processor, id::externalPlay, 0.0f);
    process (*processor, 480, 480, constant (0.0f), clock);
    ASSERT_EQ (processor->playbackState.load(), 2);
    const auto fade = (float) processor->fadeLengthSamples.load();
    EXPECT_NEAR (fade, 4800.0f, 1.0f);
    process (*processor, 960, 480, constant (0.0f), clock);
    // Three blocks of 480 have faded so far, 1440 of about 4800 samples, so the gain is close to
    // 0.7.
    const auto gainBefore = wetGainNow (*processor);
    EXPECT_NEAR (gainBefore, 1.0f - 1440.0f / fade, 1.0e-6f);

    // PLAY during the fade-out turns it round from where it is.
    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalPlay, 1.0f);
    process (*processor, 480, 480, constant (0.0f), clock);
    EXPECT_EQ (processor->playbackState.load(), 0);
    // The block that takes up the change already fades upwards, from 0.7 to 0.8. The counter can't
    // be carried over as it stands: 1440 used up on the way down equals 3360 on the way up.
    EXPECT_NEAR (wetGainNow (*processor), gainBefore + 480.0f / fade, 1.0e-6f);

    // PLAY off again, then CLEAR during the fade-out: the fade carries on down from where it is.
    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalPlay, 0.0f);
    process (*processor, 480, 480, constant (0.0f), clock);
    ASSERT_EQ (processor->playbackState.load(), 2);
    const auto beforeClear = wetGainNow (*processor);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalClear, 1.0f);
    process (*processor, 480, 480, constant (0.0f), clock);
    EXPECT_EQ (processor->playbackState.load(), 4);
    // PLAY off brought the gain back to about 0.7, and this block lowers it to 0.6; restarting the
    // fade from full level would give 0.9.
    EXPECT_NEAR (wetGainNow (*processor), beforeClear - 480.0f / fade, 1.0e-6f);

    // The remaining 0.6 takes about six blocks. The limit of 20 lets the test fail instead of
    // running on if state 5 is never reached.
    for (int i = 0; i < 20 && processor->playbackState != 5; ++i)
        process (*processor, 480, 480, constant (0.0f), clock);
    EXPECT_EQ (processor->playbackState.load(), 5);
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_TRUE (processor->voices.empty());
}

// Switches PLAY on and off quickly and checks after each block that no looper has two live voices,
// since each live voice starts successors of its own and a second chain would keep doubling the
// looper.
TEST_F (Playback, TogglingPlayKeepsOneChainPerLooper)
{
    auto processor = makeSinePlayer (sine (440.0, 0.5f));
    setParameter (*processor, id::looperNum, 7.0f);
    setParameter (*processor, id::looperSize, 5.0f);
    setParameter (*processor, id::fadeTime, 0.05f);
    juce::int64 clock = 0;

    for (int i = 0; i < 300; ++i)
    {
        // A switch comes every three blocks, or 1536 samples, which is less than the 2400-sample
        // fade, so the presses land in the middle of fades. The first one turns PLAY off.
        if (i % 3 == 0)
            setParameter (*processor, id::externalPlay, (i / 3) % 2 == 0 ? 0.0f : 1.0f);

        process (*processor, 512, 512, constant (0.0f), clock);
        processor->waitForWorkerIdle();

        for (int looper = 1; looper <= 7; ++looper)
            ASSERT_LE (unreleasedVoicesOf (*processor, looper), 1) << "block " << i << " looper " << looper;
    }

    // Allows four voices for each of the seven loopers, as released ones can still be fading out.
    EXPECT_LE (processor->voices.size(), 28u);
}

// Checks the exact limit of the hold time: 0.1 s is 4800 samples, and the fade-out begins only
// once the count goes beyond that, with the next block at 5280.
TEST_F (Playback, HoldTimeEndsPlayback)
{
    auto processor = makeSinePlayer (sine (440.0, 0.5f));
    setParameter (*processor, id::fadeTime, 0.01f);
    juce::int64 clock = 0;
    process (*processor, 4800, 480, constant (0.0f), clock);
    ASSERT_EQ (processor->playbackState.load(), 1);

    setParameter (*processor, id::holdTime, 0.1f);
    // Drops what was counted while playback was starting, so the blocks below are counted from 0.
    processor->holdCounter = 0;
    process (*processor, 4800, 480, constant (0.0f), clock);
    EXPECT_EQ (processor->playbackState.load(), 1) << "4800 samples are not more than the hold time";
    process (*processor, 480, 480, constant (0.0f), clock);
    EXPECT_EQ (processor->playbackState.load(), 2);
}

// Checks that the hand-over falls on the exact sample inside a block, not on the block's edge.
// Forwards the slice covers 10000 to 14800 and fades out from 13840; backwards it fades out from
// 10960 down to 10000.
TEST_F (Playback, SuccessorStartsWhereTheFadeOutBegins)
{
    for (bool backwards : { false, true })
    {
        SCOPED_TRACE (backwards ? "backwards" : "forwards");
        auto processor = makeWithLayer (48000);
        processor->linkActive = true;

        auto& voice = placeSlice (*processor, 10000, backwards ? 2 : 0);
        // 100 samples before the fade-out begins, in the voice's own direction.
        voice.position = backwards ? voice.start + voice.fadeLength + 100 : voice.start + voice.length - voice.fadeLength - 100;

        juce::AudioBuffer<float> unused (2, 512);
        processor->renderLooperVoices (unused, 0, 512, 2);

        ASSERT_EQ (processor->voices.size(), 2u);
        EXPECT_TRUE (voice.released);
        // The position was set to 13740 or 11060, so 100 samples pass before the hand-over and the
        // successor fills the other 512 - 100 = 412.
        EXPECT_EQ (processor->voices[1]->outputDone, 412) << "the successor renders from sample 100 of the block";
    }
}

// A muted voice adds no sound but still has to use up its slice at the normal pace, or the timing
// of its looper's chain would change.
TEST_F (Playback, MutedBackwardVoicesLastTheirSlice)
{
    auto processor = makeWithLayer (48000);
    processor->linkActive = true;

    auto& voice = placeSlice (*processor, 10000, 2);
    voice.muted = true;
    // A backward voice starts at the top of its slice, here 14800, and runs down to 10000.
    voice.position = voice.start + voice.length;

    juce::AudioBuffer<float> block (2, 512);
    // Eight blocks are 4096 samples, short of 4800, so the voice must survive each clean-up. It
    // stays at the front because a successor is added behind it.
    for (int i = 0; i < 8; ++i)
    {
        processor->renderLooperVoices (block, 0, 512, 2);
        processor->removeFinishedVoices();
        ASSERT_EQ (processor->voices.front(), &voice) << "block " << i;
    }

    // Two more blocks bring the total to 5120, past the end of the slice.
    processor->renderLooperVoices (block, 0, 512, 2);
    processor->renderLooperVoices (block, 0, 512, 2);
    processor->removeFinishedVoices();
    EXPECT_NE (processor->voices.front(), &voice) << "used up after 4800 samples";
}

// The processor still counts 48000 samples while its layer holds 1000, so a slice starting at 900
// has 100 samples of audio although its own length runs to 5700.
TEST_F (Playback, ALayerShorterThanTheBufferIsNeverReadPastItsEnd)
{
    auto processor = makeWithLayer (48000);
    processor->layers[0]->forwardBuffer.setSize (2, 1000);
    auto& voice = placeSlice (*processor, 900);

    juce::AudioBuffer<float> unused (2, 512);
    for (int i = 0; i < 4; ++i)
        processor->renderLooperVoices (unused, 0, 512, 2);

    // The 2048 rendered samples go well beyond the layer's end; the voice may either be marked
    // finished or have its position past the data.
    EXPECT_TRUE (voice.finished || voice.position >= 1000);
}

// A slice is centred on the position, so one looper of 10 % needs 5 % of room at each end: the
// full range of 0 to 1 shrinks to 0.05 to 0.95.
TEST_F (Playback, MovementRangeLeavesRoomForTheSlices)
{
    auto processor = makeWithLayer (100000);
    setParameter (*processor, id::motionMode, 1.0f);
    setParameter (*processor, id::looperNum, 1.0f);
    setParameter (*processor, id::looperSize, 10.0f);
    // Going through 99 makes 100 a real change of value even if the parameter already stood there,
    // so the range is worked out anew. The start is nudged the same way further down.
    setParameter (*processor, id::motionEnd, 99.0f);
    setParameter (*processor, id::motionEnd, 100.0f);
    EXPECT_NEAR (processor->movementStart.load(), 0.05, 1.0e-9);
    EXPECT_NEAR (processor->movementEnd.load(), 0.95, 1.0e-9);

    // "Mouse click" uses the plain range and the mouse position itself.
    setParameter (*processor, id::motionMode, 4.0f);
    setParameter (*processor, id::motionStart, 1.0f);
    setParameter (*processor, id::motionStart, 0.0f);
    EXPECT_NEAR (processor->movementStart.load(), 0.0, 1.0e-9);
    processor->setMousePosition (1.5);
    EXPECT_EQ (processor->getMovementPosition(), 1.0);
}

// Repeats the hand-over check at other rates, where layer samples and output samples differ. An
// octave up, 100 output samples are 200 layer samples, so the forward voice begins at 13640; an
// octave down they are 50.
TEST_F (Playback, SuccessorStartsWhereTheFadeOutBeginsAtAnyPitch)
{
    struct Case
    {
        int semitone;
        bool backwards;
    };

    const Case cases[] = { { 12, false }, { -12, false }, { 12, true }, { -12, true }, { 7, false }, { -5, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.semitone) + (c.backwards ? " backwards" : " forwards"));
        auto processor = makeWithLayer (48000);
        processor->linkActive = true;
        setParameter (*processor, id::semitone, (float) c.semitone);
        // No block is processed here, so the test applies the pitch itself before it reads the
        // ratio.
        processor->applyPitch();
        const auto rate = processor->pitchRatio.load();
        ASSERT_NEAR (rate, std::pow (2.0, c.semitone / 12.0), 1.0e-5);

        auto& voice = placeSlice (*processor, 10000, c.backwards ? 2 : 0);
        voice.rate = rate;
        // The slice's length counts layer samples, so its output length shrinks with the rate:
        // 4800 lasts 2400 at rate 2 and 9600 at rate 0.5.
        voice.outputLength = (int) (voice.length / rate);
        // Setting the current and target values together leaves no glide; a rate still moving
        // would shift the hand-over away from sample 100.
        for (auto& smoother : voice.rateSmoothers)
            smoother.setCurrentAndTargetValue (rate);

        // 100 output samples before the fade-out begins: that many times the rate in layer samples.
        const auto distance = 100.0 * rate;
        voice.position = c.backwards ? voice.start + voice.fadeLength + distance : voice.start + voice.length - voice.fadeLength - distance;

        juce::AudioBuffer<float> unused (2, 512);
        processor->renderLooperVoices (unused, 0, 512, 2);

        ASSERT_EQ (processor->voices.size(), 2u);
        EXPECT_TRUE (voice.released);
        // Fractional rates such as that of 7 semitones may round the hand-over to a neighbouring
        // sample, hence the tolerance of one.
        EXPECT_NEAR (processor->voices[1]->outputDone, 412, 1) << "the successor renders from sample 100 of the block";
    }
}

// Changes only the movement type and expects the range to follow at once. Coming back to the mouse
// type between the others makes the range both widen and narrow again.
TEST_F (Playback, MovementTypeChangeUpdatesTheRange)
{
    auto processor = makeWithLayer (100000);
    setParameter (*processor, id::looperNum, 1.0f);

    struct Case
    {
        const char* type;
        double start, end;
    };

    // One looper of 10 % leaves 5 % at each end, except under the mouse, which uses the plain range.
    const Case cases[] = {
        { "Forward", 0.05, 0.95 },
        { "Mouse click", 0.0, 1.0 },
        { "Wander", 0.05, 0.95 },
        { "Mouse click", 0.0, 1.0 },
        { "External", 0.05, 0.95 },
        { "Ping-pong", 0.05, 0.95 },
        { "Mouse click", 0.0, 1.0 },
        { "Backward", 0.05, 0.95 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // Looking the type up by its label keeps the cases independent of the list's order; a
        // label that isn't found gives -1 and ends the test.
        const auto index = ParameterTable::movementTypeLabels.indexOf (c.type);
        ASSERT_GE (index, 0);
        setParameter (*processor, id::motionMode, (float) index);
        EXPECT_NEAR (processor->movementStart.load(), c.start, 1.0e-9);
        EXPECT_NEAR (processor->movementEnd.load(), c.end, 1.0e-9);
    }
}
