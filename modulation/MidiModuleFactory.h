#pragma once

#include "MidiModule.h"

#include <array>
#include <functional>
#include <memory>

/**
    Makes a module of each chain type id (1-13). Each id has one creator; an id without one makes
    nothing, as does an id outside 1-13. The built-in table names each module class once; a
    chain's manager keeps its own copy, so tests can put stand-ins in the places they need without
    touching other chains.
*/
class MidiModuleFactory
{
public:
    static constexpr int firstType = 1;
    static constexpr int lastType = 13;

    using Creator = std::function<std::unique_ptr<MidiModule> (SequencerContext*, MidiModule::ChangeCallback)>;

    /** Starts with the built-in creators. */
    MidiModuleFactory();

    /** Replaces the creator of one type id; ids outside 1-13 are ignored. An empty creator
        unregisters the id.
    */
    void setCreator (int type, Creator creator);

    bool canCreate (int type) const;

    /** A new module of the type, or none for an id without a creator. */
    std::unique_ptr<MidiModule> create (int type, SequencerContext* context, MidiModule::ChangeCallback callback) const;

private:
    std::array<Creator, (size_t) lastType + 1> creators;
};
