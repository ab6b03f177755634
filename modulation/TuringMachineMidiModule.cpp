/*
 * Plays a looping sequence whose stages hold fractions of a pitch range, so a pitch is worked out
 * only when it is asked for. Each advance or reset of the lanes can complete a cycle, and enough
 * cycles trigger a morph that overwrites unlocked stages with new random fractions. Settings and
 * runtime state travel in one fixed-size record, but two restore methods each take their own part
 * of it. Lane positions must stay below the sequence length, so whatever changes the length or
 * loads positions also corrects them.
 */
#include "TuringMachineMidiModule.h"
#include "SharedRandom.h"

#include "MidiModuleHelpers.h"

#include "PitchShifterMidiModule.h"

#include <cmath>

namespace
{
using MidiModuleDetail::clampUnit;
constexpr int numStages = TuringMachineData::numStages;

// A NaN would slip through jlimit, since its comparisons are all false, so non-finite input
// becomes the neutral 1.0 first. A finite 20.0 is held at 16.0.
double readFactor (juce::InputStream& in)
{
    const auto value = in.readDouble();
    return std::isfinite (value) ? juce::jlimit (0.0, 16.0, value) : 1.0;
}

double readValue (juce::InputStream& in)
{
    const auto value = in.readDouble();
    constexpr auto limit = TuringMachineMidiModule::valueLimit;
    return std::isfinite (value) ? juce::jlimit (-limit, limit, value) : 0.0;
}

// Rounds towards minus infinity for a positive d, where plain division rounds towards zero: -1 /
// 12 gives -1 and -13 / 12 gives -2. The remainder v - d * result is then never negative and can
// index a table.
int floorDiv (int v, int d) noexcept
{
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// For -5 the octave is -1 and the table index 7, giving -7 + 4 = -3. Several semitones share a
// degree, so converting back is not exact: 1 becomes degree 1, which toSemitones turns into 2.
int toScaleDegrees (int v) noexcept
{
    static constexpr int degrees[] = { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };
    const auto octave = floorDiv (v, 12);
    return 7 * octave + degrees[v - 12 * octave];
}

int toSemitones (int v) noexcept
{
    static constexpr int semitones[] = { 0, 2, 4, 5, 7, 9, 11 };
    const auto octave = floorDiv (v, 7);
    return 12 * octave + semitones[v - 7 * octave];
}

// Field order and widths must match readRecord exactly, because nothing in the record names its
// fields.
void writeRecord (const TuringMachineData& data, juce::OutputStream& out)
{
    for (const auto& stage : data.stages)
    {
        out.writeDouble (stage.value);
        out.writeByte (stage.enabled ? 1 : 0);
        out.writeByte (stage.locked ? 1 : 0);
        // Filler that brings each stage to 32 bytes: 8 + 1 + 1 + 6 + 8 + 8.
        out.writeRepeatedByte (0, 6);
        out.writeDouble (stage.lengthFactor);
        out.writeDouble (stage.velocityFactor);
    }

    out.writeInt (data.sequenceLength);

    for (auto start : data.laneStartSteps)
        out.writeInt (start);

    for (auto position : data.lanePositions)
        out.writeInt (position);

    out.writeInt (0);
    out.writeInt (data.rangeBottom);
    out.writeInt (data.rangeTop);
    out.writeInt (data.changesPerMorph);
    out.writeInt (data.morphEvery);
    out.writeInt (data.cycleCount);
    // The fields before this take 596 bytes, so 68 more make the 664 that both restore methods
    // insist on. A field added here must shrink this filler by its own size.
    out.writeRepeatedByte (0, 68);
}

/** The caller has checked the size. Values are held only where they could overflow. */
TuringMachineData readRecord (const juce::MemoryBlock& block)
{
    // The stream reads the block in place without copying it, so the block has to outlive the
    // stream.
    juce::MemoryInputStream in (block, false);
    TuringMachineData data;

    for (auto& stage : data.stages)
    {
        stage.value = readValue (in);
        stage.enabled = in.readByte() != 0;
        stage.locked = in.readByte() != 0;
        in.skipNextBytes (6);
        stage.lengthFactor = readFactor (in);
        stage.velocityFactor = readFactor (in);
    }

    // The length, starts and positions are taken as they come. setSequenceLength, applyTuringData
    // and restoreRuntimeState check or wrap them before use.
    data.sequenceLength = in.readInt();

    for (auto& start : data.laneStartSteps)
        start = in.readInt();

    for (auto& position : data.lanePositions)
        position = in.readInt();

    in.readInt();
    constexpr auto limit = TuringMachineMidiModule::rangeLimit;
    data.rangeBottom = juce::jlimit (-limit, limit, in.readInt());
    data.rangeTop = juce::jlimit (-limit, limit, in.readInt());
    data.changesPerMorph = juce::jlimit (0, numStages, in.readInt());
    data.morphEvery = juce::jlimit (1, 8, in.readInt());
    data.cycleCount = juce::jlimit (0, 8, in.readInt());
    return data;
}
} // namespace

TuringMachineMidiModule::TuringMachineMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    // These first values come from the shared generator even if a seeded one is set later, since
    // setRandomSource can only be called after construction.
    for (auto& stage : data.stages)
        stage.value = SharedRandom::nextDouble();

    writeState();
}

void TuringMachineMidiModule::setSequencerMode (int mode, bool unused, bool silent)
{
    {
        const juce::ScopedLock sl (lock);

        // Reads the mode in force before this call, so it has to run ahead of the base class
        // method. Entering modify mode turns a range of -12 to 12 into -7 to 7, and leaving it
        // turns that back.
        if (mode != sequencerMode && transposeType == scaleDegrees)
        {
            // The range follows the unit that the lane pitches are read in.
            if (mode == modifyMode)
                rangeToScaleDegrees();
            else if (sequencerMode == modifyMode)
                rangeToSemitones();
        }
    }

    MidiModule::setSequencerMode (mode, unused, silent);
}

void TuringMachineMidiModule::setTransposeType (int type, bool unused, bool silent)
{
    {
        const juce::ScopedLock sl (lock);

        // Without this test, repeating the same type would convert twice: a top of 12 would become
        // 7 and then 4.
        if (type != transposeType)
        {
            if (type == scaleDegrees)
                rangeToScaleDegrees();
            else if (type == semitones)
                rangeToSemitones();
        }
    }

    MidiModule::setTransposeType (type, unused, silent);
}

int TuringMachineMidiModule::currentStep()
{
    if (sequencerMode != addingMode)
        return data.lanePositions[0];

    return fromLastBranch<TuringMachineMidiModule> (0, [] (TuringMachineMidiModule& branch) { return branch.currentStep(); });
}

// In Adding mode the step comes from the latest branch, but the factor is looked up in this
// module's own stages.
double TuringMachineMidiModule::getStepLengthFactor()
{
    const auto step = currentStep();
    return step >= 0 && step < numStages ? data.stages[(size_t) step].lengthFactor : 0.0;
}

double TuringMachineMidiModule::getStepVelocityFactor()
{
    const auto step = currentStep();
    return step >= 0 && step < numStages ? data.stages[(size_t) step].velocityFactor : 0.0;
}

bool TuringMachineMidiModule::isProgressionTypeAllowed (int type)
{
    if (sequencerMode == addingMode)
        return type == Timed;

    return type != Static;
}

int TuringMachineMidiModule::getNumSteps()
{
    return data.sequenceLength;
}

void TuringMachineMidiModule::setStepEnabled (int index, bool on)
{
    if (index >= 0 && index < numStages)
        data.stages[(size_t) index].enabled = on;

    notifyChange ("Morph stage #" + juce::String (index + 1) + (on ? " on" : " off"));
}

bool TuringMachineMidiModule::isCurrentStepEnabled()
{
    const auto step = currentStep();
    return step >= 0 && step < numStages && data.stages[(size_t) step].enabled;
}

juce::MemoryBlock TuringMachineMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (TuringMachineData::blobBytes);
    writeRecord (data, out);
    return out.getMemoryBlock();
}

// Restores the settings and leaves the cycle count alone. A block of another size is ignored as a
// whole.
void TuringMachineMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    if (block.getSize() != TuringMachineData::blobBytes)
        return;

    const auto received = readRecord (block);
    applyTuringData (received);

    // An inverted range is skipped while the other settings still apply. The bounds are assigned
    // directly, because setPitchRange would rescale the locked values, which already belong to the
    // received range.
    if (received.rangeTop >= received.rangeBottom)
    {
        data.rangeBottom = received.rangeBottom;
        data.rangeTop = received.rangeTop;
    }

    data.changesPerMorph = received.changesPerMorph;
    data.morphEvery = received.morphEvery;
}

void TuringMachineMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != TuringMachineData::blobBytes)
        return;

    const auto received = readRecord (block);

    // A position outside the sequence would index past the stages: it wraps into it.
    for (size_t lane = 0; lane < data.lanePositions.size(); ++lane)
    {
        // Wraps by the length this module has now, not the one in the record. The % operator keeps
        // the sign, so with length 8 a position of -3 stays -3 and becomes 5 on the next line,
        // while 10 becomes 2.
        auto position = received.lanePositions[lane] % data.sequenceLength;
        data.lanePositions[lane] = position < 0 ? position + data.sequenceLength : position;
    }

    for (size_t i = 0; i < data.stages.size(); ++i)
        if (! data.stages[i].locked)
            data.stages[i].value = received.stages[i].value;

    data.cycleCount = received.cycleCount;
}

juce::Array<int> TuringMachineMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode, addingMode };
}

MidiModule::ParameterList TuringMachineMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    if (includeGenerate && sequencerMode == addingMode)
        list.emplace_back (3, "Branching probability");

    list.emplace_back (24, "Sequence length");
    list.emplace_back (4, "Range top");
    list.emplace_back (5, "Range bottom");
    list.emplace_back (6, "Number of changes");
    list.emplace_back (7, "Frequency of changes");

    // Stages take ids 8 to 23, the range setParameter tests for, which is why the sequence length
    // sits at 24.
    for (int i = 0; i < numStages; ++i)
        list.emplace_back (8 + i, "Step " + juce::String (i + 1) + " pitch");

    return list;
}

void TuringMachineMidiModule::setParameter (int id, float x, int transpose)
{
    if (setStepParameter (id, x))
        return;

    const auto unit = clampUnit (x);
    const bool degrees = transpose == scaleDegrees;

    switch (id)
    {
        case 3: addingSettings.addProbability = unit; break;
        case 4:
        {
            // Adding 0.5 before truncating rounds to the nearest whole: 0.5 gives a top of 12 in
            // semitones or 6 in degrees. setPitchRange ignores the result if it falls below the
            // current bottom.
            const auto span = degrees ? 12.0f : 24.0f;
            setPitchRange (data.rangeBottom, (int) std::trunc (span * unit + 0.5f));
            break;
        }
        case 5:
        {
            const auto lowest = degrees ? -12 : -24;
            setPitchRange (lowest + (int) std::trunc ((float) -lowest * unit + 0.5f), data.rangeTop);
            break;
        }
        // Scaled by the length at this moment; a later change of length does not adjust it, but
        // morphStages stops when it runs out of candidates.
        case 6: data.changesPerMorph = (int) std::trunc ((float) data.sequenceLength * unit + 0.5f); break;
        case 7: data.morphEvery = (int) std::trunc (7.0f * unit + 0.5f) + 1; break;
        case 24: setSequenceLength (juce::jlimit (1, 16, (int) std::nearbyint (15.0f * unit + 1.0f))); break;
        default:
            if (id >= 8 && id <= 23)
                setStagePitch (id - 8, x, transpose);
            break;
    }
}

int TuringMachineMidiModule::getFirstStepPitch()
{
    return stagePitch (0);
}

// With a range of -12 to 12, a value of 0.75 gives 0.75 * 24 - 12 = 6. A value outside 0-1 gives a
// pitch outside the range. The limits applied on reading keep the result well within an int.
int TuringMachineMidiModule::stagePitch (int index) const
{
    const auto value = index >= 0 && index < numStages ? data.stages[(size_t) index].value : 0.0;
    const auto width = (double) data.rangeTop - (double) data.rangeBottom;
    return (int) std::nearbyint (value * width + (double) data.rangeBottom);
}

double TuringMachineMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= TuringMachineData::numLanes)
        return 0.0;

    return (double) stagePitch (data.lanePositions[(size_t) lane]);
}

void TuringMachineMidiModule::countCycle()
{
    // Compared with >= so that lowering morphEvery below the running count causes a morph at the
    // next cycle instead of missing the mark.
    if (++data.cycleCount >= data.morphEvery)
    {
        morphStages();
        data.cycleCount = 0;
    }
}

// Lanes wrap to stage 0, not to their start step. With a length of 1, every advance of lane 0
// counts as a cycle.
void TuringMachineMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= TuringMachineData::numLanes)
        return;

    auto& position = data.lanePositions[(size_t) lane];
    position = position + 1 >= data.sequenceLength ? 0 : position + 1;

    if (lane == 0 && position == 0)
        countCycle();
}

// A reset counts as a cycle even if lane 0 was midway, so with morphEvery at 1 each reset morphs
// the stages.
void TuringMachineMidiModule::resetLanePositions()
{
    data.lanePositions = data.laneStartSteps;
    countCycle();
}

// Draws without repeats: a chosen stage leaves the candidates, so one morph never changes the same
// stage twice. With every stage locked, count is 0 and drawInt is not called.
void TuringMachineMidiModule::morphStages()
{
    std::array<int, numStages> candidates {};
    int count = 0;

    for (int i = 0; i < data.sequenceLength && i < numStages; ++i)
        if (! data.stages[(size_t) i].locked)
            candidates[(size_t) count++] = i;

    for (int changes = 0; changes < data.changesPerMorph && count > 0; ++changes)
    {
        // The index is drawn before the value; swapping the two would change what a seeded
        // generator produces.
        const auto k = drawInt (count);
        const auto value = drawDouble();
        data.stages[(size_t) candidates[(size_t) k]].value = value;
        // The last candidate fills the gap: from 0, 2, 5 with k = 0, the list becomes 5, 2.
        candidates[(size_t) k] = candidates[(size_t) (count - 1)];
        --count;
    }
}

// The morph alters this module too, so it and the copy share the newly drawn values. The copy
// draws from the shared generator, as the random source is not handed over.
std::unique_ptr<MidiModule> TuringMachineMidiModule::clone()
{
    auto copy = std::make_unique<TuringMachineMidiModule> (context, ChangeCallback {});
    morphStages();
    copy->restoreRuntimeState (serializeModuleData());
    copy->restoreModuleData (serializeModuleData());

    const juce::ScopedLock sl (copy->lock);
    copy->resetStepClock (true);
    return copy;
}

void TuringMachineMidiModule::setSequenceLength (int n)
{
    if (n < 1 || n > numStages)
        return;

    data.sequenceLength = n;

    // Keeps every lane inside a shortened sequence: going from 16 to 4 moves a position of 9 to 3.
    // Lengthening again does not bring the 9 back.
    for (auto& start : data.laneStartSteps)
        start = juce::jmin (start, n - 1);

    for (auto& position : data.lanePositions)
        position = juce::jmin (position, n - 1);
}

void TuringMachineMidiModule::setPitchRange (int bottom, int top)
{
    if (bottom > top)
        return;

    // The old bounds must be read before they are overwritten. Going from -12..12 to -24..24, a
    // locked 0.75 (pitch 6) becomes (24 * 0.75 - 12 + 24) / 48 = 0.625, still pitch 6. A pitch
    // beyond the new range moves to its nearest edge, and unlocked stages keep their fraction, so
    // their pitches shift.
    const auto oldBottom = (double) data.rangeBottom;
    const auto oldWidth = (double) data.rangeTop - oldBottom;
    const auto width = (double) top - (double) bottom;

    data.rangeBottom = bottom;
    data.rangeTop = top;

    // With no width every stage sits on the bottom; the values stay as they were.
    if (width <= 0.0)
        return;

    for (auto& stage : data.stages)
        if (stage.locked)
            stage.value = juce::jlimit (0.0, 1.0, (oldWidth * stage.value + oldBottom - (double) bottom) / width);
}

void TuringMachineMidiModule::setStagePitch (int index, float x, int transpose)
{
    if (index >= 0 && index < numStages)
    {
        auto& stage = data.stages[(size_t) index];
        const auto width = (double) data.rangeTop - (double) data.rangeBottom;

        // The inverse of stagePitch, left unclamped: pitch 18 in -12..12 is stored as 1.25. A
        // range without width would divide by zero, so the value stays and the stage is only
        // locked.
        if (width > 0.0)
            stage.value = ((double) pitchFromNormalised (x, transpose) - (double) data.rangeBottom) / width;

        stage.locked = true;
    }

    notifyChange ("Morph stage #" + juce::String (index + 1) + " locked");
}

void TuringMachineMidiModule::applyTuringData (const TuringMachineData& received)
{
    data.stages = received.stages;
    // Set before the loop, which checks starts and positions against the new length. A refused
    // length leaves the old one in force for those checks.
    setSequenceLength (received.sequenceLength);

    for (size_t lane = 0; lane < data.laneStartSteps.size(); ++lane)
    {
        const auto start = received.laneStartSteps[lane];

        if (start < 0 || start >= data.sequenceLength)
            continue;

        // Moves the position along with its start: start 2 and position 5 become 4 and 7 when the
        // new start is 4. The old start is needed here, so it is replaced last.
        auto position = (juce::int64) start + data.lanePositions[lane] - data.laneStartSteps[lane];

        if (position < 0 || position >= data.sequenceLength)
            position = 0;

        data.lanePositions[lane] = (int) position;
        data.laneStartSteps[lane] = start;
    }
}

// Only the bounds change; stages keep their fractions and are read in the new unit. The conversion
// never reverses the bounds but can make them equal: 1 and 2 both become 1.
void TuringMachineMidiModule::rangeToScaleDegrees()
{
    data.rangeBottom = toScaleDegrees (data.rangeBottom);
    data.rangeTop = toScaleDegrees (data.rangeTop);
}

void TuringMachineMidiModule::rangeToSemitones()
{
    data.rangeBottom = toSemitones (data.rangeBottom);
    data.rangeTop = toSemitones (data.rangeTop);
}
