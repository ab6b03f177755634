/*
 * Plays a pattern of up to sixteen stored steps, in which each of seven lanes keeps its own
 * position. advanceLane moves a lane, getLanePitch reads the step under it, and the length,
 * velocity and enabled state follow currentStep. Restored settings pass through applyStepData and
 * restored running state through restoreRuntimeState, both from the same blob format. The sequence
 * length stays within 1 to 16, which the wrapping of positions relies on.
 */
#include "StepSequencerMidiModule.h"

#include "MidiModuleHelpers.h"

#include "PitchShifterMidiModule.h"

#include <cmath>

namespace
{
using MidiModuleDetail::clampUnit;
using MidiModuleDetail::readFactor;
constexpr int numSteps = StepSequencerData::numSteps;

// The order and widths must match readStepRecord. Sixteen steps of 24 bytes make 384; the length,
// seven starts, seven positions and a closing zero add 64, which gives the 448 of blobBytes.
void writeStepRecord (const StepSequencerData& data, juce::OutputStream& out)
{
    for (const auto& step : data.steps)
    {
        out.writeInt (step.pitch);
        out.writeByte (step.enabled ? 1 : 0);
        out.writeByte (step.locked ? 1 : 0);
        out.writeShort (0);
        out.writeDouble (step.lengthFactor);
        out.writeDouble (step.velocityFactor);
    }

    out.writeInt (data.sequenceLength);

    for (auto start : data.laneStartSteps)
        out.writeInt (start);

    for (auto position : data.lanePositions)
        out.writeInt (position);

    out.writeInt (0);
}

/** The caller has checked the size. Values are held only where they could index or overflow. */
StepSequencerData readStepRecord (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);
    StepSequencerData data;

    for (auto& step : data.steps)
    {
        step.pitch = juce::jlimit (-StepSequencerMidiModule::pitchLimit, StepSequencerMidiModule::pitchLimit, in.readInt());
        step.enabled = in.readByte() != 0;
        step.locked = in.readByte() != 0;
        in.readShort();
        step.lengthFactor = readFactor (in);
        step.velocityFactor = readFactor (in);
    }

    // Length, starts and positions are passed on as read. applyStepData drops a length or start
    // out of range, and restoreRuntimeState wraps the positions, so other users of this record
    // must check them too.
    data.sequenceLength = in.readInt();

    for (auto& start : data.laneStartSteps)
        start = in.readInt();

    for (auto& position : data.lanePositions)
        position = in.readInt();

    return data;
}
} // namespace

StepSequencerMidiModule::StepSequencerMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    writeState();
}

// Outside Adding mode lane 0 stands for the whole module, so the other lanes' positions have no
// say in length, velocity or the enabled state.
int StepSequencerMidiModule::currentStep()
{
    if (sequencerMode != addingMode)
        return data.lanePositions[0];

    return fromLastBranch<StepSequencerMidiModule> (0, [] (StepSequencerMidiModule& branch) { return branch.currentStep(); });
}

double StepSequencerMidiModule::getStepLengthFactor()
{
    // A step outside the sixteen yields 0.0 here, not a neutral 1.0.
    const auto step = currentStep();
    return step >= 0 && step < numSteps ? data.steps[(size_t) step].lengthFactor : 0.0;
}

double StepSequencerMidiModule::getStepVelocityFactor()
{
    const auto step = currentStep();
    return step >= 0 && step < numSteps ? data.steps[(size_t) step].velocityFactor : 0.0;
}

bool StepSequencerMidiModule::isProgressionTypeAllowed (int type)
{
    // Adding mode narrows the choice to Timed; the other modes also accept the remaining types
    // except Static.
    if (sequencerMode == addingMode)
        return type == Timed;

    return type != Static;
}

int StepSequencerMidiModule::getNumSteps()
{
    return data.sequenceLength;
}

void StepSequencerMidiModule::setStepEnabled (int index, bool on)
{
    if (index >= 0 && index < numSteps)
        data.steps[(size_t) index].enabled = on;

    notifyChange ("Step stage #" + juce::String (index + 1) + (on ? " on" : " off"));
}

bool StepSequencerMidiModule::isCurrentStepEnabled()
{
    const auto step = currentStep();
    return step >= 0 && step < numSteps && data.steps[(size_t) step].enabled;
}

juce::MemoryBlock StepSequencerMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (StepSequencerData::blobBytes);
    writeStepRecord (data, out);
    return out.getMemoryBlock();
}

void StepSequencerMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    // The size must match exactly, or the current steps, starts and positions all stay as they
    // are.
    if (block.getSize() == StepSequencerData::blobBytes)
        applyStepData (readStepRecord (block));
}

void StepSequencerMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != StepSequencerData::blobBytes)
        return;

    const auto received = readStepRecord (block);

    // A position outside the sequence would index past the steps: it wraps into it.
    for (size_t lane = 0; lane < data.lanePositions.size(); ++lane)
    {
        // In C++ the remainder keeps the sign, hence the second step: with length 8, position 10
        // becomes 2, and -3 stays -3 until 8 is added to give 5.
        auto position = received.lanePositions[lane] % data.sequenceLength;
        data.lanePositions[lane] = position < 0 ? position + data.sequenceLength : position;
    }

    // The module's own lock flag decides, not the received one. Enabled flags and factors are
    // settings and are not taken here.
    for (size_t i = 0; i < data.steps.size(); ++i)
        if (! data.steps[i].locked)
            data.steps[i].pitch = received.steps[i].pitch;
}

juce::Array<int> StepSequencerMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode, addingMode };
}

MidiModule::ParameterList StepSequencerMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    // Id 3 is listed only where branches can be generated, but setParameter accepts it in any
    // mode.
    if (includeGenerate && sequencerMode == addingMode)
        list.emplace_back (3, "Branching probability");

    list.emplace_back (20, "Sequence length");

    for (int i = 0; i < numSteps; ++i)
        list.emplace_back (4 + i, "Step " + juce::String (i + 1) + " pitch");

    return list;
}

void StepSequencerMidiModule::setParameter (int id, float x, int transpose)
{
    if (setStepParameter (id, x))
        return;

    // Ids 4 to 19 are the sixteen step pitches. The length maps 0 to 1 and 1 to 16 and rounds to
    // the nearest whole number, so 0.2 gives 4.
    if (id == 3)
        addingSettings.addProbability = clampUnit (x);
    else if (id >= 4 && id <= 19)
        setStepPitch (id - 4, x, transpose);
    else if (id == 20)
        setSequenceLength (juce::jlimit (1, 16, (int) std::nearbyint (15.0f * clampUnit (x) + 1.0f)));
}

int StepSequencerMidiModule::getFirstStepPitch()
{
    return data.steps[0].pitch;
}

double StepSequencerMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= StepSequencerData::numLanes)
        return 0.0;

    // The limit is the size of the step array, not the sequence length, since it only guards the
    // index.
    const auto position = data.lanePositions[(size_t) lane];
    return position >= 0 && position < numSteps ? (double) data.steps[(size_t) position].pitch : 0.0;
}

void StepSequencerMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= StepSequencerData::numLanes)
        return;

    auto& position = data.lanePositions[(size_t) lane];
    // With length 8 a lane at 7 goes to 0. Wrapping leads to step 0, not to the lane's start step,
    // which counts only on a reset.
    position = position + 1 >= data.sequenceLength ? 0 : position + 1;
}

void StepSequencerMidiModule::resetLanePositions()
{
    data.lanePositions = data.laneStartSteps;
}

std::unique_ptr<MidiModule> StepSequencerMidiModule::clone()
{
    auto copy = std::make_unique<StepSequencerMidiModule> (context, ChangeCallback {});
    // The blob carries steps, length and starts. applyStepData shifts the copy's positions from
    // its own fresh ones, so the copy begins at its start steps, not where this module stands.
    copy->restoreModuleData (serializeModuleData());
    return copy;
}

void StepSequencerMidiModule::setSequenceLength (int n)
{
    if (n < 1 || n > numSteps)
        return;

    data.sequenceLength = n;

    // Shortening from 8 to 4 moves a start or position of 6 to 3; lengthening again does not bring
    // the old value back.
    for (auto& start : data.laneStartSteps)
        start = juce::jmin (start, n - 1);

    for (auto& position : data.lanePositions)
        position = juce::jmin (position, n - 1);
}

void StepSequencerMidiModule::setStepPitch (int index, float x, int transpose)
{
    if (index >= 0 && index < numSteps)
        data.steps[(size_t) index].pitch = pitchFromNormalised (x, transpose);
}

void StepSequencerMidiModule::applyStepData (const StepSequencerData& received)
{
    data.steps = received.steps;
    // The length comes before the starts because they are checked against it. A length outside 1
    // to 16 is ignored, and the old one then sets the limit.
    setSequenceLength (received.sequenceLength);

    for (size_t lane = 0; lane < data.laneStartSteps.size(); ++lane)
    {
        const auto start = received.laneStartSteps[lane];

        // A start outside the sequence is skipped, so this lane keeps its present start and
        // position, already fitted to the new length.
        if (start < 0 || start >= data.sequenceLength)
            continue;

        // The lane keeps its distance from its start step.
        auto position = (juce::int64) start + data.lanePositions[lane] - data.laneStartSteps[lane];

        // With start 2 and position 5, a new start of 4 gives 7. That fits a length of 8, but a
        // length of 6 sends the lane to 0.
        if (position < 0 || position >= data.sequenceLength)
            position = 0;

        data.lanePositions[lane] = (int) position;
        data.laneStartSteps[lane] = start;
    }
}
