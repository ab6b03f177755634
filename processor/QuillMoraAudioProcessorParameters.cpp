#include "processor/QuillMoraAudioProcessor.h"

#include <thread>

//==============================================================================
void QuillMoraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace id = ParameterIds;

    // This runs on whatever thread changed the parameter (the audio thread for host automation):
    // long work is posted to the worker, engine transitions become requests that the next block
    // serves, and values written back to the host go to the worker's write-back queue.

    // A value the engine writes back is its own state: it asks nothing of the engine. (CLEAR
    // written off after a clear of an empty buffer would otherwise ask for another clear.)
    const auto ownEcho = echoWritingThread.load() == std::this_thread::get_id();

    // Any echo of this parameter posted before now is older than this change. The write of an echo
    // is no such change: an echo posted while it was being written is newer, and is kept.
    if (! ownEcho)
        if (auto* changed = parameterTree.getParameter (parameterID))
            bumpEchoGeneration (*changed);

    // Reversing copies whole layers: the worker does it.
    if (parameterID == id::reversed && (newValue != 0.0f) != layersReversed)
        postJob ([this] { followReverseParameter(); });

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
        if (! bufferResizePending)
        {
            bufferResizeDueMs = juce::Time::getMillisecondCounter() + bufferResizeDebounceMs;

            if (! bufferResizePending.exchange (true))
                postJob ([this] { debounceBufferResize(); });
        }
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

    if (parameterID == id::externalPlay && ! ownEcho)
        updatePlayRequest();

    if (parameterID == id::externalRecord && ! ownEcho)
        updateRecordRequest();

    if (parameterID == id::externalClear && ! ownEcho)
        updateClearRequest();
}

void QuillMoraAudioProcessor::debounceBufferResize()
{
    if (! bufferResizePending)
        return;

    // Not due yet: look again on the worker's next pass.
    if ((juce::int32) (bufferResizeDueMs.load() - juce::Time::getMillisecondCounter()) > 0)
    {
        postJob ([this] { debounceBufferResize(); });
        return;
    }

    requestRecordingBufferResize();
}

void QuillMoraAudioProcessor::updatePlayRequest()
{
    const int state = playbackState;

    if (state == 4 || state == 5)
    {
        // Nothing plays or can play: the host's PLAY goes back to off.
        if (parameterIsOn (*externalPlayParameter))
            postEngineEcho (playEcho);

        return;
    }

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
    else if ((state == 4) != parameterIsOn (*externalClearParameter))
        postEngineEcho (clearEcho); // CLEAR is on only while a clear fades out
}

void QuillMoraAudioProcessor::applyLooperSizeSync()
{
    const auto synced = parameterIsOn (*clockedLooperSizeParameter);

    // Drift is parked while the looper size follows the tempo, and comes back when it stops.
    if (synced)
        savedDrift = driftValue->load() / 100.0f;

    postValueEcho (*driftParameter, synced ? 0.0f : savedDrift.load());
}

void QuillMoraAudioProcessor::applyRecordingMode()
{
    // A file being decoded owns the buffer: the source stays "File import" until it is done.
    if (fileLoading && currentLabel (*recordingModeParameter) != ParameterTable::fileImport)
    {
        postAudioSourceEcho (ParameterTable::fileImport);
        return;
    }

    // A running pass ends (or a first pass is dropped) in the next block.
    sourceChangeRequest = true;

    if (stateLoading)
        return;

    writeOverdubTypeForSource();
}

void QuillMoraAudioProcessor::serveSourceChange()
{
    if (recordState == 1)
    {
        if (playbackState != 5)
            setPlaybackState (5);
    }
    else if (recordState == 2)
    {
        endRecordingPass();
    }
    else if (recordAfterResize.exchange (false))
    {
        // A pass that waited for its buffer was asked for under the old source: it is dropped
        // like a running first pass, and RECORD says so.
        if (parameterIsOn (*externalRecordParameter))
            postRecordEcho();
    }
}

void QuillMoraAudioProcessor::writeOverdubTypeForSource()
{
    // The type that goes with the source as it is now; the write happens later, on the worker.
    const auto label = currentLabel (*recordingModeParameter);
    juce::String type;

    if (label == ParameterTable::classicRecording)
        type = ParameterTable::sustain;
    else if (label == ParameterTable::autoRecording)
        type = ParameterTable::feedback;
    else
        return;

    const auto value = overdubbingModeParameter->convertTo0to1 ((float) ParameterTable::overdubTypeLabels.indexOf (type));
    postValueEcho (*overdubbingModeParameter, value);
}

void QuillMoraAudioProcessor::postAudioSourceEcho (const juce::String& label)
{
    const auto index = ParameterTable::audioSourceLabels.indexOf (label);
    postValueEcho (*recordingModeParameter, recordingModeParameter->convertTo0to1 ((float) index));
}

void QuillMoraAudioProcessor::writeParameterToHost (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const juce::ScopedLock echo (parameterEchoLock);
    const auto outerWriter = echoWritingThread.exchange (std::this_thread::get_id());
    const juce::ScopeGuard written { [this, outerWriter] { echoWritingThread = outerWriter; } };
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
    resizingThread->postJob (std::move (job));
}

void QuillMoraAudioProcessor::postWriteBack (ResizingThread::Job job)
{
    resizingThread->postWriteBack (std::move (job));
}
