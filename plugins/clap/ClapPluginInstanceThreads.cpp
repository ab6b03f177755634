#include "ClapPluginInstance.h"

#include <algorithm>

//==============================================================================
void ClapPluginInstance::onMainThread()
{
    if (dirtyMarkPending.exchange (false) && hostState != nullptr)
        hostState->markDirty (&host);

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
