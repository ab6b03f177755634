/*
 * Holds the on/off pattern and the position in it, and turns parameter values and finished cycles
 * into changes of the steps. The steps come either from the Euclidean fill, recomputed when its
 * numbers or the length change, or from hand edits and random flips, which switch the fill off.
 * advanceLane moves the position and wraps it at the pattern length; each wrap or reset goes to
 * countCycle, which calls randomizeSteps once enough cycles have passed.
 */
#include "RhythmMidiModule.h"
#include "SharedRandom.h"

#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using EngineMath::clampToInt;

RhythmMidiModule::RhythmMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    // Both buffers get their storage here, so that adding events during processing need not
    // allocate until this size is exceeded.
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    euclideanPattern (data, 8, 3, 0);
    writeState();
}

//==============================================================================
bool RhythmMidiModule::isStepOn() const noexcept
{
    const auto position = data.stepPosition;
    // A position outside the array reads as an off step; the two factors below answer 0 for it.
    return position >= 0 && position < RhythmData::maxSteps && data.steps[(size_t) position].on;
}

double RhythmMidiModule::getStepLengthFactor()
{
    const auto position = data.stepPosition;
    return position >= 0 && position < RhythmData::maxSteps ? data.steps[(size_t) position].lengthFactor : 0.0;
}

double RhythmMidiModule::getStepVelocityFactor()
{
    const auto position = data.stepPosition;
    return position >= 0 && position < RhythmData::maxSteps ? data.steps[(size_t) position].velocityFactor : 0.0;
}

bool RhythmMidiModule::isProgressionTypeAllowed (int type)
{
    return type == Timed || type == NoteTriggered;
}

juce::Array<int> RhythmMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode };
}

//==============================================================================
void RhythmMidiModule::setRhythmStep (int index, bool on)
{
    if (index < 0 || index >= data.patternLength || index >= RhythmData::maxSteps)
        return;

    data.steps[(size_t) index].on = on;
    // With the flag left on, the next length change would refill the pattern and overwrite this
    // edit.
    data.euclideanEnabled = false;
}

void RhythmMidiModule::setEuclideanFill (int hits, int rotation)
{
    euclideanPattern (data, getNumSteps(), hits, rotation);
}

void RhythmMidiModule::setRhythmMode (int mode)
{
    if (mode >= gateMode && mode <= holdEveryMode)
        data.rhythmMode = mode;
}

void RhythmMidiModule::setChanges (bool enabled, int changesPerMorph, int morphEvery)
{
    data.changesEnabled = enabled;
    data.changesPerMorph = juce::jlimit (0, RhythmData::maxSteps, changesPerMorph);
    // At least 1, as countCycle compares its count with this number.
    data.morphEvery = juce::jlimit (1, 8, morphEvery);
}

void RhythmMidiModule::setStepLocked (int index, bool locked)
{
    // The bound is the array, not the pattern length, so a step beyond the present end can be
    // locked before the pattern grows to include it.
    if (index >= 0 && index < RhythmData::maxSteps)
        data.stepLocked[(size_t) index] = locked;
}

void RhythmMidiModule::setFollowInputNote (bool follow)
{
    data.followInputNote = follow;
}

//==============================================================================
MidiModule::ParameterList RhythmMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    list.push_back ({ 35, "Sequence length" });
    list.push_back ({ 36, "Euclid steps" });
    list.push_back ({ 37, "Euclid rotation" });
    list.push_back ({ 38, "Number of changes" });
    list.push_back ({ 39, "Frequency of changes" });

    for (int i = 0; i < RhythmData::maxSteps; ++i)
        list.push_back ({ i + 3, "Step " + juce::String (i + 1) + " note on" });

    return list;
}

void RhythmMidiModule::setParameter (int id, float x, int)
{
    const auto length = getNumSteps();

    if (id == 0)
    {
        setGateLengthNormalised (x);
    }
    else if (id == 1)
    {
        // processMidi holds the same lock for its whole call, so the velocity cannot change in the
        // middle of a segment.
        const juce::ScopedLock sl (lock);
        generateSettings.velocity = (double) x;
    }
    else if (id == 2)
    {
        setStepSpeedNormalised (x);
    }
    else if (id >= 3 && id <= 34)
    {
        setRhythmStep (id - 3, x >= 0.5f);
    }
    else if (id == 35)
    {
        const auto scaled = 31.0f * x + 1.0f;
        // The inner limit keeps huge or infinite values within int range before rounding, and NaN
        // becomes 1. An x of 0.25 gives 8.75 and so 9 steps.
        const auto n = std::isnan (scaled) ? 1 : juce::jlimit (1, RhythmData::maxSteps, juce::roundToInt (juce::jlimit (0.0f, 64.0f, scaled)));
        data.patternLength = n;
        // Wraps the position into the new length: position 10 in a pattern cut to 8 steps
        // continues at 2.
        data.stepPosition = data.stepPosition >= 0 ? data.stepPosition % n : 0;

        if (data.euclideanEnabled)
        {
            // The fill depends on the length, so it is computed anew with hits at most n and
            // rotation at most n - 1. The reduced numbers are stored: lengthening the pattern
            // again does not bring the old ones back.
            data.euclideanHits = std::min (data.euclideanHits, n);
            data.euclideanRotation = std::min (data.euclideanRotation, n - 1);
            euclideanPattern (data, n, data.euclideanHits, data.euclideanRotation);
        }
    }
    else if (id == 36)
    {
        // Maps 0-1 onto 1 to length, so the fill keeps at least one hit; the std::max keeps the
        // range valid for a length below 1.
        const auto hits = juce::jlimit (1, std::max (1, length), clampToInt ((float) (length - 1) * x + 1.0f, 1, RhythmData::maxSteps));
        setEuclideanFill (hits, data.euclideanRotation);
    }
    else if (id == 37)
    {
        const auto rotation = juce::jlimit (0, std::max (0, length - 1), clampToInt ((float) (length - 1) * x, 0, RhythmData::maxSteps));
        setEuclideanFill (data.euclideanHits, rotation);
    }
    else if (id == 38)
    {
        data.changesPerMorph = clampToInt ((float) length * x + 0.5f, 0, RhythmData::maxSteps);
    }
    else if (id == 39)
    {
        // Clamped to 0-7 before 1 is added, which gives the same 1-8 range as setChanges.
        data.morphEvery = clampToInt (7.0f * x + 0.5f, 0, 7) + 1;
    }
}

//==============================================================================
void RhythmMidiModule::countCycle()
{
    if (! data.changesEnabled)
        return;

    // With morphEvery at 2, the first cycle counts to 1 and the second reaches 2 and changes the
    // steps. Comparing with >= lets a lowered morphEvery take effect at the next cycle.
    if (++cycleCount >= data.morphEvery)
    {
        randomizeSteps();
        cycleCount = 0;
    }
}

void RhythmMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    if (++data.stepPosition >= data.patternLength)
    {
        data.stepPosition = 0;
        countCycle();
    }
}

void RhythmMidiModule::resetLanePositions()
{
    data.stepPosition = 0;
    // A reset counts as a cycle even if the pattern had not reached its end.
    countCycle();
}

void RhythmMidiModule::randomizeSteps()
{
    if (getNumSteps() < 1)
        return;

    int count = 0;

    for (int i = 0; i < std::min (data.patternLength, RhythmData::maxSteps); ++i)
        if (! data.stepLocked[(size_t) i])
            candidates[(size_t) count++] = i;

    if (count == 0 || data.changesPerMorph <= 0)
        return;

    // Draws without repetition: from candidates 0, 2, 5 a draw of k = 0 flips step 0 and leaves 5,
    // 2 for the next. The loop also ends when the unlocked steps run out before changesPerMorph is
    // reached.
    for (int flips = 0; flips < data.changesPerMorph && count > 0; ++flips)
    {
        const auto k = SharedRandom::nextInt (count);
        auto& step = data.steps[(size_t) candidates[(size_t) k]];
        step.on = ! step.on;
        data.euclideanEnabled = false;

        // Each step flips at most once per change.
        std::swap (candidates[(size_t) k], candidates[(size_t) (count - 1)]);
        --count;
    }
}

std::unique_ptr<MidiModule> RhythmMidiModule::clone()
{
    return std::make_unique<RhythmMidiModule> (context);
}
