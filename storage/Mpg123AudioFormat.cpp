/*
 * Decodes MP3 data from a JUCE input stream to 32-bit float samples through libmpg123. The format
 * object creates a reader, which must open successfully before it is handed out; opening fixes the
 * sample rate, channel count and length that later reads rely on. libmpg123 pulls its bytes
 * through two callbacks that work on the reader's own stream, so decoder and stream share one file
 * position. Reads decode in chunks into an interleaved buffer, split it into the caller's
 * channels, and seek only when a request does not continue where the last one ended.
 */
#include "storage/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <cstdio>
#include <limits>

namespace
{
const char* const mp3FormatName = "MP3 file";

// Decoded frames per call into libmpg123.
constexpr int chunkFrames = 4096;

// A call that returns neither data nor an end this many times in a row counts as the end.
constexpr int maximumEmptyReads = 16;

// The function-local static runs the call once, even when several threads open readers at the same
// time.
void initialiseLibrary()
{
    // A no-op since libmpg123 1.27, required before it.
    [[maybe_unused]] static const int initialised = mpg123_init();
}

// Read callback for libmpg123. A negative result from the stream becomes 0, so the decoder sees
// the end of the data, not a read error.
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    const auto wanted = (int) juce::jmin (bytes, (size_t) std::numeric_limits<int>::max());
    return (mpg123_ssize_t) juce::jmax (0, stream->read (buffer, wanted));
}

// Seek callback with the contract of lseek: the new absolute position, or -1 on failure. A stream
// of unknown length reports a negative total, so seeking from its end is refused.
off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    juce::int64 base = 0;

    if (whence == SEEK_CUR)
        base = stream->getPosition();
    else if (whence == SEEK_END)
        base = stream->getTotalLength();
    else if (whence != SEEK_SET)
        return -1;

    if (base < 0)
        return -1;

    // The offset comes from the stream's own bytes (tags, frame headers): keep the sum in range.
    const auto step = (juce::int64) offset;
    // base is not negative here, so only a positive step can overflow; a negative one can at worst
    // give a target below zero, which is refused next.
    if (step > 0 && base > std::numeric_limits<juce::int64>::max() - step)
        return -1;

    const auto target = base + step;

    if (target < 0 || ! stream->setPosition (target))
        return -1;

    return (off_t) stream->getPosition();
}

class Mpg123Reader : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* source) : AudioFormatReader (source, mp3FormatName) {}

    // Runs before the base class deletes the stream, so the decoder is closed while its input
    // still exists.
    ~Mpg123Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    // Must succeed once before readSamples() is called. After a failure the handle may already
    // exist; the destructor releases it.
    bool open()
    {
        initialiseLibrary();

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);

        if (handle == nullptr || input == nullptr)
            return false;

        // Tags carry nothing we use; skipping them keeps their parser away from outside bytes.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);

        // Clears the decoder's accepted formats so that the loop below leaves float as the only
        // encoding, in mono or stereo, at each rate the library supports.
        if (mpg123_format_none (handle) != MPG123_OK)
            return false;

        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);

        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        // The callbacks have to be in place before the handle is opened. No cleanup callback is
        // given, because the stream belongs to the reader's base class.
        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || rate <= 0 || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // A full scan reads every frame header: exact, but only worth its time for files of a size
        // that a layer can take.
        const auto totalBytes = input->getTotalLength();
        // An unknown (negative) length skips the scan too; mpg123_length() may then be an
        // estimate, which is why readSamples() copes with data ending early.
        if (totalBytes >= 0 && totalBytes <= Mpg123AudioFormat::maximumScannedBytes)
            mpg123_scan (handle);

        const auto length = (juce::int64) mpg123_length (handle);

        if (length <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        // Marks the samples as float, so the int pointers passed to readSamples() really point at
        // float data.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = length;

        outputRate = rate;
        outputChannels = channels;
        position = juce::jmax ((juce::int64) 0, (juce::int64) mpg123_tell (handle));
        interleaved.allocate ((size_t) (chunkFrames * channels), true);
        return true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Consecutive reads skip the seek and keep the decoder's state. A failed or inexact seek
        // sets endReached, so this request yields silence; a later request for another position
        // seeks again.
        if (startSampleInFile != position)
        {
            const auto reached = (juce::int64) mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
            position = reached;
            endReached = reached != startSampleInFile;
        }

        int done = 0;
        int emptyReads = 0;
        const auto frameBytes = sizeof (float) * (size_t) outputChannels;

        while (done < numSamples && ! endReached)
        {
            const auto wanted = juce::jmin (numSamples - done, chunkFrames);
            size_t bytes = 0;
            const auto result = mpg123_read (handle, interleaved.get(), (size_t) wanted * frameBytes, &bytes);
            // Only whole frames count: 800 bytes of stereo float, at 8 bytes a frame, are 100
            // frames.
            const auto frames = juce::jmin (wanted, (int) (bytes / frameBytes));

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destSamples[ch] == nullptr)
                    continue;

                auto* dest = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer + done;
                // Destination channels beyond the file's repeat its last one, so a mono file fills
                // both sides of a stereo buffer.
                const auto source = juce::jmin (ch, outputChannels - 1);

                for (int i = 0; i < frames; ++i)
                    dest[i] = interleaved[(size_t) (i * outputChannels + source)];
            }

            done += frames;
            position += frames;
            emptyReads = frames > 0 ? 0 : emptyReads + 1;

            // A format notice may arrive without samples and is harmless if the format is the
            // same. A real change ends decoding, since the buffer layout and the published rate
            // are fixed by open().
            if (result == MPG123_NEW_FORMAT)
                endReached = ! formatIsUnchanged();
            else if (result != MPG123_OK || emptyReads >= maximumEmptyReads)
                endReached = true;
        }

        // Past the stream's real end: silence.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destSamples[ch] != nullptr && done < numSamples)
                juce::zeromem (destSamples[ch] + startOffsetInDestBuffer + done, sizeof (float) * (size_t) (numSamples - done));

        return true;
    }

private:
    bool formatIsUnchanged()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK
            && rate == outputRate && channels == outputChannels && encoding == MPG123_ENC_FLOAT_32;
    }

    mpg123_handle* handle = nullptr;
    juce::HeapBlock<float> interleaved;
    long outputRate = 0;
    int outputChannels = 1;
    // The frame the decoder delivers next; negative after a failed seek.
    juce::int64 position = 0;
    bool endReached = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123Reader)
};
} // namespace

//==============================================================================
Mpg123AudioFormat::Mpg123AudioFormat() : AudioFormat (mp3FormatName, ".mp3")
{
}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates (&rates, &rateCount);

    juce::Array<int> result;
    for (size_t i = 0; i < rateCount; ++i)
        result.add ((int) rates[i]);

    return result;
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    return {};
}

bool Mpg123AudioFormat::canDoStereo()
{
    return true;
}

bool Mpg123AudioFormat::canDoMono()
{
    return true;
}

bool Mpg123AudioFormat::isCompressed()
{
    return true;
}

// On success the returned reader owns the stream whatever the flag says; the flag matters only
// when opening fails.
juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (sourceStream);

    if (reader->open())
        return reader.release();

    // The reader's base deletes its stream: take it back when the caller keeps it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

// Decoding only: no writer is ever created, and the output stream is left untouched.
juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
