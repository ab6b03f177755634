/*
 * Moves parameter values between the host, which works in each parameter's own units, and the
 * processor, which works in normalised 0 to 1. Host events reach the parameters through
 * applyParameterValue, which marks the change so that its echo is recognised. Changes from the
 * processor's side set atomic flags in their slot, and writePendingValues turns these into output
 * events during the next process or flush. The query methods convert through the same two helpers,
 * so information, text and events agree on units and limits.
 */
#include "ClapPluginInstance.h"

#include <algorithm>
#include <cmath>

namespace
{
double plainFromNormalised (const juce::RangedAudioParameter& parameter, float normalised)
{
    return (double) parameter.getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

// Clamps before converting: with a range of -60 to 12, a plain 20 becomes 12 and then 1.0. NaN
// passes through the clamp, so callers reject values that are not finite first.
float normalisedFromPlain (const juce::RangedAudioParameter& parameter, double plain)
{
    const auto& range = parameter.getNormalisableRange();
    const auto clamped = juce::jlimit (range.start, range.end, (float) plain);
    return range.convertTo0to1 (clamped);
}
} // namespace

void ClapPluginInstance::copyText (char* destination, std::size_t capacity, const juce::String& text)
{
    if (capacity == 0)
        return;

    text.copyToUTF8 (destination, capacity);
}

//==============================================================================
int ClapPluginInstance::slotIndexFor (ClapAbi::Id id) const
{
    // Needs slotsById sorted by id. Slot indices are not negative, so (id, 0) sorts at or before
    // the real entry: with (10, 2) and (40, 0), id 10 lands on (10, 2) and gives 2, while id 20
    // lands on (40, 0) and gives -1.
    const auto found = std::lower_bound (slotsById.begin(), slotsById.end(), std::make_pair (id, 0));
    return found != slotsById.end() && found->first == id ? found->second : -1;
}

void ClapPluginInstance::applyParameterValue (int slotIndex, double plainValue)
{
    auto& parameter = *slots[(size_t) slotIndex].parameter;
    const auto normalised = normalisedFromPlain (parameter, plainValue);

    // As the framework's own wrappers do: set, then tell the processor's listeners.
    hostChangeThread.store (std::this_thread::get_id());
    // Stored after the thread id, which keeps its old value between changes. With the slot first,
    // a thread that applied an earlier host change could match both for a moment, and its own edit
    // would be dropped.
    hostChangeSlot.store (slotIndex);
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
    hostChangeSlot.store (-1);
}

int ClapPluginInstance::slotForProcessorChange (int parameterIndex) const
{
    if (! juce::isPositiveAndBelow (parameterIndex, slotCount))
        return -1;

    return slotForParameterIndex[(size_t) parameterIndex];
}

void ClapPluginInstance::notePending (std::atomic<bool>& flag)
{
    // The slot's flag goes up before anyPending, because writePendingValues clears anyPending and
    // then scans the flags. The other way round, a scan in between could miss the flag and leave
    // the change waiting with anyPending false.
    flag.store (true);
    anyPending.store (true);

    // From the audio thread the change leaves with this block's output events; from any other
    // thread the host is asked for a flush (a call it allows from every thread but that one).
    if (! hostSaysAudioThread() && hostParams != nullptr && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (&host);
}

void ClapPluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    const auto slotIndex = slotForProcessorChange (parameterIndex);
    // Both slot and thread must match for a notice to count as an echo. If the editor moves slot 3
    // while the audio thread applies a host change to slot 3, the editor's change is still
    // reported.
    if (slotIndex < 0 || (slotIndex == hostChangeSlot.load() && hostChangeThread.load() == std::this_thread::get_id())
        || isApplyingHostState())
        return;

    auto& slot = slots[(size_t) slotIndex];
    // Kept normalised until it leaves. Changes between two hand-overs share this value, so 0.2
    // followed by 0.5 gives the host one event, for 0.5.
    slot.pendingValue.store (newValue);
    notePending (slot.pending);
}

// The thread test comes first, so loadingHostState, a plain bool, is not read here from other
// threads.
bool ClapPluginInstance::isApplyingHostState() const
{
    // Set and cleared on the main thread, around the processor's state load.
    return juce::MessageManager::existsAndIsCurrentThread() && loadingHostState;
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (isApplyingHostState())
        return;

    if (const auto slotIndex = slotForProcessorChange (parameterIndex); slotIndex >= 0)
        notePending (slots[(size_t) slotIndex].gestureBeginPending);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (isApplyingHostState())
        return;

    if (const auto slotIndex = slotForProcessorChange (parameterIndex); slotIndex >= 0)
        notePending (slots[(size_t) slotIndex].gestureEndPending);
}

void ClapPluginInstance::writePendingValues (const ClapAbi::OutputEvents* out)
{
    // anyPending is cleared last, only once there is a list to write to; a call without one leaves
    // everything pending.
    if (out == nullptr || out->tryPush == nullptr || ! anyPending.exchange (false))
        return;

    const auto push = [this, out] (std::atomic<bool>& flag, const ClapAbi::EventHeader& event) {
        // Cleared before the push, so a mark set again during the push survives for the next call.
        if (! flag.exchange (false))
            return;

        if (! out->tryPush (out, &event))
        {
            // The host's list is full: the event goes with the next call.
            flag.store (true);
            anyPending.store (true);
        }
    };

    // Within a slot the order is gesture begin, value, gesture end. All events carry time 0, so
    // they stay in time order across slots.
    for (int i = 0; i < slotCount; ++i)
    {
        auto& slot = slots[(size_t) i];

        ClapAbi::ParamGestureEvent gesture {};
        gesture.header = { sizeof (gesture), 0, ClapAbi::coreEventSpace, ClapAbi::eventParamGestureBegin, 0 };
        gesture.paramId = slot.id;
        push (slot.gestureBeginPending, gesture.header);

        ClapAbi::ParamValueEvent value {};
        value.header = { sizeof (value), 0, ClapAbi::coreEventSpace, ClapAbi::eventParamValue, 0 };
        value.paramId = slot.id;
        value.cookie = nullptr;
        // In CLAP, -1 is a wildcard: the value applies to the whole parameter, not to one note,
        // port, channel or key.
        value.noteId = -1;
        value.portIndex = -1;
        value.channel = -1;
        value.key = -1;
        value.value = plainFromNormalised (*slot.parameter, slot.pendingValue.load());
        push (slot.pending, value.header);

        // An end waits while the value of its gesture could not leave.
        if (! slot.pending.load())
        {
            gesture.header.type = ClapAbi::eventParamGestureEnd;
            push (slot.gestureEndPending, gesture.header);
        }
        else if (slot.gestureEndPending.load())
        {
            // Keeps the next call from returning at its early check, so the held-back end is tried
            // again.
            anyPending.store (true);
        }
    }
}

void ClapPluginInstance::flushParameters (const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out)
{
    // An active flush counts as the audio thread, so changes noted during it do not ask for
    // another flush. An inactive one may run elsewhere and leaves the id alone.
    if (active)
        audioThread.store (std::this_thread::get_id());

    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);
        for (std::uint32_t i = 0; i < count; ++i)
            if (const auto* event = in->get (in, i))
                applyEvent (*event);
    }

    // Comes after the incoming events, so changes the processor makes in response can leave with
    // the same call.
    writePendingValues (out);
}

//==============================================================================
std::uint32_t ClapPluginInstance::parameterCount() const
{
    return (std::uint32_t) slotCount;
}

bool ClapPluginInstance::getParameterInfo (std::uint32_t index, ClapAbi::ParamInfo& info) const
{
    if (index >= (std::uint32_t) slotCount)
        return false;

    const auto& slot = slots[(size_t) index];
    const auto& parameter = *slot.parameter;
    const auto& range = parameter.getNormalisableRange();

    info = {};
    info.id = slot.id;
    info.flags = ClapAbi::paramIsAutomatable;

    // Integer parameters are recognised by type, so they count as stepped whatever isDiscrete
    // says.
    if (parameter.isDiscrete() || parameter.isBoolean() || dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        info.flags |= ClapAbi::paramIsStepped;

    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        info.flags |= ClapAbi::paramIsEnum;

    // No cookie is needed, as incoming changes are looked up by id.
    info.cookie = nullptr;
    // The limit here is in characters; copyText cuts further when UTF-8 needs more bytes.
    copyText (info.name, sizeof (info.name), parameter.getName ((int) sizeof (info.name) - 1));
    copyText (info.module, sizeof (info.module), {});
    info.minValue = (double) range.start;
    info.maxValue = (double) range.end;
    info.defaultValue = plainFromNormalised (parameter, parameter.getDefaultValue());
    return true;
}

bool ClapPluginInstance::getParameterValue (ClapAbi::Id id, double& value) const
{
    const auto slot = slotIndexFor (id);
    if (slot < 0)
        return false;

    const auto& parameter = *slots[(size_t) slot].parameter;
    value = plainFromNormalised (parameter, parameter.getValue());
    return true;
}

bool ClapPluginInstance::parameterValueToText (ClapAbi::Id id, double value, char* buffer, std::uint32_t capacity) const
{
    const auto slot = slotIndexFor (id);
    if (slot < 0 || ! std::isfinite (value))
        return false;

    const auto& parameter = *slots[(size_t) slot].parameter;
    auto text = parameter.getText (normalisedFromPlain (parameter, value), (int) capacity - 1);

    if (const auto label = parameter.getLabel(); label.isNotEmpty())
        text << " " << label;

    copyText (buffer, capacity, text);
    return true;
}

bool ClapPluginInstance::parameterTextToValue (ClapAbi::Id id, const char* text, double& value) const
{
    const auto slot = slotIndexFor (id);
    if (slot < 0)
        return false;

    const auto& parameter = *slots[(size_t) slot].parameter;
    const auto normalised = parameter.getValueForText (juce::String::fromUTF8 (text).trim());
    // NaN would slip through the clamp in plainFromNormalised, whereas a finite result such as 1.7
    // simply becomes the range's end.
    if (! std::isfinite (normalised))
        return false;

    value = plainFromNormalised (parameter, normalised);
    return true;
}
