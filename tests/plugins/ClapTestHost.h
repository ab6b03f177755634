#pragma once

#include "plugins/clap/ClapAbi.h"

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

/** A small CLAP host for tests: loads a module with dlopen, as hosts do, creates one plug-in and
    drives it. Offers the host extensions params, state, thread-check, timer-support and gui, and
    keeps what the plug-in tells it (flush requests, output events, resize requests).
*/
class ClapTestHost
{
public:
    /** Loads the module; `error` says why when `isLoaded` is false afterwards. */
    explicit ClapTestHost (const std::string& modulePath);
    ~ClapTestHost();

    bool isLoaded() const { return factory != nullptr; }
    std::string error;

    const ClapAbi::PluginEntry* entry = nullptr;
    const ClapAbi::PluginFactory* factory = nullptr;

    /** Creates and initialises the module's plug-in; false when either step fails. */
    bool createPlugin (const char* pluginId);
    void destroyPlugin();
    const ClapAbi::Plugin* plugin = nullptr;

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    //==============================================================================
    // Events for the next process or flush call.
    void addParameterEvent (std::uint32_t time, ClapAbi::Id id, double value);
    void addTransportEvent (std::uint32_t time, double tempo, bool playing, double beats);

    /** The parameter's id by its name, or ClapAbi::invalidId. */
    ClapAbi::Id parameterId (const std::string& name) const;
    double parameterValue (ClapAbi::Id id) const;

    /** Processes one block of stereo audio in place; the pending events go with it and the
        plug-in's output events are appended to `outputEvents`. Run it on the audio thread. */
    std::int32_t process (std::vector<float>& left, std::vector<float>& right, int frames);

    /** The same in three steps, so that a test can watch the plug-in's call alone. */
    void beginBlock (std::vector<float>& left, std::vector<float>& right, int frames);
    std::int32_t callProcess();
    void endBlock();

    /** Hands the pending events over through the params flush and keeps the output events. */
    void flush();

    /** What a host's main thread does between blocks: the plug-in's timers and its descriptors. */
    void idle();

    /** A parameter value or gesture that the plug-in sent to the host. */
    struct OutputEvent
    {
        std::uint16_t type;
        ClapAbi::Id paramId;
        double value;
    };

    std::vector<OutputEvent> outputEvents;
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> rescans { 0 };
    /** mark_dirty calls of the state extension, and those made off the main thread. */
    std::atomic<int> dirtyMarks { 0 }, dirtyMarksOffMainThread { 0 };
    /** The plug-in asked for on_main_thread; idle calls it. */
    std::atomic<bool> callbackRequested { false };
    std::atomic<std::thread::id> audioThread {};
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;
    /** What this host answers to a resize request (it records the request either way). */
    bool grantResizeRequests = true;
    /** The descriptors the plug-in asked this host to watch. */
    std::vector<int> watchedFds;
    bool offerTimers = true;

private:
    static const void* getHostExtension (const ClapAbi::Host*, const char* id);
    static ClapTestHost& from (const ClapAbi::Host*);

    ClapAbi::Host host {};
    void* library = nullptr;
    std::deque<ClapAbi::ParamValueEvent> parameterEvents;
    std::deque<ClapAbi::TransportEvent> transportEvents;
    std::vector<const ClapAbi::EventHeader*> pendingEvents;
    std::vector<ClapAbi::Id> timers;
    std::int64_t steadyTime = 0;

    // The block being processed.
    float* channels[2] {};
    ClapAbi::AudioBuffer inputBuffer {}, outputBuffer {};
    ClapAbi::InputEvents inputEvents {};
    ClapAbi::OutputEvents outputList {};
    ClapAbi::Process processData {};
};
