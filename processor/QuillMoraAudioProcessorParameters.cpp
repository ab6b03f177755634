#include "processor/QuillMoraAudioProcessor.h"

//==============================================================================
void QuillMoraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace id = ParameterIds;

    if (parameterID == id::reversed)
    {
        const auto wanted = newValue != 0.0f;
        const auto recordOn = parameterIsOn (*externalRecordParameter);

        // Flipping the buffer under a first pass or a running file decode would tear the audio apart.
        if (wanted != layersReversed && recordState != 1 && ! (recordOn && contentMode == 0) && ! fileLoading)
        {
            if (recordState == 2 || recordOn)
                setRecordState (0);

            reverseAllLayers();
            layersReversed = ! layersReversed;
            layersChanged = true;
        }
    }

    if (parameterID == id::recordingMode)
        applyRecordingMode();

    if (parameterID == id::semitone || parameterID == id::quantization)
        pitchDirty = true;

    if (parameterID == id::lowpassFrequency)
        updateLowpassTarget();

    if (parameterID == id::highpassFrequency)
        setHighpassTarget();

    if (parameterID == id::crossfadeAmount)
        applyBlur();

    if (parameterID == id::motionMode)
    {
        applyMotionMode();
        updateMovementRange();
    }

    if (parameterID == id::wowSpeed)
        updateWanderSpeed();

    if (parameterID == id::clockedBufferLength || parameterID == id::recordingMode)
        requestRecordingBufferResize();

    if (parameterID == id::bufferLengthSeconds || parameterID == id::bufferLengthSynced)
    {
        // A knob drag sends many values: resize once, 100 ms after the first of them.
        bufferResizePending = true;

        if (! isTimerRunning())
            startTimer (100);
    }

    if (parameterID == id::clockedLooperSize)
        applyLooperSizeSync();

    if (parameterID == id::clockedLfoSpeed || parameterID == id::lfoUnsyncedSpeed || parameterID == id::lfoSyncedSpeed)
        updateMovementTiming();

    if (parameterID == id::layer)
        applyLayerParameter();

    if (parameterID == id::holdTime)
        updateHoldTime();

    if (parameterID == id::motionStart || parameterID == id::motionEnd || parameterID == id::looperSize
        || parameterID == id::looperSizeSynced || parameterID == id::spread)
        updateMovementRange();

    if (parameterID == id::externalPlay)
        updatePlayRequest();

    if (parameterID == id::externalRecord)
        updateRecordRequest();

    if (parameterID == id::externalClear)
        updateClearRequest();
}

void QuillMoraAudioProcessor::timerCallback()
{
    if (bufferResizePending)
        requestRecordingBufferResize();

    stopTimer();
}

void QuillMoraAudioProcessor::updatePlayRequest()
{
    const int state = playbackState;

    if (state == 4 || state == 5)
        return;

    if ((state == 0 || state == 1) != parameterIsOn (*externalPlayParameter))
        playRequest = true;
}

void QuillMoraAudioProcessor::updateRecordRequest()
{
    if ((recordState != 0) != parameterIsOn (*externalRecordParameter))
        recordRequest = true;
}

void QuillMoraAudioProcessor::updateClearRequest()
{
    const int state = playbackState;
    const auto cleared = state == 4 || state == 5 || contentMode == 0;

    if (cleared != parameterIsOn (*externalClearParameter))
        clearRequest = true;
}

void QuillMoraAudioProcessor::applyLooperSizeSync()
{
    if (parameterIsOn (*clockedLooperSizeParameter))
    {
        savedDrift = driftValue->load() / 100.0f;
        writeParameterToHost (*driftParameter, 0.0f);
    }
    else
    {
        writeParameterToHost (*driftParameter, savedDrift);
    }
}

void QuillMoraAudioProcessor::applyRecordingMode()
{
    const auto label = currentLabel (*recordingModeParameter);

    // A file being decoded owns the buffer: the source stays "File import" until it is done.
    if (fileLoading && label != ParameterTable::fileImport)
    {
        const auto index = ParameterTable::audioSourceLabels.indexOf (ParameterTable::fileImport);
        writeParameterToHost (*recordingModeParameter, recordingModeParameter->convertTo0to1 ((float) index));
        return;
    }

    if (recordState == 1)
    {
        if (playbackState != 5)
            setPlaybackState (5);
    }
    else if (recordState == 2)
    {
        endRecordingPass();
    }

    if (stateLoading)
        return;

    auto setOverdubType = [this] (const juce::String& type)
    {
        const auto index = ParameterTable::overdubTypeLabels.indexOf (type);
        writeParameterToHost (*overdubbingModeParameter, overdubbingModeParameter->convertTo0to1 ((float) index));
    };

    if (label == ParameterTable::classicRecording)
        setOverdubType (ParameterTable::sustain);
    else if (label == ParameterTable::autoRecording)
        setOverdubType (ParameterTable::feedback);
}

void QuillMoraAudioProcessor::resetClearParameter()
{
    writeParameterToHost (*externalClearParameter, 0.0f);
}

void QuillMoraAudioProcessor::writeParameterToHost (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const juce::ScopedLock echo (parameterEchoLock);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

juce::String QuillMoraAudioProcessor::currentLabel (juce::AudioParameterChoice& parameter) const
{
    return parameter.getCurrentChoiceName();
}

void QuillMoraAudioProcessor::postJob (ResizingThread::Job job)
{
    if (isAudioThread())
        resizingThread->postJobFromAudioThread (std::move (job));
    else
        resizingThread->postJob (std::move (job));
}

//==============================================================================
// Echo jobs: parameter values written back to the host from the worker.

void QuillMoraAudioProcessor::postRecordEcho (bool on)
{
    postJob ([this, on] { writeParameterToHost (*externalRecordParameter, on ? 1.0f : 0.0f); });
}

void QuillMoraAudioProcessor::postLayerEcho()
{
    postJob ([this] { writeParameterToHost (*parameterTree.getParameter (ParameterIds::layer), 1.0f); });
}

void QuillMoraAudioProcessor::postPlayClearEcho (bool play, bool clear)
{
    postJob ([this, play, clear]
             {
                 const juce::ScopedLock echo (parameterEchoLock);

                 if (parameterIsOn (*externalPlayParameter) != play)
                     writeParameterToHost (*externalPlayParameter, play ? 1.0f : 0.0f);

                 if (parameterIsOn (*externalClearParameter) != clear)
                     writeParameterToHost (*externalClearParameter, clear ? 1.0f : 0.0f);
             });
}
