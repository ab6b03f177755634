/*
 * Saves the module's settings as id and value entries in the moduleState XML and reads them back
 * from XML that may hold anything. writeState fills moduleState from the live settings; loadState
 * passes each entry to applyStateEntry, which checks it, and keeps a copy of the acceptable ones.
 * The progression and the module's own data are binary and travel as Base64 text. getStateText
 * returns moduleState as it stands, so settings changed since the last write show up only after
 * writeState. Reading, writing and loading share the module's lock.
 */
#include "MidiModule.h"

#include "ModuleParam.h"
#include "ModuleStateText.h"
#include "storage/UntrustedXml.h"

#include <cmath>
#include <limits>

namespace
{
const juce::String paramTag ("MODULE_PARAM");

namespace Keys
{
// These strings are part of every saved state, exactly as spelled: after a change, stored entries
// would no longer match and loadState would drop them.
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
    // Anything that does not start with a positive number is false, so "1" is true, but "0", "-1"
    // and the word "true" are not.
    return value.getIntValue() > 0;
}

/** Doubles from outside are taken only when finite: a NaN gate or velocity would never end a note. */
bool readFiniteDouble (const juce::String& value, double& result)
{
    // With NaN as the fallback, unreadable text fails the same test as a stored NaN or infinity.
    // The result is then left as it was.
    const auto parsed = UntrustedXml::readDouble (value, std::numeric_limits<double>::quiet_NaN());

    if (! std::isfinite (parsed))
        return false;

    result = parsed;
    return true;
}

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& block)
{
    // The decoded block is at most three quarters of the text, which the parser has capped.
    return block.fromBase64Encoding (text);
}
} // namespace

//==============================================================================
void MidiModule::writeState()
{
    // Held across both steps, so that the module data and the settings come from the same moment.
    // The overload locks again, which a JUCE CriticalSection allows on the same thread.
    const juce::ScopedLock sl (lock);
    writeState (serializeModuleData());
}

void MidiModule::writeState (const juce::MemoryBlock& moduleData)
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
    // The stream is binary, and Base64 lets it sit in an XML attribute.
    setModuleParam (state, paramTag, Keys::progression, progressionStream.getMemoryBlock().toBase64Encoding());
    setModuleParam (state, paramTag, Keys::moduleData, moduleData.toBase64Encoding());
}

// Gives two answers: the return value says whether the setting was applied, keepEntry whether
// loadState should copy the entry into moduleState. They differ for a synced gate length out of
// range, which is not applied but is kept.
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
        // Text without a number reads as 0, which lies outside 1..5 and is rejected like any other
        // unknown type.
        const auto type = value.getIntValue();
        if (type < 1 || type > 5)
            return keepEntry = false;
        generateSettings.gateLengthType = type;
    }
    else if (id == Keys::gateRelativeLength)
    {
        // A value that is not finite leaves the current length alone and drops the entry.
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

        // The stream reads the block in place without copying it, so the block must outlive it;
        // declaring the block first ensures that.
        juce::MemoryInputStream in (block, false);
        // Whether the module allows this progression type is not tested here but in loadState,
        // once all entries are in.
        progression = readProgression (in);
    }
    else if (id == Keys::moduleData)
    {
        juce::MemoryBlock block;
        if (! decodeBase64 (value, block))
            return keepEntry = false;

        // Both calls receive the same whole block, the runtime state first.
        restoreRuntimeState (block);
        restoreModuleData (block);
    }
    else
    {
        // An unknown id is neither applied nor kept, so a load leaves only known ids in
        // moduleState.
        return keepEntry = false;
    }

    return true;
}

bool MidiModule::loadState (const juce::XmlElement* element)
{
    // Nothing has been changed at this point, so a missing element leaves the module as it was.
    if (element == nullptr)
        return false;

    // The message thread's notice writes moduleState too, so the lock keeps the two apart.
    const juce::ScopedLock sl (lock);

    // Only the stored entries are cleared. A setting that the element does not mention keeps its
    // current value.
    moduleState.deleteAllChildElements();

    for (auto* child : element->getChildWithTagNameIterator (paramTag))
    {
        bool keepEntry = true;
        // The return value is not needed: a rejected entry does not stop the load, and keepEntry
        // alone decides about the copy.
        applyStateEntry (child->getStringAttribute ("id"), child->getStringAttribute ("value"), keepEntry);

        if (! keepEntry)
            continue;

        // The element belongs to the caller and is const, so each entry is rebuilt in moduleState,
        // with all its attributes and not just id and value.
        auto* copy = moduleState.createNewChildElement (child->getTagName());

        for (int i = 0; i < child->getNumAttributes(); ++i)
            copy->setAttribute (child->getAttributeName (i), child->getAttributeValue (i));
    }

    // Checked after the loop because the progression entry may stand anywhere among the children.
    // It also catches a type that was already in place when the element brought no progression.
    if (! isProgressionTypeAllowed (progression.progressionType))
    {
        progression = defaultProgression;

        if (! isProgressionTypeAllowed (Timed))
        {
            // Takes the first allowed type in this order, on top of the default's other values: a
            // module that allows only PerLooper ends up with the default progression and that
            // type. If none is allowed, the default's own type stays.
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

    // True means that an element was read, not that each entry in it was accepted.
    return true;
}

bool MidiModule::loadStateText (const juce::String& text)
{
    auto xml = parseModuleStateText (text);

    // Text that cannot be parsed returns before loadState, so the current state survives.
    if (xml == nullptr)
        return false;

    return loadState (xml.get());
}

juce::String MidiModule::getStateText()
{
    // Keeps the XML from being rebuilt by writeState or loadState while it is turned into text.
    const juce::ScopedLock sl (lock);
    return moduleState.toString();
}
