/*
 * Runs the same tests over seven module classes to check the binary blob that each writes and
 * restores. The table of kinds supplies a name, the exact blob size and a factory, and each TEST_P
 * builds its module from that through GetParam. Blobs of a wrong size must change nothing; blobs
 * of the right size with any content must leave a module that answers within bounds and whose own
 * blob restores to an equal module. A last test counts allocations in the calls made while
 * playing.
 */
#include "ModuleTestSupport.h"

#include "modulation/BrownianMidiModule.h"
#include "modulation/MidiControllerMidiModule.h"
#include "modulation/PitchShifterMidiModule.h"
#include "modulation/RandomizerMidiModule.h"
#include "modulation/ScaleQuantizer.h"
#include "modulation/SquaresMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TuringMachineMidiModule.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// One row of the table. The name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores. The module from make gets a bare context pointer, so the context
// must outlive it.
struct ModuleKind
{
    const char* name;
    size_t blobBytes;
    std::function<std::unique_ptr<MidiModule> (SequencerContext*)> make;
};

template <typename Module>
ModuleKind kind (const char* name, size_t bytes)
{
    // The lambda captures nothing and fixes the class at compile time; the modules get an empty
    // change callback.
    return { name, bytes, [] (SequencerContext* c) { return std::make_unique<Module> (c, MidiModule::ChangeCallback {}); } };
}

const ModuleKind kinds[] = {
    kind<PitchShifterMidiModule> ("PitchShifter", 28),
    kind<MidiControllerMidiModule> ("MidiController", 32),
    kind<StepSequencerMidiModule> ("StepSequencer", 448),
    kind<TuringMachineMidiModule> ("TuringMachine", 664),
    kind<RandomizerMidiModule> ("Randomizer", 352),
    kind<SquaresMidiModule> ("Squares", 264),
    kind<BrownianMidiModule> ("Brownian", 168),
};

// Gives the same whole block to both restore calls, module data first, as the tests need the
// settings and the running state back together.
void restoreBoth (MidiModule& module, const juce::MemoryBlock& block)
{
    module.restoreModuleData (block);
    module.restoreRuntimeState (block);
}

/** What every module must keep whatever it was given: finite, bounded answers while it runs. */
void expectSane (MidiModule& module, const char* what)
{
    for (int step = 0; step < 70; ++step)
    {
        // Starts at -1 and includes numLanes, so one invalid lane on each side must also give a
        // finite pitch within the limit.
        for (int lane = -1; lane <= MidiModule::numLanes; ++lane)
        {
            const auto pitch = module.getLanePitch (lane);
            ASSERT_TRUE (std::isfinite (pitch)) << what;
            ASSERT_LE (std::abs (pitch), pitchLimit) << what;
        }

        const auto length = module.getStepLengthFactor();
        const auto velocity = module.getStepVelocityFactor();
        ASSERT_TRUE (std::isfinite (length) && length >= 0.0 && length <= 16.0) << what;
        ASSERT_TRUE (std::isfinite (velocity) && velocity >= 0.0 && velocity <= 16.0) << what;

        stepAllLanes (module);

        // Resetting halfway leaves 34 more steps, so the bounds are checked both before and after
        // a reset.
        if (step == 35)
            module.resetLanePositions();
    }
}

/** A module restored from a blob it wrote gives that same blob back. */
void expectRoundTrip (MidiModule& module, const ModuleKind& k, const char* what)
{
    // Declared before copy, so that it is destroyed after the module that points to it.
    SequencerContext context;
    const auto blob = module.serializeModuleData();
    ASSERT_EQ (blob.getSize(), k.blobBytes) << what;

    auto copy = k.make (&context);
    restoreBoth (*copy, blob);
    EXPECT_EQ (copy->serializeModuleData(), blob) << what;
    // Equal bytes alone would not show that the copy uses them. After expectSane the module has
    // been stepped and reset, so the blob must also carry what the current pitches depend on.
    EXPECT_EQ (lanePitches (*copy), lanePitches (module)) << what;
}

class ModuleDataBlob : public ::testing::TestWithParam<ModuleKind>
{
protected:
    SequencerContext context;
};
} // namespace

TEST_P (ModuleDataBlob, DefaultBlobHasItsSizeAndRoundTrips)
{
    const auto& k = GetParam();
    auto module = k.make (&context);
    expectRoundTrip (*module, k, "defaults");
}

TEST_P (ModuleDataBlob, BlobsOfAnyOtherSizeChangeNothing)
{
    const auto& k = GetParam();
    auto module = k.make (&context);
    const auto before = module->serializeModuleData();
    const auto pitches = lanePitches (*module);
    juce::Random random (7);

    // For the 28-byte blob these are 0, 1, 4, 27, 29 and 56. None equals the right size for any
    // row of the table.
    for (auto size : { (size_t) 0, (size_t) 1, (size_t) 4, k.blobBytes - 1, k.blobBytes + 1, k.blobBytes * 2 })
    {
        juce::MemoryBlock block (size);

        for (size_t i = 0; i < size; ++i)
            block[i] = (char) random.nextInt (256);

        restoreBoth (*module, block);
        EXPECT_EQ (module->serializeModuleData(), before) << "size " << size;
        EXPECT_EQ (lanePitches (*module), pitches) << "size " << size;
    }
}

TEST_P (ModuleDataBlob, HostileBlobsLeaveASaneModuleThatRoundTrips)
{
    const auto& k = GetParam();
    // The fixed seed makes a failing pattern repeatable. fill captures the generator by reference,
    // so patterns 4 to 39 each draw new bytes.
    juce::Random random (1234);

    const auto fill = [&] (int pattern) {
        juce::MemoryBlock block (k.blobBytes);

        for (size_t i = 0; i < k.blobBytes; ++i)
        {
            // Fields are little-endian, so the highest byte comes last. An int at a multiple of 4
            // reads as FF FF FF 7F = 2147483647 in pattern 1 and as 00 00 00 80 = -2147483648 in
            // pattern 2.
            switch (pattern)
            {
                case 0: block[i] = (char) 0xff; break;                         // -1 and NaN everywhere
                case 1: block[i] = (char) ((i % 4) == 3 ? 0x7f : 0xff); break; // INT_MAX, huge doubles
                case 2: block[i] = (char) ((i % 4) == 3 ? 0x80 : 0x00); break; // INT_MIN, -0
                case 3:
                    // A double at a multiple of 8 gets 0x7FF0000000000000: all exponent bits set
                    // and an empty fraction.
                    block[i] = (char) ((i % 8) == 7   ? 0x7f
                                       : (i % 8) == 6 ? 0xf0
                                                      : 0);
                    break; // +inf
                default: block[i] = (char) random.nextInt (256); break;
            }
        }

        return block;
    };

    for (int pattern = 0; pattern < 40; ++pattern)
    {
        // Kept in a named String because toRawUTF8 points into it and both checks use that
        // pointer.
        const auto what = juce::String (k.name) + " pattern " + juce::String (pattern);
        auto module = k.make (&context);
        restoreBoth (*module, fill (pattern));
        expectSane (*module, what.toRawUTF8());
        // Compares with what the module writes after restoring, not with the hostile bytes, so
        // values may be limited on the way in.
        expectRoundTrip (*module, k, what.toRawUTF8());
    }
}

TEST_P (ModuleDataBlob, CloneIsOfTheSameClassAndBlobSize)
{
    const auto& k = GetParam();
    auto module = k.make (&context);
    auto copy = module->clone();
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (&copy->getContext(), &context);
    EXPECT_EQ (copy->serializeModuleData().getSize(), k.blobBytes);
    // typeid of the dereferenced pointers gives the dynamic class, so a clone that was only a base
    // or sibling class would fail.
    EXPECT_EQ (typeid (*copy), typeid (*module));
}

TEST_P (ModuleDataBlob, StateTextCarriesTheBlobFromConstruction)
{
    const auto& k = GetParam();
    auto module = k.make (&context);
    EXPECT_TRUE (module->getStateText().contains (module->serializeModuleData().toBase64Encoding()));
}

TEST_P (ModuleDataBlob, WhatTheAudioThreadCallsNeverAllocates)
{
#if QUILLMORA_TSAN
    GTEST_SKIP() << "the thread sanitizer's allocator is counted too";
#endif
    const auto& k = GetParam();
    auto module = k.make (&context);
    // Adding up the results keeps the calls from being optimised away and lets one check at the
    // end cover them.
    double sum = 0.0;
    // Made after the module, whose construction allocates, and stopped before the EXPECT lines, so
    // that only the loop is counted.
    AllocationCounter counter;

    for (int step = 0; step < 200; ++step)
    {
        for (int lane = 0; lane < MidiModule::numLanes; ++lane)
        {
            module->advanceLane (lane);
            sum += module->getLanePitch (lane) + module->getQuantizedLanePitch (lane);
        }

        sum += module->getStepLengthFactor() + module->getStepVelocityFactor() + module->getFirstStepPitch();
        sum += module->isCurrentStepEnabled() ? 1.0 : 0.0;

        if (step % 50 == 0)
            module->resetLanePositions();
    }

    counter.stop();
    EXPECT_EQ (counter.count(), (size_t) 0);
    EXPECT_TRUE (std::isfinite (sum));
}

INSTANTIATE_TEST_SUITE_P (Modules, ModuleDataBlob, ::testing::ValuesIn (kinds),
                          [] (const ::testing::TestParamInfo<ModuleKind>& param) { return std::string (param.param.name); });
