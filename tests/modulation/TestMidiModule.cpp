/*
 * Gives tests a module whose pitches follow from plain arithmetic, so expected values can be
 * worked out by hand. Saving and restoring share one byte layout, and cloning carries settings
 * over but leaves positions and counters at zero.
 */
#include "TestMidiModule.h"

TestMidiModule::TestMidiModule (SequencerContext* contextToUse, ChangeCallback callback, int defaultType, std::set<int> allowedTypes)
    : MidiModule (contextToUse, std::move (callback), defaultType),
      allowed (std::move (allowedTypes))
{
    writeState();
}

juce::MemoryBlock TestMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;

    for (auto value : laneBase)
        out.writeDouble (value);

    out.writeDouble (laneStep);
    return out.getMemoryBlock();
}

void TestMidiModule::restoreModuleData (const juce::MemoryBlock& data)
{
    // Counted before the size check, so refused blocks count too; those leave the bases and the
    // step as they were.
    ++restoreCalls;

    if (data.getSize() != dataBytes)
        return;

    juce::MemoryInputStream in (data, false);

    for (auto& value : laneBase)
        value = in.readDouble();

    laneStep = in.readDouble();
}

void TestMidiModule::restoreRuntimeState (const juce::MemoryBlock&)
{
}

double TestMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return 0.0;

    // With base 5, step 1 and position 2 the pitch is 7.
    return laneBase[(size_t) lane] + position[(size_t) lane] * laneStep;
}

void TestMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numLanes)
        return;

    ++position[(size_t) lane];
    // Unlike the position, this count survives resetLanePositions().
    ++advances[(size_t) lane];
}

void TestMidiModule::resetLanePositions()
{
    position = {};
}

std::unique_ptr<MidiModule> TestMidiModule::clone()
{
    auto copy = std::make_unique<TestMidiModule> (context, ChangeCallback {}, progression.progressionType, allowed);
    copy->laneBase = laneBase;
    copy->laneStep = laneStep;
    copy->modes = modes;
    copy->numSteps = numSteps;
    return copy;
}
