#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

//==============================================================================
// Audio file import

juce::String QuillMoraAudioProcessor::importFilePattern()
{
    // The Windows Media reader does not exist on this platform, so its extensions are left out.
    return "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3";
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
// Longest file that is taken into memory: ten minutes at the file's own rate.
constexpr double maximumImportSeconds = 600.0;

/** A header can claim anything: refuse lengths that no file of this kind could hold. */
bool importLengthIsPlausible (const juce::AudioFormatReader& reader)
{
    const auto length = reader.lengthInSamples;

    if (length <= 0 || reader.sampleRate <= 0.0 || reader.sampleRate > 768000.0)
        return false;

    if ((double) length > maximumImportSeconds * reader.sampleRate)
        return false;

    // Uncompressed audio cannot hold more samples than the file has bytes for.
    if (reader.usesFloatingPointData || reader.bitsPerSample > 0)
    {
        const auto fileBytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
        const auto formatName = reader.getFormatName();
        const auto uncompressed = formatName.containsIgnoreCase ("wav") || formatName.containsIgnoreCase ("aiff");

        if (uncompressed && fileBytes >= 0
            && (juce::int64) length * (juce::int64) reader.numChannels * (juce::int64) juce::jmax (1u, reader.bitsPerSample / 8) > fileBytes)
            return false;
    }

    return true;
}
} // namespace

void QuillMoraAudioProcessor::loadAudioFileIntoLayer (juce::AudioFormatReader* reader)
{
    if (reader == nullptr)
        return;

    // A file that cannot be taken is refused before anything is cleared: the buffer stays as it was.
    const auto fileChannels = (int) reader->numChannels;
    if ((fileChannels != 1 && fileChannels != 2) || ! importLengthIsPlausible (*reader))
        return;

    if (contentMode != 0)
        clearAllLayers();

    fileLoading = true;

    if (currentLabel (*recordingModeParameter) != ParameterTable::fileImport)
        writeParameterToHost (*recordingModeParameter,
                              recordingModeParameter->convertTo0to1 ((float) ParameterTable::audioSourceLabels.indexOf (ParameterTable::fileImport)));

    const auto channels = numRecordingChannels();
    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();

    if (fileChannels == channels)
    {
        reader->read (&audio, 0, length, 0, true, true);
    }
    else if (fileChannels < channels)
    {
        reader->read (&audio, 0, length, 0, true, false);
        for (int ch = 1; ch < channels; ++ch)
            audio.copyFrom (ch, 0, audio, 0, 0, length);
    }
    else
    {
        juce::AudioBuffer<float> both (2, length);
        reader->read (&both, 0, length, 0, true, true);
        audio.copyFrom (0, 0, both.getReadPointer (0), length, 0.5f);
        audio.addFrom (0, 0, both, 1, 0, length, 0.5f);
    }

    if (! juce::approximatelyEqual (reader->sampleRate, currentSampleRate.load()))
        audio = resampleBuffer (audio, reader->sampleRate, currentSampleRate.load());

    // Level the file with a compressor set like the recording one, so an import sits where a
    // recording would.
    {
        auto rms = [&audio] (int ch) { return audio.getRMSLevel (ch, 0, audio.getNumSamples()); };
        const auto level = audio.getNumChannels() > 1 ? 0.5f * (rms (0) + rms (1)) : rms (0);
        const auto levelDb = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;

        juce::dsp::Compressor<float> leveller;
        leveller.setRatio (6.0f);
        leveller.setAttack (5.0f);
        leveller.setRelease (150.0f);
        leveller.setThreshold (levelDb + 3.0f);
        leveller.prepare ({ currentSampleRate.load(), (juce::uint32) juce::jmax (1, audio.getNumSamples()), (juce::uint32) audio.getNumChannels() });
        leveller.reset();
        juce::dsp::AudioBlock<float> block (audio);
        leveller.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    if (layersReversed)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.reverse (ch, 0, audio.getNumSamples());

    {
        const juce::ScopedLock layerScope (layerLock);

        if (recordingLayer == nullptr)
            recordingLayer = std::make_unique<Layer> (layersReversed);

        {
            const juce::ScopedLock bufferScope (recordingBufferLock);
            std::swap (recordingLayer->currentBuffer(), audio);
            recordingLayer->otherBuffer().setSize (0, 0);
        }

        bufferLengthSamples = recordingLayer->currentBuffer().getNumSamples();
        layers.clear();
        layers.add (recordingLayer.release());
        recordingLayer = std::make_unique<Layer> (layersReversed);
        currentLayerIndex = 0;
        contentMode = 1;
    }

    if (! parameterIsOn (*clockedLooperSizeParameter))
    {
        auto* size = parameterTree.getParameter (ParameterIds::looperSize);
        writeParameterToHost (*size, size->convertTo0to1 (5.0f));
    }

    {
        const juce::ScopedLock layerScope (layerLock);
        setPlaybackState (0, true);
    }

    fileLoading = false;
    layersChanged = true;

    if (reversedParameter->get() != layersReversed)
        postJob ([this] { toggleReverse(); });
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
