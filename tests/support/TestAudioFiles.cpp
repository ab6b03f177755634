#include "support/TestAudioFiles.h"

#include <cmath>
#include <memory>

namespace TestAudioFiles
{
namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
{
    switch (format)
    {
        case Format::wav:  return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac: return std::make_unique<juce::FlacAudioFormat>();
        case Format::ogg:  return std::make_unique<juce::OggVorbisAudioFormat>();
    }

    return {};
}

void writeTag (juce::OutputStream& out, const char* tag)
{
    out.write (tag, 4);
}

/** This file in the source tree. A compiler cache that shares objects between clones hands the
    compiler a path relative to the object's build folder, so __FILE__ may be relative: it is then
    looked for from the test program's folder (where the objects were built) upwards. */
juce::File thisSourceFile()
{
    const juce::String path (__FILE__);

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    auto relative = path;
    while (relative.startsWith ("../") || relative.startsWith ("./"))
        relative = relative.fromFirstOccurrenceOf ("/", false, false);

    for (auto start : { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
                        juce::File::getCurrentWorkingDirectory() })
        for (auto folder = start; ! folder.isRoot(); folder = folder.getParentDirectory())
            if (folder.getChildFile (relative).existsAsFile())
                return folder.getChildFile (relative);

    return {};
}
} // namespace

juce::String extensionFor (Format format)
{
    switch (format)
    {
        case Format::wav:  return ".wav";
        case Format::aiff: return ".aiff";
        case Format::flac: return ".flac";
        case Format::ogg:  return ".ogg";
    }

    return {};
}

const char* nameOf (Format format)
{
    switch (format)
    {
        case Format::wav:  return "WAV";
        case Format::aiff: return "AIFF";
        case Format::flac: return "FLAC";
        case Format::ogg:  return "Ogg Vorbis";
    }

    return "";
}

Signal sine (double frequency, float amplitude, double sampleRate)
{
    return [=] (int sample, int)
    { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) sample / sampleRate); };
}

double toneFrequency (int channel)
{
    // 440, 660, 880 Hz...: no two channels share a frequency, so over many cycles any two are
    // uncorrelated, whatever small delay a conversion adds.
    return 440.0 * (1.0 + 0.5 * channel);
}

Signal channelTones (double sampleRate)
{
    return [sampleRate] (int sample, int channel)
    { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneFrequency (channel) * (double) sample / sampleRate); };
}

juce::AudioBuffer<float> render (const Signal& signal, int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, signal (i, ch));

    return buffer;
}

juce::File write (const juce::File& folder, Format format, double sampleRate, int channels, int length, const Signal& signal)
{
    auto file = folder.getNonexistentChildFile (juce::String ("test-") + juce::String ((int) sampleRate) + "-" + juce::String (channels) + "ch",
                                                extensionFor (format), false);
    auto audioFormat = makeFormat (format);
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return {};

    // Lossless formats get 24 bits so that comparisons after import are not limited by 16-bit
    // rounding; Ogg Vorbis ignores the depth and takes the quality index instead.
    const auto bits = format == Format::ogg ? 16 : 24;
    const auto quality = format == Format::ogg ? juce::jmax (0, audioFormat->getQualityOptions().size() - 1) : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels,
                                                                                  bits, {}, quality));
    if (writer == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return {};
    }

    stream.release(); // the writer owns it now

    const auto audio = render (signal, channels, length);

    if (! writer->writeFromAudioSampleBuffer (audio, 0, length))
        return {};

    writer.reset(); // finishes the header
    return file;
}

juce::File writeWavClaimingHugeLength (const juce::File& folder)
{
    auto file = folder.getNonexistentChildFile ("huge-header", ".wav", false);
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return {};

    constexpr int channels = 2, bits = 16, rate = 48000;
    constexpr int blockAlign = channels * bits / 8;
    constexpr juce::uint32 claimedDataBytes = 0x7fffff00;

    writeTag (out, "RIFF");
    out.writeInt ((int) (4 + (8 + 16) + 8 + claimedDataBytes)); // what the chunks would add up to
    writeTag (out, "WAVE");

    writeTag (out, "fmt ");
    out.writeInt (16);
    out.writeShort (1); // integer PCM
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);

    writeTag (out, "data");
    out.writeInt ((int) claimedDataBytes);

    for (int frame = 0; frame < 4; ++frame)
        for (int ch = 0; ch < channels; ++ch)
            out.writeShort ((short) (1000 * (frame + 1)));

    out.flush();
    return out.getStatus().wasOk() ? file : juce::File();
}

juce::File mp3Sine()
{
    return thisSourceFile().getParentDirectory().getParentDirectory().getChildFile ("data/sine-44100-mono.mp3");
}

juce::AudioBuffer<float> decode (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace TestAudioFiles
