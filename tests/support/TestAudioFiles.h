#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

/** Short audio files made on the spot for the import tests, written with the framework's own
    writers, plus a few files that no writer would make (a header that lies about its length) and
    the one checked-in file that the framework cannot write (MP3). */
namespace TestAudioFiles
{
enum class Format
{
    wav,
    aiff,
    flac,
    ogg
};

/** The extension of a format, with its dot. */
juce::String extensionFor (Format format);
const char* nameOf (Format format);

using Signal = std::function<float (int sample, int channel)>;

/** A sine of the given frequency at the given rate, the same on every channel. */
Signal sine (double frequency, float amplitude, double sampleRate);

/** A different tone on each channel, so that channels can be told apart after any conversion:
    channel c plays toneFrequency (c), amplitude 0.5. */
Signal channelTones (double sampleRate);
double toneFrequency (int channel);

/** Renders a signal into a buffer of the given shape. */
juce::AudioBuffer<float> render (const Signal& signal, int channels, int length);

/** Writes `length` frames of `signal` into a new file in `folder` with the format's writer and
    returns it (a nonexistent file when the writer could not be made). */
juce::File write (const juce::File& folder, Format format, double sampleRate, int channels, int length, const Signal& signal);

/** A stereo 16-bit 48 kHz WAV whose data chunk claims 0x7fffff00 bytes (over 500 million frames)
    while only 16 bytes of audio follow. Its header is written byte by byte: a real writer would
    never produce it. */
juce::File writeWavClaimingHugeLength (const juce::File& folder);

/** The 42-byte FLAC header (STREAMINFO only) of a stereo 16-bit file that claims two minutes at
    768 kHz and holds no audio at all. */
juce::File writeFlacClaimingTwoMinutes (const juce::File& folder);

/** Rewrites a file's header so that it claims far more audio than it holds: over 500 million
    frames for WAV and AIFF, two hours for FLAC and Ogg Vorbis (its last page's granule position,
    with the page checksum made anew), a billion frames in an MP3's Info frame. False when the file
    lacks the field. */
bool claimLongerLength (const juce::File& file);

/** Cuts a file to the given fraction of its bytes; its header still claims the whole length. */
bool cutShort (const juce::File& file, double fraction);

/** A reader made up in the test: claims whatever it is given and serves `realFrames` of
    channelTones, silence after them. With a throwing frame set, a read that reaches it throws
    std::bad_alloc, as an allocation would under a memory limit. */
class ScriptedReader : public juce::AudioFormatReader
{
public:
    ScriptedReader (int channels, double rate, juce::int64 claimedLength, juce::int64 realFrames, juce::int64 throwAt = -1);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    juce::int64 realFrames, throwAt;
    Signal signal;
};

/** 0.5 s of a 1 kHz sine (amplitude 0.5), mono, 44.1 kHz, 64 kbit/s, kept with the tests. */
juce::File mp3Sine();

/** Decodes a whole file with a format manager that knows the basic formats and MP3 (through
    libmpg123, as the processor reads it); an empty
    buffer when it cannot. `sampleRate` receives the file's rate. */
juce::AudioBuffer<float> decode (const juce::File& file, double* sampleRate = nullptr);
} // namespace TestAudioFiles
