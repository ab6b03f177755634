// Bytes as an audio file: every reader the processor registers gets them from memory, and each
// reader that opens goes through the import's own decode, conversion and levelling.
//
// Run with a corpus folder; an empty one is filled with small seeds of every readable kind first:
//   ImportFuzzer -rss_limit_mb=2048 corpus/

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzProcessor.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double hostRate = 48000.0;
constexpr double importSeconds = 10.0;

struct Harness
{
    Harness()
    {
        processor = makeFuzzProcessor (folder.getFile());
        processor->prepareToPlay (hostRate, 512);

        // The decoding steps are the same for ten seconds as for ten minutes; short decodes keep
        // the run at many inputs per second.
        processor->importSecondsLimit = importSeconds;
    }

    ~Harness()
    {
        processor.reset();
        folder.getFile().deleteRecursively();
    }

    // Parameter trees start a timer, which needs a message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::TemporaryFile folder;
    std::unique_ptr<QuillMoraAudioProcessor> processor;
};

Harness& harness()
{
    static Harness instance;
    return instance;
}

void checkLayer (const Layer& layer, int channels)
{
    const auto& audio = layer.currentBuffer();
    const auto longest = (int) (importSeconds * hostRate) + 1;

    check (audio.getNumChannels() == channels);
    check (audio.getNumSamples() > 0 && audio.getNumSamples() <= longest);
    check (layer.barLevels.size() == Layer::barCount);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* data = audio.getReadPointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            check (std::isfinite (data[i]));
    }
}

//==============================================================================
// Seeds: one small file of every kind the framework can write, the MP3 kept with the tests and a
// FLAC header that claims two minutes at 768 kHz with no audio behind it.
void writeSeed (const juce::File& folder, juce::AudioFormat& format, const char* name, double rate, int channels, int length, int bits)
{
    auto file = folder.getChildFile (name);
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return;

    stream.release();

    juce::AudioBuffer<float> audio (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (ch + 1) * i / rate));

    writer->writeFromAudioSampleBuffer (audio, 0, length);
}

void writeClaimingFlac (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 blockHeader[] = { 0x80, 0, 0, 34 }; // last metadata block, STREAMINFO, 34 bytes
    out.write (blockHeader, sizeof (blockHeader));
    out.writeShortBigEndian (4096);
    out.writeShortBigEndian (4096);
    const juce::uint8 frameSizes[6] = {};
    out.write (frameSizes, sizeof (frameSizes));

    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples.
    const juce::uint64 rate = 768000, channelsLessOne = 1, bitsLessOne = 15, total = 120ull * 768000ull;
    const auto packed = (rate << 44) | (channelsLessOne << 41) | (bitsLessOne << 36) | total;
    out.writeInt64BigEndian ((juce::int64) packed);

    const juce::uint8 md5[16] = {};
    out.write (md5, sizeof (md5));
    file.replaceWithData (out.getData(), out.getDataSize());
}

void writeSeeds (const juce::File& folder)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    writeSeed (folder, wav, "seed.wav", 48000.0, 2, 256, 16);
    writeSeed (folder, aiff, "seed.aiff", 44100.0, 1, 256, 16);
    writeSeed (folder, flac, "seed.flac", 44100.0, 2, 1024, 16);
    writeSeed (folder, ogg, "seed.ogg", 48000.0, 1, 2048, 16);
    juce::File (QUILLMORA_TEST_DATA_DIR).getChildFile ("sine-44100-mono.mp3").copyFileTo (folder.getChildFile ("seed.mp3"));
    writeClaimingFlac (folder.getChildFile ("claims-two-minutes.flac"));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // The first argument that is not a flag is the corpus folder.
    for (int i = 1; i < *argc; ++i)
    {
        const juce::String argument ((*argv)[i]);

        if (argument.startsWith ("-"))
            continue;

        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argument);

        if (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFiles) == 0)
            writeSeeds (folder);

        break;
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = *harness().processor;
    auto& formats = processor.getImportFormats();
    const auto channels = processor.getTotalNumOutputChannels();

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* stream = new juce::MemoryInputStream (data, size, false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream, true));

        if (reader == nullptr)
            continue;

        if (auto layer = processor.decodeImportLayer (*reader, hostRate))
            checkLayer (*layer, channels);
    }

    return 0;
}
