/*
 * Applies what arrives over the link to the chain's first module and to the modulator blocks, and
 * gives the audio thread step progress and lane pitches from that same module. A module message
 * runs in three stages: a needed module is built before `lock` is taken, swapped in under it, and
 * the replaced one is deleted once it is released. Lanes move through runProgression for Timed and
 * NoteTriggered and through advanceLaneForLooper for PerLooper; getLooperPitch reads where they
 * stand. The chain may be empty, so the first module is tested for null before use.
 */
#include "SequencerHost.h"
#include "SharedRandom.h"

#include "ScaleQuantizer.h"

#include <algorithm>

namespace
{
constexpr int maxModuleType = MidiModuleFactory::lastType;

// These types may become the first module only in an empty chain or in place of a sole module.
bool isFirstEntryOnlyType (int type) noexcept
{
    return type == 1 || type == 2;
}

/** The top 24 of the shared generator's 48 state bits after one step. */
int drawInstanceId()
{
    // Made unsigned first, so that the shift fills with zeros: -1 becomes 16777215, not a negative
    // id.
    const auto bits = (juce::uint32) SharedRandom::nextInt();
    return (int) (bits >> 8);
}
} // namespace

SequencerHost::SequencerHost (juce::AudioProcessorValueTreeState* parametersToUse)
    : parameters (parametersToUse)
{
    instanceId = drawInstanceId();
}

SequencerHost::~SequencerHost() = default;

//==============================================================================
void SequencerHost::applyRemoteModulator (int address, int value, int kind, const ModulatorProgression& progression,
                                          const juce::MemoryBlock& data)
{
    if (address == moduleChainAddress)
    {
        const auto type = kind;

        if (type < 0 || type > maxModuleType)
            return;

        // Built and configured before the lock, so that the audio thread waits only for the swap.
        PitchSequencerManager::PreparedModule prepared;
        {
            // A snapshot taken under listLock alone. The chain may change before `lock` is taken,
            // so applyRemoteModule decides again; this one only saves a build when no swap is
            // expected.
            int size = 0;
            int firstType = 0;
            {
                const juce::ScopedLock sl (manager.listLock);
                size = manager.getNumModules();
                firstType = manager.getFirstModuleType();
            }

            // With two modules and type 4 first, type 5 is built but type 1 is not; with one
            // module either is.
            if (size == 0 || (type != firstType && (! isFirstEntryOnlyType (type) || size == 1)))
                prepared = manager.prepareModule (type, 0);
        }

        {
            const juce::ScopedLock sl (lock);
            applyRemoteModule (type, progression, data, std::move (prepared));
        }

        manager.deleteRetiredModules();
        return;
    }

    if (address < firstSettingsAddress || address > lastSettingsAddress)
        return;

    // The value is only checked for its range; what gets stored is the kind and its payload.
    if (value < 0 || value > maxModuleType || kind < 1 || kind > ModulatorSettings::numKinds)
        return;

    if ((int) data.getSize() != ModulatorSettings::payloadSize (kind))
        return;

    const juce::ScopedLock sl (lock);
    modulatorSettings[(size_t) (address - firstSettingsAddress)].setPayload (kind, data.getData(), data.getSize());
}

void SequencerHost::applyRemoteModule (int type, const ModulatorProgression& progression, const juce::MemoryBlock& data)
{
    applyRemoteModule (type, progression, data, {});
}

void SequencerHost::applyRemoteModule (int type, const ModulatorProgression& progression, const juce::MemoryBlock& data,
                                       PitchSequencerManager::PreparedModule prepared)
{
    // Callers hold `lock` already; a CriticalSection lets the same thread enter again.
    const juce::ScopedLock sl (lock);

    if (type < 0 || type > maxModuleType)
        return;

    // Kept for the comparison below. It is null for an empty chain, so a module added there clears
    // the queue too.
    const auto* moduleBefore = manager.getFirstModule();

    if (manager.getNumModules() == 0)
    {
        prepared.type = type;
        prepared.index = 0;
        manager.addModule (std::move (prepared));
    }
    else if (type != manager.getFirstModuleType())
    {
        const juce::ScopedLock ll (manager.listLock);
        const juce::ScopedLock cl (manager.chainLock);

        if (type != manager.getFirstModuleType() && (! isFirstEntryOnlyType (type) || manager.getNumModules() == 1))
            manager.changeModuleType (type, 0, false, std::move (prepared));
    }

    auto* first = manager.getFirstModule();

    if (first == nullptr)
        return;

    // MIDI queued for the module that went was sent for it: a new module starts from the notes
    // sent to it (the old one is only parked, so the comparison cannot meet a reused address).
    if (first != moduleBefore)
        manager.clearPendingMidi();

    {
        // Under the module's lock too: the deferred notice reads the record under it.
        const juce::ScopedLock ml (first->lock);
        first->restoreModuleData (data);
    }

    {
        // Taken only after the module's lock is released: listLock comes before a module's lock in
        // the order, and nesting them the other way round could deadlock.
        const juce::ScopedLock ll (manager.listLock);
        first->setProgression (progression, false);
    }

    moduleApplied = true;
}

void SequencerHost::collectModulatorState (const ModulatorStateReply& reply, int looperCount)
{
    ModulatorState state;
    state.looperCount = looperCount;

    {
        // Copied under the lock, because the audio thread runs the module meanwhile; the reply
        // (which writes to the link) goes out after.
        const juce::ScopedLock sl (lock);

        // With an empty chain the reply keeps type 0 and an empty data block.
        if (auto* first = manager.getFirstModule())
        {
            state.moduleType = manager.getFirstModuleType();
            state.moduleData = first->serializeModuleData();
        }

        for (size_t i = 0; i < modulatorSettings.size(); ++i)
        {
            state.kinds[i] = modulatorSettings[i].getKind();
            state.payloads[i] = modulatorSettings[i].getPayloadBlock();
        }
    }

    if (reply)
        reply (state);
}

void SequencerHost::queueMidi (const juce::MidiBuffer& buffer)
{
    const juce::ScopedLock sl (lock);

    for (const auto metadata : buffer)
        manager.queueMidi (metadata.getMessage(), (double) metadata.samplePosition);
}

void SequencerHost::setReverseModes (const std::array<int, numLoopers>& modes)
{
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i] >= 0 && modes[i] <= 2)
            looperReverseModes[i] = modes[i];
}

void SequencerHost::setSlideTime (double seconds)
{
    // The time goes in before the flag, so a thread that sees the flag raised reads the new time.
    slideTimeSeconds = seconds;
    slideTimeChanged = true;
}

//==============================================================================
void SequencerHost::startSequencer()
{
    // Both locks stay held across the flag and the loop, so the chain stays the same between them.
    const juce::ScopedLock sl (lock);
    const juce::ScopedLock ll (manager.listLock);
    manager.setTransportRunning (true);
    manager.forEachModule ([] (MidiModule& m) { m.startModule(); });
}

void SequencerHost::stopSequencer()
{
    const juce::ScopedLock sl (lock);
    const juce::ScopedLock ll (manager.listLock);
    manager.setTransportRunning (false);
    manager.forEachModule ([] (MidiModule& m) { m.stopModule(); });
}

void SequencerHost::stopAndResetSequencer()
{
    // Under `lock` as a whole: the queued MIDI and the step clocks belong to the audio thread's
    // block, so they are emptied and reset between two blocks, never during one.
    const juce::ScopedLock sl (lock);

    {
        const juce::ScopedLock ll (manager.listLock);
        manager.setTransportRunning (false);
        manager.forEachModule ([] (MidiModule& m) { m.stopAndResetModule(); });
    }

    manager.clearPendingMidi();
    manager.forEachModule ([] (MidiModule& m) { m.resetStepClock (false); });
}

//==============================================================================
bool SequencerHost::runProgression (int numSamples)
{
    const auto progression = manager.getProgression();
    auto* first = manager.getFirstModule();

    switch (progression.progressionType)
    {
        case Timed:
            return first != nullptr && first->advanceTimedSteps (numSamples, false);

        case NoteTriggered:
        {
            bool matched = false;

            // Due notes are taken even with no first module, so they do not pile up in the queue.
            for (const auto metadata : manager.takeDueMidi (numSamples))
            {
                const auto message = metadata.getMessage();

                // JUCE's isNoteOn is false for a note-on of velocity 0, which counts as a
                // note-off.
                if (first == nullptr || ! message.isNoteOn())
                    continue;

                const auto lanes = first->handleNoteOn (message);
                // A match is remembered while later notes still go to handleNoteOn, so each due
                // note-on in the segment gets its turn.
                matched = std::any_of (lanes.begin(), lanes.end(), [] (bool b) { return b; }) || matched;
            }

            return matched;
        }

        // PerLooper ends up here: its lanes move when a looper starts a voice, through
        // advanceLaneForLooper.
        default:
            return false;
    }
}

void SequencerHost::advanceLaneForLooper (int lane)
{
    auto* first = manager.getFirstModule();

    if (first == nullptr)
        return;

    if (first->progression.progressionType == PerLooper && first->runState == MidiModule::running)
        first->advanceLane (lane);
}

int SequencerHost::getLooperPitch (int lane)
{
    if (lane < 0 || lane >= numLoopers)
        return 0;

    auto* first = manager.getFirstModule();

    if (first == nullptr)
        return 0;

    const auto& context = manager.context;
    const auto pitch = quantizePitch ((double) first->getQuantizedLanePitch (lane), context.rootNote,
                                      context.quantizedPitches, context.octave);
    // With root 0, octave 0 and the chromatic list, lane pitch 14 becomes 24 + 14 = 38 and is cut
    // to 24; with octave -1 it stays 14.
    return juce::jlimit (-maxLanePitch, maxLanePitch, pitch);
}
