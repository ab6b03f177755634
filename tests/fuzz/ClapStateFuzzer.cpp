/*
 * Feeds arbitrary bytes to a plugin instance as saved state, through the same function tables a
 * CLAP host would use. One instance is set up on the first input and kept for the whole run, so
 * each load meets whatever state earlier inputs left. An accepted load is followed by a block of
 * audio, and a save follows in either case.
 */
#include "plugins/clap/ClapPluginInstance.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// The CLAP state reader: the host's stream hands over the bytes in pieces of a size that the first
// input byte chooses, then the loaded instance saves and processes a block.
namespace
{
struct Stream
{
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    // Upper limit for a single read. It must be above zero, because a read that returns 0 means
    // the end of the stream.
    size_t chunk;
};

struct Host
{
    Host()
    {
        host.version = ClapAbi::interfaceVersion;
        host.name = host.vendor = host.url = host.versionText = "fuzz";
        // Answers null for every name, so the plugin has to work without any host extension.
        host.getExtension = [] (const ClapAbi::Host*, const char*) -> const void* { return nullptr; };
        host.requestRestart = host.requestProcess = host.requestCallback = [] (const ClapAbi::Host*) {};

        descriptor.version = ClapAbi::interfaceVersion;
        descriptor.id = "org.velkoorsansound.quillmora";
        descriptor.features = features;

        instance = new ClapPluginInstance (host, descriptor);
        plugin = instance->getPlugin();
        // The order matters in CLAP: init comes before any other call on the plugin, including the
        // extension query below. The 512 given to activate is the largest block that
        // processBlock() may send.
        plugin->init (plugin);
        plugin->activate (plugin, 48000.0, 1, 512);
        state = static_cast<const ClapAbi::PluginState*> (plugin->getExtension (plugin, ClapAbi::extState));
    }

    ~Host()
    {
        plugin->deactivate (plugin);
        // Must follow deactivate. It is also the last use of the instance, which is not deleted
        // separately here.
        plugin->destroy (plugin);
    }

    ClapAbi::Host host {};
    const char* features[1] { nullptr };
    ClapAbi::PluginDescriptor descriptor {};
    ClapPluginInstance* instance = nullptr;
    const ClapAbi::Plugin* plugin = nullptr;
    const ClapAbi::PluginState* state = nullptr;
};

void processBlock (const ClapAbi::Plugin* plugin)
{
    // Input and output share these buffers, so processing is in place and the output of one block
    // is the input of the next, across fuzz inputs too.
    static std::vector<float> left (512), right (512);
    float* channels[] = { left.data(), right.data() };
    ClapAbi::AudioBuffer buffer { channels, nullptr, 2, 0, 0 };
    ClapAbi::Process process {};
    process.frameCount = 512;
    process.audioInputs = &buffer;
    process.audioOutputs = &buffer;
    process.audioInputCount = process.audioOutputCount = 1;
    plugin->process (plugin, &process);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Host host;

    if (size == 0)
        return 0;

    // The first byte gives chunks from 1 to 255 * 97 + 1 = 24736 bytes. With a first byte of 1 the
    // chunk is 98, so a request for 300 bytes is met in reads of 98, 98, 98 and 6 if that many
    // remain.
    Stream stream { data + 1, size - 1, 0, (size_t) data[0] * 97 + 1 };
    ClapAbi::InputStream input { &stream,
                                 [] (const ClapAbi::InputStream* s, void* buffer, std::uint64_t wanted) -> std::int64_t {
                                     auto& self = *static_cast<Stream*> (s->context);
                                     // May be less than wanted, so the reader has to keep asking.
                                     // Once everything is handed over the count is 0, which ends
                                     // the stream.
                                     const auto count = std::min ({ (size_t) wanted, self.chunk, self.size - self.position });
                                     std::memcpy (buffer, self.data + self.position, count);
                                     self.position += count;
                                     return (std::int64_t) count;
                                 } };

    if (host.state->load (host.plugin, &input))
        processBlock (host.plugin);

    std::vector<char> saved;
    ClapAbi::OutputStream output { &saved,
                                   [] (const ClapAbi::OutputStream* s, const void* buffer, std::uint64_t count) -> std::int64_t {
                                       auto& bytes = *static_cast<std::vector<char>*> (s->context);
                                       const auto* from = static_cast<const char*> (buffer);
                                       bytes.insert (bytes.end(), from, from + count);
                                       return (std::int64_t) count;
                                   } };
    // Runs after a refused load as well, so the state must still be writable then. The stream
    // above accepts every write in full.
    host.state->save (host.plugin, &output);
    return 0;
}
