/*
 * Checks that the factory turns each type id in its range into the matching module class and
 * refuses ids outside it. A table pairs the id of each class with a cast test, and each module the
 * factory makes is held against the whole table.
 */
#include <gtest/gtest.h>

#include "modulation/BrownianMidiModule.h"
#include "modulation/ChannelsMidiModule.h"
#include "modulation/ChordMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/MidiControllerMidiModule.h"
#include "modulation/MidiModuleFactory.h"
#include "modulation/PitchShifterMidiModule.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/RandomizerMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/SquaresMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TimingMidiModule.h"
#include "modulation/TuringMachineMidiModule.h"

#include <functional>

namespace
{
// Returns the id together with a test that succeeds for ModuleType and for classes derived from
// it.
template <typename ModuleType>
std::pair<int, std::function<bool (MidiModule*)>> expect()
{
    return { ModuleType::typeId, [] (MidiModule* m) { return dynamic_cast<ModuleType*> (m) != nullptr; } };
}
} // namespace

TEST (MidiModuleFactory, EveryTypeIdMakesItsOwnClassAndNothingElseMakesOne)
{
    // A new type inside the factory's range needs an entry here, or its match count stays 0 and
    // the test fails.
    const std::pair<int, std::function<bool (MidiModule*)>> classes[] = {
        expect<PitchShifterMidiModule>(),
        expect<MidiControllerMidiModule>(),
        expect<StepSequencerMidiModule>(),
        expect<TuringMachineMidiModule>(),
        expect<RandomizerMidiModule>(),
        expect<SquaresMidiModule>(),
        expect<BrownianMidiModule>(),
        expect<ProbabilityMidiModule>(),
        expect<ChordMidiModule>(),
        expect<ChannelsMidiModule>(),
        expect<RhythmMidiModule>(),
        expect<LimiterMidiModule>(),
        expect<TimingMidiModule>(),
    };

    MidiModuleFactory factory;
    SequencerContext context;

    for (int type = MidiModuleFactory::firstType; type <= MidiModuleFactory::lastType; ++type)
    {
        SCOPED_TRACE (type);
        ASSERT_TRUE (factory.canCreate (type));
        // release() gives up the factory result's ownership, so only the Ptr owns the module.
        MidiModule::Ptr<> module (factory.create (type, &context, {}).release());
        ASSERT_NE (module, nullptr);

        int matches = 0;
        for (const auto& [id, isClass] : classes)
            if (isClass (module.get()))
                matches += id == type ? 1 : 100;

        EXPECT_EQ (matches, 1) << "the type id names exactly its own class";
    }

    // 0 and 14 lie just outside the ids of the thirteen classes. Both calls must agree: canCreate
    // says no and create returns null.
    for (int type : { 0, -1, 14, 1000 })
    {
        EXPECT_FALSE (factory.canCreate (type));
        EXPECT_EQ (factory.create (type, &context, {}), nullptr);
    }
}
