/*
 * Fills a table with one creator for each built-in module class and makes modules from it by type
 * id. The constructor registers the built-ins through setCreator, so they pass the same range
 * check as later replacements. create relies on canCreate for both a valid index and a creator
 * that can be called.
 */
#include "MidiModuleFactory.h"
#include "modulation/PitchShifterMidiModule.h"
#include "modulation/MidiControllerMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TuringMachineMidiModule.h"
#include "modulation/RandomizerMidiModule.h"
#include "modulation/SquaresMidiModule.h"
#include "modulation/BrownianMidiModule.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/ChordMidiModule.h"
#include "modulation/ChannelsMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/TimingMidiModule.h"

namespace
{
/** Every module class, by its type id. */
template <typename ModuleType>
MidiModuleFactory::Creator creatorFor()
{
    // Nothing is captured: the class is fixed by the template argument, and the context pointer is
    // handed on without being owned here.
    return [] (SequencerContext* context, MidiModule::ChangeCallback callback) -> std::unique_ptr<MidiModule> {
        return std::make_unique<ModuleType> (context, std::move (callback));
    };
}

// Each id comes from the class itself. Should two classes share one, the later line would replace
// the earlier.
void addBuiltInCreators (const std::function<void (int, MidiModuleFactory::Creator)>& add)
{
    add (PitchShifterMidiModule::typeId, creatorFor<PitchShifterMidiModule>());
    add (MidiControllerMidiModule::typeId, creatorFor<MidiControllerMidiModule>());
    add (StepSequencerMidiModule::typeId, creatorFor<StepSequencerMidiModule>());
    add (TuringMachineMidiModule::typeId, creatorFor<TuringMachineMidiModule>());
    add (RandomizerMidiModule::typeId, creatorFor<RandomizerMidiModule>());
    add (SquaresMidiModule::typeId, creatorFor<SquaresMidiModule>());
    add (BrownianMidiModule::typeId, creatorFor<BrownianMidiModule>());
    add (ProbabilityMidiModule::typeId, creatorFor<ProbabilityMidiModule>());
    add (ChordMidiModule::typeId, creatorFor<ChordMidiModule>());
    add (ChannelsMidiModule::typeId, creatorFor<ChannelsMidiModule>());
    add (RhythmMidiModule::typeId, creatorFor<RhythmMidiModule>());
    add (LimiterMidiModule::typeId, creatorFor<LimiterMidiModule>());
    add (TimingMidiModule::typeId, creatorFor<TimingMidiModule>());
}
} // namespace

MidiModuleFactory::MidiModuleFactory()
{
    addBuiltInCreators ([this] (int type, Creator creator) { setCreator (type, std::move (creator)); });
}

void MidiModuleFactory::setCreator (int type, Creator creator)
{
    // Ids index the array directly, so it has 14 slots and slot 0 stays empty. A negative id cast
    // to size_t would land far outside it.
    if (type < firstType || type > lastType)
        return;

    creators[(size_t) type] = std::move (creator);
}

bool MidiModuleFactory::canCreate (int type) const
{
    // The range tests must come first, as they guard the array access.
    return type >= firstType && type <= lastType && creators[(size_t) type] != nullptr;
}

std::unique_ptr<MidiModule> MidiModuleFactory::create (int type, SequencerContext* context, MidiModule::ChangeCallback callback) const
{
    if (! canCreate (type))
        return {};

    // Calling an empty std::function throws; the check above rules that out.
    return creators[(size_t) type](context, std::move (callback));
}
