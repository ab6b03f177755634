/*
 * Connects one host-side plug-in table with one processor of the framework. The constructor only
 * fills the table; init fetches the host's extensions, creates the processor, builds the parameter
 * lookup and hooks the framework's message loop to the host. activate then sizes the buffers and
 * prepares the processor, deactivate releases it, and the destructor takes the connections down
 * before the processor goes.
 */
#include "ClapPluginInstance.h"
#include "ClapPluginTables.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr std::uint32_t messageTimerPeriodMs = 20;

// The cast is unchecked, so Extension must be the struct that belongs to the id. Null means that
// the host does not offer it.
template <typename Extension>
const Extension* hostExtension (const ClapAbi::Host& host, const char* id)
{
    if (host.getExtension == nullptr)
        return nullptr;

    return static_cast<const Extension*> (host.getExtension (&host, id));
}
} // namespace

//==============================================================================
ClapPluginInstance::ClapPluginInstance (const ClapAbi::Host& h, const ClapAbi::PluginDescriptor& descriptor)
    : host (h)
{
    plugin.descriptor = &descriptor;
    // Leads from the Plugin pointer, which is all that a table function gets, back to this object.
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

    // The editor host refers to the processor and its editor reports to it on destruction, so it
    // has to go first.
    editorHost.reset();

    // Stops the framework's notifications before the loop below walks the registered descriptors.
    if (listeningForFds)
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    for (auto fd : hostFds)
        hostFdSupport->unregisterFd (&host, fd);

    if (processor != nullptr)
    {
        // Covers a host that ends the instance without deactivate, which would have cleared the
        // flag.
        if (active)
            processor->releaseResources();

        // The processor holds plain pointers to this object and to playHead, so both are withdrawn
        // before it is destroyed.
        processor->removeListener (this);
        processor->setPlayHead (nullptr);
        processor.reset();
    }
}

// The result depends on the text alone, not on the parameter's position. Changing the calculation
// would change the ids that hosts have stored.
ClapAbi::Id ClapPluginInstance::idForParameter (const juce::String& parameterId)
{
    // 32-bit FNV-1a of the ID's UTF-8 bytes; the one value that is no id is skipped.
    std::uint32_t hash = 2166136261u;
    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
    {
        // The cast keeps bytes above 0x7f from being sign-extended into the upper 24 bits. The
        // single letter "a" gives 0xe40c292c.
        hash ^= (std::uint8_t) *c;
        hash *= 16777619u;
    }

    return hash == ClapAbi::invalidId ? 0u : hash;
}

// A false return can leave the members partly set up; the destructor copes with that by testing
// them.
bool ClapPluginInstance::init()
{
    hostParams = hostExtension<ClapAbi::HostParams> (host, ClapAbi::extParams);
    hostGui = hostExtension<ClapAbi::HostGui> (host, ClapAbi::extGui);
    hostState = hostExtension<ClapAbi::HostState> (host, ClapAbi::extState);

    if (hostState != nullptr && hostState->markDirty == nullptr)
        hostState = nullptr;
    hostThreadCheck = hostExtension<ClapAbi::HostThreadCheck> (host, ClapAbi::extThreadCheck);
    hostTimers = hostExtension<ClapAbi::HostTimerSupport> (host, ClapAbi::extTimerSupport);
    hostFdSupport = hostExtension<ClapAbi::HostPosixFdSupport> (host, ClapAbi::extPosixFdSupport);

    // Without unregisterFd a descriptor could not be taken back from the host, so an incomplete
    // table counts as no support.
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
    // -1 marks a framework index to which no slot belongs.
    slotForParameterIndex.assign ((size_t) slotCount, -1);

    for (int i = 0; i < slotCount; ++i)
    {
        // The host id is made from the parameter's string ID, which a ranged parameter provides; a
        // single one of another kind makes init fail.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        if (ranged == nullptr)
            return false;

        slots[(size_t) i].parameter = ranged;
        slots[(size_t) i].id = idForParameter (ranged->getParameterID());
        slotsById.emplace_back (slots[(size_t) i].id, i);

        if (const auto index = ranged->getParameterIndex(); juce::isPositiveAndBelow (index, slotCount))
            slotForParameterIndex[(size_t) index] = i;
    }

    // Sorting by id puts equal ids next to each other, which the duplicate test below relies on.
    std::sort (slotsById.begin(), slotsById.end());
    // Two IDs with one hash would make one of them unreachable: the table must never have that.
    if (std::adjacent_find (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first == b.first; }) != slotsById.end())
        return false;

    // Listening starts after the slot tables are complete, so no change is reported while they are
    // being filled.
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

    // Written as a negated comparison so that NaN is refused too. The upper limit protects the
    // casts to int below.
    if (processor == nullptr || ! (newSampleRate > 0.0) || newMaxFrames == 0 || newMaxFrames > (std::uint32_t) std::numeric_limits<int>::max())
        return false;

    sampleRate = newSampleRate;
    maxFrames = newMaxFrames;
    playHead.setSampleRate (sampleRate);

    // One buffer serves inputs and outputs, so the larger count decides: 2 in and 4 out need 4
    // channels.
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

    // A second deactivate returns early above, so the processor is released once for each
    // activation.
    active = false;
    audioThread.store ({});
    processor->releaseResources();
}

void ClapPluginInstance::reset()
{
    if (processor != nullptr)
        processor->reset();
}

// The tables are shared by all instances; their functions tell instances apart by the Plugin
// pointer. An unknown id gives null, which tells the host that the extension is not supported.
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
