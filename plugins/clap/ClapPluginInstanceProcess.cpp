#include "ClapPluginInstance.h"

#include <cmath>
#include <cstring>

//==============================================================================
std::int32_t ClapPluginInstance::process (const ClapAbi::Process& p)
{
    if (! active || p.frameCount > maxFrames)
        return ClapAbi::processError;

    if (p.audioOutputCount == 0 || p.audioOutputs == nullptr || p.audioOutputs[0].data32 == nullptr)
        return ClapAbi::processError;

    // The host's audio thread may change between activations; it is the one calling now.
    audioThread.store (std::this_thread::get_id());
    const juce::ScopedNoDenormals noDenormals;
    const auto frames = (int) p.frameCount;

    // The processor works on the host's samples copied into our own channels, so a host's
    // in-place buffers, fewer channels or a missing input all look the same to it.
    const auto channels = workBuffer.getNumChannels();
    const auto* input = (p.audioInputCount > 0 && p.audioInputs != nullptr && p.audioInputs[0].data32 != nullptr) ? &p.audioInputs[0] : nullptr;

    for (int ch = 0; ch < channels; ++ch)
    {
        if (input != nullptr && input->channelCount > 0)
        {
            const auto* source = input->data32[juce::jmin ((std::uint32_t) ch, input->channelCount - 1)];
            if (source != nullptr)
            {
                workBuffer.copyFrom (ch, 0, source, frames);
                continue;
            }
        }

        workBuffer.clear (ch, 0, frames);
    }

    playHead.setTransport (p.transport);

    const auto eventCount = p.inputEvents != nullptr && p.inputEvents->size != nullptr ? p.inputEvents->size (p.inputEvents) : 0u;
    std::uint32_t next = 0;
    int position = 0;

    {
        while (position < frames)
        {
            // Events due at this sample apply before it; the part up to the next event runs after.
            int segmentEnd = frames;

            while (next < eventCount)
            {
                const auto* event = p.inputEvents->get (p.inputEvents, next);
                if (event == nullptr)
                {
                    ++next;
                    continue;
                }

                if ((int) juce::jmin (event->time, (std::uint32_t) frames) > position)
                {
                    segmentEnd = (int) juce::jmin (event->time, (std::uint32_t) frames);
                    break;
                }

                applyEvent (*event);
                ++next;
            }

            // A processor that suspended itself gives silence, as in the framework's wrappers.
            if (processor->isSuspended())
                workBuffer.clear (position, segmentEnd - position);
            else
                runSegment (position, segmentEnd - position);

            position = segmentEnd;
        }

        // Events stamped at or past the block's end still take effect, for the next block.
        for (; next < eventCount; ++next)
            if (const auto* event = p.inputEvents->get (p.inputEvents, next))
                applyEvent (*event);
    }

    const auto& output = p.audioOutputs[0];
    for (std::uint32_t ch = 0; ch < output.channelCount; ++ch)
        if (auto* destination = output.data32[ch])
            std::memcpy (destination, workBuffer.getReadPointer (juce::jmin ((int) ch, channels - 1)), sizeof (float) * (size_t) frames);

    writePendingValues (p.outputEvents);
    return ClapAbi::processContinue;
}

void ClapPluginInstance::runSegment (int start, int length)
{
    if (length <= 0)
        return;

    // A view of the work buffer's channels: the framework keeps up to 32 channel pointers in the
    // buffer object itself, so this allocates nothing.
    juce::AudioBuffer<float> segment (workBuffer.getArrayOfWritePointers(), workBuffer.getNumChannels(), start, length);
    midi.clear();
    playHead.setBlockOffset (start);
    processor->processBlock (segment, midi);
}

void ClapPluginInstance::applyEvent (const ClapAbi::EventHeader& event)
{
    if (event.spaceId != ClapAbi::coreEventSpace)
        return;

    if (event.type == ClapAbi::eventParamValue && event.size >= sizeof (ClapAbi::ParamValueEvent))
    {
        const auto& change = reinterpret_cast<const ClapAbi::ParamValueEvent&> (event);
        if (const auto slot = slotIndexFor (change.paramId); slot >= 0 && std::isfinite (change.value))
            applyParameterValue (slot, change.value);
    }
    else if (event.type == ClapAbi::eventTransport && event.size >= sizeof (ClapAbi::TransportEvent))
    {
        playHead.setTransport (&reinterpret_cast<const ClapAbi::TransportEvent&> (event), (int) juce::jmin (event.time, maxFrames));
    }
}

std::uint32_t ClapPluginInstance::tailSamples() const
{
    const auto seconds = processor != nullptr ? processor->getTailLengthSeconds() : 0.0;
    if (! (seconds > 0.0))
        return 0;

    const auto samples = seconds * sampleRate;
    if (! std::isfinite (samples) || samples >= (double) ClapAbi::infiniteTail)
        return ClapAbi::infiniteTail;

    return (std::uint32_t) std::ceil (samples);
}
