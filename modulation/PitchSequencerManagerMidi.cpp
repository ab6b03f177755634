#include "PitchSequencerManager.h"
#include "PitchSequencerManagerHelpers.h"

#include <algorithm>
#include <cmath>

using namespace PitchSequencerManagerDetail;

namespace
{
constexpr int maxQueuedMessageBytes = 3;
} // namespace

//==============================================================================
void PitchSequencerManager::queueMidi (const juce::MidiMessage& message, double timeStamp)
{
    // Bounded: a flood of events from the link is dropped rather than grown without limit, and
    // the queue never outgrows the storage reserved for it.
    if (message.getRawDataSize() > maxQueuedMessageBytes || ! std::isfinite (timeStamp) || pendingMidi.size() >= reservedMidiEvents)
        return;

    auto event = message;
    event.setTimeStamp (timeStamp);

    // After the events of the same time, so that equal times keep their order of arrival.
    const auto position = std::upper_bound (pendingMidi.begin(), pendingMidi.end(), timeStamp,
                                            [] (double t, const juce::MidiMessage& m) { return t < m.getTimeStamp(); });
    pendingMidi.insert (position, std::move (event));
}

const juce::MidiBuffer& PitchSequencerManager::takeDueMidi (int numSamples)
{
    dueMidi.clear();

    size_t due = 0;

    while (due < pendingMidi.size() && pendingMidi[due].getTimeStamp() < (double) numSamples)
    {
        const auto& event = pendingMidi[due];
        dueMidi.addEvent (event, (int) event.getTimeStamp());
        ++due;
    }

    pendingMidi.erase (pendingMidi.begin(), pendingMidi.begin() + (std::ptrdiff_t) due);

    if (numSamples != 0)
        for (auto& event : pendingMidi)
            event.setTimeStamp (event.getTimeStamp() - numSamples);

    return dueMidi;
}

void PitchSequencerManager::clearPendingMidi()
{
    pendingMidi.clear();
}

double PitchSequencerManager::getPendingMidiTime (int index) const
{
    return juce::isPositiveAndBelow (index, (int) pendingMidi.size()) ? pendingMidi[(size_t) index].getTimeStamp() : 0.0;
}
