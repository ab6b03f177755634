/*
 * Sums the pitches of the square waves that are high and averages their length and velocity
 * factors. advanceLane moves one square per lane index, and the getters read the levels that
 * result. Settings and running state share one record and one blob format but come back
 * separately: restoreModuleData takes the count, pitches, periods and factors, restoreRuntimeState
 * the levels and counters. Periods must stay at 1 or more, since advanceLane takes a remainder by
 * them.
 */
#include "SquaresMidiModule.h"

#include "MidiModuleHelpers.h"

#include <cmath>

namespace
{
using MidiModuleDetail::clampUnit;
using MidiModuleDetail::readFactor;
constexpr int numSquares = SquaresData::numSquares;

/** The caller has checked the size. A period below 1 would leave the count's remainder undefined. */
SquaresData readSquaresRecord (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);
    SquaresData data;

    // The count bounds the loops over the squares, so it is forced into 1 to 8. The int after it
    // is filler that serializeModuleData writes as 0.
    data.squareCount = juce::jlimit (1, numSquares, in.readInt());
    in.readInt();

    for (auto& square : data.squares)
    {
        // A square takes 32 bytes: the flag, three filler bytes, three ints and two doubles. Eight
        // of them after the 8-byte head give the 264 of blobBytes.
        square.high = in.readByte() != 0;
        in.skipNextBytes (3);
        square.pitch = juce::jlimit (-SquaresMidiModule::pitchLimit, SquaresMidiModule::pitchLimit, in.readInt());
        square.period = juce::jlimit (1, SquaresMidiModule::maximumPeriod, in.readInt());
        // Held below the largest period, not below this square's own, so it may still lie past
        // that period; advanceLane copes with this.
        square.counter = juce::jlimit (0, SquaresMidiModule::maximumPeriod - 1, in.readInt());
        square.lengthFactor = readFactor (in);
        square.velocityFactor = readFactor (in);
    }

    return data;
}

/** A counter that the period no longer reaches restarts, and the level flips. */
void restartIfPast (Square& square)
{
    if (square.counter >= square.period)
    {
        square.counter = 0;
        square.high = ! square.high;
    }
}
} // namespace

SquaresMidiModule::SquaresMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    static constexpr int pitches[] = { 2, 4, 7, 9, 12, -3, -5, -7 };
    static constexpr int periods[] = { 1, 2, 4, 8, 16, 24, 32, 64 };

    // Both tables need an entry for each of the eight squares, although only the first squareCount
    // of them, 4 by default, are heard.
    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        data.squares[i].pitch = pitches[i];
        data.squares[i].period = periods[i];
    }

    writeState();
}

// The mean over the high squares among the first squareCount: factors 1.0 and 0.5 give 0.75. With
// none high the answer is a neutral 1.0, which also avoids dividing by zero.
double SquaresMidiModule::getStepLengthFactor()
{
    auto sum = 0.0;
    int high = 0;

    for (int i = 0; i < data.squareCount; ++i)
    {
        if (data.squares[(size_t) i].high)
        {
            sum += data.squares[(size_t) i].lengthFactor;
            ++high;
        }
    }

    return high > 0 ? sum / high : 1.0;
}

double SquaresMidiModule::getStepVelocityFactor()
{
    auto sum = 0.0;
    int high = 0;

    for (int i = 0; i < data.squareCount; ++i)
    {
        if (data.squares[(size_t) i].high)
        {
            sum += data.squares[(size_t) i].velocityFactor;
            ++high;
        }
    }

    return high > 0 ? sum / high : 1.0;
}

bool SquaresMidiModule::isProgressionTypeAllowed (int type)
{
    return type != Static;
}

juce::MemoryBlock SquaresMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (SquaresData::blobBytes);
    out.writeInt (data.squareCount);
    out.writeInt (0);

    for (const auto& square : data.squares)
    {
        out.writeByte (square.high ? 1 : 0);
        out.writeRepeatedByte (0, 3);
        out.writeInt (square.pitch);
        out.writeInt (square.period);
        out.writeInt (square.counter);
        out.writeDouble (square.lengthFactor);
        out.writeDouble (square.velocityFactor);
    }

    return out.getMemoryBlock();
}

void SquaresMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    // A blob of another size is ignored whole and the current data stays.
    if (block.getSize() == SquaresData::blobBytes)
        applySquaresData (readSquaresRecord (block));
}

void SquaresMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != SquaresData::blobBytes)
        return;

    const auto received = readSquaresRecord (block);

    // Pitches, periods and factors stay this module's own. A received counter may lie past the
    // local period: with period 8 and counter 20, the next advance flips the level and leaves 21 %
    // 8 = 5.
    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        auto& square = data.squares[i];
        square.high = received.squares[i].high;
        square.counter = received.squares[i].counter;
    }
}

juce::Array<int> SquaresMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode };
}

MidiModule::ParameterList SquaresMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    for (int i = 0; i < numSquares; ++i)
    {
        list.emplace_back (3 + 2 * i, "Step " + juce::String (i + 1) + " pitch");
        list.emplace_back (4 + 2 * i, "Step " + juce::String (i + 1) + " steps");
    }

    return list;
}

void SquaresMidiModule::setParameter (int id, float x, int)
{
    if (setStepParameter (id, x))
        return;

    // Odd ids 3 to 17 are pitches and even ids 4 to 18 periods, so id 7 is square 2's pitch. The
    // value rounds to -12 to 12: 0 gives -12, 0.5 gives 0 and 1 gives 12.
    if (id >= 3 && id <= 18 && (id % 2) == 1)
        data.squares[(size_t) ((id - 3) / 2)].pitch = (int) std::trunc (24.0f * clampUnit (x) + 0.5f) - 12;
    else if (id >= 4 && id <= 18)
        setSquarePeriod ((id - 4) / 2, x);
}

// With the default pitches, squares 0 and 2 high give 2 + 7 = 9. Squares from squareCount on are
// left out, though advanceLane still moves them.
double SquaresMidiModule::getLanePitch (int)
{
    int sum = 0;

    for (int i = 0; i < data.squareCount; ++i)
        if (data.squares[(size_t) i].high)
            sum += data.squares[(size_t) i].pitch;

    return (double) sum;
}

void SquaresMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= numSquares)
        return;

    auto& square = data.squares[(size_t) lane];
    const auto c = square.counter + 1;

    // With period 4 the level flips on every fourth advance, so a full wave lasts eight steps;
    // period 1 flips on each.
    if (c >= square.period)
    {
        square.high = ! square.high;
        square.counter = c % square.period;
    }
    else
    {
        square.counter = c;
    }
}

void SquaresMidiModule::resetLanePositions()
{
    for (auto& square : data.squares)
    {
        square.high = false;
        square.counter = 0;
    }
}

std::unique_ptr<MidiModule> SquaresMidiModule::clone()
{
    return std::make_unique<SquaresMidiModule> (context, ChangeCallback {});
}

void SquaresMidiModule::setSquarePeriod (int index, float x)
{
    if (index < 0 || index >= numSquares)
        return;

    auto& square = data.squares[(size_t) index];
    // Rounds to 1 to 64: 0 gives 1, 0.5 gives 33 and 1 gives 64.
    square.period = (int) std::trunc (63.0f * clampUnit (x) + 0.5f) + 1;
    restartIfPast (square);
}

void SquaresMidiModule::applySquaresData (const SquaresData& received)
{
    // Level and counter are not taken from the record, so the running waves carry on. Only a
    // period that got too short disturbs them: counter 10 with a new period of 8 restarts at 0 and
    // flips.
    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        auto& square = data.squares[i];
        const auto& from = received.squares[i];
        square.pitch = from.pitch;
        square.period = from.period;
        square.lengthFactor = from.lengthFactor;
        square.velocityFactor = from.velocityFactor;
        restartIfPast (square);
    }

    data.squareCount = received.squareCount;
}
