#include "ClapPluginInstance.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::uint32_t messageTimerPeriodMs = 20;
constexpr std::uint64_t stateReadChunk = 1 << 16;

ClapPluginInstance& instanceOf (const ClapAbi::Plugin* plugin)
{
    return *static_cast<ClapPluginInstance*> (plugin->pluginData);
}

template <typename Extension>
const Extension* hostExtension (const ClapAbi::Host& host, const char* id)
{
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host.getExtension (&host, id));
}

void copyText (char* destination, std::size_t capacity, const juce::String& text)
{
    if (capacity == 0)
        return;

    text.copyToUTF8 (destination, capacity);
}

double plainFromNormalised (const juce::RangedAudioParameter& parameter, float normalised)
{
    return (double) parameter.getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

float normalisedFromPlain (const juce::RangedAudioParameter& parameter, double plain)
{
    const auto& range = parameter.getNormalisableRange();
    const auto clamped = juce::jlimit (range.start, range.end, (float) plain);
    return range.convertTo0to1 (clamped);
}
} // namespace

//==============================================================================
/** The C tables the host calls; each entry forwards to the instance behind the plug-in. */
struct ClapPluginTables
{
    static bool init (const ClapAbi::Plugin* p) { return instanceOf (p).init(); }
    static void destroy (const ClapAbi::Plugin* p) { delete &instanceOf (p); }

    static bool activate (const ClapAbi::Plugin* p, double rate, std::uint32_t, std::uint32_t maxFrames)
    {
        return instanceOf (p).activate (rate, maxFrames);
    }

    static void deactivate (const ClapAbi::Plugin* p) { instanceOf (p).deactivate(); }
    static bool startProcessing (const ClapAbi::Plugin*) { return true; }
    static void stopProcessing (const ClapAbi::Plugin*) {}
    static void reset (const ClapAbi::Plugin* p) { instanceOf (p).reset(); }

    static std::int32_t process (const ClapAbi::Plugin* p, const ClapAbi::Process* process)
    {
        if (process == nullptr)
            return ClapAbi::processError;

        return instanceOf (p).process (*process);
    }

    static const void* getExtension (const ClapAbi::Plugin* p, const char* id) { return instanceOf (p).getExtension (id); }
    static void onMainThread (const ClapAbi::Plugin* p) { instanceOf (p).onMainThread(); }

    // audio-ports: one stereo input and one stereo output, processed in place.
    static std::uint32_t audioPortCount (const ClapAbi::Plugin*, bool) { return 1; }

    static bool audioPortInfo (const ClapAbi::Plugin*, std::uint32_t index, bool isInput, ClapAbi::AudioPortInfo* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->id = 0;
        copyText (info->name, sizeof (info->name), isInput ? "Input" : "Output");
        info->flags = ClapAbi::audioPortIsMain;
        info->channelCount = 2;
        info->portType = ClapAbi::portTypeStereo;
        info->inPlacePair = 0;
        return true;
    }

    static std::uint32_t paramCount (const ClapAbi::Plugin* p) { return instanceOf (p).parameterCount(); }

    static bool paramInfo (const ClapAbi::Plugin* p, std::uint32_t index, ClapAbi::ParamInfo* info)
    {
        return info != nullptr && instanceOf (p).getParameterInfo (index, *info);
    }

    static bool paramValue (const ClapAbi::Plugin* p, ClapAbi::Id id, double* value)
    {
        return value != nullptr && instanceOf (p).getParameterValue (id, *value);
    }

    static bool paramValueToText (const ClapAbi::Plugin* p, ClapAbi::Id id, double value, char* buffer, std::uint32_t capacity)
    {
        return buffer != nullptr && capacity > 0 && instanceOf (p).parameterValueToText (id, value, buffer, capacity);
    }

    static bool paramTextToValue (const ClapAbi::Plugin* p, ClapAbi::Id id, const char* text, double* value)
    {
        return text != nullptr && value != nullptr && instanceOf (p).parameterTextToValue (id, text, *value);
    }

    static void paramFlush (const ClapAbi::Plugin* p, const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out)
    {
        instanceOf (p).flushParameters (in, out);
    }

    static bool stateSave (const ClapAbi::Plugin* p, const ClapAbi::OutputStream* stream)
    {
        return stream != nullptr && stream->write != nullptr && instanceOf (p).saveState (*stream);
    }

    static bool stateLoad (const ClapAbi::Plugin* p, const ClapAbi::InputStream* stream)
    {
        return stream != nullptr && stream->read != nullptr && instanceOf (p).loadState (*stream);
    }

    static std::uint32_t latency (const ClapAbi::Plugin*) { return 0; }
    static std::uint32_t tail (const ClapAbi::Plugin* p) { return instanceOf (p).tailSamples(); }
    static void onTimer (const ClapAbi::Plugin* p, ClapAbi::Id id) { instanceOf (p).onTimer (id); }
    static void onFd (const ClapAbi::Plugin* p, int fd, std::uint32_t) { instanceOf (p).onFd (fd); }

    // gui
    /** Runs `call` on the instance's editor host; `otherwise` when the plug-in has none (its init
        failed or has not run). */
    template <typename Result, typename Call>
    static Result withEditor (const ClapAbi::Plugin* p, Result otherwise, Call&& call)
    {
        auto* editorHost = instanceOf (p).editorHost.get();
        return editorHost != nullptr ? call (*editorHost) : otherwise;
    }

    static bool guiIsApiSupported (const ClapAbi::Plugin*, const char* api, bool isFloating)
    {
        return ClapEditorHost::isApiSupported (api, isFloating);
    }

    static bool guiPreferredApi (const ClapAbi::Plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = ClapAbi::windowApiX11;
        *isFloating = false;
        return true;
    }

    static bool guiCreate (const ClapAbi::Plugin* p, const char* api, bool isFloating)
    {
        return ClapEditorHost::isApiSupported (api, isFloating) && withEditor (p, false, [] (ClapEditorHost& e) { return e.create(); });
    }

    static void guiDestroy (const ClapAbi::Plugin* p)
    {
        withEditor (p, false, [] (ClapEditorHost& e)
                    {
                        e.destroy();
                        return true;
                    });
    }
    static bool guiSetScale (const ClapAbi::Plugin* p, double scale)
    {
        return withEditor (p, false, [scale] (ClapEditorHost& e) { return e.setScale (scale); });
    }

    static bool guiGetSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        return width != nullptr && height != nullptr && withEditor (p, false, [=] (ClapEditorHost& e) { return e.getSize (*width, *height); });
    }

    static bool guiCanResize (const ClapAbi::Plugin* p)
    {
        return withEditor (p, false, [] (ClapEditorHost& e) { return e.canResize(); });
    }

    static bool guiResizeHints (const ClapAbi::Plugin* p, ClapAbi::GuiResizeHints* hints)
    {
        return hints != nullptr && withEditor (p, false, [hints] (ClapEditorHost& e) { return e.getResizeHints (*hints); });
    }

    static bool guiAdjustSize (const ClapAbi::Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        return width != nullptr && height != nullptr && withEditor (p, false, [=] (ClapEditorHost& e) { return e.adjustSize (*width, *height); });
    }

    static bool guiSetSize (const ClapAbi::Plugin* p, std::uint32_t width, std::uint32_t height)
    {
        return withEditor (p, false, [=] (ClapEditorHost& e) { return e.setSize (width, height); });
    }

    static bool guiSetParent (const ClapAbi::Plugin* p, const ClapAbi::Window* window)
    {
        return window != nullptr && withEditor (p, false, [window] (ClapEditorHost& e) { return e.setParent (*window); });
    }

    static bool guiSetTransient (const ClapAbi::Plugin*, const ClapAbi::Window*) { return false; }
    static void guiSuggestTitle (const ClapAbi::Plugin*, const char*) {}
    static bool guiShow (const ClapAbi::Plugin* p)
    {
        return withEditor (p, false, [] (ClapEditorHost& e) { return e.show(); });
    }

    static bool guiHide (const ClapAbi::Plugin* p)
    {
        return withEditor (p, false, [] (ClapEditorHost& e) { return e.hide(); });
    }

    static constexpr ClapAbi::PluginAudioPorts audioPorts { audioPortCount, audioPortInfo };
    static constexpr ClapAbi::PluginParams params { paramCount, paramInfo, paramValue, paramValueToText, paramTextToValue, paramFlush };
    static constexpr ClapAbi::PluginState state { stateSave, stateLoad };
    static constexpr ClapAbi::PluginLatency latencyTable { latency };
    static constexpr ClapAbi::PluginTail tailTable { tail };
    static constexpr ClapAbi::PluginTimerSupport timerSupport { onTimer };
    static constexpr ClapAbi::PluginPosixFdSupport fdSupport { onFd };
    static constexpr ClapAbi::PluginGui gui { guiIsApiSupported, guiPreferredApi, guiCreate, guiDestroy, guiSetScale,
                                              guiGetSize, guiCanResize, guiResizeHints, guiAdjustSize, guiSetSize,
                                              guiSetParent, guiSetTransient, guiSuggestTitle, guiShow, guiHide };
};

//==============================================================================
ClapPluginInstance::ClapPluginInstance (const ClapAbi::Host& h, const ClapAbi::PluginDescriptor& descriptor)
    : host (h)
{
    plugin.descriptor = &descriptor;
    plugin.pluginData = this;
    plugin.init = ClapPluginTables::init;
    plugin.destroy = ClapPluginTables::destroy;
    plugin.activate = ClapPluginTables::activate;
    plugin.deactivate = ClapPluginTables::deactivate;
    plugin.startProcessing = ClapPluginTables::startProcessing;
    plugin.stopProcessing = ClapPluginTables::stopProcessing;
    plugin.reset = ClapPluginTables::reset;
    plugin.process = ClapPluginTables::process;
    plugin.getExtension = ClapPluginTables::getExtension;
    plugin.onMainThread = ClapPluginTables::onMainThread;
}

ClapPluginInstance::~ClapPluginInstance()
{
    if (hostTimers != nullptr && messageTimerId != ClapAbi::invalidId)
        hostTimers->unregisterTimer (&host, messageTimerId);

    editorHost.reset();

    if (listeningForFds)
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    for (auto fd : hostFds)
        hostFdSupport->unregisterFd (&host, fd);

    if (processor != nullptr)
    {
        if (active)
            processor->releaseResources();

        processor->removeListener (this);
        processor->setPlayHead (nullptr);
        processor.reset();
    }
}

ClapAbi::Id ClapPluginInstance::idForParameter (const juce::String& parameterId)
{
    // 32-bit FNV-1a of the ID's UTF-8 bytes; the one value that is no id is skipped.
    std::uint32_t hash = 2166136261u;
    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
    {
        hash ^= (std::uint8_t) *c;
        hash *= 16777619u;
    }

    return hash == ClapAbi::invalidId ? 0u : hash;
}

bool ClapPluginInstance::init()
{
    hostParams = hostExtension<ClapAbi::HostParams> (host, ClapAbi::extParams);
    hostGui = hostExtension<ClapAbi::HostGui> (host, ClapAbi::extGui);
    hostThreadCheck = hostExtension<ClapAbi::HostThreadCheck> (host, ClapAbi::extThreadCheck);
    hostTimers = hostExtension<ClapAbi::HostTimerSupport> (host, ClapAbi::extTimerSupport);
    hostFdSupport = hostExtension<ClapAbi::HostPosixFdSupport> (host, ClapAbi::extPosixFdSupport);

    if (hostFdSupport != nullptr && (hostFdSupport->registerFd == nullptr || hostFdSupport->unregisterFd == nullptr))
        hostFdSupport = nullptr;

    jassert (isHostMainThread());

    processor.reset (createPluginFilter());
    if (processor == nullptr)
        return false;

    processor->enableAllBuses();
    processor->setPlayHead (&playHead);

    const auto& parameters = processor->getParameters();
    slotCount = parameters.size();
    slots = std::make_unique<ParameterSlot[]> ((size_t) slotCount);
    slotForParameterIndex.assign ((size_t) slotCount, -1);

    for (int i = 0; i < slotCount; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        if (ranged == nullptr)
            return false;

        slots[(size_t) i].parameter = ranged;
        slots[(size_t) i].id = idForParameter (ranged->getParameterID());
        slotsById.emplace_back (slots[(size_t) i].id, i);

        if (const auto index = ranged->getParameterIndex(); juce::isPositiveAndBelow (index, slotCount))
            slotForParameterIndex[(size_t) index] = i;
    }

    std::sort (slotsById.begin(), slotsById.end());
    // Two IDs with one hash would make one of them unreachable: the table must never have that.
    if (std::adjacent_find (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first == b.first; }) != slotsById.end())
        return false;

    processor->addListener (this);
    editorHost = std::make_unique<ClapEditorHost> (*processor, host, hostGui);

    // The framework's timers, async updates and window events reach this thread through the
    // host: at once through its descriptors where the host watches them, and at the latest with
    // the host's timer.
    if (hostTimers != nullptr && hostTimers->registerTimer != nullptr)
        if (! hostTimers->registerTimer (&host, messageTimerPeriodMs, &messageTimerId))
            messageTimerId = ClapAbi::invalidId;

    if (hostFdSupport != nullptr)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listeningForFds = true;
        updateHostFds();
    }

    return true;
}

bool ClapPluginInstance::activate (double newSampleRate, std::uint32_t newMaxFrames)
{
    jassert (isHostMainThread());

    if (processor == nullptr || ! (newSampleRate > 0.0) || newMaxFrames == 0 || newMaxFrames > (std::uint32_t) std::numeric_limits<int>::max())
        return false;

    sampleRate = newSampleRate;
    maxFrames = newMaxFrames;
    playHead.setSampleRate (sampleRate);

    const auto channels = juce::jmax (2, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    workBuffer.setSize (channels, (int) maxFrames);
    midi.ensureSize (256);

    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    active = true;
    return true;
}

void ClapPluginInstance::deactivate()
{
    jassert (isHostMainThread());

    if (! active)
        return;

    active = false;
    audioThread.store ({});
    processor->releaseResources();
}

void ClapPluginInstance::reset()
{
    if (processor != nullptr)
        processor->reset();
}

const void* ClapPluginInstance::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (ClapAbi::extAudioPorts))
        return &ClapPluginTables::audioPorts;
    if (is (ClapAbi::extParams))
        return &ClapPluginTables::params;
    if (is (ClapAbi::extState))
        return &ClapPluginTables::state;
    if (is (ClapAbi::extLatency))
        return &ClapPluginTables::latencyTable;
    if (is (ClapAbi::extTail))
        return &ClapPluginTables::tailTable;
    if (is (ClapAbi::extTimerSupport))
        return &ClapPluginTables::timerSupport;
    if (is (ClapAbi::extPosixFdSupport))
        return &ClapPluginTables::fdSupport;
    if (is (ClapAbi::extGui))
        return &ClapPluginTables::gui;

    return nullptr;
}

void ClapPluginInstance::onMainThread()
{
    dispatchMessages();
}

void ClapPluginInstance::onTimer (ClapAbi::Id)
{
    updateHostFds();
    dispatchMessages();
}

void ClapPluginInstance::onFd (int fd)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void ClapPluginInstance::fdCallbacksChanged()
{
    // The framework may change its descriptors on another thread; the host hears of those on the
    // next timer call.
    if (isHostMainThread())
        updateHostFds();
}

void ClapPluginInstance::updateHostFds()
{
    if (hostFdSupport == nullptr)
        return;

    auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (current.begin(), current.end());

    for (auto fd : hostFds)
        if (! std::binary_search (current.begin(), current.end(), fd))
            hostFdSupport->unregisterFd (&host, fd);

    std::vector<int> registered;
    for (auto fd : current)
        if (std::binary_search (hostFds.begin(), hostFds.end(), fd) || hostFdSupport->registerFd (&host, fd, ClapAbi::posixFdRead))
            registered.push_back (fd);

    hostFds = std::move (registered);
}

void ClapPluginInstance::dispatchMessages()
{
    // Posted messages and the window system's events each have a descriptor; their callbacks
    // handle what is waiting and return without blocking.
    for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

bool ClapPluginInstance::isHostMainThread() const
{
    return hostThreadCheck == nullptr || hostThreadCheck->isMainThread == nullptr || hostThreadCheck->isMainThread (&host);
}

bool ClapPluginInstance::hostSaysAudioThread() const
{
    if (audioThread.load() == std::this_thread::get_id())
        return true;

    return hostThreadCheck != nullptr && hostThreadCheck->isAudioThread != nullptr && hostThreadCheck->isAudioThread (&host);
}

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

int ClapPluginInstance::slotIndexFor (ClapAbi::Id id) const
{
    const auto found = std::lower_bound (slotsById.begin(), slotsById.end(), std::make_pair (id, 0));
    return found != slotsById.end() && found->first == id ? found->second : -1;
}

void ClapPluginInstance::applyParameterValue (int slotIndex, double plainValue)
{
    auto& parameter = *slots[(size_t) slotIndex].parameter;
    const auto normalised = normalisedFromPlain (parameter, plainValue);

    // As the framework's own wrappers do: set, then tell the processor's listeners.
    hostChangeThread.store (std::this_thread::get_id());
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
    if (slotIndex < 0 || (slotIndex == hostChangeSlot.load() && hostChangeThread.load() == std::this_thread::get_id()))
        return;

    auto& slot = slots[(size_t) slotIndex];
    slot.pendingValue.store (newValue);
    notePending (slot.pending);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (const auto slotIndex = slotForProcessorChange (parameterIndex); slotIndex >= 0)
        notePending (slots[(size_t) slotIndex].gestureBeginPending);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (const auto slotIndex = slotForProcessorChange (parameterIndex); slotIndex >= 0)
        notePending (slots[(size_t) slotIndex].gestureEndPending);
}

void ClapPluginInstance::writePendingValues (const ClapAbi::OutputEvents* out)
{
    if (out == nullptr || out->tryPush == nullptr || ! anyPending.exchange (false))
        return;

    const auto push = [this, out] (std::atomic<bool>& flag, const ClapAbi::EventHeader& event)
    {
        if (! flag.exchange (false))
            return;

        if (! out->tryPush (out, &event))
        {
            // The host's list is full: the event goes with the next call.
            flag.store (true);
            anyPending.store (true);
        }
    };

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
            anyPending.store (true);
        }
    }
}

void ClapPluginInstance::flushParameters (const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out)
{
    if (active)
        audioThread.store (std::this_thread::get_id());

    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);
        for (std::uint32_t i = 0; i < count; ++i)
            if (const auto* event = in->get (in, i))
                applyEvent (*event);
    }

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

    if (parameter.isDiscrete() || parameter.isBoolean() || dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        info.flags |= ClapAbi::paramIsStepped;

    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        info.flags |= ClapAbi::paramIsEnum;

    info.cookie = nullptr;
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
    if (! std::isfinite (normalised))
        return false;

    value = plainFromNormalised (parameter, normalised);
    return true;
}

//==============================================================================
bool ClapPluginInstance::saveState (const ClapAbi::OutputStream& stream)
{
    jassert (isHostMainThread());

    if (processor == nullptr)
        return false;

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    const auto* bytes = static_cast<const char*> (state.getData());
    std::uint64_t written = 0;

    // The host's stream may take fewer bytes than offered; it has failed when it takes none.
    while (written < state.getSize())
    {
        const auto result = stream.write (&stream, bytes + written, state.getSize() - written);
        if (result <= 0 || (std::uint64_t) result > state.getSize() - written)
            return false;

        written += (std::uint64_t) result;
    }

    return true;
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

    processor->setStateInformation (state.getData(), (int) received);

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, ClapAbi::paramRescanValues);

    return true;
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
