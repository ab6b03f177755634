/*
 * Loads a CLAP module into the test process and plays the host's side of the interface for it. The
 * constructor goes from dlopen through the entry to the factory, createPlugin makes the instance,
 * and the destructor undoes these steps in reverse. Queued events are sorted and handed over by
 * either a block or a flush, and what the plug-in sends back is copied into outputEvents. Calls
 * from the plug-in arrive at captureless callbacks, which find their way back to this object
 * through the host struct's hostData pointer.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace
{
// The size must be that of the whole event, not of the header alone, because a receiver checks it
// before it casts the header to the full type, as keepOutputEvent does.
ClapAbi::EventHeader headerFor (std::uint32_t size, std::uint32_t time, std::uint16_t type)
{
    return { size, time, ClapAbi::coreEventSpace, type, 0 };
}
} // namespace

// Works only for a host struct whose hostData the constructor has set to its own object.
ClapTestHost& ClapTestHost::from (const ClapAbi::Host* h)
{
    return *static_cast<ClapTestHost*> (h->hostData);
}

// The tables are static and shared by all hosts, so they hold no state: every callback that needs
// some gets its object through from. Being static, they also stay valid for as long as the plug-in
// keeps the pointer.
const void* ClapTestHost::getHostExtension (const ClapAbi::Host* h, const char* id)
{
    static const ClapAbi::HostParams params {
        [] (const ClapAbi::Host* hh, std::uint32_t) { ++from (hh).rescans; },
        [] (const ClapAbi::Host*, ClapAbi::Id, std::uint32_t) {},
        [] (const ClapAbi::Host* hh) { ++from (hh).flushRequests; },
    };
    static const ClapAbi::HostThreadCheck threadCheck {
        [] (const ClapAbi::Host* hh) { return std::this_thread::get_id() == from (hh).mainThread; },
        [] (const ClapAbi::Host* hh) { return std::this_thread::get_id() == from (hh).audioThread.load(); },
    };
    static const ClapAbi::HostTimerSupport timerSupport {
        [] (const ClapAbi::Host* hh, std::uint32_t, ClapAbi::Id* timerId) {
            // The id goes to the plug-in and into timers, the list that idle walks to call
            // onTimer.
            auto& self = from (hh);
            *timerId = (ClapAbi::Id) self.timers.size() + 1;
            self.timers.push_back (*timerId);
            return true;
        },
        [] (const ClapAbi::Host* hh, ClapAbi::Id timerId) {
            auto& timers = from (hh).timers;
            timers.erase (std::remove (timers.begin(), timers.end(), timerId), timers.end());
            return true;
        },
    };
    static const ClapAbi::HostGui gui {
        [] (const ClapAbi::Host*) {},
        [] (const ClapAbi::Host* hh, std::uint32_t width, std::uint32_t height) {
            auto& self = from (hh);
            self.resizeRequests.emplace_back (width, height);
            return self.grantResizeRequests;
        },
        [] (const ClapAbi::Host*) { return true; },
        [] (const ClapAbi::Host*) { return true; },
        [] (const ClapAbi::Host*, bool) {},
    };
    static const ClapAbi::HostState state { [] (const ClapAbi::Host* hh) {
        auto& self = from (hh);
        ++self.dirtyMarks;

        // The CLAP ABI allows mark_dirty on the main thread only.
        if (std::this_thread::get_id() != self.mainThread)
            ++self.dirtyMarksOffMainThread;
    } };
    static const ClapAbi::HostPosixFdSupport fdSupport {
        [] (const ClapAbi::Host* hh, int fd, std::uint32_t) {
            // A descriptor is held once: a second registration is refused, so one round of idle
            // calls onFd for it only once.
            auto& fds = from (hh).watchedFds;
            if (std::find (fds.begin(), fds.end(), fd) != fds.end())
                return false;
            fds.push_back (fd);
            return true;
        },
        [] (const ClapAbi::Host*, int, std::uint32_t) { return true; },
        [] (const ClapAbi::Host* hh, int fd) {
            auto& fds = from (hh).watchedFds;
            const auto found = std::find (fds.begin(), fds.end(), fd);
            if (found == fds.end())
                return false;
            fds.erase (found);
            return true;
        },
    };

    if (std::strcmp (id, ClapAbi::extParams) == 0)
        return &params;
    if (std::strcmp (id, ClapAbi::extThreadCheck) == 0)
        return &threadCheck;
    // The switch is read when the plug-in asks, so a test must clear offerTimers before that to
    // run the plug-in without host timers.
    if (std::strcmp (id, ClapAbi::extTimerSupport) == 0)
        return from (h).offerTimers ? &timerSupport : nullptr;
    if (std::strcmp (id, ClapAbi::extGui) == 0)
        return &gui;
    if (std::strcmp (id, ClapAbi::extState) == 0)
        return &state;
    if (std::strcmp (id, ClapAbi::extPosixFdSupport) == 0)
        return &fdSupport;

    return nullptr;
}

// Each failing step sets error and returns early, which leaves factory null, and that is what
// isLoaded tests. The main thread is whichever thread constructs this object, since mainThread
// takes its value there.
ClapTestHost::ClapTestHost (const std::string& modulePath)
{
    host.version = ClapAbi::interfaceVersion;
    // The plug-in is given the address of host and comes back through this pointer, so the object
    // must stay where it is while a plug-in lives. Its atomic members already rule out copying.
    host.hostData = this;
    host.name = "Quillmora test host";
    host.vendor = "tests";
    host.url = "";
    host.versionText = "1";
    host.getExtension = getHostExtension;
    host.requestRestart = [] (const ClapAbi::Host*) {};
    host.requestProcess = [] (const ClapAbi::Host*) {};
    host.requestCallback = [] (const ClapAbi::Host* hh) { from (hh).callbackRequested = true; };

    // RTLD_NOW resolves the module's symbols at once, so a missing one shows up here as an error
    // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for modules
    // loaded later.
    library = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = dlerror();
        return;
    }

    entry = static_cast<const ClapAbi::PluginEntry*> (dlsym (library, "clap_entry"));
    if (entry == nullptr)
    {
        error = "no clap_entry";
        return;
    }

    if (! entry->init (modulePath.c_str()))
    {
        error = "the entry's init failed";
        return;
    }

    factory = static_cast<const ClapAbi::PluginFactory*> (entry->getFactory (ClapAbi::pluginFactoryId));
    if (factory == nullptr)
        error = "no plug-in factory";
}

// The order matters: the plug-in's destroy and the entry's deinit are code inside the library, so
// dlclose has to come last. A failed init leaves factory null, and deinit is then not called.
ClapTestHost::~ClapTestHost()
{
    destroyPlugin();

    if (entry != nullptr && factory != nullptr)
        entry->deinit();

    if (library != nullptr)
        dlclose (library);
}

// Needs a loaded module and no live plug-in, because the pointer is overwritten without destroying
// what it held.
bool ClapTestHost::createPlugin (const char* pluginId)
{
    plugin = factory->createPlugin (factory, &host, pluginId);
    if (plugin == nullptr)
        return false;

    if (! plugin->init (plugin))
    {
        // An instance whose init failed still exists and has to be destroyed; this also resets
        // plugin to null.
        destroyPlugin();
        return false;
    }

    return true;
}

void ClapTestHost::destroyPlugin()
{
    if (plugin != nullptr)
        plugin->destroy (plugin);

    plugin = nullptr;
}

// The -1 in note, port, channel and key is CLAP's wildcard, so the value is meant for the
// parameter as a whole and not for one voice.
void ClapTestHost::addParameterEvent (std::uint32_t time, ClapAbi::Id id, double value)
{
    ClapAbi::ParamValueEvent event {};
    event.header = headerFor (sizeof (event), time, ClapAbi::eventParamValue);
    event.paramId = id;
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    // The queue keeps pointers into this deque. Adding at a deque's end leaves its elements in
    // place, whereas a vector could move them and leave the earlier pointers dangling.
    parameterEvents.push_back (event);
    pendingEvents.push_back (&parameterEvents.back().header);
}

void ClapTestHost::addTransportEvent (std::uint32_t time, double tempo, bool playing, double beats)
{
    ClapAbi::TransportEvent event {};
    event.header = headerFor (sizeof (event), time, ClapAbi::eventTransport);
    event.flags = ClapAbi::transportHasTempo | ClapAbi::transportHasBeatsTimeline | ClapAbi::transportHasTimeSignature
                | (playing ? ClapAbi::transportIsPlaying : 0u);
    event.tempo = tempo;
    // Song positions are fixed-point integers: 2.5 beats become two and a half times
    // fixedPointFactor, and the cast drops any remainder.
    event.songPositionBeats = (std::int64_t) (beats * (double) ClapAbi::fixedPointFactor);
    event.timeSignatureNumerator = 4;
    event.timeSignatureDenominator = 4;
    transportEvents.push_back (event);
    pendingEvents.push_back (&transportEvents.back().header);
}

// Returns the first parameter whose name matches exactly, case included. It needs a created
// plug-in that offers the params extension.
ClapAbi::Id ClapTestHost::parameterId (const std::string& name) const
{
    const auto* params = extension<ClapAbi::PluginParams> (ClapAbi::extParams);
    for (std::uint32_t i = 0; i < params->count (plugin); ++i)
    {
        ClapAbi::ParamInfo info {};
        if (params->getInfo (plugin, i, &info) && name == info.name)
            return info.id;
    }

    return ClapAbi::invalidId;
}

double ClapTestHost::parameterValue (ClapAbi::Id id) const
{
    // This value comes back unchanged when the plug-in writes none, so a failed query stands out
    // from a real value.
    double value = -1.0e9;
    extension<ClapAbi::PluginParams> (ClapAbi::extParams)->getValue (plugin, id, &value);
    return value;
}

namespace
{
std::uint32_t eventCount (const ClapAbi::InputEvents* list)
{
    return (std::uint32_t) static_cast<const std::vector<const ClapAbi::EventHeader*>*> (list->context)->size();
}

const ClapAbi::EventHeader* eventAt (const ClapAbi::InputEvents* list, std::uint32_t index)
{
    return (*static_cast<const std::vector<const ClapAbi::EventHeader*>*> (list->context))[index];
}

// Copies the fields out, so outputEvents holds no pointer to the plug-in's event. The size is
// checked before each cast, and events of other types are dropped although the answer is still
// true.
bool keepOutputEvent (const ClapAbi::OutputEvents* list, const ClapAbi::EventHeader* event)
{
    auto& events = *static_cast<std::vector<ClapTestHost::OutputEvent>*> (list->context);

    if (event->type == ClapAbi::eventParamValue && event->size == sizeof (ClapAbi::ParamValueEvent))
    {
        const auto& value = *reinterpret_cast<const ClapAbi::ParamValueEvent*> (event);
        events.push_back ({ event->type, value.paramId, value.value });
    }
    else if ((event->type == ClapAbi::eventParamGestureBegin || event->type == ClapAbi::eventParamGestureEnd)
             && event->size == sizeof (ClapAbi::ParamGestureEvent))
    {
        events.push_back ({ event->type, reinterpret_cast<const ClapAbi::ParamGestureEvent*> (event)->paramId, 0.0 });
    }

    return true;
}
} // namespace

std::int32_t ClapTestHost::process (std::vector<float>& left, std::vector<float>& right, int frames)
{
    beginBlock (left, right, frames);
    const auto status = callProcess();
    endBlock();
    return status;
}

// Call it on the thread that will run callProcess, as it makes the calling thread the one the
// thread check accepts as audio thread. Both vectors need at least `frames` samples and must not
// be resized before callProcess returns, because only their data pointers are kept.
void ClapTestHost::beginBlock (std::vector<float>& left, std::vector<float>& right, int frames)
{
    audioThread = std::this_thread::get_id();

    channels[0] = left.data();
    channels[1] = right.data();
    // Input and output share the same channel pointers, which is what makes the processing in
    // place.
    inputBuffer = { channels, nullptr, 2, 0, 0 };
    outputBuffer = { channels, nullptr, 2, 0, 0 };

    // Events reach the plug-in in time order, as the interface asks of a host.
    std::stable_sort (pendingEvents.begin(), pendingEvents.end(), [] (auto* a, auto* b) { return a->time < b->time; });
    // The lists and processData are members because they must outlive this call: callProcess
    // passes them on later.
    inputEvents = { &pendingEvents, eventCount, eventAt };
    outputList = { &outputEvents, keepOutputEvent };

    processData = {};
    processData.steadyTime = steadyTime;
    processData.frameCount = (std::uint32_t) frames;
    // This is the transport event added last, not the one latest in time. It stays in force for
    // later blocks until another is added, as endBlock keeps it.
    processData.transport = transportEvents.empty() ? nullptr : &transportEvents.back();
    processData.audioInputs = &inputBuffer;
    processData.audioOutputs = &outputBuffer;
    processData.audioInputCount = 1;
    processData.audioOutputCount = 1;
    processData.inputEvents = &inputEvents;
    processData.outputEvents = &outputList;
}

std::int32_t ClapTestHost::callProcess()
{
    return plugin->process (plugin, &processData);
}

// The steady time counts processed samples: after two blocks of 512 the next one starts at 1024.
// The pointers are cleared before the events they point to.
void ClapTestHost::endBlock()
{
    steadyTime += processData.frameCount;
    pendingEvents.clear();
    parameterEvents.clear();
    // Everything but the newest transport event goes, since the next beginBlock still points the
    // plug-in to that one.
    if (transportEvents.size() > 1)
        transportEvents.erase (transportEvents.begin(), transportEvents.end() - 1);
}

void ClapTestHost::idle()
{
    // A real host waits for the descriptors to become readable; calling the plug-in for each
    // every time is what a busy host does, and must be harmless.
    const auto* fdSupport = extension<ClapAbi::PluginPosixFdSupport> (ClapAbi::extPosixFdSupport);
    // The loops here walk copies because the plug-in may register or unregister during its
    // callback, which would invalidate iterators into the member. With an empty list the extension
    // pointer is not used, so a plug-in without that extension does no harm.
    for (auto fd : std::vector<int> (watchedFds))
        fdSupport->onFd (plugin, fd, ClapAbi::posixFdRead);

    const auto* timerSupport = extension<ClapAbi::PluginTimerSupport> (ClapAbi::extTimerSupport);
    for (auto id : std::vector<ClapAbi::Id> (timers))
        timerSupport->onTimer (plugin, id);

    // The flag is cleared before the call, so a request made inside onMainThread survives for the
    // next idle.
    if (callbackRequested.exchange (false))
        plugin->onMainThread (plugin);
}

// Unlike a block it needs no audio, sets no audio thread and leaves the steady time alone. The
// lists can be locals because the plug-in uses them only during the call.
void ClapTestHost::flush()
{
    std::stable_sort (pendingEvents.begin(), pendingEvents.end(), [] (auto* a, auto* b) { return a->time < b->time; });
    const ClapAbi::InputEvents in { &pendingEvents, eventCount, eventAt };
    const ClapAbi::OutputEvents out { &outputEvents, keepOutputEvent };
    extension<ClapAbi::PluginParams> (ClapAbi::extParams)->flush (plugin, &in, &out);
    pendingEvents.clear();
    parameterEvents.clear();
}
