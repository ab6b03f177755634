/*
 * Turns incoming note-ons into lane pitches. handleNoteOn stores the note's distance from the base
 * note in each listening lane and then lets the base class work out which lanes advance;
 * getLanePitch reads the stored distance back. The saved block is restored in two halves, the base
 * note as a setting and the offsets as runtime state.
 */
#include "MidiControllerMidiModule.h"

MidiControllerMidiModule::MidiControllerMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), NoteTriggered)
{
    writeState();
}

void MidiControllerMidiModule::captureNote (const juce::MidiMessage& message)
{
    // The velocity in the third byte is read below, so shorter messages are left out.
    if (message.getRawDataSize() < 3)
        return;

    const auto* bytes = message.getRawData();
    const int status = bytes[0];

    if ((status & 0xf0) != 0x90 || bytes[2] == 0)
        return;

    // Counted from 1, which leaves 0 free to mean every channel.
    const int channel = (status & 0x0f) + 1;
    // With base note 36, note 48 gives 12 and note 30 gives -6.
    const int offset = (int) (bytes[1] & 0x7f) - data.baseNote;

    for (size_t lane = 0; lane < data.laneOffsets.size(); ++lane)
    {
        const auto wanted = progression.laneChannel[lane];

        if (wanted == 0 || wanted == channel)
            data.laneOffsets[lane] = offset;
    }
}

MidiModule::LaneFlags MidiControllerMidiModule::handleNoteOn (const juce::MidiMessage& message)
{
    // Captured first, so that whoever acts on the returned lane flags already finds the new pitch.
    captureNote (message);
    return MidiModule::handleNoteOn (message);
}

bool MidiControllerMidiModule::isProgressionTypeAllowed (int type)
{
    return type == NoteTriggered;
}

juce::MemoryBlock MidiControllerMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (MidiControllerData::blobBytes);

    for (auto offset : data.laneOffsets)
        out.writeInt (offset);

    out.writeInt (data.baseNote);
    return out.getMemoryBlock();
}

void MidiControllerMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    if (block.getSize() != MidiControllerData::blobBytes)
        return;

    juce::MemoryInputStream in (block, false);
    // Skips the seven offsets of 4 bytes each, which restoreRuntimeState reads.
    in.setPosition (28);
    const auto baseNote = in.readInt();

    // A value that is no MIDI note leaves the present base note.
    if (baseNote >= 0 && baseNote <= 127)
        data.baseNote = baseNote;
}

void MidiControllerMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != MidiControllerData::blobBytes)
        return;

    juce::MemoryInputStream in (block, false);

    // A note minus a base note lies within +-127; anything further out is not from a note.
    for (auto& offset : data.laneOffsets)
        offset = juce::jlimit (-127, 127, in.readInt());
}

juce::Array<int> MidiControllerMidiModule::getSupportedSequencerModes()
{
    return { generateMode };
}

double MidiControllerMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= MidiControllerData::numLanes)
        return 0.0;

    return (double) data.laneOffsets[(size_t) lane];
}

std::unique_ptr<MidiModule> MidiControllerMidiModule::clone()
{
    // The copy starts with zero offsets and the default base note, and reports no changes.
    return std::make_unique<MidiControllerMidiModule> (context, ChangeCallback {});
}
