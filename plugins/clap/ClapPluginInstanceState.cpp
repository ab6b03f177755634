#include "ClapPluginInstance.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace
{
constexpr std::uint64_t stateReadChunk = 1 << 16;
} // namespace

//==============================================================================
bool ClapPluginInstance::saveState (const ClapAbi::OutputStream& stream)
{
    jassert (isHostMainThread());

    if (processor == nullptr)
        return false;

    // The host's stream may take fewer bytes than offered; it has failed when it takes none.
    auto write = [&stream] (const void* data, size_t numBytes) {
        const auto* bytes = static_cast<const char*> (data);
        std::uint64_t written = 0;

        while (written < numBytes)
        {
            const auto result = stream.write (&stream, bytes + written, numBytes - written);
            if (result <= 0 || (std::uint64_t) result > numBytes - written)
                return false;

            written += (std::uint64_t) result;
        }

        return true;
    };

    // Streamed from the layers as it is made: the state's size is never allocated on the way.
    if (auto* quillmora = dynamic_cast<QuillMoraAudioProcessor*> (processor.get()))
        return quillmora->writeStateBlob ([] (size_t) { return true; }, write);

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return write (state.getData(), state.getSize());
}

bool ClapPluginInstance::loadState (const ClapAbi::InputStream& stream)
{
    jassert (isHostMainThread());

    if (processor == nullptr)
        return false;

    // Read until the stream ends; the storage grows with what really arrives, never with a length
    // that the bytes claim, and a state past the limit is refused whole.
    juce::MemoryBlock state;
    std::uint64_t received = 0;

    for (;;)
    {
        const auto room = juce::jmin (stateReadChunk, maximumStateBytes + 1 - received);
        if (room == 0)
            return false;

        // Doubling keeps the copies of a large state few.
        if (received + room > state.getSize())
            state.ensureSize ((size_t) juce::jmin (maximumStateBytes + 1, juce::jmax (received + room, (std::uint64_t) state.getSize() * 2)));
        const auto result = stream.read (&stream, static_cast<char*> (state.getData()) + received, room);

        if (result == 0)
            break;

        if (result < 0 || (std::uint64_t) result > room)
            return false;

        received += (std::uint64_t) result;
        if (received > maximumStateBytes)
            return false;
    }

    if (received == 0)
        return false;

    // The host asked for this state and reads the values it holds itself: no value events, no
    // rescan and no dirty mark go back. Bytes that are no state of the plug-in are refused, and
    // the host learns it.
    loadingHostState = true;
    const juce::ScopeGuard loaded { [this] { loadingHostState = false; } };

    if (auto* quillmora = dynamic_cast<QuillMoraAudioProcessor*> (processor.get()))
        return quillmora->loadStateBlob (state.getData(), (size_t) received);

    processor->setStateInformation (state.getData(), (int) received);
    return true;
}

void ClapPluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (! details.nonParameterStateChanged || hostState == nullptr || loadingHostState)
        return;

    // The state extension's mark_dirty belongs to the main thread; from any other thread the
    // host is asked for a main-thread callback.
    if (juce::MessageManager::existsAndIsCurrentThread() && isHostMainThread())
    {
        hostState->markDirty (&host);
        return;
    }

    dirtyMarkPending.store (true);

    if (host.requestCallback != nullptr)
        host.requestCallback (&host);
}
