#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ClapAbi.h"
#include "ClapEditorHost.h"
#include "ClapPlayHead.h"

/** One plug-in instance as a CLAP host sees it: the shared processor behind the CLAP plug-in table
    and the extensions audio-ports, params, state, latency, tail, gui, timer-support and
    posix-fd-support.

    Threads: the host's main thread is the framework's message thread (the first instance sets up
    the framework there). process, reset and, while active, flush run on the host's audio thread
    and never allocate or wait; the processor's own threads only mark parameter values that the
    host has to learn, which the next process or flush hands over as output events.
*/
class ClapPluginInstance : private juce::AudioProcessorListener,
                           private juce::LinuxEventLoopInternal::Listener
{
public:
    ClapPluginInstance (const ClapAbi::Host& host, const ClapAbi::PluginDescriptor& descriptor);
    ~ClapPluginInstance() override;

    /** The table the host calls; its plugin data points back to this object. */
    const ClapAbi::Plugin* getPlugin() const { return &plugin; }

    /** A parameter's CLAP id: a hash of its parameter ID string, the same in every build. */
    static ClapAbi::Id idForParameter (const juce::String& parameterId);
    /** Copies text as UTF-8 into a fixed-size field of a CLAP structure, cut to fit and terminated. */
    static void copyText (char* destination, std::size_t capacity, const juce::String& text);

    /** The largest state a host may hand over (the processor takes the size as an int). */
    static constexpr std::uint64_t maximumStateBytes = 1024ull * 1024ull * 1024ull;

private:
    struct ParameterSlot
    {
        juce::RangedAudioParameter* parameter = nullptr;
        ClapAbi::Id id = ClapAbi::invalidId;
        std::atomic<float> pendingValue { 0.0f };
        std::atomic<bool> pending { false };
        std::atomic<bool> gestureBeginPending { false }, gestureEndPending { false };
    };

    // Plug-in table
    bool init();
    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    void reset();
    std::int32_t process (const ClapAbi::Process& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    // Extensions
    std::uint32_t parameterCount() const;
    bool getParameterInfo (std::uint32_t index, ClapAbi::ParamInfo& info) const;
    bool getParameterValue (ClapAbi::Id id, double& value) const;
    bool parameterValueToText (ClapAbi::Id id, double value, char* buffer, std::uint32_t capacity) const;
    bool parameterTextToValue (ClapAbi::Id id, const char* text, double& value) const;
    void flushParameters (const ClapAbi::InputEvents* in, const ClapAbi::OutputEvents* out);
    bool saveState (const ClapAbi::OutputStream& stream);
    bool loadState (const ClapAbi::InputStream& stream);
    std::uint32_t tailSamples() const;
    void onTimer (ClapAbi::Id timerId);
    void onFd (int fd);

    // Helpers
    int slotIndexFor (ClapAbi::Id id) const;
    void applyEvent (const ClapAbi::EventHeader& event);
    void applyParameterValue (int slotIndex, double plainValue);
    void writePendingValues (const ClapAbi::OutputEvents* out);
    void runSegment (int start, int length);
    void dispatchMessages();
    /** Hands the host the framework's current descriptors (main thread only). */
    void updateHostFds();
    void fdCallbacksChanged() override;
    bool hostSaysAudioThread() const;
    /** True unless the host can tell and says otherwise. */
    bool isHostMainThread() const;

    // Parameter changes from the processor's side (its worker, the editor, a state load).
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    /** A change of the saved state that is no parameter (a recording, an import, a clear, a
        preset) marks the host's project as changed, from the host's main thread. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    /** Marks something of the slot for the host and asks for a flush where that is allowed. */
    void notePending (std::atomic<bool>& flag);
    int slotForProcessorChange (int parameterIndex) const;
    bool isApplyingHostState() const;

    friend struct ClapPluginTables;

    // Declared first: the framework stays set up until everything below is gone.
    juce::ScopedJuceInitialiser_GUI frameworkInitialiser;

    const ClapAbi::Host& host;
    ClapAbi::Plugin plugin {};

    const ClapAbi::HostParams* hostParams = nullptr;
    const ClapAbi::HostGui* hostGui = nullptr;
    const ClapAbi::HostState* hostState = nullptr;
    // A dirty mark that waits for the host's main thread (on_main_thread).
    std::atomic<bool> dirtyMarkPending { false };
    // True on the main thread while a state that the host handed over is applied: the values it
    // sets are the host's own, so nothing of them goes back.
    bool loadingHostState = false;
    const ClapAbi::HostThreadCheck* hostThreadCheck = nullptr;
    const ClapAbi::HostTimerSupport* hostTimers = nullptr;
    ClapAbi::Id messageTimerId = ClapAbi::invalidId;
    const ClapAbi::HostPosixFdSupport* hostFdSupport = nullptr;
    std::vector<int> hostFds;
    bool listeningForFds = false;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ParameterSlot[]> slots;
    int slotCount = 0;
    std::vector<std::pair<ClapAbi::Id, int>> slotsById;
    std::vector<int> slotForParameterIndex;
    std::atomic<bool> anyPending { false };

    // No thread_local: a module loaded after a thread started may get its thread-local storage
    // from the allocator on that thread's first use, which must not be the audio thread.
    // The thread of the last process call (or active flush); cleared by deactivate.
    std::atomic<std::thread::id> audioThread {};
    // The parameter whose host change is being applied, and by which thread: the processor's
    // notice of that change is not sent back to the host. Host changes never run on two threads
    // at once (process and an active flush share the audio thread; an inactive flush has no
    // process beside it).
    std::atomic<std::thread::id> hostChangeThread {};
    std::atomic<int> hostChangeSlot { -1 };

    ClapPlayHead playHead;
    juce::AudioBuffer<float> workBuffer;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
    std::uint32_t maxFrames = 0;
    bool active = false;

    std::unique_ptr<ClapEditorHost> editorHost;
};
