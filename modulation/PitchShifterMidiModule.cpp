/*
 * Stores one pitch per lane, which setParameter writes from a normalised value and getLanePitch
 * reads back. The blob holds the pitches in lane order, and a block of any other size leaves them
 * unchanged.
 */
#include "PitchShifterMidiModule.h"

#include "MidiModuleHelpers.h"

#include <cmath>

namespace
{
using MidiModuleDetail::clampUnit;
} // namespace

int pitchFromNormalised (float x, int transposeType) noexcept
{
    const auto unit = clampUnit (x);

    // The product is never negative, so adding 0.5 before truncating rounds to the nearest step.
    // For 0.75 this gives 18.5, then 18, and a result of 6; the semitone form below gives 36.5,
    // then 36, and 12.
    if (transposeType == MidiModule::scaleDegrees)
        return -12 + (int) std::trunc (24.0f * unit + 0.5f);

    return -24 + (int) std::trunc (48.0f * unit + 0.5f);
}

PitchShifterMidiModule::PitchShifterMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    writeState();
}

bool PitchShifterMidiModule::isProgressionTypeAllowed (int type)
{
    return type == Static;
}

juce::MemoryBlock PitchShifterMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (PitchShifterData::blobBytes);

    for (auto pitch : data.pitches)
        out.writeInt (pitch);

    return out.getMemoryBlock();
}

void PitchShifterMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    if (block.getSize() != PitchShifterData::blobBytes)
        return;

    // The stream reads the block in place without a copy, so the block must outlive it.
    juce::MemoryInputStream in (block, false);

    for (auto& pitch : data.pitches)
        pitch = juce::jlimit (-pitchLimit, pitchLimit, in.readInt());
}

void PitchShifterMidiModule::restoreRuntimeState (const juce::MemoryBlock&)
{
}

juce::Array<int> PitchShifterMidiModule::getSupportedSequencerModes()
{
    return { generateMode };
}

MidiModule::ParameterList PitchShifterMidiModule::getParameterList (bool)
{
    ParameterList list;

    for (int i = 0; i < PitchShifterData::numLanes; ++i)
        list.emplace_back (i, "Pitch " + juce::String (i + 1));

    return list;
}

void PitchShifterMidiModule::setParameter (int id, float x, int transpose)
{
    if (id >= 0 && id < PitchShifterData::numLanes)
        data.pitches[(size_t) id] = pitchFromNormalised (x, transpose);
}

double PitchShifterMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= PitchShifterData::numLanes)
        return 0.0;

    return (double) data.pitches[(size_t) lane];
}

std::unique_ptr<MidiModule> PitchShifterMidiModule::clone()
{
    // The new module shares the context but not the pitches, which start at zero, and its callback
    // is empty.
    return std::make_unique<PitchShifterMidiModule> (context, ChangeCallback {});
}
