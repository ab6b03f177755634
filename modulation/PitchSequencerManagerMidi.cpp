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
    if (message.getRawDataSize() > maxQueuedMessageBytes || ! std::isfinite (timeStamp))
        return;

    // An event further ahead than any companion schedules would only sit in the queue and keep
    // the events that matter out.
    if (timeStamp > maximumMidiLeadSeconds * juce::jmax (1.0, context.sampleRate))
        return;

    // Bounded: when full, the event that arrived first makes room, so the latest note always gets
    // in and the queue never outgrows the storage reserved for it.
    if (pendingMidi.size() >= reservedMidiEvents)
    {
        const auto oldest = std::min_element (pendingMidi.begin(), pendingMidi.end(),
                                              [] (const PendingEvent& a, const PendingEvent& b) { return a.arrival < b.arrival; });
        pendingMidi.erase (oldest);
    }

    PendingEvent event { message, ++midiArrivals };
    event.message.setTimeStamp (timeStamp);

    // After the events of the same time, so that equal times keep their order of arrival.
    const auto position = std::upper_bound (pendingMidi.begin(), pendingMidi.end(), timeStamp,
                                            [] (double t, const PendingEvent& e) { return t < e.message.getTimeStamp(); });
    pendingMidi.insert (position, std::move (event));
}

const juce::MidiBuffer& PitchSequencerManager::takeDueMidi (int numSamples)
{
    dueMidi.clear();

    size_t due = 0;

    while (due < pendingMidi.size() && pendingMidi[due].message.getTimeStamp() < (double) numSamples)
    {
        const auto& event = pendingMidi[due].message;
        dueMidi.addEvent (event, (int) event.getTimeStamp());
        ++due;
    }

    advancePendingMidi (due, numSamples);
    return dueMidi;
}

void PitchSequencerManager::discardDueMidi (int numSamples)
{
    size_t due = 0;

    while (due < pendingMidi.size() && pendingMidi[due].message.getTimeStamp() < (double) numSamples)
        ++due;

    advancePendingMidi (due, numSamples);
}

void PitchSequencerManager::advancePendingMidi (size_t numDue, int numSamples)
{
    pendingMidi.erase (pendingMidi.begin(), pendingMidi.begin() + (std::ptrdiff_t) numDue);

    if (numSamples != 0)
        for (auto& event : pendingMidi)
            event.message.setTimeStamp (event.message.getTimeStamp() - numSamples);
}

void PitchSequencerManager::clearPendingMidi()
{
    pendingMidi.clear();
}

double PitchSequencerManager::getPendingMidiTime (int index) const
{
    return juce::isPositiveAndBelow (index, (int) pendingMidi.size()) ? pendingMidi[(size_t) index].message.getTimeStamp() : 0.0;
}
