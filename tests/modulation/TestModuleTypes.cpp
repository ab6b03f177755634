/*
 * Registers one creator per type id, each building a TestMidiModule whose first lane base is that
 * id, so a test can tell which creator ran.
 */
#include "TestModuleTypes.h"

void TestModuleTypes::install (MidiModuleFactory& factory)
{
    for (int type = MidiModuleFactory::firstType; type <= MidiModuleFactory::lastType; ++type)
    {
        // The type is captured by value because the creators outlive the loop variable.
        factory.setCreator (type, [type] (SequencerContext* context, MidiModule::ChangeCallback callback) {
            auto module = std::make_unique<TestMidiModule> (context, std::move (callback), Timed,
                                                            type == 7 ? std::set<int> { Timed }
                                                                      : std::set<int> { PerLooper, Timed, NoteTriggered });
            if (type == 5)
                module->modes = { 1, 2 };

            module->laneBase[0] = type; // tells the classes apart
            return module;
        });
    }
}
