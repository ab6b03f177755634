#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/TestAudioFiles.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace id = ParameterIds;
using TestAudioFiles::Format;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
// Decoding, resampling and levelling ten seconds of audio in a sanitised build takes a while.
constexpr int importTimeoutMs = 60000;

/** Zero crossings of a tone, counted only when the signal swings past ±0.05: the noise floor of a
    lossy file or of the silence around it does not add any. */
int countCrossings (const juce::AudioBuffer<float>& buffer, int channel)
{
    const auto* data = buffer.getReadPointer (channel);
    int side = 0, crossings = 0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto now = data[i] > 0.05f ? 1 : (data[i] < -0.05f ? -1 : 0);

        if (now != 0 && side != 0 && now != side)
            ++crossings;

        if (now != 0)
            side = now;
    }

    return crossings;
}

/** Normalised correlation of a buffer's channel with a reference channel, leaving out the first
    and last `margin` samples where a conversion may settle. */
double correlation (const juce::AudioBuffer<float>& buffer, int channel, const juce::AudioBuffer<float>& reference,
                    int referenceChannel, int margin = 1000)
{
    const auto length = juce::jmin (buffer.getNumSamples(), reference.getNumSamples());
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (int i = margin; i < length - margin; ++i)
    {
        const double a = buffer.getSample (channel, i), b = reference.getSample (referenceChannel, i);
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }

    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

class AudioImport : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        files = userDataBase.getChildFile ("files");
        ASSERT_TRUE (files.createDirectory());
    }

    /** A stereo processor at 48 kHz, past its first block, so that its worker runs. */
    std::unique_ptr<QuillMoraAudioProcessor> makeImporter (bool reversed = false, bool monoLayout = false) const
    {
        auto processor = makeProcessor();

        if (monoLayout)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (processor->setBusesLayout (mono));
        }

        setParameter (*processor, id::reversed, reversed ? 1.0f : 0.0f);
        processor->prepareToPlay (hostRate, blockSize);
        processSilence (*processor, blockSize);
        EXPECT_TRUE (processor->waitForWorkerIdle());
        return processor;
    }

    /** Hands a file to the processor as a drop does and waits until the worker is done with it. */
    static bool importFile (QuillMoraAudioProcessor& processor, const juce::File& file)
    {
        processor.queueAudioFileLoad (file);
        return processor.waitForWorkerIdle (importTimeoutMs);
    }

    juce::File writeTones (Format format, double rate, int channels, int length,
                           const TestAudioFiles::Signal& signal = {}) const
    {
        auto file = TestAudioFiles::write (files, format, rate, channels, length,
                                           signal ? signal : TestAudioFiles::channelTones (rate));
        EXPECT_TRUE (file.existsAsFile()) << TestAudioFiles::nameOf (format) << " writer failed";
        return file;
    }

    static const juce::AudioBuffer<float>& layerAudio (QuillMoraAudioProcessor& processor)
    {
        return processor.layers.getFirst()->currentBuffer();
    }

    juce::File files;
};
} // namespace

//==============================================================================
namespace
{
struct FormatCase
{
    std::optional<Format> format; // none: the MP3 file kept with the tests
    double rate;
    int channels, length;
    int expectedLength;
};

std::string describe (const FormatCase& c)
{
    const juce::String format = c.format ? juce::String (TestAudioFiles::extensionFor (*c.format).substring (1)) : juce::String ("mp3");
    return (format + "_" + juce::String ((int) c.rate) + "Hz_" + juce::String (c.channels) + "ch_" + juce::String (c.length)).toStdString();
}

std::string caseName (const ::testing::TestParamInfo<FormatCase>& info)
{
    return describe (info.param);
}

// Names the case in test listings instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const FormatCase& c, std::ostream* out)
{
    *out << describe (c);
}

class AudioImportFormats : public AudioImport, public ::testing::WithParamInterface<FormatCase>
{
};

// The MP3 decodes to 24192 samples at 44.1 kHz: 22050 of tone plus the encoder's delay and
// padding, which the framework's reader keeps.
const FormatCase formatCases[] = {
    { Format::wav,  48000.0, 2, 24000,  24000 },
    { Format::wav,  44100.0, 2, 441000, 480000 },
    { Format::wav,  44100.0, 1, 22050,  24000 },
    { Format::aiff, 96000.0, 2, 48000,  24000 },
    { Format::aiff, 22050.0, 1, 11025,  24000 },
    { Format::flac, 44100.0, 2, 44100,  48000 },
    { Format::flac, 48000.0, 1, 10000,  10000 },
    { Format::ogg,  48000.0, 2, 24000,  24000 },
    { Format::ogg,  44100.0, 1, 22050,  24000 },
    { std::nullopt, 44100.0, 1, 24192,  26331 },
};
} // namespace

// One test per file kind: a reader that brings the program down takes only its own case along.
INSTANTIATE_TEST_SUITE_P (AudioImport, AudioImportFormats, ::testing::ValuesIn (formatCases), caseName);

TEST_P (AudioImportFormats, BecomesOneStereoLayerAtTheHostRate)
{
    const auto& c = GetParam();
    const auto file = c.format ? writeTones (*c.format, c.rate, c.channels, c.length) : TestAudioFiles::mp3Sine();
    auto processor = makeImporter();
    ASSERT_TRUE (importFile (*processor, file));

    ASSERT_EQ (processor->layers.size(), 1);
    const auto& audio = layerAudio (*processor);
    ASSERT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), c.expectedLength);
    EXPECT_EQ (processor->bufferLengthSamples.load(), c.expectedLength);
    EXPECT_EQ (processor->contentMode.load(), 1);
    EXPECT_FALSE (processor->fileLoading.load());

    // The tone survives decoding, resampling and levelling at about its written level.
    const auto level = audio.getRMSLevel (0, 0, audio.getNumSamples());
    EXPECT_GT (level, 0.2f);
    EXPECT_LT (level, 0.5f);

    const auto reference = TestAudioFiles::render (TestAudioFiles::channelTones (hostRate), 2, audio.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto fileChannel = c.channels == 1 ? 0 : ch;
        // The MP3 holds half a second of 1 kHz; the written files hold their whole length of tone.
        const auto frequency = c.format ? TestAudioFiles::toneFrequency (fileChannel) : 1000.0;
        const auto toneSeconds = c.format ? c.length / c.rate : 0.5;
        EXPECT_NEAR (countCrossings (audio, ch), 2.0 * frequency * toneSeconds, 3.0) << "channel " << ch;

        if (c.format)
        {
            EXPECT_GT (correlation (audio, ch, reference, fileChannel), 0.9) << "channel " << ch;
        }
    }

    if (c.channels == 1)
    {
        EXPECT_TRUE (std::memcmp (audio.getReadPointer (0), audio.getReadPointer (1), sizeof (float) * (size_t) audio.getNumSamples()) == 0)
            << "a mono file plays the same on both channels";
    }
    else
    {
        EXPECT_LT (std::abs (correlation (audio, 1, reference, 0)), 0.1) << "the right channel holds the left one's tone";
    }
}

TEST_F (AudioImport, StereoFileInAMonoInstancePlaysTheAverage)
{
    auto processor = makeImporter (false, true);
    ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 44100.0, 2, 44100)));

    ASSERT_EQ (processor->layers.size(), 1);
    const auto& audio = layerAudio (*processor);
    ASSERT_EQ (audio.getNumChannels(), 1);
    EXPECT_EQ (audio.getNumSamples(), 48000);

    auto average = TestAudioFiles::render (TestAudioFiles::channelTones (hostRate), 2, 48000);
    average.addFrom (0, 0, average, 1, 0, 48000);
    // Either channel alone would correlate by about 0.7 with the sum of both.
    EXPECT_GT (correlation (audio, 0, average, 0), 0.95);
}

TEST_F (AudioImport, ReverseOnGivesTheFileBackwards)
{
    // A rising envelope: a buffer that was not reversed cannot pass for one that was.
    const auto length = 44100;
    const auto tones = TestAudioFiles::channelTones (44100.0);
    const auto file = writeTones (Format::wav, 44100.0, 2, length, [&] (int i, int ch)
                                  { return tones (i, ch) * (0.1f + 0.9f * (float) i / (float) length); });

    auto forward = makeImporter (false);
    auto backward = makeImporter (true);
    ASSERT_TRUE (backward->layersReversed.load());
    ASSERT_TRUE (importFile (*forward, file));
    ASSERT_TRUE (importFile (*backward, file));
    ASSERT_EQ (forward->layers.size(), 1);
    ASSERT_EQ (backward->layers.size(), 1);

    const auto& f = layerAudio (*forward);
    const auto& b = layerAudio (*backward);
    ASSERT_EQ (b.getNumChannels(), f.getNumChannels());
    ASSERT_EQ (b.getNumSamples(), f.getNumSamples());
    const auto last = f.getNumSamples() - 1;

    for (int ch = 0; ch < f.getNumChannels(); ++ch)
    {
        float largestDifference = 0.0f;

        for (int i = 0; i <= last; ++i)
            largestDifference = juce::jmax (largestDifference, std::abs (b.getSample (ch, i) - f.getSample (ch, last - i)));

        EXPECT_LT (largestDifference, 1.0e-5f) << "channel " << ch;
        EXPECT_GT (b.getRMSLevel (ch, 0, 4800), 2.0f * b.getRMSLevel (ch, last - 4800, 4800)) << "channel " << ch << " is not loud first";
    }

    EXPECT_TRUE (backward->layersReversed.load());
    EXPECT_EQ (getParameter (*backward, id::reversed), 1.0f);
}

TEST_F (AudioImport, SwitchesTheSourceAndStartsPlaying)
{
    struct Case
    {
        bool tempoSyncedLooperSize;
        float expectedLooperSize;
    };

    for (const auto& c : { Case { false, 5.0f }, Case { true, 30.0f } })
    {
        SCOPED_TRACE (c.tempoSyncedLooperSize ? "tempo-synced looper size" : "free looper size");
        auto processor = makeImporter();
        setParameter (*processor, id::clockedLooperSize, c.tempoSyncedLooperSize ? 1.0f : 0.0f);
        setParameter (*processor, id::looperSize, 30.0f);
        ASSERT_NE (getChoiceLabel (*processor, id::recordingMode), ParameterTable::fileImport);

        ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 48000.0, 2, 4800)));

        EXPECT_NEAR (getParameter (*processor, id::looperSize), c.expectedLooperSize, 1.0e-3f);
        EXPECT_EQ (getChoiceLabel (*processor, id::recordingMode), "File import");
        EXPECT_EQ (processor->contentMode.load(), 1);
        EXPECT_EQ (processor->playbackState.load(), 0) << "playback fades in at once";
        EXPECT_FALSE (processor->fileLoading.load());
    }
}

TEST_F (AudioImport, ReplacesRecordedAndImportedLayers)
{
    for (const bool recordedFirst : { true, false })
    {
        SCOPED_TRACE (recordedFirst ? "over recorded layers" : "over an imported file");
        auto processor = recordedFirst ? makeRecorder (blockSize, 1.0f) : makeImporter();

        if (recordedFirst)
        {
            recordPass (*processor, blockSize, sine (220.0, 0.5f));
            juce::int64 clock = 0;
            process (*processor, 2048, blockSize, constant (0.0f), clock);
            recordPass (*processor, blockSize, sine (330.0, 0.5f));
            ASSERT_EQ (processor->layers.size(), 2);
        }
        else
        {
            ASSERT_TRUE (importFile (*processor, writeTones (Format::ogg, 48000.0, 2, 30000)));
            ASSERT_EQ (processor->layers.size(), 1);
        }

        ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 48000.0, 1, 12345)));
        ASSERT_EQ (processor->layers.size(), 1);
        EXPECT_EQ (layerAudio (*processor).getNumSamples(), 12345);
        EXPECT_EQ (processor->bufferLengthSamples.load(), 12345);
        EXPECT_EQ (processor->contentMode.load(), 1);
    }
}

TEST_F (AudioImport, RefusedFilesLeaveThePreviousContentAlone)
{
    struct Input
    {
        const char* what;
        juce::File file;
    };

    auto textAsWav = files.getChildFile ("words.wav");
    ASSERT_TRUE (textAsWav.replaceWithText ("not audio, whatever the name says"));
    const auto folder = files.getChildFile ("a-folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    const Input inputs[] = {
        { "six channels", writeTones (Format::wav, 48000.0, 6, 4800) },
        { "a header claiming a huge length", TestAudioFiles::writeWavClaimingHugeLength (files) },
        { "text named .wav", textAsWav },
        { "a missing path", files.getChildFile ("missing.wav") },
        { "a folder", folder },
        { "no path", juce::File() },
    };

    ASSERT_TRUE (inputs[0].file.existsAsFile());
    {
        // The huge header must reach the processor as a readable file that claims the length, or
        // this case would only repeat the unreadable one.
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::WavAudioFormat().createReaderFor (inputs[1].file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) 0x7fffff00 / 4);
    }

    for (const bool recordedFirst : { true, false })
    {
        SCOPED_TRACE (recordedFirst ? "over a recorded layer" : "over an imported file");
        auto processor = recordedFirst ? makeRecorder (blockSize, 1.0f) : makeImporter();

        if (recordedFirst)
            recordPass (*processor, blockSize, sine (220.0, 0.5f));
        else
            ASSERT_TRUE (importFile (*processor, writeTones (Format::aiff, 44100.0, 2, 22050)));

        ASSERT_EQ (processor->layers.size(), 1);
        setParameter (*processor, id::looperSize, 30.0f);

        juce::AudioBuffer<float> before;
        before.makeCopyOf (layerAudio (*processor));
        ASSERT_GT (before.getRMSLevel (0, 0, before.getNumSamples()), 0.05f);
        const auto sourceBefore = getChoiceLabel (*processor, id::recordingMode);
        const auto contentBefore = processor->contentMode.load();
        const auto lengthBefore = processor->bufferLengthSamples.load();
        const auto playbackBefore = processor->playbackState.load();

        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.what);
            ASSERT_TRUE (importFile (*processor, input.file));

            EXPECT_FALSE (processor->fileLoading.load());
            ASSERT_EQ (processor->layers.size(), 1);
            EXPECT_TRUE (sameAudio (layerAudio (*processor), before)) << "the previous buffer changed";
            EXPECT_EQ (getChoiceLabel (*processor, id::recordingMode), sourceBefore);
            EXPECT_EQ (processor->contentMode.load(), contentBefore);
            EXPECT_EQ (processor->bufferLengthSamples.load(), lengthBefore);
            EXPECT_EQ (processor->playbackState.load(), playbackBefore);
            EXPECT_NEAR (getParameter (*processor, id::looperSize), 30.0f, 1.0e-3f);
        }
    }
}

TEST_F (AudioImport, DialogOffersTheReadableExtensions)
{
    EXPECT_EQ (QuillMoraAudioProcessor::importFilePattern(), "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
}

TEST_F (AudioImport, KeptMp3DecodesAsTheTableExpects)
{
    // The facts the format table relies on, so that a replaced data file fails here first.
    double rate = 0.0;
    const auto audio = TestAudioFiles::decode (TestAudioFiles::mp3Sine(), &rate);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (audio.getNumChannels(), 1);
    EXPECT_EQ (audio.getNumSamples(), 24192);
    EXPECT_NEAR (countCrossings (audio, 0), 1000.0, 3.0);
}

//==============================================================================
TEST (ResampleBuffer, LengthFrequencyAndLevel)
{
    struct Case
    {
        double sourceRate, targetRate;
        int sourceLength, expectedLength;
    };

    const Case cases[] = {
        { 44100.0, 48000.0, 44100, 48000 }, { 48000.0, 44100.0, 48000, 44100 }, { 96000.0, 44100.0, 96000, 44100 },
        { 44100.0, 48000.0, 1000, 1088 },   { 48000.0, 44100.0, 1001, 919 },    { 96000.0, 44100.0, 1001, 459 },
    };

    constexpr double frequency = 1000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sourceRate) + " -> " + juce::String (c.targetRate) + ", " + juce::String (c.sourceLength));

        // Storage of exactly the source's length (an AudioBuffer would keep slack after its
        // channels), so that any read past the end trips the address sanitiser.
        std::vector<std::vector<float>> storage (2, std::vector<float> ((size_t) c.sourceLength));
        for (size_t i = 0; i < storage[0].size(); ++i)
        {
            storage[0][i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / c.sourceRate);
            storage[1][i] = -storage[0][i];
        }

        float* channels[] = { storage[0].data(), storage[1].data() };
        const juce::AudioBuffer<float> source (channels, 2, c.sourceLength);

        const auto result = QuillMoraAudioProcessor::resampleBuffer (source, c.sourceRate, c.targetRate);

        ASSERT_EQ (result.getNumChannels(), 2);
        ASSERT_EQ (result.getNumSamples(), c.expectedLength);

        const auto seconds = c.sourceLength / c.sourceRate;
        // Leaves out the interpolator's first samples, which start from silence.
        const auto settled = 8;
        const auto level = result.getRMSLevel (0, settled, c.expectedLength - 2 * settled);
        EXPECT_NEAR (countCrossings (result, 0), 2.0 * frequency * seconds, 2.0);
        EXPECT_NEAR (level, 0.5f / std::sqrt (2.0f), 0.02f);

        for (int i = 0; i < c.expectedLength; ++i)
            ASSERT_EQ (result.getSample (1, i), -result.getSample (0, i)) << "channels are resampled alike, sample " << i;
    }
}
