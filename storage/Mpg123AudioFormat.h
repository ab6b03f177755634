#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/**
    Reads MP3 through the system's libmpg123, which reads straight from the given juce::InputStream
    (no temporary files). Decoding only: there is no writer.

    The reader reports the channel count and rate that mpg123 found, and a length from a full frame
    scan for streams up to a size limit, or mpg123's own estimate beyond it. Its samples are floats;
    past the end of what the stream really holds it returns silence.
*/
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues, int qualityOptionIndex) override;
    using AudioFormat::createWriterFor;

    /** Streams up to this size get a full frame scan for an exact length. */
    static constexpr juce::int64 maximumScannedBytes = 64 * 1024 * 1024;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
