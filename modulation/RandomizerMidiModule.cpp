/*
 * Draws one of eight weighted pitch choices for a lane whenever advanceLane runs, and answers
 * pitch, length and velocity queries from the choice last drawn. The draw walks a running total of
 * the weights, so setChoiceWeight rescales the other weights to hold the sum at 1. Settings and
 * lane choices share one fixed-size block, which restoreModuleData and restoreRuntimeState each
 * read in part.
 */
#include "RandomizerMidiModule.h"
#include "SharedRandom.h"

#include "PitchShifterMidiModule.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr int numChoices = RandomizerData::numChoices;

/** Equal within an absolute tolerance of DBL_MIN or a relative one of DBL_EPSILON. */
bool nearlyEqual (double a, double b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= DBL_MIN || difference <= DBL_EPSILON * std::max (std::abs (a), std::abs (b));
}

double readFactor (juce::InputStream& in)
{
    const auto value = in.readDouble();
    // Infinity and NaN become the neutral factor 1.
    return std::isfinite (value) ? juce::jlimit (0.0, 16.0, value) : 1.0;
}

/** A weight from outside outside 0-1 (or not a number) would make every draw miss or hit it. */
double readWeight (juce::InputStream& in)
{
    const auto value = in.readDouble();
    // NaN fails the first comparison and becomes 0; infinity passes it and becomes 1.
    return value >= 0.0 ? (value <= 1.0 ? value : 1.0) : 0.0;
}

const RandomizerChoice* choiceAt (const RandomizerData& data, int index) noexcept
{
    return index >= 0 && index < numChoices ? &data.choices[(size_t) index] : nullptr;
}
} // namespace

RandomizerMidiModule::RandomizerMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    data.choices[0].enabled = true;
    data.choices[1].pitch = 12;
    // The order matters: this gives choice 0 the whole weight, and the next call halves it, so
    // pitches 0 and 12 start equally likely. Swapped, the call with 1.0 would scale choice 1 back
    // to 0.
    setChoiceWeight (0, 1.0);
    setChoiceWeight (1, 0.5);
    writeState();
}

double RandomizerMidiModule::getStepLengthFactor()
{
    const auto* choice = choiceAt (data, data.laneChoices[0]);
    return choice != nullptr ? choice->lengthFactor : 0.0;
}

double RandomizerMidiModule::getStepVelocityFactor()
{
    const auto* choice = choiceAt (data, data.laneChoices[0]);
    return choice != nullptr ? choice->velocityFactor : 0.0;
}

bool RandomizerMidiModule::isProgressionTypeAllowed (int type)
{
    return type != Static;
}

void RandomizerMidiModule::setStepEnabled (int index, bool on)
{
    if (index >= 0 && index < numChoices)
        data.choices[(size_t) index].enabled = on;
}

juce::MemoryBlock RandomizerMidiModule::serializeModuleData()
{
    // A choice takes 4 + 4 + 8 + 1 + 7 + 8 + 8 = 40 bytes, so the lane choices start at 320 and
    // the closing zero ends the block at 320 + 28 + 4 = 352. Both restore methods depend on this
    // layout.
    juce::MemoryOutputStream out (RandomizerData::blobBytes);

    for (const auto& choice : data.choices)
    {
        out.writeInt (choice.pitch);
        out.writeInt (0);
        out.writeDouble (choice.weight);
        out.writeByte (choice.enabled ? 1 : 0);
        out.writeRepeatedByte (0, 7);
        out.writeDouble (choice.lengthFactor);
        out.writeDouble (choice.velocityFactor);
    }

    for (auto index : data.laneChoices)
        out.writeInt (index);

    out.writeInt (0);
    return out.getMemoryBlock();
}

void RandomizerMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    // A block of another size is refused whole, before a setting is touched.
    if (block.getSize() != RandomizerData::blobBytes)
        return;

    juce::MemoryInputStream in (block, false);

    for (auto& choice : data.choices)
    {
        choice.pitch = juce::jlimit (-pitchLimit, pitchLimit, in.readInt());
        in.readInt();
        choice.weight = readWeight (in);
        choice.enabled = in.readByte() != 0;
        in.skipNextBytes (7);
        choice.lengthFactor = readFactor (in);
        choice.velocityFactor = readFactor (in);
    }
}

void RandomizerMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    if (block.getSize() != RandomizerData::blobBytes)
        return;

    juce::MemoryInputStream in (block, false);
    in.setPosition (320);

    // A choice outside 0-7 is refused: the lane keeps the one it plays.
    for (auto& index : data.laneChoices)
    {
        const auto received = in.readInt();

        if (received >= 0 && received < numChoices)
            index = received;
    }
}

juce::Array<int> RandomizerMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode };
}

MidiModule::ParameterList RandomizerMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    for (int i = 0; i < numChoices; ++i)
    {
        list.emplace_back (3 + 2 * i, "Step " + juce::String (i + 1) + " pitch");
        list.emplace_back (4 + 2 * i, "Step " + juce::String (i + 1) + " probability");
    }

    return list;
}

void RandomizerMidiModule::setParameter (int id, float x, int transpose)
{
    if (setStepParameter (id, x))
        return;

    // Odd ids are pitches, even ids weights: 5 gives (5 - 3) / 2 = 1 and 6 gives (6 - 4) / 2 = 1,
    // both choice 1. Odd ids end here, so the next branch needs no parity test.
    if (id >= 3 && id <= 18 && (id % 2) == 1)
        data.choices[(size_t) ((id - 3) / 2)].pitch = pitchFromNormalised (x, transpose);
    else if (id >= 4 && id <= 18)
        setChoiceWeight ((id - 4) / 2, (double) x);
}

double RandomizerMidiModule::getLanePitch (int lane)
{
    if (lane < 0 || lane >= RandomizerData::numLanes)
        return 0.0;

    const auto* choice = choiceAt (data, data.laneChoices[(size_t) lane]);
    return choice != nullptr ? (double) choice->pitch : 0.0;
}

void RandomizerMidiModule::advanceLane (int lane)
{
    if (lane < 0 || lane >= RandomizerData::numLanes)
        return;

    const auto r = drawDouble();
    auto sum = 0.0;

    // A draw above the total of the weights leaves the lane on its choice.
    for (int i = 0; i < numChoices; ++i)
    {
        sum += data.choices[(size_t) i].weight;

        // With weights 0.5 and 0.5, a draw of 0.3 stops at choice 0 and 0.7 at choice 1. The
        // strict comparison keeps a weight of 0 from being picked, even by a draw of 0.
        if (r < sum)
        {
            data.laneChoices[(size_t) lane] = i;
            return;
        }
    }
}

std::unique_ptr<MidiModule> RandomizerMidiModule::clone()
{
    // The new module starts from the constructor's defaults, without these choices or the random
    // source.
    return std::make_unique<RandomizerMidiModule> (context, ChangeCallback {});
}

void RandomizerMidiModule::setChoiceWeight (int index, double x)
{
    // Written as a negated range test so that NaN is refused too.
    if (index < 0 || index >= numChoices || ! (x >= 0.0 && x <= 1.0))
        return;

    const auto w = data.choices[(size_t) index].weight;

    // Beside a weight of 1 the others are 0, and no factor can raise them to fill the gap.
    if (nearlyEqual (x, w) || (nearlyEqual (w, 1.0) && x < w))
        return;

    // Raising 0.5 to 0.8 gives 0.2 / 0.5 = 0.4, so another weight of 0.5 becomes 0.2 and the total
    // stays 1.
    const auto f = nearlyEqual (1.0 - w, 0.0) ? 0.0 : (1.0 - x) / (1.0 - w);

    for (int i = 0; i < numChoices; ++i)
    {
        auto& weight = data.choices[(size_t) i].weight;
        weight = i == index ? x : weight * f;
    }
}
