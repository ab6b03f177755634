#include "MidiModuleFactory.h"

namespace
{
/** One line per module class: { type id, creator }. A class not listed makes no module yet. */
void addBuiltInCreators (const std::function<void (int, MidiModuleFactory::Creator)>& add)
{
    juce::ignoreUnused (add);
    // add (1, [] (SequencerContext* c, MidiModule::ChangeCallback cb) { return std::make_unique<PitchShifterMidiModule> (c, std::move (cb)); });
}
} // namespace

MidiModuleFactory::MidiModuleFactory()
{
    addBuiltInCreators ([this] (int type, Creator creator) { setCreator (type, std::move (creator)); });
}

void MidiModuleFactory::setCreator (int type, Creator creator)
{
    if (type < firstType || type > lastType)
        return;

    creators[(size_t) type] = std::move (creator);
}

bool MidiModuleFactory::canCreate (int type) const
{
    return type >= firstType && type <= lastType && creators[(size_t) type] != nullptr;
}

std::unique_ptr<MidiModule> MidiModuleFactory::create (int type, SequencerContext* context, MidiModule::ChangeCallback callback) const
{
    if (! canCreate (type))
        return {};

    return creators[(size_t) type] (context, std::move (callback));
}
