#include "MidiModule.h"

#include "ModuleParam.h"
#include "ModuleStateText.h"
#include "processor/UntrustedXml.h"

#include <limits>

#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
const juce::String paramTag ("MODULE_PARAM");

namespace Keys
{
const juce::String moduleType ("saveStateModuleType");
const juce::String keepOriginalNotes ("saveStateGenerateModeKeepOriginalNotes");
const juce::String resetOnMidi ("saveStateGenerateModeResetOnMidi");
const juce::String gateLengthType ("saveStateGenerateModeGateLengthType");
const juce::String gateRelativeLength ("saveStateGenerateModeGateLengthRelativeLength");
const juce::String gateSecondsLength ("saveStateGenerateModeGateLengthSecondsLength");
const juce::String gateSyncedLength ("saveStateGenerateModeGateLengthSyncedLength");
const juce::String velocity ("saveStateGenerateModeVelocity");
const juce::String transposeType ("saveStateModifyModeTransposeType");
const juce::String addKeepOriginal ("saveStateAddingModeKeepOriginalNote");
const juce::String addTransposed ("saveStateAddingModeTranposed");
const juce::String addPolyphonic ("saveStateAddingModePolyphonic");
const juce::String addGated ("saveStateAddingModeGated");
const juce::String addProbability ("saveStateAddingModeProbability");
const juce::String progression ("saveStateProgression");
const juce::String moduleData ("saveStateSerializedModuleData");
} // namespace Keys

juce::String boolText (bool value)
{
    return value ? "1" : "0";
}

bool readBool (const juce::String& value)
{
    return value.getIntValue() > 0;
}

/** Doubles from outside are taken only when finite: a NaN gate or velocity would never end a note. */
bool readFiniteDouble (const juce::String& value, double& result)
{
    const auto parsed = UntrustedXml::readDouble (value, std::numeric_limits<double>::quiet_NaN());

    if (! std::isfinite (parsed))
        return false;

    result = parsed;
    return true;
}

/** A normalised value from outside, with anything that is not a number taken as 0. */
float clampUnit (float x) noexcept
{
    return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
}

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& block)
{
    // The decoded block is at most three quarters of the text, which the parser has capped.
    return block.fromBase64Encoding (text);
}
} // namespace

//==============================================================================
/**
    The deferred change notice lives apart from the module: a module may be deleted on any
    thread, while the framework runs timer callbacks on the message thread after it has let go
    of its own lock. The module detaches itself (waiting for a notice that is being sent) and the
    notice object is deleted on the message thread, after any callback already picked.
*/
class MidiModule::ChangeNotice : private juce::Timer
{
public:
    explicit ChangeNotice (MidiModule& m) : owner (&m) {}

    ~ChangeNotice() override { stopTimer(); }

    void schedule (const juce::String& description)
    {
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            pendingDescription = description;
        }

        startTimer (deferredNoticeMs);
    }

    /** After this returns the notice never touches the module. */
    void detach()
    {
        const juce::ScopedLock sl (ownerLock);
        owner = nullptr;
        stopTimer();
    }

    static void dispose (std::unique_ptr<ChangeNotice> notice)
    {
        if (notice == nullptr)
            return;

        notice->detach();

        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        // The posted message owns the notice: it goes when the message has been delivered, or
        // with the message queue if it never is.
        std::shared_ptr<ChangeNotice> owned (std::move (notice));
        juce::MessageManager::callAsync ([owned] {});
    }

private:
    void timerCallback() override
    {
        // Stopped first, so that a notice scheduled while this one is sent is kept.
        stopTimer();

        juce::String description;
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            std::swap (description, pendingDescription);
        }

        const juce::ScopedLock sl (ownerLock);

        if (owner != nullptr)
            owner->sendChange (description);
    }

    // Held while the notice is sent, so that a module being deleted waits for it. The change
    // callback therefore must not wait for a lock that a thread deleting a module holds.
    juce::CriticalSection ownerLock;
    MidiModule* owner;

    juce::SpinLock descriptionLock;
    juce::String pendingDescription;
};

//==============================================================================
MidiModule::MidiModule (SequencerContext* contextToUse, ChangeCallback callback, int defaultProgressionType)
    : context (contextToUse != nullptr ? contextToUse : &defaultContext),
      changeCallback (std::move (callback))
{
    stepOffsets.reserve (reservedEntries);
    heldNotes.reserve (reservedEntries);
    releaseNotes.reserve (reservedEntries);
    passThroughNotes.reserve (reservedEntries);
    eventList.reserve (reservedEntries);
    addingBranches.reserve (maxAddingBranches);
    outputBuffer.ensureSize (reservedEntries * 16);
    keptSegmentEvents.ensureSize (reservedEntries * 16);

    notice = std::make_unique<ChangeNotice> (*this);
    progression.progressionType = defaultProgressionType;
}

MidiModule::~MidiModule()
{
    ChangeNotice::dispose (std::move (notice));
}

void MidiModule::detachNotice()
{
    ChangeNotice::dispose (std::move (notice));

    for (auto& branch : addingBranches)
        if (branch.clone != nullptr)
            branch.clone->detachNotice();
}

//==============================================================================
void MidiModule::setSequencerMode (int mode, bool, bool silent)
{
    {
        const juce::ScopedLock sl (lock);

        if (mode != sequencerMode)
        {
            endNotesForModeChange();

            if (mode == addingMode)
            {
                while ((int) addingBranches.size() < maxAddingBranches)
                {
                    AddingBranch branch;
                    branch.clone = clone();
                    addingBranches.push_back (std::move (branch));
                }

                progression.progressionType = Timed;
            }
            else
            {
                addingBranches.clear();
                lastBranchIndex = 0;
            }
        }
        else if (mode == addingMode)
        {
            progression.progressionType = Timed;
        }

        sequencerMode = mode;
    }

    if (! silent)
        notifyChange ("sequencer mode");
}

void MidiModule::setTransposeType (int type, bool, bool silent)
{
    {
        const juce::ScopedLock sl (lock);
        transposeType = type;
    }

    if (! silent)
        notifyChange ("transpose settings");
}

void MidiModule::setGenerateSettings (const GenerateSettings& settings)
{
    const juce::ScopedLock sl (lock);

    if (generateSettings.keepOriginalNotes && ! settings.keepOriginalNotes)
        releasePassThroughNotes();

    generateSettings = settings;
    applyGateRule();
}

void MidiModule::setProgression (const ModulatorProgression& newProgression, bool silent)
{
    const juce::ScopedLock sl (lock);

    if (isProgressionTypeAllowed (newProgression.progressionType))
    {
        progression = newProgression;
        applyGateRule();
    }

    if (! silent)
        notifyChangeDeferred ("sequencer progression");
}

void MidiModule::applyGateRule()
{
    auto& type = generateSettings.gateLengthType;

    if (progression.progressionType == Timed && (type == 4 || type == 5))
        type = 1;
    else if (progression.progressionType == NoteTriggered && type == 1)
        type = 4;
}

void MidiModule::endNotesForModeChange()
{
    for (auto& note : heldNotes)
        releaseNotes.push_back (note);

    heldNotes.clear();
    releasePassThroughNotes();
}

void MidiModule::startModule()
{
    const juce::ScopedLock sl (lock);
    runState = running;
}

void MidiModule::stopModule()
{
    const juce::ScopedLock sl (lock);
    runState = stopRequested;

    if (sequencerMode == addingMode)
        for (auto& branch : addingBranches)
            if (branch.clone != nullptr)
                branch.clone->stopModule();
}

void MidiModule::stopAndResetModule()
{
    const juce::ScopedLock sl (lock);
    runState = resetRequested;

    if (sequencerMode == addingMode)
        for (auto& branch : addingBranches)
            if (branch.clone != nullptr)
                branch.clone->stopAndResetModule();
}

void MidiModule::resetStepClock (bool lockHeld)
{
    if (! lockHeld)
    {
        const juce::ScopedLock sl (lock);
        resetStepClock (true);
        return;
    }

    resetLanePositions();
    restartPending = true;
    stepClock = 0.0;
    stepsTaken = 0;
    onStepBoundary = true;
}

void MidiModule::setGateLengthNormalised (float x)
{
    switch (generateSettings.gateLengthType)
    {
        case 1: generateSettings.gateRelativeLength = x; break;
        case 2: generateSettings.gateSecondsLength = x * 59.99 + 0.01; break;
        case 3: generateSettings.gateSyncedLength = (int) std::trunc (clampUnit (x) * 21.0f + 0.5f); break;
        default: break;
    }
}

void MidiModule::setStepSpeedNormalised (float x)
{
    if (progression.synced)
        progression.syncedDivision = (int) std::trunc (clampUnit (x) * 21.0f + 0.5f);
    else
        progression.stepSeconds = x * 59.99 + 0.01;
}

MidiModule::ParameterList MidiModule::stepParameters (bool includeGenerate) const
{
    ParameterList list;

    if (includeGenerate && sequencerMode == generateMode)
    {
        list.emplace_back (0, "Note length");
        list.emplace_back (1, "Velocity");
    }

    if (progression.progressionType == Timed)
        list.emplace_back (2, "Sequence speed");

    return list;
}

bool MidiModule::setStepParameter (int id, float x)
{
    switch (id)
    {
        case 0: setGateLengthNormalised (x); return true;
        case 1: generateSettings.velocity = clampUnit (x); return true;
        case 2: setStepSpeedNormalised (x); return true;
        default: return false;
    }
}

//==============================================================================
void MidiModule::writeState()
{
    const juce::ScopedLock sl (lock);
    auto* state = &moduleState;

    juce::MemoryOutputStream progressionStream;
    writeProgression (progression, progressionStream);

    setModuleParam (state, paramTag, Keys::moduleType, juce::String (sequencerMode));
    setModuleParam (state, paramTag, Keys::keepOriginalNotes, boolText (generateSettings.keepOriginalNotes));
    setModuleParam (state, paramTag, Keys::resetOnMidi, boolText (generateSettings.resetOnMidi));
    setModuleParam (state, paramTag, Keys::gateLengthType, juce::String (generateSettings.gateLengthType));
    setModuleParam (state, paramTag, Keys::gateRelativeLength, juce::String (generateSettings.gateRelativeLength));
    setModuleParam (state, paramTag, Keys::gateSecondsLength, juce::String (generateSettings.gateSecondsLength));
    setModuleParam (state, paramTag, Keys::gateSyncedLength, juce::String (generateSettings.gateSyncedLength));
    setModuleParam (state, paramTag, Keys::velocity, juce::String (generateSettings.velocity));
    setModuleParam (state, paramTag, Keys::transposeType, juce::String (transposeType));
    setModuleParam (state, paramTag, Keys::addKeepOriginal, boolText (addingSettings.addKeepOriginal));
    setModuleParam (state, paramTag, Keys::addTransposed, boolText (addingSettings.addTransposed));
    setModuleParam (state, paramTag, Keys::addPolyphonic, boolText (addingSettings.addPolyphonic));
    setModuleParam (state, paramTag, Keys::addGated, boolText (addingSettings.addGated));
    setModuleParam (state, paramTag, Keys::addProbability, juce::String (addingSettings.addProbability));
    setModuleParam (state, paramTag, Keys::progression, progressionStream.getMemoryBlock().toBase64Encoding());
    setModuleParam (state, paramTag, Keys::moduleData, serializeModuleData().toBase64Encoding());
}

bool MidiModule::applyStateEntry (const juce::String& id, const juce::String& value, bool& keepEntry)
{
    keepEntry = true;

    if (id == Keys::moduleType)
    {
        const auto mode = value.getIntValue();
        if (mode < generateMode || mode > addingMode)
            return keepEntry = false;
        sequencerMode = mode;
    }
    else if (id == Keys::keepOriginalNotes)
    {
        generateSettings.keepOriginalNotes = readBool (value);
    }
    else if (id == Keys::resetOnMidi)
    {
        generateSettings.resetOnMidi = readBool (value);
    }
    else if (id == Keys::gateLengthType)
    {
        const auto type = value.getIntValue();
        if (type < 1 || type > 5)
            return keepEntry = false;
        generateSettings.gateLengthType = type;
    }
    else if (id == Keys::gateRelativeLength)
    {
        return keepEntry = readFiniteDouble (value, generateSettings.gateRelativeLength);
    }
    else if (id == Keys::gateSecondsLength)
    {
        return keepEntry = readFiniteDouble (value, generateSettings.gateSecondsLength);
    }
    else if (id == Keys::gateSyncedLength)
    {
        // Out of range it is not applied, yet the entry stays until the next writeState.
        const auto division = value.getIntValue();
        if (division < 0 || division >= ModulatorProgression::numDivisions)
            return false;
        generateSettings.gateSyncedLength = division;
    }
    else if (id == Keys::velocity)
    {
        return keepEntry = readFiniteDouble (value, generateSettings.velocity);
    }
    else if (id == Keys::transposeType)
    {
        const auto type = value.getIntValue();
        if (type != semitones && type != scaleDegrees)
            return keepEntry = false;
        transposeType = type;
    }
    else if (id == Keys::addKeepOriginal)
    {
        addingSettings.addKeepOriginal = readBool (value);
    }
    else if (id == Keys::addTransposed)
    {
        addingSettings.addTransposed = readBool (value);
    }
    else if (id == Keys::addPolyphonic)
    {
        addingSettings.addPolyphonic = readBool (value);
    }
    else if (id == Keys::addGated)
    {
        addingSettings.addGated = readBool (value);
    }
    else if (id == Keys::addProbability)
    {
        return keepEntry = readFiniteDouble (value, addingSettings.addProbability);
    }
    else if (id == Keys::progression)
    {
        juce::MemoryBlock block;
        if (! decodeBase64 (value, block))
            return keepEntry = false;

        juce::MemoryInputStream in (block, false);
        progression = readProgression (in);
    }
    else if (id == Keys::moduleData)
    {
        juce::MemoryBlock block;
        if (! decodeBase64 (value, block))
            return keepEntry = false;

        restoreRuntimeState (block);
        restoreModuleData (block);
    }
    else
    {
        return keepEntry = false;
    }

    return true;
}

bool MidiModule::loadState (const juce::XmlElement* element)
{
    if (element == nullptr)
        return false;

    // The message thread's notice writes moduleState too, so the lock keeps the two apart.
    const juce::ScopedLock sl (lock);

    moduleState.deleteAllChildElements();

    for (auto* child : element->getChildWithTagNameIterator (paramTag))
    {
        bool keepEntry = true;
        applyStateEntry (child->getStringAttribute ("id"), child->getStringAttribute ("value"), keepEntry);

        if (! keepEntry)
            continue;

        auto* copy = moduleState.createNewChildElement (child->getTagName());

        for (int i = 0; i < child->getNumAttributes(); ++i)
            copy->setAttribute (child->getAttributeName (i), child->getAttributeValue (i));
    }

    if (! isProgressionTypeAllowed (progression.progressionType))
    {
        progression = defaultProgression;

        if (! isProgressionTypeAllowed (Timed))
        {
            for (auto type : { Static, NoteTriggered, PerLooper })
            {
                if (isProgressionTypeAllowed (type))
                {
                    progression.progressionType = type;
                    break;
                }
            }
        }
    }

    return true;
}

bool MidiModule::loadStateText (const juce::String& text)
{
    auto xml = parseModuleStateText (text);

    if (xml == nullptr)
        return false;

    return loadState (xml.get());
}

juce::String MidiModule::getStateText()
{
    const juce::ScopedLock sl (lock);
    return moduleState.toString();
}

void MidiModule::sendChange (const juce::String& description)
{
    juce::String text;
    {
        const juce::ScopedLock sl (lock);
        writeState();
        text = moduleState.toString();
    }

    if (changeCallback)
        changeCallback (text, description);
}

void MidiModule::notifyChange (const juce::String& description)
{
    sendChange (description);
}

void MidiModule::notifyChangeDeferred (const juce::String& description)
{
    if (notice != nullptr)
        notice->schedule (description);
}
