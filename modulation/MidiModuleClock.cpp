/*
 * Turns elapsed samples or incoming notes into steps, and steps into pitches. In Timed progression
 * a step falls wherever stepClock crosses a multiple of the step length. getStepOffsets predicts
 * those places from the clock without moving it, and advanceTimedSteps then moves the clock and
 * the lanes, so the offsets must be read before the advance over the same samples. In
 * NoteTriggered progression the lanes move on matching note-ons instead. Lane pitches are finally
 * fitted to the scale held in the shared context.
 */
#include "MidiModule.h"

#include "NoteDivision.h"
#include "ScaleQuantizer.h"

#include <algorithm>
#include <cmath>

namespace
{
// A step of a day at 192 kHz is as good as never; the cap keeps the clock arithmetic finite.
constexpr double longestStepSamples = 192000.0 * 86400.0;

// Semitones for scale degrees 0 to 6. A half value lies between two semitones, and the snap to the
// scale in transposeNote settles the final note.
constexpr double degreeSemitones[] = { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };

// Rounds toward zero, so -0.4 and 0.4 both give 0. A clock just below zero therefore looks like
// step 0, which is why the lead-in is tested by sign elsewhere.
juce::int64 truncated (double value) noexcept
{
    return (juce::int64) std::trunc (value);
}
} // namespace

// The result stays between 1 and longestStepSamples, so callers can divide by it. At 48000 Hz a
// stepSeconds of 0.125 gives 6000; a NaN gives the longest step, not the shortest.
double MidiModule::getStepLengthSamples() const
{
    const auto& ctx = *context;
    const auto length = progression.synced
                          ? noteDivisionLength (progression.syncedDivision, ctx.tempoBpm, ctx.sampleRate)
                          : ctx.sampleRate * progression.stepSeconds;

    // A zero, tiny or undefined length (from a stream, a tempo or a rate) would make every sample
    // a step, or divide by zero: one sample is the shortest step.
    if (! (length >= 1.0))
        return std::isnan (length) ? longestStepSamples : 1.0;

    return std::min (length, longestStepSamples);
}

bool MidiModule::advanceTimedSteps (int numSamples, bool force)
{
    if (progression.progressionType != Timed)
        return false;

    if (runState != running && ! force)
        return false;

    if (maxSteps >= 0 && stepsTaken >= (juce::uint64) maxSteps)
        return false;

    // An empty call leaves the clock alone and repeats the last answer.
    if (numSamples <= 0)
        return onStepBoundary;

    const auto length = getStepLengthSamples();
    const auto oldClock = stepClock;
    const auto newClock = oldClock + numSamples;
    stepClock = newClock;

    // With a length of 100, a clock going from 250 to 450 gives a = 2 and b = 4: two steps are
    // taken, so a block longer than a step skips none.
    const auto a = truncated (oldClock / length);
    const auto b = truncated (newClock / length);

    if (a != b && a >= 0 && b >= 0)
    {
        for (auto step = a; step < b; ++step)
        {
            for (int lane = 0; lane < numLanes; ++lane)
                advanceLane (lane);

            ++stepsTaken;
        }

        // A forced call reports a boundary only if the clock stopped less than one sample past it:
        // 400.5 counts for a length of 100, 450 does not.
        onStepBoundary = force ? std::fmod (stepClock, length) < 1.0 : true;
        restartPending = false;
        return onStepBoundary;
    }

    // The lead-in before the first step ends inside this call.
    if (truncated (oldClock) < 0 && truncated (newClock) >= 0)
    {
        // The first step plays the lanes where they stand, so nothing is advanced or counted here.
        onStepBoundary = true;
        return true;
    }

    restartPending = false;
    return onStepBoundary;
}

void MidiModule::addStepOffset (int offset, int numSamples)
{
    // Offsets belong to this block only: one at numSamples is the next block's first sample.
    if (offset < 0 || offset >= numSamples)
        return;

    // The same boundary can be found by more than one test in getStepOffsets, and it must trigger
    // only once.
    if (std::find (stepOffsets.begin(), stepOffsets.end(), offset) == stepOffsets.end())
        stepOffsets.push_back (offset);
}

// Returns the member list in rising order without duplicates; the next call overwrites it.
const std::vector<int>& MidiModule::getStepOffsets (int numSamples)
{
    stepOffsets.clear();

    if (progression.progressionType != Timed || runState != running || numSamples <= 0)
        return stepOffsets;

    const auto length = getStepLengthSamples();
    const auto clock = stepClock;
    const auto n = (double) numSamples;

    if (truncated (clock / length) != truncated ((clock + n) / length) && clock >= 0.0)
    {
        // Several steps may fall in the block. With clock 250, length 100 and 200 samples, first
        // is 3 and end is 5, giving offsets 50 and 150.
        if (n > length)
        {
            const auto first = (juce::int64) std::ceil (clock / length);
            const auto end = (juce::int64) std::ceil ((clock + n) / length);

            // Steps at least one sample apart give rising offsets: checking the last one is enough.
            for (auto i = first; i < end; ++i)
            {
                const auto offset = (int) std::ceil ((double) i * length - clock);

                if (offset >= 0 && offset < numSamples && (stepOffsets.empty() || stepOffsets.back() != offset))
                    stepOffsets.push_back (offset);
            }
        }
        else
        {
            // At most one boundary is crossed here. With length 1000, clock 900 and 200 samples, b
            // is 1 and the offset 100.
            const auto b = (double) truncated ((clock + n) / length);
            const auto offset = std::clamp (std::ceil (b * length - clock), 0.0, n);

            if (offset != n)
                addStepOffset ((int) offset, numSamples);
        }
    }

    // Picks up a step whose offset was rounded up to the end of the previous block. With length
    // 1000, clock 900.5 and 100 samples, the offset is 100 and is left out; the next block starts
    // at 1000.5 and adds it at 0.
    if ((std::abs (std::fmod (clock, length)) < 1.0 || onStepBoundary) && clock >= 0.0)
        addStepOffset (0, numSamples);

    // A clock of -30 puts the first step at offset 30, provided the block is longer than that.
    if (clock < 0.0 && clock + n > 0.0)
        addStepOffset ((int) truncated (-clock), numSamples);

    std::sort (stepOffsets.begin(), stepOffsets.end());
    return stepOffsets;
}

// The flags name the lanes this note triggers. A lane whose channel filter is 0 listens to every
// channel.
MidiModule::LaneFlags MidiModule::handleNoteOn (const juce::MidiMessage& message)
{
    LaneFlags result {};

    if (progression.progressionType != NoteTriggered)
        return result;

    const auto info = decodeMidiBytes (message);
    const auto status = message.getRawDataSize() > 0 ? (int) message.getRawData()[0] : 0;

    if ((status & 0xF0) != 0x90 || info.velocity == 0)
        return result;

    bool matched = false;

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto filter = progression.laneChannel[(size_t) lane];

        if (filter != 0 && filter != info.channel)
            continue;

        result[(size_t) lane] = true;
        matched = true;

        // After a restart the first matching note plays the lanes where they stand. The flag is
        // cleared only after the loop, or a second matching lane would already move on.
        if (! restartPending)
            advanceLane (lane);
    }

    if (restartPending && matched)
        restartPending = false;

    return result;
}

int MidiModule::getQuantizedLanePitch (int lane)
{
    if (transposeFromNote)
        return transposeNote (fixedNote);

    const auto& ctx = *context;
    return quantizePitch (getLanePitch (lane), ctx.rootNote, ctx.quantizedPitches, ctx.octave);
}

int MidiModule::transposeNote (int note)
{
    auto x = getLanePitch (0);

    if (sequencerMode == modifyMode && transposeType == scaleDegrees)
    {
        // Converting a NaN or an out-of-range double to an integer is undefined, so both are dealt
        // with before the cast.
        const auto degree = truncated (std::isnan (x) ? 0.0 : juce::jlimit (-pitchLimit, pitchLimit, x));
        auto index = degree % 7;
        if (index < 0)
            index += 7;

        // The index was made non-negative, so this divides exactly. Degree -1 gives index 6 and
        // octave -1, hence -12 + 10.5 = -1.5 semitones.
        const auto octaves = (degree - index) / 7;
        x = 12.0 * (double) octaves + degreeSemitones[index];
    }

    return snapToSortedScale ((double) note + x, context->quantizedPitches);
}
