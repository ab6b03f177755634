/*
 * Keeps one whole-number position per lane, lets brownianStep move it and turns it into semitones
 * through a table of seven degrees per octave. Settings and running state share one record of
 * fixed size: serializing writes both, and each of the two restore methods takes only its own
 * part. Values from a block are limited as they are read, before they reach the live data.
 */
#include "BrownianMidiModule.h"

#include "MidiModuleHelpers.h"

#include <cmath>
#include <limits>

namespace
{
using MidiModuleDetail::clampUnit;
constexpr int limit = BrownianMidiModule::valueLimit;

// Rounds down, where plain division rounds towards zero: -1 by 7 gives -1 and -8 by 7 gives -2.
// The divisor must be positive.
int floorDiv (int v, int d) noexcept
{
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

/** The caller has checked the size. Every field is read; the restores pick theirs. */
BrownianData readRecord (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);
    BrownianData data;

    const auto probability = in.readDouble();
    // Written so that NaN, which fails the first comparison, becomes 0.
    data.probability = probability >= 0.0 ? (probability <= 1.0 ? probability : 1.0) : 0.0;
    data.stepUp = juce::jlimit (1, 7, in.readInt());
    data.stepDown = juce::jlimit (1, 7, in.readInt());

    for (auto& value : data.laneValues)
        value = juce::jlimit (-limit, limit, in.readInt());

    constexpr int rangeLimit = BrownianMidiModule::rangeLimit;
    data.rangeTop = juce::jlimit (-rangeLimit, rangeLimit, in.readInt());
    data.rangeBottom = juce::jlimit (-rangeLimit, rangeLimit, in.readInt());

    for (auto& value : data.history)
        value = juce::jlimit (-limit, limit, in.readInt());

    data.stepCount = juce::jmax (0, in.readInt());
    data.boundaryMode = juce::jlimit (0, 1, in.readInt());

    for (auto& flag : data.returning)
        flag = in.readByte() != 0;

    // The degree table is never taken from outside.
    return data;
}
} // namespace

BrownianMidiModule::BrownianMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    writeState();
}

bool BrownianMidiModule::isProgressionTypeAllowed (int type)
{
    if (sequencerMode == addingMode)
        return type == Timed;

    return type != Static;
}

// The length must come to exactly blobBytes, since both restores ignore a block of another size; a
// field added here also has to be read at the same place in readRecord.
juce::MemoryBlock BrownianMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out (blobBytes);
    out.writeDouble (data.probability);
    out.writeInt (data.stepUp);
    out.writeInt (data.stepDown);

    for (auto value : data.laneValues)
        out.writeInt (value);

    out.writeInt (data.rangeTop);
    out.writeInt (data.rangeBottom);

    for (auto value : data.history)
        out.writeInt (value);

    out.writeInt (data.stepCount);
    out.writeInt (data.boundaryMode);

    for (auto flag : data.returning)
        out.writeByte (flag ? 1 : 0);

    out.writeRepeatedByte (0, 5);

    for (auto degreeSemitones : data.degreeTable)
        out.writeDouble (degreeSemitones);

    return out.getMemoryBlock();
}

void BrownianMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    if (block.getSize() != blobBytes)
        return;

    // Takes the settings only, so a load while playing leaves lane positions, history and step
    // count where they are.
    const auto received = readRecord (block);
    data.probability = received.probability;
    data.stepUp = received.stepUp;
    data.stepDown = received.stepDown;
    data.rangeTop = received.rangeTop;
    data.rangeBottom = received.rangeBottom;
    data.boundaryMode = received.boundaryMode;
}

void BrownianMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != blobBytes)
        return;

    // The other part of the record: positions and counters, with the user's settings left alone.
    const auto received = readRecord (block);
    data.laneValues = received.laneValues;
    data.returning = received.returning;
    data.history = received.history;
    data.stepCount = received.stepCount;
}

juce::Array<int> BrownianMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode };
}

MidiModule::ParameterList BrownianMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    // These ids are the case labels in setParameter, so the two must change together.
    list.emplace_back (3, "Probability");
    list.emplace_back (4, "Step up");
    list.emplace_back (5, "Step down");
    list.emplace_back (6, "Range top");
    list.emplace_back (7, "Range bottom");
    return list;
}

void BrownianMidiModule::setParameter (int id, float x, int transpose)
{
    if (setStepParameter (id, x))
        return;

    const auto unit = clampUnit (x);
    // The reach of the range in steps from 0, wider when the transposition counts in semitones.
    const auto width = transpose != semitones ? 7.0f : 15.0f;

    switch (id)
    {
        case 3: data.probability = unit; break;
        // Spreads 0 to 1 over the seven values 1 to 7, rounding to the nearest: 0.5 gives 3.5, cut
        // to 3, plus 1 is 4.
        case 4: data.stepUp = juce::jlimit (1, 7, (int) std::trunc (6.0f * unit + 0.5f) + 1); break;
        case 5: data.stepDown = juce::jlimit (1, 7, (int) std::trunc (6.0f * unit + 0.5f) + 1); break;
        case 6:
        {
            const auto top = (int) std::trunc (width * unit + 0.5f);

            // A top below the current bottom is ignored and the old one stays, so the range cannot
            // turn over.
            if (top >= data.rangeBottom)
                data.rangeTop = juce::jmax (top, 0);

            break;
        }
        case 7:
        {
            // Runs upwards to 0: with width 7, an input of 0 gives -7, 0.5 gives -4 and 1 gives 0.
            const auto bottom = -(int) std::trunc (width * (1.0f - unit) + 0.5f);

            if (bottom <= data.rangeTop)
                data.rangeBottom = juce::jmin (bottom, 0);

            break;
        }
        default: break;
    }
}

double BrownianMidiModule::getLanePitch (int lane)
{
    if (sequencerMode == modifyMode)
        transposeType = semitones;

    if (lane < 0 || lane >= BrownianData::numLanes)
        return 0.0;

    const auto value = data.laneValues[(size_t) lane];
    // Rounding down keeps the table index within 0 to 6 for negative values too: -1 is octave -1
    // and degree 6, and 9 is octave 1 and degree 2.
    const auto octave = floorDiv (value, 7);
    return 12.0 * octave + data.degreeTable[(size_t) (value - 7 * octave)];
}

void BrownianMidiModule::advanceLane (int lane)
{
    brownianStep (data, lane);
}

void BrownianMidiModule::resetLanePositions()
{
    data.laneValues = {};
    // Stops at the largest int, since signed overflow is undefined.
    data.stepCount = data.stepCount < std::numeric_limits<int>::max() ? data.stepCount + 1 : data.stepCount;
    data.history.back() = 0;
}

std::unique_ptr<MidiModule> BrownianMidiModule::clone()
{
    // The copy shares the context but gets an empty callback. It receives only what
    // restoreModuleData takes, so its lanes do not continue from the positions here.
    auto copy = std::make_unique<BrownianMidiModule> (context, ChangeCallback {});
    copy->restoreModuleData (serializeModuleData());
    return copy;
}
