/*
 * Gives the host its way into the module: the exported entry returns the factory, and the factory
 * describes and creates the one plug-in. The entry, factory and descriptor are constants that hold
 * no state per instance, so what belongs to an instance lives in ClapPluginInstance.
 */
#include "ClapAbi.h"
#include "ClapPluginInstance.h"

#include <cstring>

// The module's one exported symbol; everything else stays inside the library.
#define QUILLMORA_CLAP_EXPORT __attribute__ ((visibility ("default")))

namespace
{
// The closing null ends the list for the host.
const char* const features[] = { "audio-effect", "granular", "stereo", nullptr };

const ClapAbi::PluginDescriptor descriptor {
    ClapAbi::interfaceVersion,
    "org.velkoorsansound.quillmora",
    "Quillmora",
    "Velko Orsan Sound",
    "",
    "",
    "",
    "1.1.3",
    "Granular looping audio effect",
    features,
};

std::uint32_t pluginCount (const ClapAbi::PluginFactory*)
{
    return 1;
}

const ClapAbi::PluginDescriptor* pluginDescriptor (const ClapAbi::PluginFactory*, std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const ClapAbi::Plugin* createPlugin (const ClapAbi::PluginFactory*, const ClapAbi::Host* host, const char* pluginId)
{
    // The pointers are checked before they are used: the id before strcmp, the host before its
    // version is read.
    if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0 || host->version.major < 1)
        return nullptr;

    // The host owns the instance from here on and ends it through the plug-in's destroy.
    auto* instance = new ClapPluginInstance (*host, descriptor);
    return instance->getPlugin();
}

const ClapAbi::PluginFactory factory { pluginCount, pluginDescriptor, createPlugin };

bool entryInit (const char*)
{
    return true;
}

void entryDeinit() {}

const void* entryFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, ClapAbi::pluginFactoryId) == 0)
        return &factory;

    return nullptr;
}
} // namespace

// A const object would be local to this source file by default; extern "C" gives it external
// linkage and the plain name that hosts look up.
extern "C" QUILLMORA_CLAP_EXPORT const ClapAbi::PluginEntry clap_entry { ClapAbi::interfaceVersion, entryInit, entryDeinit, entryFactory };
