/*
 * Produces audio for import tests: files encoded by JUCE's writers, files whose headers promise
 * more than they hold, and a reader that serves computed samples without a file. Signals are
 * functions of sample and channel; render turns one into a buffer for write to encode, while
 * ScriptedReader evaluates its own directly. claimLongerLength and cutShort alter a file that is
 * already complete, and decode turns a file back into a buffer. The functions that create a file
 * return an empty File when that fails.
 */
#include "support/TestAudioFiles.h"

#include "storage/Mpg123AudioFormat.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace TestAudioFiles
{
namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
{
    switch (format)
    {
        case Format::wav: return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac: return std::make_unique<juce::FlacAudioFormat>();
        case Format::ogg: return std::make_unique<juce::OggVorbisAudioFormat>();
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

    // "../../tests/support/TestAudioFiles.cpp" becomes "tests/support/TestAudioFiles.cpp", which
    // is then tried against each folder on the way up.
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
        case Format::wav: return ".wav";
        case Format::aiff: return ".aiff";
        case Format::flac: return ".flac";
        case Format::ogg: return ".ogg";
    }

    return {};
}

const char* nameOf (Format format)
{
    switch (format)
    {
        case Format::wav: return "WAV";
        case Format::aiff: return "AIFF";
        case Format::flac: return "FLAC";
        case Format::ogg: return "Ogg Vorbis";
    }

    return "";
}

Signal sine (double frequency, float amplitude, double sampleRate)
{
    return [=] (int sample, int) {
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) sample / sampleRate);
    };
}

double toneFrequency (int channel)
{
    // 440, 660, 880 Hz...: no two channels share a frequency, so over many cycles any two are
    // uncorrelated, whatever small delay a conversion adds.
    return 440.0 * (1.0 + 0.5 * channel);
}

Signal channelTones (double sampleRate)
{
    return [sampleRate] (int sample, int channel) {
        return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneFrequency (channel) * (double) sample / sampleRate);
    };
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
    // The name tells rate and channels, as in "test-48000-2ch.wav"; when it is taken another is
    // chosen, so earlier files in the folder survive.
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
        // Without a writer the stream is still ours. It is closed before the deletion because
        // Windows does not delete a file that is open.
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
    // At 4 bytes a frame this claims 536870848 frames, over three hours at 48 kHz, while only 16
    // bytes follow. With the 36 header bytes added, the RIFF size still fits a signed 32-bit
    // integer.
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

    // The stream buffers its writes, so a failure may show in the status only after flushing.
    out.flush();
    return out.getStatus().wasOk() ? file : juce::File();
}

juce::File writeFlacClaimingTwoMinutes (const juce::File& folder)
{
    // The file ends up 42 bytes long: the marker, a block header and STREAMINFO, with no audio
    // frame behind them.
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 blockHeader[] = { 0x80, 0, 0, 34 }; // the last metadata block: STREAMINFO, 34 bytes
    out.write (blockHeader, sizeof (blockHeader));
    out.writeShortBigEndian (4096); // smallest and largest block
    out.writeShortBigEndian (4096);
    const juce::uint8 frameSizes[6] = {};
    out.write (frameSizes, sizeof (frameSizes));

    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total frames.
    const juce::uint64 rate = 768000, channelsLessOne = 1, bitsLessOne = 15, total = 120ull * 768000ull;
    // The fields start at bits 44, 41, 36 and 0 and fill all 64. The total of 92160000 frames at
    // 768 kHz makes the two minutes.
    out.writeInt64BigEndian ((juce::int64) ((rate << 44) | (channelsLessOne << 41) | (bitsLessOne << 36) | total));

    const juce::uint8 md5[16] = {};
    out.write (md5, sizeof (md5));

    auto file = folder.getNonexistentChildFile ("claims-two-minutes", ".flac", false);
    return file.replaceWithData (out.getData(), out.getDataSize()) ? file : juce::File();
}

namespace
{
int findTag (const juce::MemoryBlock& data, const char* tag, int from = 0)
{
    const auto* bytes = static_cast<const char*> (data.getData());

    // Searching from the front finds a header's tag before the same four bytes in the audio behind
    // it. The bound keeps the comparison inside the data, and data shorter than a tag gives -1.
    for (int i = from; i + 4 <= (int) data.getSize(); ++i)
        if (std::memcmp (bytes + i, tag, 4) == 0)
            return i;

    return -1;
}

int findLastTag (const juce::MemoryBlock& data, const char* tag)
{
    int last = -1;

    for (int at = findTag (data, tag); at >= 0; at = findTag (data, tag, at + 1))
        last = at;

    return last;
}

void putBigEndian (juce::MemoryBlock& data, int at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = (char) ((value >> (24 - 8 * i)) & 0xff);
}

juce::uint32 oggChecksum (const juce::uint8* bytes, size_t size)
{
    // Ogg's CRC starts at 0, takes the highest bit first and has no final inversion, so a common
    // zlib-style CRC-32 would not match. The single byte 0x01 enters as 0x01000000, reaches
    // 0x80000000 after seven shifts, and the eighth leaves 0x04c11db7.
    juce::uint32 crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) bytes[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    return crc;
}

bool patchOggLength (juce::MemoryBlock& data, juce::int64 granule)
{
    // The granule position of the last page tells a decoder where the stream ends, so this page
    // alone is changed. It is taken to reach to the end of the data.
    const auto page = findLastTag (data, "OggS");

    if (page < 0 || page + 27 > (int) data.getSize())
        return false;

    auto* bytes = static_cast<juce::uint8*> (data.getData()) + page;
    const auto pageSize = data.getSize() - (size_t) page;

    for (int i = 0; i < 8; ++i)
        bytes[6 + i] = (juce::uint8) ((juce::uint64) granule >> (8 * i));

    // The checksum covers the page with its own field set to zero. It has to be renewed after the
    // granule position changes, or a decoder would reject the page.
    std::memset (bytes + 22, 0, 4);
    const auto crc = oggChecksum (bytes, pageSize);

    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = (juce::uint8) (crc >> (8 * i));

    return true;
}
} // namespace

bool claimLongerLength (const juce::File& file)
{
    juce::MemoryBlock data;

    // The branches change the length fields in memory only, and every failure returns before the
    // file is replaced, so false from a branch means an unchanged file.
    if (! file.loadFileAsData (data))
        return false;

    const auto extension = file.getFileExtension().toLowerCase();
    constexpr juce::uint32 huge = 0x7fffff00;

    if (extension == ".wav")
    {
        const auto at = findTag (data, "data");
        if (at < 0)
            return false;

        data[at + 4] = (char) 0x00; // little-endian 0x7fffff00
        data[at + 5] = (char) 0xff;
        data[at + 6] = (char) 0xff;
        data[at + 7] = (char) 0x7f;
    }
    else if (extension == ".aiff" || extension == ".aif")
    {
        // The reader takes the smaller of the frame count and the sound chunk's size: both lie.
        const auto common = findTag (data, "COMM"), sound = findTag (data, "SSND");
        if (common < 0 || sound < 0)
            return false;

        // The frame count follows the chunk's 8 header bytes and 2 bytes of channel count. An
        // eighth of the byte size gives 268435424 frames.
        putBigEndian (data, common + 10, huge / 8);
        putBigEndian (data, sound + 4, huge);
    }
    else if (extension == ".flac")
    {
        if (findTag (data, "fLaC") != 0 || data.getSize() < 26)
            return false;

        // The 36-bit total frame count ends STREAMINFO's rate/channel/bits word at bytes 18-25.
        juce::uint64 word = 0;
        // The cast to an unsigned byte matters: a negative char would be sign-extended and
        // overwrite the bits already gathered.
        for (int i = 0; i < 8; ++i)
            word = (word << 8) | (juce::uint8) data[18 + i];

        // The upper 28 bits, with rate, channels and depth, stay as they are. 7200 seconds make
        // two hours: 345600000 frames at 48 kHz, well within 36 bits.
        const auto rate = word >> 44;
        word = (word & ~((1ull << 36) - 1)) | (rate * 7200ull);

        for (int i = 0; i < 8; ++i)
            data[18 + i] = (char) ((word >> (56 - 8 * i)) & 0xff);
    }
    else if (extension == ".ogg")
    {
        if (! patchOggLength (data, (juce::int64) 7200 * 48000))
            return false;
    }
    else if (extension == ".mp3")
    {
        // The tag is "Info" for a constant bit rate and "Xing" for a variable one. The lowest bit
        // of the flags after it says whether a frame count follows at offset 8; without one there
        // is nothing to raise.
        auto at = findTag (data, "Info");
        if (at < 0)
            at = findTag (data, "Xing");
        if (at < 0 || ((juce::uint8) data[at + 7] & 1) == 0)
            return false;

        putBigEndian (data, at + 8, 1000000000u);
    }
    else
    {
        return false;
    }

    return file.replaceWithData (data.getData(), data.getSize());
}

bool cutShort (const juce::File& file, double fraction)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return false;

    // The fraction must lie between 0 and 1. It counts bytes, header included, so the cut can fall
    // inside a frame: 0.5 of 1001 bytes keeps 500.
    return file.replaceWithData (data.getData(), (size_t) ((double) data.getSize() * fraction));
}

// The claimed length is what callers are told, while realFramesToServe decides where the tone
// stops, so the two can disagree on purpose. A rate that is zero, negative or not finite is still
// reported as given; only the tones fall back to 48000, because they divide by it. A negative
// throwingFrame means that no read throws.
ScriptedReader::ScriptedReader (int channels, double rate, juce::int64 claimedLength, juce::int64 realFramesToServe, juce::int64 throwingFrame)
    : AudioFormatReader (nullptr, "Scripted"), realFrames (realFramesToServe), throwAt (throwingFrame),
      signal (channelTones (std::isfinite (rate) && rate > 0.0 ? rate : 48000.0))
{
    numChannels = (unsigned int) juce::jmax (0, channels);
    sampleRate = rate;
    lengthInSamples = claimedLength;
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

bool ScriptedReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // The check looks at the end of the request, before anything is written: with throwAt 1000, a
    // read of 488 frames from 512 succeeds and one of 489 throws.
    if (throwAt >= 0 && startSampleInFile + numSamples > throwAt)
        throw std::bad_alloc();

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destSamples[ch] == nullptr)
            continue;

        // The pointers are typed as int, but the samples are floats, as usesFloatingPointData
        // announces.
        auto* dest = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto frame = startSampleInFile + i;
            // Frames past the real end are silence, and the read still reports success.
            dest[i] = frame < realFrames ? signal ((int) frame, ch) : 0.0f;
        }
    }

    return true;
}

juce::File mp3Sine()
{
    // From tests/support/ this goes up to tests/ and then down into data/.
    return thisSourceFile().getParentDirectory().getParentDirectory().getChildFile ("data/sine-44100-mono.mp3");
}

juce::AudioBuffer<float> decode (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The manager takes ownership of the format, so it is not deleted here.
    formats.registerFormat (new Mpg123AudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // A buffer counts its samples in an int, so a longer claim is refused before the cast below.
    // On this path sampleRate is left as the caller set it.
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max())
        return {};

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace TestAudioFiles
