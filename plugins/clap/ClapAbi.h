/*
 * Declares the structs, constants and function tables through which a host and a plug-in call each
 * other across a library boundary. A host asks the entry for a factory, the factory for an
 * instance, and the instance for extension tables by string; the instance asks the host for tables
 * in the same way. The tables carry no type information, so both sides must cast to the struct
 * that belongs to the identifier. The assertions at the end pin the layout, so an edit that moves
 * or resizes a checked struct stops the build.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/** The part of the CLAP 1.2.6 binary interface that the CLAP module and its test host use: the
    entry, the plug-in factory, the plug-in and host tables, processing, events, streams and the
    extensions audio-ports, params, state, latency, tail, gui, thread-check, timer-support and
    posix-fd-support.

    Only the binary layout matters to a host: every structure here has the field order, field types
    and size of its counterpart in the interface, and every identifier string is the one hosts look
    for. The names are ours. All function tables use the platform's C calling convention.
*/
namespace ClapAbi
{
using Id = std::uint32_t;
// Stands for "no id", so a real parameter must not get this value; ClapPluginInstance also keeps
// it as the id of a timer that was not registered.
constexpr Id invalidId = 0xffffffffu;

// Both sizes include the terminating zero, so a name holds at most 255 bytes of text. They are
// part of the layout of AudioPortInfo and ParamInfo.
constexpr std::uint32_t nameSize = 256;
constexpr std::uint32_t pathSize = 1024;

struct Version
{
    std::uint32_t major, minor, revision;
};

constexpr Version interfaceVersion { 1, 2, 6 };

//==============================================================================
struct Host
{
    Version version;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* versionText;
    // Returns null for an extension the host does not offer. The interface allows this call only
    // from the plug-in's init on, not while the instance is being created.
    const void* (*getExtension) (const Host*, const char* extensionId);
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    // Asks for a later call of Plugin::onMainThread, which is how work gets from another thread to
    // the main thread.
    void (*requestCallback) (const Host*);
};

//==============================================================================
// Events

constexpr std::uint16_t coreEventSpace = 0;

// These numbers mean something only together with spaceId coreEventSpace; another event space may
// use the same numbers for other events.
enum EventType : std::uint16_t
{
    eventParamValue = 5,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
};

// The common start of an event. A reader gets a pointer to this part, checks spaceId and type, and
// only then casts to the full struct, which works because the header is the first field.
struct EventHeader
{
    // Bytes of the whole event with this header, such as 56 for a ParamValueEvent, so an event can
    // be copied without knowing its type.
    std::uint32_t size;
    // Sample offset from the start of the block, not a position in the song.
    std::uint32_t time;
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

struct ParamValueEvent
{
    EventHeader header;
    Id paramId;
    // The pointer given out in ParamInfo::cookie, as a shortcut to the parameter. It may be null,
    // so paramId has to be enough to find the parameter.
    void* cookie;
    // In this and the next three fields -1 matches everything; a change of the parameter as a
    // whole has -1 in all four.
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct ParamGestureEvent
{
    EventHeader header;
    Id paramId;
};

// Beat and second positions are fixed-point numbers with 31 fractional bits.
constexpr std::int64_t fixedPointFactor = std::int64_t (1) << 31;

// The "has" flags tell which TransportEvent fields hold a value; without its flag a field must not
// be used. The other flags are states in themselves.
enum TransportFlags : std::uint32_t
{
    transportHasTempo = 1u << 0,
    transportHasBeatsTimeline = 1u << 1,
    transportHasSecondsTimeline = 1u << 2,
    transportHasTimeSignature = 1u << 3,
    transportIsPlaying = 1u << 4,
    transportIsRecording = 1u << 5,
    transportIsLoopActive = 1u << 6,
    transportIsWithinPreRoll = 1u << 7,
};

struct TransportEvent
{
    EventHeader header;
    std::uint32_t flags;
    // In fixed point: 2.5 beats are stored as 2.5 * 2^31 = 5368709120, so the arithmetic needs 64
    // bits.
    std::int64_t songPositionBeats;
    std::int64_t songPositionSeconds;
    double tempo;
    // Tempo change per sample. ClapPlayHead does not read it and moves positions on with a
    // constant tempo.
    double tempoIncrement;
    std::int64_t loopStartBeats;
    std::int64_t loopEndBeats;
    std::int64_t loopStartSeconds;
    std::int64_t loopEndSeconds;
    std::int64_t barStartBeats;
    std::int32_t barNumber;
    std::uint16_t timeSignatureNumerator;
    std::uint16_t timeSignatureDenominator;
};

// The list is sorted by event time. The events belong to the list, so a reader neither frees them
// nor keeps their pointers after the call.
struct InputEvents
{
    void* context;
    std::uint32_t (*size) (const InputEvents*);
    const EventHeader* (*get) (const InputEvents*, std::uint32_t index);
};

struct OutputEvents
{
    void* context;
    // Takes a copy, so the event may live on the caller's stack. False means that the event was
    // not queued.
    bool (*tryPush) (const OutputEvents*, const EventHeader*);
};

//==============================================================================
// Processing

struct AudioBuffer
{
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    // Bit n says that channel n has one value for the whole block, so 3 marks both channels of a
    // stereo buffer. It is a hint: the samples must still be written.
    std::uint64_t constantMask;
};

enum ProcessStatus : std::int32_t
{
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

struct Process
{
    std::int64_t steadyTime;
    std::uint32_t frameCount;
    // Null when the host runs free, without a transport; ClapPlayHead then reports no position.
    const TransportEvent* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputCount;
    std::uint32_t audioOutputCount;
    const InputEvents* inputEvents;
    const OutputEvents* outputEvents;
};

//==============================================================================
// Plug-in, factory and entry

struct PluginDescriptor
{
    Version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* versionText;
    const char* description;
    // Has no count; a null pointer ends the list.
    const char* const* features;
};

// One instance as the host sees it. The order is init, activate, startProcessing, process,
// stopProcessing, deactivate and destroy, where the part from activate to deactivate may repeat. A
// failed init is still followed by destroy.
struct Plugin
{
    const PluginDescriptor* descriptor;
    void* pluginData;
    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    // Later blocks have at least minFrames and at most maxFrames samples, so buffers can be
    // allocated here, before the audio thread needs them.
    bool (*activate) (const Plugin*, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    // Returns a ProcessStatus, declared as a plain 32-bit integer to fix the width of the result.
    std::int32_t (*process) (const Plugin*, const Process*);
    const void* (*getExtension) (const Plugin*, const char* extensionId);
    void (*onMainThread) (const Plugin*);
};

constexpr char pluginFactoryId[] = "clap.plugin-factory";

struct PluginFactory
{
    std::uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, std::uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

struct PluginEntry
{
    Version version;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory) (const char* factoryId);
};

//==============================================================================
// Streams: a read returns the bytes read, 0 at the end and -1 on an error; a write returns the
// bytes written or -1.

struct InputStream
{
    void* context;
    // A count smaller than the size asked for is no error, so a reader repeats the call until it
    // gets 0 or -1.
    std::int64_t (*read) (const InputStream*, void* buffer, std::uint64_t size);
};

struct OutputStream
{
    void* context;
    std::int64_t (*write) (const OutputStream*, const void* buffer, std::uint64_t size);
};

//==============================================================================
// Extensions

constexpr char extAudioPorts[] = "clap.audio-ports";
constexpr char portTypeStereo[] = "stereo";
constexpr std::uint32_t audioPortIsMain = 1u << 0;

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType;
    // The id of the port in the other direction that may share its memory with this one, or
    // invalidId when there is none.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    std::uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

constexpr char extParams[] = "clap.params";

// A parameter with paramIsEnum needs paramIsStepped as well.
enum ParamFlags : std::uint32_t
{
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadOnly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16,
};

struct ParamInfo
{
    // Saved sessions and automation refer to the parameter by this number, so it must stay the
    // same between releases, whatever the order of the parameters.
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (*count) (const Plugin*);
    bool (*getInfo) (const Plugin*, std::uint32_t index, ParamInfo* info);
    bool (*getValue) (const Plugin*, Id paramId, double* value);
    bool (*valueToText) (const Plugin*, Id paramId, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue) (const Plugin*, Id paramId, const char* text, double* value);
    // Carries parameter events both ways while no process call does so. The host must not run it
    // at the same time as process.
    void (*flush) (const Plugin*, const InputEvents* in, const OutputEvents* out);
};

// paramRescanAll is allowed only while the plug-in is deactivated; the other flags announce
// smaller changes.
enum ParamRescanFlags : std::uint32_t
{
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3,
};

struct HostParams
{
    void (*rescan) (const Host*, std::uint32_t flags);
    void (*clear) (const Host*, Id paramId, std::uint32_t flags);
    void (*requestFlush) (const Host*);
};

constexpr char extState[] = "clap.state";

struct PluginState
{
    bool (*save) (const Plugin*, const OutputStream*);
    bool (*load) (const Plugin*, const InputStream*);
};

struct HostState
{
    void (*markDirty) (const Host*);
};

constexpr char extLatency[] = "clap.latency";

struct PluginLatency
{
    std::uint32_t (*get) (const Plugin*);
};

constexpr char extTail[] = "clap.tail";
// A tail of this many samples or more means an endless tail.
constexpr std::uint32_t infiniteTail = 0x7fffffffu;

struct PluginTail
{
    std::uint32_t (*get) (const Plugin*);
};

constexpr char extGui[] = "clap.gui";
constexpr char windowApiX11[] = "x11";

struct Window
{
    const char* api;
    // The members share the same 8 bytes, and api tells which one is valid.
    // ClapEditorHost::setParent therefore compares api before it reads x11.
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* pointer;
    };
};

struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

// The host calls create first, then sets the scale and settles the size, embeds the window with
// setParent and calls show; destroy ends the window, not the plug-in instance.
struct PluginGui
{
    bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (*create) (const Plugin*, const char* api, bool isFloating);
    void (*destroy) (const Plugin*);
    bool (*setScale) (const Plugin*, double scale);
    bool (*getSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize) (const Plugin*);
    bool (*getResizeHints) (const Plugin*, GuiResizeHints* hints);
    // Width and height are read as the wish and overwritten with the size the plug-in can take.
    bool (*adjustSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize) (const Plugin*, std::uint32_t width, std::uint32_t height);
    bool (*setParent) (const Plugin*, const Window* window);
    bool (*setTransient) (const Plugin*, const Window* window);
    void (*suggestTitle) (const Plugin*, const char* title);
    bool (*show) (const Plugin*);
    bool (*hide) (const Plugin*);
};

struct HostGui
{
    void (*resizeHintsChanged) (const Host*);
    bool (*requestResize) (const Host*, std::uint32_t width, std::uint32_t height);
    bool (*requestShow) (const Host*);
    bool (*requestHide) (const Host*);
    void (*closed) (const Host*, bool wasDestroyed);
};

constexpr char extThreadCheck[] = "clap.thread-check";

struct HostThreadCheck
{
    bool (*isMainThread) (const Host*);
    bool (*isAudioThread) (const Host*);
};

constexpr char extTimerSupport[] = "clap.timer-support";

struct PluginTimerSupport
{
    void (*onTimer) (const Plugin*, Id timerId);
};

struct HostTimerSupport
{
    // Writes the new id to timerId on success; the same id comes back in onTimer and is needed to
    // unregister.
    bool (*registerTimer) (const Host*, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host*, Id timerId);
};

constexpr char extPosixFdSupport[] = "clap.posix-fd-support";

enum PosixFdFlags : std::uint32_t
{
    posixFdRead = 1u << 0,
    posixFdWrite = 1u << 1,
    posixFdError = 1u << 2,
};

struct PluginPosixFdSupport
{
    void (*onFd) (const Plugin*, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host*, int fd, std::uint32_t flags);
    // Replaces the flags of a descriptor that is already registered.
    bool (*modifyFd) (const Host*, int fd, std::uint32_t flags);
    bool (*unregisterFd) (const Host*, int fd);
};

//==============================================================================
// The layouts hosts rely on, as on every 64-bit platform the module is built for.
static_assert (sizeof (void*) == 8, "the module is built for 64-bit platforms only");
static_assert (sizeof (EventHeader) == 16);
// The header takes 16 bytes, paramId 4 and padding 4, so cookie starts at 24. The note fields end
// at 42, and 6 more bytes of padding put value at 48.
static_assert (sizeof (ParamValueEvent) == 56 && offsetof (ParamValueEvent, value) == 48);
static_assert (sizeof (TransportEvent) == 104 && offsetof (TransportEvent, barNumber) == 96);
static_assert (sizeof (AudioBuffer) == 32);
static_assert (sizeof (Process) == 64);
static_assert (sizeof (PluginDescriptor) == 88);
static_assert (sizeof (Plugin) == 96);
static_assert (sizeof (AudioPortInfo) == 288);
// 8 bytes for id and flags, 8 for cookie, 256 and 1024 for the texts and 24 for three doubles make
// 1320.
static_assert (sizeof (ParamInfo) == 1320);
static_assert (sizeof (Window) == 16);
static_assert (sizeof (GuiResizeHints) == 12);
} // namespace ClapAbi
