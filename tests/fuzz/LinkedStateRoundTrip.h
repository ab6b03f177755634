#pragma once

#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

/**
    The property that a linked or preset state must keep, for the fuzz target and for the unit test
    that replays its corpus: the text is applied as the link applies it (on the calling thread,
    which must be the message thread); the four locally kept parameters do not move; the state
    saved afterwards and loaded again gives the same parameter values and switches, as does the
    shared form applied again; and a block rendered after all of it is finite.

    Returns the first property that failed, or nothing.
*/
namespace LinkedStateRoundTrip
{
struct Snapshot
{
    std::map<juce::String, float> values;
    bool startRecordingOnTransportStart = false, playPauseOnTransport = false, instantPlayback = false;
};

inline Snapshot snapshot (QuillMoraAudioProcessor& processor)
{
    Snapshot s;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            s.values[ranged->getParameterID()] = ranged->getValue();

    s.startRecordingOnTransportStart = processor.startRecordingOnTransportStart;
    s.playPauseOnTransport = processor.playPauseOnTransport;
    s.instantPlayback = processor.instantPlayback;
    return s;
}

/** Normalised values within a hair: a value may round once on its way through the tree. */
inline bool sameValues (const Snapshot& a, const Snapshot& b)
{
    if (a.values.size() != b.values.size())
        return false;

    for (const auto& [pid, value] : a.values)
    {
        const auto other = b.values.find (pid);

        if (other == b.values.end() || ! (std::abs (value - other->second) <= 1.0e-5f))
            return false;
    }

    return a.startRecordingOnTransportStart == b.startRecordingOnTransportStart
        && a.playPauseOnTransport == b.playPauseOnTransport
        && a.instantPlayback == b.instantPlayback;
}

inline const char* check (QuillMoraAudioProcessor& processor, const void* data, size_t size, juce::AudioBuffer<float>& buffer)
{
    // The link hands over strict UTF-8 up to the first zero byte; anything else never arrives.
    const auto* text = static_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, size));
    const auto length = zero != nullptr ? (size_t) (zero - text) : size;

    if (length > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return nullptr;

    const auto xmlText = juce::String::fromUTF8 (text, (int) length);

    const auto before = snapshot (processor);
    processor.applyLinkedState ("Fuzz", xmlText);
    const auto applied = snapshot (processor);

    for (const auto* local : { ParameterIds::layer, ParameterIds::externalRecord, ParameterIds::externalPlay, ParameterIds::externalClear })
        if (before.values.at (local) != applied.values.at (local))
            return "a locally kept parameter moved";

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (! sameValues (applied, snapshot (processor)))
        return "the saved state loads other values";

    const auto shared = processor.copyStateTree()->toString();
    processor.applyLinkedState ("Fuzz again", shared);

    if (! sameValues (applied, snapshot (processor)))
        return "the shared state applies other values";

    juce::MidiBuffer midi;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (0.05 * i + ch));

    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return "a block after the state is not finite";

    return nullptr;
}
} // namespace LinkedStateRoundTrip
