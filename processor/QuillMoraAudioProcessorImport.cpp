#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <limits>
#include <vector>

//==============================================================================
// Audio file import

juce::String QuillMoraAudioProcessor::importFilePattern()
{
    juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".ogg" };

#if JUCE_WINDOWS && JUCE_USE_WINDOWS_MEDIA_FORMAT
    extensions.addArray (juce::WindowsMediaAudioFormat().getFileExtensions());
#endif

    extensions.add (".mp3");
    extensions.removeDuplicates (true);

    juce::StringArray patterns;
    for (const auto& extension : extensions)
        patterns.add ("*" + extension);

    return patterns.joinIntoString (";");
}

void QuillMoraAudioProcessor::chooseAudioFileToImport()
{
    if (fileLoading)
        return;

    activeFileChooser = std::make_unique<juce::FileChooser> ("Most audio filetypes supported", juce::File(), importFilePattern(), true);
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [this] (const juce::FileChooser& chooser) { queueAudioFileLoad (chooser.getResult()); });
}

void QuillMoraAudioProcessor::queueAudioFileLoad (const juce::File& file)
{
    if (fileLoading)
        return;

    resizingThread->postLoad (file.getFullPathName(), formatManager, [this] (juce::AudioFormatReader* reader) { loadAudioFileIntoLayer (reader); });
}

namespace
{
// Rates outside this range are header damage, not audio.
constexpr double lowestImportRate = 4000.0;
constexpr double highestImportRate = 768000.0;

// Frames decoded per step: storage grows by this much at a time, with what the file really yields.
constexpr int decodeChunkFrames = 32768;

// After the stream has run out, a decoder may still hold buffered frames (a compressed run of
// digital silence can be long). Silence read past that point is only kept when the file's claimed
// length is reached within this allowance; otherwise the claim was a lie and the silence is dropped.
constexpr double trailingSilenceSeconds = 10.0;
constexpr juce::int64 trailingSilenceFrameLimit = 1 << 19;

// Samples beyond this are damage; a float file may still go a good way past full scale.
constexpr float largestImportSample = 64.0f;

// The shortest layer, as for a recording pass that ends at once.
constexpr double shortestImportSeconds = 0.05;

bool claimsAreUsable (const juce::AudioFormatReader& reader)
{
    // Sample sizes other than whole bytes make the framework's uncompressed readers divide by zero
    // or loop on a frame size of nothing.
    const auto bits = reader.bitsPerSample;

    return (reader.numChannels == 1 || reader.numChannels == 2)
        && std::isfinite (reader.sampleRate) && reader.sampleRate >= lowestImportRate && reader.sampleRate <= highestImportRate
        && reader.lengthInSamples > 0
        && bits >= 8 && bits <= 64 && bits % 8 == 0;
}

/** Uncompressed audio cannot hold more frames than the file has bytes for; other formats are
    not bounded here. */
juce::int64 uncompressedFrameBound (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    const auto uncompressed = name.containsIgnoreCase ("wav") || name.containsIgnoreCase ("aiff");
    const auto fileBytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
    const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) juce::jmax (1u, reader.bitsPerSample / 8);

    if (! uncompressed || fileBytes < 0)
        return std::numeric_limits<juce::int64>::max();

    return fileBytes / frameBytes;
}

bool streamIsSpent (const juce::AudioFormatReader& reader)
{
    return reader.input != nullptr && reader.input->isExhausted();
}

bool isSilent (const juce::AudioBuffer<float>& chunk, int frames)
{
    for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
    {
        const auto* data = chunk.getReadPointer (ch);

        for (int i = 0; i < frames; ++i)
            if (data[i] != 0.0f)
                return false;
    }

    return true;
}

struct DecodedPiece
{
    juce::AudioBuffer<float> audio;
    juce::int64 offset;
};

/** Frames of exact silence at the end of the last piece, which is then cut to its audio: the
    padding that a reader returned after the stream ran out. */
juce::int64 trailingSilence (std::vector<DecodedPiece>& pieces)
{
    if (pieces.empty())
        return 0;

    auto& last = pieces.back().audio;
    auto length = last.getNumSamples();

    while (length > 0)
    {
        bool silent = true;

        for (int ch = 0; ch < last.getNumChannels() && silent; ++ch)
            silent = last.getSample (ch, length - 1) == 0.0f;

        if (! silent)
            break;

        --length;
    }

    const auto cut = last.getNumSamples() - length;
    last.setSize (last.getNumChannels(), length, true, false, true);

    if (length == 0)
        pieces.pop_back();

    return cut;
}

/** Reads the file step by step, never trusting its claimed length for an allocation: pieces are
    kept as they come, and silence after the stream ran out only as a count until more audio or the
    claimed end shows that it belongs to the file. Returns the total frame count. */
juce::int64 readPieces (juce::AudioFormatReader& reader, juce::int64 frameLimit, std::vector<DecodedPiece>& pieces)
{
    const auto channels = (int) reader.numChannels;
    const auto limit = juce::jmin (reader.lengthInSamples, frameLimit, uncompressedFrameBound (reader));
    const auto silenceAllowance = juce::jmin (trailingSilenceFrameLimit, (juce::int64) (trailingSilenceSeconds * reader.sampleRate));

    juce::int64 position = 0, kept = 0, pendingSilence = 0;
    juce::AudioBuffer<float> chunk;

    while (position < limit)
    {
        const auto count = (int) juce::jmin ((juce::int64) decodeChunkFrames, limit - position);
        const auto ranOutBefore = streamIsSpent (reader);

        if (chunk.getNumSamples() != count)
            chunk.setSize (channels, count);

        if (! reader.read (&chunk, 0, count, position, true, true))
            return kept;

        position += count;

        if (ranOutBefore && isSilent (chunk, count))
        {
            pendingSilence += count;

            if (pendingSilence > silenceAllowance)
                return kept - trailingSilence (pieces);

            continue;
        }

        // Audio after the silence: the silence was part of the file. Pieces never overlap, so the
        // gap stays a gap and costs nothing until the final buffer is made.
        kept += pendingSilence;
        pendingSilence = 0;

        pieces.push_back ({ std::move (chunk), kept });
        kept += count;
        chunk = {};
    }

    // The claimed end was reached: trailing silence within the allowance is the file's own.
    return kept + pendingSilence;
}

/** Joins the pieces into one buffer of the instance's channel count, freeing each as it goes. */
juce::AudioBuffer<float> joinPieces (std::vector<DecodedPiece>& pieces, int fileChannels, int channels, int length)
{
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();

    for (auto& piece : pieces)
    {
        const auto count = piece.audio.getNumSamples();
        const auto at = (int) piece.offset;

        if (channels == 1 && fileChannels == 2)
        {
            audio.copyFrom (0, at, piece.audio, 0, 0, count);
            audio.addFrom (0, at, piece.audio, 1, 0, count);
            audio.applyGain (0, at, count, 0.5f);
        }
        else
        {
            for (int ch = 0; ch < channels; ++ch)
                audio.copyFrom (ch, at, piece.audio, juce::jmin (ch, fileChannels - 1), 0, count);
        }

        piece.audio = {};
    }

    pieces.clear();
    return audio;
}

void removeDamagedSamples (juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* data = audio.getWritePointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            data[i] = std::isfinite (data[i]) ? juce::jlimit (-largestImportSample, largestImportSample, data[i]) : 0.0f;
    }
}

/** Levels the file with a compressor set like the recording one, so an import sits where a
    recording would. */
void levelImportedAudio (juce::AudioBuffer<float>& audio, double sampleRate)
{
    auto rms = [&audio] (int ch) { return audio.getRMSLevel (ch, 0, audio.getNumSamples()); };
    const auto level = audio.getNumChannels() > 1 ? 0.5f * (rms (0) + rms (1)) : rms (0);
    const auto levelDb = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;

    juce::dsp::Compressor<float> leveller;
    leveller.setRatio (6.0f);
    leveller.setAttack (5.0f);
    leveller.setRelease (150.0f);
    leveller.setThreshold (levelDb + 3.0f);
    leveller.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, audio.getNumSamples()), (juce::uint32) audio.getNumChannels() });
    leveller.reset();
    juce::dsp::AudioBlock<float> block (audio);
    leveller.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

std::unique_ptr<Layer> QuillMoraAudioProcessor::decodeImportLayer (juce::AudioFormatReader& reader, double targetRate)
{
    if (! claimsAreUsable (reader) || ! (targetRate >= lowestImportRate && targetRate <= highestImportRate))
        return {};

    const auto sourceRate = reader.sampleRate;
    const auto reversed = layersReversed.load();
    const auto channels = numRecordingChannels();

    // Ten minutes of the file's frames become ten minutes at the host rate once resampled.
    const auto seconds = juce::jlimit (0.0, maximumImportSeconds, importSecondsLimit.load());
    const auto frameLimit = juce::jmin ((juce::int64) (seconds * sourceRate), (juce::int64) std::numeric_limits<int>::max());

    std::vector<DecodedPiece> pieces;
    const auto decodedLength = (int) readPieces (reader, frameLimit, pieces);

    if (decodedLength <= 0)
        return {};

    auto audio = joinPieces (pieces, (int) reader.numChannels, channels, decodedLength);

    if (! juce::approximatelyEqual (sourceRate, targetRate))
        audio = resampleBuffer (audio, sourceRate, targetRate);

    const auto shortest = (int) std::ceil (shortestImportSeconds * targetRate);
    if (audio.getNumSamples() < shortest)
        audio.setSize (audio.getNumChannels(), shortest, true, true);

    removeDamagedSamples (audio);
    levelImportedAudio (audio, targetRate);

    if (reversed)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.reverse (ch, 0, audio.getNumSamples());

    auto layer = std::make_unique<Layer> (reversed);
    std::swap (layer->currentBuffer(), audio);

    const auto samplesPerBar = layer->currentBuffer().getNumSamples() / barCount;
    for (int bar = 0; bar < barCount; ++bar)
        layer->barLevels.add (barLevel (layer->currentBuffer(), bar, samplesPerBar));

    layer->updatePeakLevel();
    return layer;
}

void QuillMoraAudioProcessor::loadAudioFileIntoLayer (juce::AudioFormatReader* reader)
{
    if (reader == nullptr)
        return;

    fileLoading = true;
    const juce::ScopeGuard loadingDone { [this] { fileLoading = false; } };

    // Everything is made before the commit; the commit only swaps pointers under layerLock, and
    // what it replaces goes to the worker's bin (a state save may still be reading it). A
    // preparation at another rate or a reversal that slips in meanwhile makes the decode run again
    // for the new conditions.
    bool committed = false;

    for (int attempt = 0; attempt < 3 && ! committed; ++attempt)
    {
        const auto rate = currentSampleRate.load();
        std::unique_ptr<Layer> imported, freshRecordingLayer;

        try
        {
            imported = decodeImportLayer (*reader, rate);

            if (imported == nullptr)
                return;

            freshRecordingLayer = std::make_unique<Layer> (imported->playsReversedBuffer());
        }
        catch (const std::exception&)
        {
            // Out of memory or a decoder that threw: the import fails and the content stays. Only
            // standard exceptions are caught, so that a thread's forced unwinding passes through.
            return;
        }

        pauseForTest (LongWork::importDecode);

        const juce::ScopedLock layerScope (layerLock);

        if (! juce::approximatelyEqual (currentSampleRate.load(), rate) || layersReversed != imported->playsReversedBuffer())
            continue;

        abandonRecordingPass();
        deleteAllVoices();

        while (! layers.isEmpty())
            retireLayer (layers.removeAndReturn (layers.size() - 1));

        {
            const juce::ScopedLock bufferScope (recordingBufferLock);
            retireLayer (recordingLayer.release());
            recordingLayer = std::move (freshRecordingLayer);
        }

        bufferLengthSamples = imported->currentBuffer().getNumSamples();
        layers.add (imported.release());
        currentLayerIndex = 0;
        contentMode = 1;
        importPlayRequest = true;
        layersChanged = true;
        committed = true;
    }

    if (! committed)
        return;

    postAudioSourceEcho (ParameterTable::fileImport);

    if (! parameterIsOn (*clockedLooperSizeParameter))
    {
        auto* size = parameterTree.getParameter (ParameterIds::looperSize);
        postValueEcho (*size, size->convertTo0to1 (5.0f));
    }

    markStateChanged();

    if (reversedParameter->get() != layersReversed)
        postJob ([this] { followReverseParameter(); });
}

//==============================================================================
juce::AudioBuffer<float> QuillMoraAudioProcessor::resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    const auto sourceLength = source.getNumSamples();
    const auto length = (int) (targetRate / sourceRate * sourceLength);
    juce::AudioBuffer<float> result (source.getNumChannels(), juce::jmax (0, length));
    juce::LagrangeInterpolator interpolator;

    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        interpolator.reset();
        // The available count keeps the interpolator inside the source; past its end it reads zeros.
        interpolator.process (sourceRate / targetRate, source.getReadPointer (ch), result.getWritePointer (ch), length, sourceLength, 0);
    }

    return result;
}
