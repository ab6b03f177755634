#include <gtest/gtest.h>

#include "storage/Mpg123AudioFormat.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/TestAudioFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
        EXPECT_TRUE (settle (*processor));
        return processor;
    }

    /** Hands a file to the processor as a drop does and waits until the worker is done with it. */
    static ::testing::AssertionResult importFile (QuillMoraAudioProcessor& processor, const juce::File& file)
    {
        processor.queueAudioFileLoad (file);
        return settle (processor, importTimeoutMs);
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

// The MP3 decodes to exactly its 22050 samples at 44.1 kHz: libmpg123 drops the encoder's delay and
// padding that the file's Info frame declares.
const FormatCase formatCases[] = {
    { Format::wav, 48000.0, 2, 24000, 24000 },
    { Format::wav, 44100.0, 2, 441000, 480000 },
    { Format::wav, 44100.0, 1, 22050, 24000 },
    { Format::aiff, 96000.0, 2, 48000, 24000 },
    { Format::aiff, 22050.0, 1, 11025, 24000 },
    { Format::flac, 44100.0, 2, 44100, 48000 },
    { Format::flac, 48000.0, 1, 10000, 10000 },
    { Format::ogg, 48000.0, 2, 24000, 24000 },
    { Format::ogg, 44100.0, 1, 22050, 24000 },
    { std::nullopt, 44100.0, 1, 22050, 24000 },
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
    const auto file = writeTones (Format::wav, 44100.0, 2, length, [&] (int i, int ch) {
        return tones (i, ch) * (0.1f + 0.9f * (float) i / (float) length);
    });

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
        EXPECT_FALSE (processor->fileLoading.load());

        // The worker only asks; the next block starts the voices.
        processSilence (*processor, blockSize);
        EXPECT_EQ (processor->playbackState.load(), 0) << "playback fades in at once";
        EXPECT_FALSE (processor->voices.empty());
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
        { "a FLAC header claiming two minutes at 768 kHz with no audio", TestAudioFiles::writeFlacClaimingTwoMinutes (files) },
        { "text named .wav", textAsWav },
        { "a missing path", files.getChildFile ("missing.wav") },
        { "a folder", folder },
        { "no path", juce::File() },
    };

    ASSERT_TRUE (inputs[0].file.existsAsFile());
    {
        // The header must reach the processor as a readable file that claims the length, or this
        // case would only repeat the unreadable one.
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::FlacAudioFormat().createReaderFor (inputs[1].file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, 768000.0);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) 120 * 768000);
        EXPECT_EQ (inputs[1].file.getSize(), 42);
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

TEST_F (AudioImport, Mp3DecodesThroughLibmpg123ToTheSineItHolds)
{
    auto processor = makeImporter();
    auto& formats = processor->getImportFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (TestAudioFiles::mp3Sine()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "MP3 file");
    EXPECT_NE (dynamic_cast<Mpg123AudioFormat*> (formats.findFormatForFileExtension (".mp3")), nullptr)
        << "MP3 must not reach the framework's own decoder";

    // The facts the format table relies on, so that a replaced data file fails here first.
    double rate = 0.0;
    const auto audio = TestAudioFiles::decode (TestAudioFiles::mp3Sine(), &rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (audio.getNumChannels(), 1);
    ASSERT_EQ (audio.getNumSamples(), 22050);
    EXPECT_NEAR (countCrossings (audio, 0), 1000.0, 3.0);

    // Gapless decoding lines the sine up with the one that was encoded, sample for sample.
    const auto reference = TestAudioFiles::render (TestAudioFiles::sine (1000.0, 0.5f, 44100.0), 1, 22050);
    EXPECT_GT (correlation (audio, 0, reference, 0), 0.98);
    EXPECT_NEAR (audio.getRMSLevel (0, 1000, 20050), 0.5f / std::sqrt (2.0f), 0.03f);
}

//==============================================================================
namespace
{
/** What an import that fails must leave as it was. */
struct ContentSnapshot
{
    explicit ContentSnapshot (QuillMoraAudioProcessor& p)
        : layerCount (p.layers.size()), contentMode (p.contentMode.load()), length (p.bufferLengthSamples.load()),
          playbackState (p.playbackState.load()), source (ProcessorFixture::getChoiceLabel (p, id::recordingMode))
    {
        if (auto* first = p.layers.getFirst())
            audio.makeCopyOf (first->currentBuffer());
    }

    void expectUnchanged (QuillMoraAudioProcessor& p) const
    {
        EXPECT_FALSE (p.fileLoading.load());
        ASSERT_EQ (p.layers.size(), layerCount);
        EXPECT_TRUE (sameAudio (p.layers.getFirst()->currentBuffer(), audio)) << "the previous buffer changed";
        EXPECT_EQ (p.contentMode.load(), contentMode);
        EXPECT_EQ (p.bufferLengthSamples.load(), length);
        EXPECT_EQ (p.playbackState.load(), playbackState);
        EXPECT_EQ (ProcessorFixture::getChoiceLabel (p, id::recordingMode), source);
        EXPECT_FALSE (p.importPlayRequest.load());
    }

    int layerCount, contentMode, length, playbackState;
    juce::String source;
    juce::AudioBuffer<float> audio;
};

enum class Lie
{
    claimsLonger,
    cutShort
};

struct LyingCase
{
    std::optional<Format> format; // none: the MP3 kept with the tests
    Lie lie;
    int shortestLength, longestLength; // of the layer at 48 kHz
};

std::string describeLie (const ::testing::TestParamInfo<LyingCase>& info)
{
    const auto& c = info.param;
    const juce::String format = c.format ? juce::String (TestAudioFiles::extensionFor (*c.format).substring (1)) : juce::String ("mp3");
    return (format + (c.lie == Lie::claimsLonger ? "_claimsLonger" : "_cutShort")).toStdString();
}

[[maybe_unused]] void PrintTo (const LyingCase& c, std::ostream* out)
{
    *out << (c.format ? TestAudioFiles::nameOf (*c.format) : "MP3") << (c.lie == Lie::claimsLonger ? ", claims longer" : ", cut short");
}

class AudioImportLyingLengths : public AudioImport, public ::testing::WithParamInterface<LyingCase>
{
};

// Every file holds half a second of tone (24000 frames at 48 kHz). A header that claims hours must
// give just the audio that is there. A cut file gives the part that is left: uncompressed files
// are bounded by their bytes (their header adds a few frames' worth), MP3 and Ogg Vorbis count what
// is there; a cut FLAC keeps the length it claims (within the slack allowed for a decoder's
// buffered silence), silent after the cut.
const LyingCase lyingCases[] = {
    { Format::wav, Lie::claimsLonger, 24000, 24100 },
    { Format::wav, Lie::cutShort, 11800, 12200 },
    { Format::aiff, Lie::claimsLonger, 24000, 24100 },
    { Format::aiff, Lie::cutShort, 11800, 12200 },
    { Format::flac, Lie::claimsLonger, 23900, 24100 },
    { Format::flac, Lie::cutShort, 24000, 24000 },
    { Format::ogg, Lie::cutShort, 0, 0 }, // the framework's reader does not open a cut Ogg file
    { std::nullopt, Lie::claimsLonger, 23000, 27000 },
    { std::nullopt, Lie::cutShort, 6000, 14000 },
};
} // namespace

INSTANTIATE_TEST_SUITE_P (AudioImport, AudioImportLyingLengths, ::testing::ValuesIn (lyingCases), describeLie);

TEST_P (AudioImportLyingLengths, GivesTheAudioTheFileHolds)
{
    const auto& c = GetParam();
    auto file = c.format ? writeTones (*c.format, 48000.0, 2, 24000) : TestAudioFiles::mp3Sine();

    if (! c.format)
    {
        auto copy = files.getChildFile ("copy.mp3");
        ASSERT_TRUE (file.copyFileTo (copy));
        file = copy;
    }

    ASSERT_TRUE (c.lie == Lie::claimsLonger ? TestAudioFiles::claimLongerLength (file) : TestAudioFiles::cutShort (file, 0.5));

    auto processor = makeImporter();

    if (c.lie == Lie::claimsLonger)
    {
        // The lie must reach the reader, or this case would only repeat an honest file.
        std::unique_ptr<juce::AudioFormatReader> reader (processor->getImportFormats().createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        // The MP3 reader counts the frames itself and never sees the Info frame's number.
        if (c.format)
            EXPECT_GT (reader->lengthInSamples, 10 * 48000) << "the header does not claim more than it holds";
        else
            EXPECT_LT (reader->lengthInSamples, 30000);
    }

    if (c.longestLength == 0)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (processor->getImportFormats().createReaderFor (file));
        EXPECT_EQ (reader, nullptr);
        ASSERT_TRUE (importFile (*processor, file));
        EXPECT_TRUE (processor->layers.isEmpty());
        EXPECT_FALSE (processor->fileLoading.load());
        return;
    }

    ASSERT_TRUE (importFile (*processor, file));

    ASSERT_EQ (processor->layers.size(), 1);
    const auto& audio = layerAudio (*processor);
    EXPECT_GE (audio.getNumSamples(), c.shortestLength);
    EXPECT_LE (audio.getNumSamples(), c.longestLength);
    EXPECT_EQ (processor->bufferLengthSamples.load(), audio.getNumSamples());

    // Tone, not silence, where every file still had audio: the first third of what it claims.
    const auto part = 24000 / 3 / 3;
    for (int i = 0; i < 3; ++i)
        EXPECT_GT (audio.getRMSLevel (0, i * part, part), 0.1f) << "part " << i + 1;
}

TEST_F (AudioImport, ReaderClaimsOutsideTheUsableRangeAreRefused)
{
    struct Case
    {
        const char* what;
        int channels;
        double rate;
        juce::int64 claimedLength;
    };

    const Case cases[] = {
        { "no channels", 0, 48000.0, 4800 },
        { "three channels", 3, 48000.0, 4800 },
        { "six channels", 6, 48000.0, 4800 },
        { "rate 0", 2, 0.0, 4800 },
        { "negative rate", 2, -44100.0, 4800 },
        { "rate NaN", 2, std::nan (""), 4800 },
        { "rate infinite", 2, std::numeric_limits<double>::infinity(), 4800 },
        { "rate 1 kHz", 2, 1000.0, 4800 },
        { "rate 10 MHz", 2, 1.0e7, 4800 },
        { "length 0", 2, 48000.0, 0 },
        { "negative length", 2, 48000.0, -1 },
    };

    auto processor = makeImporter();
    ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 44100.0, 2, 22050)));
    processSilence (*processor, blockSize);
    const ContentSnapshot before (*processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestAudioFiles::ScriptedReader reader (c.channels, c.rate, c.claimedLength, 4800);
        processor->loadAudioFileIntoLayer (&reader);
        before.expectUnchanged (*processor);
    }

    // The same reader within range is taken: the cases above fail for their claim alone.
    TestAudioFiles::ScriptedReader usable (2, 44100.0, 4410, 4410);
    processor->loadAudioFileIntoLayer (&usable);
    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (layerAudio (*processor).getNumSamples(), 4800);
}

TEST_F (AudioImport, AnExceptionInTheDecodeFailsTheImportAndKeepsTheContent)
{
    // bad_alloc at the first read and after a good part of the file had been decoded.
    for (const juce::int64 throwAt : { (juce::int64) 0, (juce::int64) 100000 })
    {
        SCOPED_TRACE ("throws at frame " + juce::String (throwAt));
        auto processor = makeImporter();
        ASSERT_TRUE (importFile (*processor, writeTones (Format::flac, 48000.0, 2, 30000)));
        processSilence (*processor, blockSize);
        const ContentSnapshot before (*processor);

        TestAudioFiles::ScriptedReader reader (2, 48000.0, 480000, 480000, throwAt);
        EXPECT_NO_THROW (processor->loadAudioFileIntoLayer (&reader));
        before.expectUnchanged (*processor);

        // The next import goes through as usual.
        ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 48000.0, 2, 12000)));
        ASSERT_EQ (processor->layers.size(), 1);
        EXPECT_EQ (layerAudio (*processor).getNumSamples(), 12000);
    }
}

TEST_F (AudioImport, LayerLevelsAreReadyWhenTheLayerArrives)
{
    // A loud first half and a quiet second half: the bar levels must show the step.
    const auto tones = TestAudioFiles::channelTones (48000.0);
    const auto file = writeTones (Format::wav, 48000.0, 2, 56000, [&] (int i, int ch) { return tones (i, ch) * (i < 28000 ? 1.0f : 0.1f); });
    auto processor = makeImporter();
    ASSERT_TRUE (importFile (*processor, file));

    ASSERT_EQ (processor->layers.size(), 1);
    const auto* layer = processor->layers.getFirst();
    ASSERT_EQ (layer->barLevels.size(), Layer::barCount);
    EXPECT_GT (layer->barLevels[5], 2.0f * layer->barLevels[50]);
    EXPECT_FLOAT_EQ (layer->peakLevel, *std::max_element (layer->barLevels.begin(), layer->barLevels.end()));
    EXPECT_GT (layer->peakLevel, 0.1f);
}

TEST_F (AudioImport, ImportDuringAFirstPassEndsThePassAndPlaysTheFile)
{
    auto processor = makeRecorder (blockSize, 2.0f);
    juce::int64 clock = 0;

    setParameter (*processor, id::externalRecord, 1.0f);
    process (*processor, 8 * blockSize, blockSize, sine (220.0, 0.5f), clock);
    ASSERT_EQ (processor->recordState.load(), 1) << "no first pass running";
    ASSERT_TRUE (processor->waitForWorkerIdle());

    ASSERT_TRUE (importFile (*processor, writeTones (Format::wav, 48000.0, 2, 48000)));

    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_EQ (getParameter (*processor, id::externalRecord), 0.0f) << "RECORD still shows the dropped pass";
    EXPECT_EQ (processor->contentMode.load(), 1);
    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (layerAudio (*processor).getNumSamples(), 48000);

    // The file plays: with silence at the input, the output carries its tones.
    juce::AudioBuffer<float> output;
    process (*processor, 48000, blockSize, constant (0.0f), clock);
    process (*processor, blockSize, blockSize, constant (0.0f), clock, &output);
    EXPECT_EQ (processor->playbackState.load(), 1);
    EXPECT_GT (output.getRMSLevel (0, 0, blockSize), 0.01f);

    // RECORD is answered again: over the file a press is refused and leaves no pass behind, and
    // after a clear with a recording source it records a new layer.
    setParameter (*processor, id::externalRecord, 1.0f);
    process (*processor, 4 * blockSize, blockSize, sine (220.0, 0.5f), clock);
    EXPECT_EQ (processor->recordState.load(), 0);
    setParameter (*processor, id::externalRecord, 0.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());

    setParameter (*processor, id::recordingMode, (float) ParameterTable::audioSourceLabels.indexOf (ParameterTable::autoRecording));
    setParameter (*processor, id::externalClear, 1.0f);
    process (*processor, 48000, blockSize, constant (0.0f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    process (*processor, 4 * blockSize, blockSize, constant (0.0f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    ASSERT_EQ (processor->contentMode.load(), 0) << "CLEAR did not empty the buffer";

    // A clear holds recording off for a moment.
    process (*processor, 3 * 48000, blockSize, constant (0.0f), clock);

    recordPass (*processor, blockSize, sine (330.0, 0.5f), 48000);
    EXPECT_EQ (processor->contentMode.load(), 2);
    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_GT (layerAudio (*processor).getRMSLevel (0, 0, 24000), 0.05f);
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
        { 44100.0, 48000.0, 44100, 48000 },
        { 48000.0, 44100.0, 48000, 44100 },
        { 96000.0, 44100.0, 96000, 44100 },
        { 44100.0, 48000.0, 1000, 1088 },
        { 48000.0, 44100.0, 1001, 919 },
        { 96000.0, 44100.0, 1001, 459 },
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
