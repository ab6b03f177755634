/*
 * Turns the rhythm record into a byte block and back. The writer and both readers share one fixed
 * field order, padding included, so a field changed in one has to change in the others.
 * restoreModuleData takes the settings and leaves the stored step position aside, while
 * restoreRuntimeState takes only that position and checks it against the pattern length already in
 * place, so the settings have to be restored first.
 */
#include "RhythmMidiModule.h"

#include <cmath>

namespace
{
/** A factor from outside: one that is not finite would make the note's gate or velocity undefined. */
double finiteFactor (double value) noexcept
{
    return std::isfinite (value) ? value : 1.0;
}

void writeZeros (juce::MemoryOutputStream& out, size_t count)
{
    out.writeRepeatedByte (0, count);
}
} // namespace

//==============================================================================
juce::MemoryBlock RhythmMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;

    for (const auto& step : data.steps)
    {
        // Each step fills 24 bytes: 1 for the flag, 7 of padding, then two doubles of 8.
        out.writeBool (step.on);
        writeZeros (out, 7);
        out.writeDouble (step.lengthFactor);
        out.writeDouble (step.velocityFactor);
    }

    out.writeInt (data.stepPosition);
    out.writeInt (data.patternLength);
    out.writeBool (data.euclideanEnabled);
    writeZeros (out, 3);
    out.writeInt (data.euclideanHits);
    out.writeInt (data.euclideanRotation);
    writeZeros (out, 4);

    out.writeInt (data.rhythmMode);
    out.writeBool (data.changesEnabled);
    out.writeInt (data.changesPerMorph);
    out.writeInt (data.morphEvery);

    for (auto locked : data.stepLocked)
        out.writeBool (locked);

    out.writeBool (data.followInputNote);
    return out.getMemoryBlock();
}

void RhythmMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    // A shorter block is refused before a field is touched, so the data stays as it was.
    if (block.getSize() < (size_t) binaryBytes)
        return;

    juce::MemoryInputStream in (block, false);

    for (auto& step : data.steps)
    {
        step.on = in.readBool();
        in.skipNextBytes (7);
        step.lengthFactor = finiteFactor (in.readDouble());
        step.velocityFactor = finiteFactor (in.readDouble());
    }

    in.readInt(); // the step position is runtime state

    // The length indexes the steps: it is kept within them.
    data.patternLength = juce::jlimit (1, RhythmData::maxSteps, in.readInt());
    data.euclideanEnabled = in.readBool();
    in.skipNextBytes (3);
    data.euclideanHits = juce::jlimit (1, RhythmData::maxSteps, in.readInt());
    data.euclideanRotation = juce::jlimit (0, RhythmData::maxSteps - 1, in.readInt());
    in.skipNextBytes (4);

    // The running position survives a restore if it fits the new length: position 5 stays with
    // length 8, but goes to 0 with length 4.
    if (data.stepPosition < 0 || data.stepPosition >= data.patternLength)
        data.stepPosition = 0;

    if (in.getNumBytesRemaining() < 4)
        return;

    const auto mode = in.readInt();

    // An unknown mode ends the restore here, so the mode and the fields after it keep their
    // present values.
    if (mode < gateMode || mode > holdEveryMode)
        return;

    data.rhythmMode = mode;

    // Each later field only while the block still holds it whole.
    if (in.getNumBytesRemaining() < 1)
        return;

    data.changesEnabled = in.readBool();

    if (in.getNumBytesRemaining() < 4)
        return;

    data.changesPerMorph = juce::jlimit (0, RhythmData::maxSteps, in.readInt());

    if (in.getNumBytesRemaining() < 4)
        return;

    data.morphEvery = juce::jlimit (1, 8, in.readInt());

    for (auto& locked : data.stepLocked)
    {
        if (in.getNumBytesRemaining() < 1)
            return;

        locked = in.readBool();
    }

    if (in.getNumBytesRemaining() >= 1)
        data.followInputNote = in.readBool();
}

void RhythmMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    // Only the bare record carries a position to take; the module's own blob does not move the step.
    if (block.getSize() != (size_t) binaryBytes)
        return;

    juce::MemoryInputStream in (block, false);
    // 32 steps of 24 bytes come to 768, which is where the writer puts the step position.
    in.setPosition (768);
    const auto position = in.readInt();
    data.stepPosition = position >= 0 && position < data.patternLength ? position : 0;
}
