#pragma once

#include "TestMidiModule.h"
#include "modulation/MidiModuleFactory.h"

/**
    Puts test modules in every type id of a factory, so that chain tests run without the module
    classes. Type 5 stands for a class without Adding mode (modes 1 and 2 only); type 7 accepts
    only Timed progression.
*/
class TestModuleTypes
{
public:
    static void install (MidiModuleFactory& factory);
};
