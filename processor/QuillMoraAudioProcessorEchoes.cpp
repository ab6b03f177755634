#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>

//==============================================================================
// Values written back to the host.
//
// Every echo runs later, on the message thread, and the host or a state load may have changed its
// parameter meanwhile. Two rules keep an old value from winning:
// - RECORD, PLAY and CLEAR are written as the engine holds them when the echo runs, never as they
//   were when it was posted; an echo leaves them alone while the block still has a request of the
//   host's to serve (serving it posts its own echo when the host and the engine then differ).
// - Each parameter has a generation that every change of it, every echo posted for it and every
//   state load bumps. An echo carries the generation it was posted with and is dropped when that
//   is no longer the current one: a newer change came after it. An echo's own write bumps nothing:
//   an echo posted while it was being written is newer than it.
// - A host may load a state on a thread of its own while echoes run on the message thread. An
//   echo that runs while the load is under way is dropped (the load voids it as it ends anyway),
//   and the load lets an echo that is already being written finish before it changes anything.

namespace
{
// Generations travel in the job's captures, packed so that posting from the audio thread does not
// allocate (the callable must fit the inline storage of std::function).
constexpr int engineGenerationBits = 20;
constexpr juce::uint32 engineGenerationMask = (1u << engineGenerationBits) - 1;
constexpr juce::uint32 valueGenerationMask = (1u << 24) - 1;
} // namespace

juce::uint32 QuillMoraAudioProcessor::bumpEchoGeneration (const juce::AudioProcessorParameter& parameter)
{
    const auto index = parameter.getParameterIndex();

    if (! juce::isPositiveAndBelow (index, echoSlotCount))
        return 0;

    return echoGenerations[(size_t) index].fetch_add (1) + 1;
}

bool QuillMoraAudioProcessor::echoIsCurrent (const juce::AudioProcessorParameter& parameter, juce::uint32 generation) const
{
    const auto index = parameter.getParameterIndex();

    if (! juce::isPositiveAndBelow (index, echoSlotCount))
        return true;

    return echoGenerations[(size_t) index].load() == generation;
}

void QuillMoraAudioProcessor::invalidateAllEchoes()
{
    for (auto& generation : echoGenerations)
        generation.fetch_add (1);
}

void QuillMoraAudioProcessor::letEchoBeingWrittenFinish()
{
    // Echoes are written under parameterEchoLock: once it has been free after the load count went
    // odd, every later echo sees the load. The wait is bounded: a host that holds a lock of its own
    // around the load, which its parameter callback also takes, would never let the echo finish.
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;

    while (! parameterEchoLock.tryEnter())
    {
        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            return;

        juce::Thread::sleep (1);
    }

    parameterEchoLock.exit();
}

void QuillMoraAudioProcessor::postEngineEcho (int which)
{
    const std::pair<int, juce::AudioProcessorParameter*> targets[] = { { recordEcho, externalRecordParameter },
                                                                       { playEcho, externalPlayParameter },
                                                                       { clearEcho, externalClearParameter } };
    juce::uint64 packed = (juce::uint64) (which & 7);

    for (int slot = 0; slot < 3; ++slot)
        if ((which & targets[slot].first) != 0)
            packed |= (juce::uint64) (bumpEchoGeneration (*targets[slot].second) & engineGenerationMask) << (3 + slot * engineGenerationBits);

    postWriteBack ([this, packed] { writeEngineEcho ((int) (packed & 7), packed >> 3); });
}

void QuillMoraAudioProcessor::writeEngineEcho (int which, juce::uint64 generations)
{
    const juce::ScopedLock echo (parameterEchoLock);

    if (hostStateLoadRunning())
        return;

    const auto write = [&] (int bit, int slot, juce::AudioParameterBool& parameter, bool requestPending, bool engineOn) {
        if ((which & bit) == 0 || requestPending)
            return;

        const auto generation = (juce::uint32) (generations >> (slot * engineGenerationBits)) & engineGenerationMask;
        const auto index = parameter.getParameterIndex();

        if (juce::isPositiveAndBelow (index, echoSlotCount)
            && (echoGenerations[(size_t) index].load() & engineGenerationMask) != generation)
            return;

        if (parameterIsOn (parameter) != engineOn)
            writeParameterToHost (parameter, engineOn ? 1.0f : 0.0f);
    };

    const int state = playbackState;
    write (recordEcho, 0, *externalRecordParameter, recordRequest || recordResetRequest, recordState != 0 || recordAfterResize);
    write (playEcho, 1, *externalPlayParameter, playRequest, state == 0 || state == 1);
    write (clearEcho, 2, *externalClearParameter, clearRequest || clearParameterResetRequest, state == 4);
}

void QuillMoraAudioProcessor::postValueEcho (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const auto index = parameter.getParameterIndex();
    const auto generation = bumpEchoGeneration (parameter) & valueGenerationMask;
    juce::uint32 valueBits;
    std::memcpy (&valueBits, &normalisedValue, sizeof (valueBits));
    const auto packed = ((juce::uint64) valueBits << 32) | ((juce::uint64) generation << 8) | (juce::uint64) (index & 0xff);

    postWriteBack ([this, packed] {
        const auto parameterIndex = (int) (packed & 0xff);
        auto* target = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[parameterIndex]);
        const auto valueBitsNow = (juce::uint32) (packed >> 32);
        float value;
        std::memcpy (&value, &valueBitsNow, sizeof (value));

        if (target != nullptr)
            writeEchoIfCurrent (*target, (juce::uint32) (packed >> 8) & valueGenerationMask, value);
    });
}

void QuillMoraAudioProcessor::writeEchoIfCurrent (juce::RangedAudioParameter& parameter, juce::uint32 generation, float normalisedValue)
{
    const juce::ScopedLock echo (parameterEchoLock);
    const auto index = parameter.getParameterIndex();

    if (hostStateLoadRunning())
        return;

    if (juce::isPositiveAndBelow (index, echoSlotCount) && (echoGenerations[(size_t) index].load() & valueGenerationMask) != generation)
        return;

    if (! juce::approximatelyEqual (parameter.getValue(), normalisedValue))
        writeParameterToHost (parameter, normalisedValue);
}

void QuillMoraAudioProcessor::postLayerEcho()
{
    postValueEcho (*parameterTree.getParameter (ParameterIds::layer), 1.0f);
}

void QuillMoraAudioProcessor::syncRecordAfterRefusal()
{
    // Only a host that shows RECORD on while nothing records needs telling, and only once for each
    // change it made (Auto recording retries in every block).
    if (! parameterIsOn (*externalRecordParameter) || recordState != 0 || recordAfterResize)
        return;

    const auto index = externalRecordParameter->getParameterIndex();
    const auto current = echoGenerations[(size_t) index].load();

    if (refusalEchoGeneration.load() == current)
        return;

    postRecordEcho();
    refusalEchoGeneration = echoGenerations[(size_t) index].load();
}

void QuillMoraAudioProcessor::replayDeferredRecord()
{
    // Runs as a generic job, after the resize pass that posted it has finished: a request that a
    // resize held back is served now, or waits for the next resize, which replays it again.
    if (resizingThread->isResizePending() || resizingRecordingBuffer || bufferResizePending)
        return;

    // Under the lock that a state load takes to drop a pass: a request it dropped stays dropped.
    const juce::ScopedLock layerScope (layerLock);

    if (recordAfterResize.exchange (false) && recordState == 0)
        recordRequest = true;
}

//==============================================================================
void QuillMoraAudioProcessor::markStateChanged()
{
    // A state load that the host asked for is what the host saved: nothing to report.
    if (stateLoading)
        return;

    dirtyMarkLoad = hostStateLoads.load();

    if (dirtyMarkPending.exchange (true))
        return;

    postWriteBack ([this] {
        dirtyMarkPending = false;

        if (dirtyMarkLoad.load() == hostStateLoads.load())
            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    });
}

void QuillMoraAudioProcessor::applyRestoredValues (const juce::XmlElement& xml)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
    {
        auto* parameter = parameterTree.getParameter (child->getStringAttribute ("id"));
        const auto value = child->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());

        if (parameter == nullptr || ! std::isfinite (value))
            continue;

        const auto target = parameter->convertTo0to1 ((float) value);

        if (parameter->getValue() != target)
            parameter->setValueNotifyingHost (target);

        bumpEchoGeneration (*parameter);
    }
}
