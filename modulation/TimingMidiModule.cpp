/*
 * Keeps the settings and the step position of a module that delays notes by swing, by a random
 * amount or by a step pattern. Values arrive as a whole record, a blob or a single normalised
 * parameter, and each way brings them into the same ranges. The setters and the seeding take the
 * lock, as they share the data and the generator with other calls. advanceLane moves the step
 * within the pattern length.
 */
#include "TimingMidiModule.h"
#include "TimingMidiModuleHelpers.h"

#include "NoteDivision.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using EngineMath::clampToInt;
using TimingMidiModuleDetail::queueCapacity;

namespace
{
// The test is written so that NaN fails it and becomes 0.0 like a negative amount.
double clampSwing (double value) noexcept
{
    return value >= 0.0 ? std::min (value, TimingMidiModule::maxSwingAmount) : 0.0;
}

// Turns the grid choice into the division number that noteDivisionLength takes; a grid other than
// 1 or 3 is treated as 2.
int swingDivision (int grid) noexcept
{
    return grid == 1 ? 6 : (grid == 3 ? 1 : 3);
}
} // namespace

TimingMidiModule::TimingMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    // The buffers get their room here, so filling them within these sizes later needs no
    // allocation.
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    queue.reserve (queueCapacity);
    passThroughNotes.reserve (maxPassingNotes);
    writeState();
}

void TimingMidiModule::setRandomSeed (juce::int64 seed)
{
    const juce::ScopedLock sl (lock);
    random.setSeed (seed);
}

void TimingMidiModule::setTimingData (const TimingData& newData)
{
    const juce::ScopedLock sl (lock);
    // Mode and grid are choices, so a bad one keeps the current value, while amounts move to the
    // nearest limit: mode 4 changes nothing, but 0 steps become 1.
    data.timingMode = newData.timingMode >= 1 && newData.timingMode <= 3 ? newData.timingMode : data.timingMode;
    data.swingGrid = newData.swingGrid >= 1 && newData.swingGrid <= 3 ? newData.swingGrid : data.swingGrid;
    data.swingAmount = clampSwing (newData.swingAmount);
    data.humanizeMs = juce::jlimit (0, maxHumanizeMs, newData.humanizeMs);
    data.numSteps = juce::jlimit (1, maxDelaySteps, newData.numSteps);

    for (size_t i = 0; i < data.stepDelaysMs.size(); ++i)
        data.stepDelaysMs[i] = juce::jlimit (0, maxStepDelayMs, newData.stepDelaysMs[i]);
}

double TimingMidiModule::getSwingGridSamples() const
{
    const auto& ctx = *context;
    return noteDivisionLength (swingDivision (data.swingGrid), ctx.tempoBpm, ctx.sampleRate);
}

//==============================================================================
bool TimingMidiModule::isProgressionTypeAllowed (int type)
{
    // Only the step delays use a position that has to advance, so the other two modes accept
    // Static alone.
    if (data.timingMode == stepDelayMode)
        return type == Timed || type == NoteTriggered;

    return type == Static;
}

// Writes 88 bytes, 24 for the head and 64 for sixteen delays, in the order restoreModuleData reads
// them.
juce::MemoryBlock TimingMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;
    out.writeInt (data.timingMode);
    out.writeInt (data.swingGrid);
    out.writeDouble (data.swingAmount);
    out.writeInt (data.humanizeMs);
    out.writeInt (data.numSteps);

    for (auto ms : data.stepDelaysMs)
        out.writeInt (ms);

    return out.getMemoryBlock();
}

void TimingMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    const auto readChoice = [&in] (int& field) {
        // Must be asked before the read moves the stream on; fewer than four bytes left do not
        // count as a value, and the field stays.
        const bool whole = in.getNumBytesRemaining() >= 4;
        const auto value = in.readInt();

        if (whole && value >= 1 && value <= 3)
            field = value;
    };

    readChoice (data.timingMode);
    readChoice (data.swingGrid);

    // Past the end the stream reads 0; every value is kept within its range.
    data.swingAmount = clampSwing (in.readDouble());
    // A block that ends early thus gives no humanizing, one step and zero delays, not the former
    // values.
    data.humanizeMs = juce::jlimit (0, maxHumanizeMs, in.readInt());
    data.numSteps = juce::jlimit (1, maxDelaySteps, in.readInt());

    for (auto& ms : data.stepDelaysMs)
        ms = juce::jlimit (0, maxStepDelayMs, in.readInt());

    // A shorter pattern may end before the current step: at step 6, a new count of 4 restarts at
    // 0.
    if (currentStep >= data.numSteps)
        currentStep = 0;
}

juce::Array<int> TimingMidiModule::getSupportedSequencerModes()
{
    return { modifyMode };
}

MidiModule::ParameterList TimingMidiModule::getParameterList (bool)
{
    ParameterList list { { 0, "Swing" }, { 1, "Humanize" } };

    for (int i = 0; i < maxDelaySteps; ++i)
        list.push_back ({ i + 2, "Step " + juce::String (i + 1) + " delay" });

    return list;
}

void TimingMidiModule::setParameter (int id, float x, int)
{
    const juce::ScopedLock sl (lock);
    const auto value = (double) x;

    // The value scales to each range, and milliseconds lose their fraction: 0.5 gives a swing of
    // 0.4 or 250 ms of humanizing, and 0.25 gives a step delay of 62 ms.
    if (id == 0)
        data.swingAmount = clampSwing (0.8 * value);
    else if (id == 1)
        data.humanizeMs = clampToInt (std::trunc (500.0 * value), 0, maxHumanizeMs);
    else if (id >= 2 && id < 2 + maxDelaySteps)
        data.stepDelaysMs[(size_t) (id - 2)] = clampToInt (std::trunc (250.0 * value), 0, maxStepDelayMs);
}

void TimingMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    if (++currentStep >= data.numSteps)
        currentStep = 0;
}

// Swing phase and clock restart together with the pattern; notes still waiting in pending are not
// touched.
void TimingMidiModule::resetLanePositions()
{
    swingPhase = 0;
    swingClock = 0.0;
    currentStep = 0;
}

std::unique_ptr<MidiModule> TimingMidiModule::clone()
{
    return std::make_unique<TimingMidiModule> (context);
}
