#include "tests/plugins/ClapMemoryStreams.h"
#include "tests/plugins/ClapTestHost.h"

#include "processor/ParameterIds.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <random>

namespace
{
namespace id = ParameterIds;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double pi = 3.14159265358979323846;

struct ExpectedParameter
{
    const char* parameterId;
    const char* name;
    double min, max, defaultValue;
    bool stepped;
};

// Host order. Choices and switches are stepped and count in their entries.
const ExpectedParameter expectedParameters[] = {
    { id::thresholdVolume, "Threshold (db)", -60, 0, -30, false },
    { id::dryVolume, "Dry volume", 0, 100, 100, false },
    { id::wetVolume, "Wet volume", 0, 100, 100, false },
    { id::recordingMode, "Audio source", 0, 2, 0, true },
    { id::bufferLengthSeconds, "Buffer size", 1, 60, 10, false },
    { id::bufferLengthSynced, "Buffer size (synced)", 0, 15, 7, true },
    { id::clockedBufferLength, "Tempo-synced buffer size", 0, 1, 1, true },
    { id::layer, "Layer", 0, 1, 1, false },
    { id::holdTime, "Hold time", 0.1, 60, 60, false },
    { id::overdubbingMode, "Overdub type", 0, 2, 0, true },
    { id::duckingOverdubDepth, "Sidechain", 0, 100, 50, false },
    { id::fixedFeedbackOverdubDepth, "Feedback", 0, 100, 50, false },
    { id::reversed, "Reverse", 0, 1, 0, true },
    { id::looperSize, "Looper size", 0.1, 100, 10, false },
    { id::looperSizeSynced, "Looper size (synced)", 0, 14, 9, true },
    { id::clockedLooperSize, "Tempo-synced looper size", 0, 1, 0, true },
    { id::drift, "Drift", 0, 100, 25, false },
    { id::semitone, "Pitch", -24, 24, 0, true },
    { id::quantization, "Quantization", 0, 2, 0, true },
    { id::looperNum, "Looper amount", 1, 7, 3, false },
    { id::crossfadeAmount, "Blur", 1, 100, 40, false },
    { id::randomSkip, "Random skip", 0, 100, 0, false },
    { id::randomVolume, "Random volume", 0, 100, 0, false },
    { id::randomType, "Random mode", 0, 1, 0, true },
    { id::spread, "Looper spread", 1, 100, 50, false },
    { id::wowSpeed, "Wander speed", 0.1, 100, 50, false },
    { id::lfoUnsyncedSpeed, "Movement time", 0.05, 60, 10, false },
    { id::lfoSyncedSpeed, "Movement time (synced)", 0, 16, 9, true },
    { id::clockedLfoSpeed, "Tempo-synced movement time", 0, 1, 1, true },
    { id::motionMode, "Movement type", 0, 5, 1, true },
    { id::motionStart, "Movement start", 0, 99, 0, false },
    { id::motionEnd, "Movement end", 1, 100, 100, false },
    { id::fadeTime, "Fade time", 0.01, 30, 1, false },
    { id::highpassFrequency, "High-pass freq", 50, 2000, 50, false },
    { id::lowpassFrequency, "Low-pass freq", 500, 15000, 15000, false },
    { id::externalMotion, "EXTERNAL MOTION", 0, 1, 0.5, false },
    { id::externalRecord, "RECORD", 0, 1, 0, true },
    { id::externalPlay, "PLAY", 0, 1, 0, true },
    { id::externalClear, "CLEAR", 0, 1, 0, true },
};

/** The id the module must give a parameter in every build: 32-bit FNV-1a of its ID string. */
std::uint32_t stableId (const char* parameterId)
{
    std::uint32_t hash = 2166136261u;
    for (auto* c = parameterId; *c != 0; ++c)
        hash = (hash ^ (std::uint8_t) *c) * 16777619u;
    return hash;
}

using Signal = std::function<float (std::int64_t sample)>;

Signal sine (double frequency, float level)
{
    return [=] (std::int64_t t) { return level * (float) std::sin (2.0 * pi * frequency * (double) t / sampleRate); };
}

Signal silence()
{
    return [] (std::int64_t) { return 0.0f; };
}

double rms (const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (auto i = from; i < from + count; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / (double) count);
}

int zeroCrossings (const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    int crossings = 0;
    for (auto i = from + 1; i < from + count; ++i)
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
            ++crossings;
    return crossings;
}

class ClapHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The module stays loaded for the whole program, as in most hosts: each test's own
        // load only counts up.
        static void* keptLoaded = dlopen (QUILLMORA_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (keptLoaded, nullptr) << dlerror();
    }

    /** A new host with the plug-in created and, unless told otherwise, activated. */
    std::unique_ptr<ClapTestHost> makeHost (bool activate = true)
    {
        auto host = std::make_unique<ClapTestHost> (QUILLMORA_CLAP_MODULE);
        EXPECT_TRUE (host->isLoaded()) << host->error;
        if (! host->isLoaded() || ! host->createPlugin ("org.velkoorsansound.quillmora"))
        {
            ADD_FAILURE() << "the plug-in was not created";
            return nullptr;
        }

        if (activate)
            EXPECT_TRUE (host->plugin->activate (host->plugin, sampleRate, 1, blockSize));

        return host;
    }

    /** Processes `seconds` of the signal on an audio thread of its own while this thread serves
        the host's timers, as a host's main thread does. `beforeBlock` adds the block's events
        (on the audio thread). Returns the left output channel. */
    static std::vector<float> run (ClapTestHost& host, double seconds, const Signal& signal, std::int64_t& clock,
                                   const std::function<void (int block)>& beforeBlock = {})
    {
        const auto total = (std::size_t) (seconds * sampleRate);
        std::vector<float> output (total);
        std::atomic<bool> finished { false };
        bool allProcessed = true;

        std::thread audio ([&]
                           {
                               std::vector<float> left (blockSize), right (blockSize);
                               int block = 0;
                               for (std::size_t done = 0; done < total; done += blockSize, ++block)
                               {
                                   const auto count = (int) std::min<std::size_t> (blockSize, total - done);
                                   for (int i = 0; i < count; ++i)
                                       left[(size_t) i] = right[(size_t) i] = signal (clock + i);

                                   if (beforeBlock)
                                       beforeBlock (block);

                                   allProcessed = host.process (left, right, count) == ClapAbi::processContinue && allProcessed;
                                   std::copy (left.begin(), left.begin() + count, output.begin() + (std::ptrdiff_t) done);
                                   clock += count;
                               }
                               finished = true;
                           });

        while (! finished)
        {
            host.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        audio.join();
        EXPECT_TRUE (allProcessed);
        return output;
    }
};
} // namespace

TEST_F (ClapHost, EntryFactoryAndDescriptor)
{
    ClapTestHost host (QUILLMORA_CLAP_MODULE);
    ASSERT_TRUE (host.isLoaded()) << host.error;

    EXPECT_EQ (host.entry->version.major, 1u);
    EXPECT_EQ (host.entry->version.minor, 2u);
    EXPECT_EQ (host.entry->version.revision, 6u);
    EXPECT_EQ (host.entry->getFactory ("clap.preset-discovery-factory/2"), nullptr);

    ASSERT_EQ (host.factory->getPluginCount (host.factory), 1u);
    EXPECT_EQ (host.factory->getPluginDescriptor (host.factory, 1), nullptr);
    const auto* descriptor = host.factory->getPluginDescriptor (host.factory, 0);
    ASSERT_NE (descriptor, nullptr);

    EXPECT_EQ (descriptor->version.major, 1u);
    EXPECT_STREQ (descriptor->id, "org.velkoorsansound.quillmora");
    EXPECT_STREQ (descriptor->name, "Quillmora");
    EXPECT_STREQ (descriptor->vendor, "Velko Orsan Sound");
    EXPECT_STREQ (descriptor->versionText, "1.1.3");

    std::vector<std::string> features;
    for (auto* const* f = descriptor->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "granular", "stereo" }));

    EXPECT_FALSE (host.createPlugin ("org.velkoorsansound.other"));
    ASSERT_TRUE (host.createPlugin (descriptor->id));
    EXPECT_EQ (host.plugin->descriptor, descriptor);
    EXPECT_EQ (host.extension<void> ("clap.note-ports"), nullptr) << "an audio effect has no note ports";

    // The framework's message queue is handed to the host's main loop, and taken back at the end.
    EXPECT_FALSE (host.watchedFds.empty());
    host.destroyPlugin();
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHost, AudioPortsLatencyAndTail)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);

    const auto* ports = host->extension<ClapAbi::PluginAudioPorts> (ClapAbi::extAudioPorts);
    ASSERT_NE (ports, nullptr);

    for (auto isInput : { true, false })
    {
        ASSERT_EQ (ports->count (host->plugin, isInput), 1u);
        ClapAbi::AudioPortInfo info {};
        ASSERT_TRUE (ports->get (host->plugin, 0, isInput, &info));
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_NE (info.flags & ClapAbi::audioPortIsMain, 0u);
        EXPECT_FALSE (ports->get (host->plugin, 1, isInput, &info));
    }

    const auto* latency = host->extension<ClapAbi::PluginLatency> (ClapAbi::extLatency);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (host->plugin), 0u);

    // The default hold time is the longest: the processor reports an endless tail for it; a
    // short hold time gives a finite one.
    const auto* tail = host->extension<ClapAbi::PluginTail> (ClapAbi::extTail);
    ASSERT_NE (tail, nullptr);
    host->addParameterEvent (0, host->parameterId ("Hold time"), 1.0);
    host->flush();
    const auto samples = tail->get (host->plugin);
    EXPECT_GT (samples, 0u);
    EXPECT_LT (samples, ClapAbi::infiniteTail);
}

TEST_F (ClapHost, ParametersHaveStableIdsRangesDefaultsAndTexts)
{
    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);

    const auto* params = host->extension<ClapAbi::PluginParams> (ClapAbi::extParams);
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (host->plugin), std::size (expectedParameters));

    for (std::uint32_t i = 0; i < std::size (expectedParameters); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);

        ClapAbi::ParamInfo info {};
        ASSERT_TRUE (params->getInfo (host->plugin, i, &info));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_EQ (info.id, stableId (expected.parameterId));
        EXPECT_NE (info.flags & ClapAbi::paramIsAutomatable, 0u);
        EXPECT_EQ ((info.flags & ClapAbi::paramIsStepped) != 0, expected.stepped);
        EXPECT_NEAR (info.minValue, expected.min, 1.0e-5);
        EXPECT_NEAR (info.maxValue, expected.max, 1.0e-5);
        EXPECT_NEAR (info.defaultValue, expected.defaultValue, 1.0e-3 * (expected.max - expected.min));
        EXPECT_NEAR (host->parameterValue (info.id), info.defaultValue, 1.0e-6 * (expected.max - expected.min));
    }

    ClapAbi::ParamInfo info {};
    EXPECT_FALSE (params->getInfo (host->plugin, (std::uint32_t) std::size (expectedParameters), &info));

    // Texts both ways: a choice shows its entry, a number its value.
    const auto source = host->parameterId ("Audio source");
    char text[256] {};
    ASSERT_TRUE (params->valueToText (host->plugin, source, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Classic recording");
    double value = -1.0;
    ASSERT_TRUE (params->textToValue (host->plugin, source, "File import", &value));
    EXPECT_DOUBLE_EQ (value, 2.0);

    const auto dry = host->parameterId ("Dry volume");
    ASSERT_TRUE (params->valueToText (host->plugin, dry, 37.0, text, sizeof (text)));
    EXPECT_EQ (std::string (text).rfind ("37", 0), 0u) << text;
    ASSERT_TRUE (params->textToValue (host->plugin, dry, "64", &value));
    EXPECT_NEAR (value, 64.0, 1.0e-4);

    // A short buffer gets a cut text, never a write past its end.
    char shortText[4];
    std::memset (shortText, 'x', sizeof (shortText));
    ASSERT_TRUE (params->valueToText (host->plugin, source, 1.0, shortText, sizeof (shortText)));
    EXPECT_EQ (shortText[3], '\0');

    EXPECT_FALSE (params->getValue (host->plugin, 12345u, &value));
    EXPECT_FALSE (params->valueToText (host->plugin, 12345u, 0.0, text, sizeof (text)));
}

TEST_F (ClapHost, ParameterEventsTakeEffectAtTheirSamplePositionsOnTheAudioThread)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    const auto threshold = host->parameterId ("Threshold (db)");
    const auto dry = host->parameterId ("Dry volume");
    std::int64_t clock = 0;

    // The input stays below the threshold, so nothing records: the output is the dry signal.
    const auto eventBlock = 20, eventSample = 300;
    const auto output = run (*host, 0.5, sine (440.0, 0.5f), clock, [&] (int block)
                             {
                                 if (block == 0)
                                     host->addParameterEvent (0, threshold, 0.0);
                                 if (block == eventBlock)
                                     host->addParameterEvent (eventSample, dry, 0.0);
                             });

    const auto signal = sine (440.0, 0.5f);
    const auto eventAt = (std::size_t) (eventBlock * blockSize + eventSample);
    for (std::size_t i = 0; i < eventAt; ++i)
        ASSERT_NEAR (output[i], signal ((std::int64_t) i), 1.0e-4f) << "sample " << i;

    // The dry level turns down from the event's sample on, not from its block's start or the
    // next block.
    float change = 0.0f;
    for (auto i = eventAt; i < (std::size_t) (eventBlock + 1) * blockSize; ++i)
        change = std::max (change, std::abs (output[i] - signal ((std::int64_t) i)));
    EXPECT_GT (change, 1.0e-3f);
    EXPECT_LT (rms (output, eventAt + 4800, 4800), 0.01);
    EXPECT_DOUBLE_EQ (host->parameterValue (dry), 0.0);

    // Seconds of audio under busy automation of many parameters stay finite and bounded.
    std::mt19937 random (7);
    const auto* params = host->extension<ClapAbi::PluginParams> (ClapAbi::extParams);
    std::vector<ClapAbi::ParamInfo> automated;
    for (const auto* name : { "Wet volume", "Drift", "Pitch", "Looper spread", "Blur", "Low-pass freq", "Movement type", "Looper amount" })
        for (std::uint32_t i = 0; i < params->count (host->plugin); ++i)
            if (ClapAbi::ParamInfo info {}; params->getInfo (host->plugin, i, &info) && std::string (info.name) == name)
                automated.push_back (info);
    ASSERT_EQ (automated.size(), 8u);

    const auto busy = run (*host, 3.0, sine (220.0, 0.5f), clock, [&] (int block)
                           {
                               if (block == 0)
                               {
                                   host->addParameterEvent (0, threshold, -40.0);
                                   host->addParameterEvent (0, dry, 100.0);
                               }

                               for (int e = 0; e < 3; ++e)
                               {
                                   const auto& info = automated[random() % automated.size()];
                                   const auto value = info.minValue + (info.maxValue - info.minValue) * (double) (random() % 1000) / 999.0;
                                   host->addParameterEvent ((std::uint32_t) (random() % blockSize), info.id, value);
                               }
                           });

    float peak = 0.0f;
    for (auto sample : busy)
    {
        ASSERT_TRUE (std::isfinite (sample));
        peak = std::max (peak, std::abs (sample));
    }
    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (peak, 4.0f);
}

TEST_F (ClapHost, StateRoundTripsThroughTheHostsStreams)
{
    auto source = makeHost (false);
    ASSERT_NE (source, nullptr);
    const auto pitch = source->parameterId ("Pitch");
    const auto buffer = source->parameterId ("Buffer size");
    const auto movement = source->parameterId ("Movement type");
    source->addParameterEvent (0, pitch, -7.0);
    source->addParameterEvent (0, buffer, 23.5);
    source->addParameterEvent (0, movement, 3.0);
    source->flush();

    const auto* state = source->extension<ClapAbi::PluginState> (ClapAbi::extState);
    ASSERT_NE (state, nullptr);
    ClapMemoryWriter saved (1000);
    ASSERT_TRUE (state->save (source->plugin, &saved.stream));
    ASSERT_GT (saved.bytes.size(), 4000u);

    auto target = makeHost (false);
    ASSERT_NE (target, nullptr);
    const auto rescansBefore = target->rescans.load();
    ClapMemoryReader reader (saved.bytes, 777);
    ASSERT_TRUE (state->load (target->plugin, &reader.stream));
    EXPECT_EQ (reader.position, saved.bytes.size()) << "the whole stream is read";
    EXPECT_GT (target->rescans.load(), rescansBefore) << "the host is told to read the values again";

    EXPECT_DOUBLE_EQ (target->parameterValue (pitch), -7.0);
    EXPECT_NEAR (target->parameterValue (buffer), 23.5, 0.01);
    EXPECT_DOUBLE_EQ (target->parameterValue (movement), 3.0);

    ClapMemoryWriter again (1u << 20);
    ASSERT_TRUE (state->save (target->plugin, &again.stream));
    EXPECT_EQ (again.bytes, saved.bytes);

    // A stream that fails, or brings nothing, changes nothing.
    auto fresh = makeHost (false);
    ASSERT_NE (fresh, nullptr);
    ClapMemoryReader failing (saved.bytes, 4096);
    failing.failAtEnd = true;
    EXPECT_FALSE (state->load (fresh->plugin, &failing.stream));
    const std::vector<char> nothing;
    ClapMemoryReader empty (nothing, 4096);
    EXPECT_FALSE (state->load (fresh->plugin, &empty.stream));
    EXPECT_DOUBLE_EQ (fresh->parameterValue (pitch), 0.0);
    EXPECT_DOUBLE_EQ (fresh->parameterValue (movement), 1.0);
}

TEST_F (ClapHost, RecordingMadeThroughRecordAndPlayEventsPlaysBackAfterAStateRoundTrip)
{
    std::vector<char> state;
    std::int64_t clock = 0;

    {
        auto recorder = makeHost();
        ASSERT_NE (recorder, nullptr);
        const auto threshold = recorder->parameterId ("Threshold (db)");
        const auto record = recorder->parameterId ("RECORD");

        // The threshold is out of reach, so only RECORD starts the pass. It records the default
        // buffer, two bars at the host's tempo: 240 bpm makes that two seconds. The plug-in fits
        // its buffer to a new tempo once the tempo has held for a moment, so the blocks before
        // the pass come at about the pace of a real host.
        run (*recorder, 1.0, silence(), clock, [&] (int block)
             {
                 if (block == 0)
                 {
                     recorder->addTransportEvent (0, 240.0, true, 0.0);
                     recorder->addParameterEvent (0, threshold, 0.0);
                 }
                 std::this_thread::sleep_for (std::chrono::milliseconds (20));
             });
        run (*recorder, 3.0, sine (440.0, 0.5f), clock, [&] (int block)
             {
                 if (block == 0)
                     recorder->addParameterEvent (100, record, 1.0);
             });

        // The plug-in switches RECORD off when the pass ends and tells the host through output
        // events (a gesture around the value), after asking it for a flush.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        const auto recordEvents = [&]
        {
            std::vector<std::pair<std::uint16_t, double>> events;
            for (const auto& event : recorder->outputEvents)
                if (event.paramId == record)
                    events.emplace_back (event.type, event.value);
            return events;
        };
        const std::vector<std::pair<std::uint16_t, double>> recordOff { { ClapAbi::eventParamGestureBegin, 0.0 },
                                                                        { ClapAbi::eventParamValue, 0.0 },
                                                                        { ClapAbi::eventParamGestureEnd, 0.0 } };
        while (recordEvents() != recordOff && std::chrono::steady_clock::now() < deadline)
            run (*recorder, 0.05, silence(), clock);

        EXPECT_EQ (recordEvents(), recordOff);
        EXPECT_GT (recorder->flushRequests.load(), 0);
        EXPECT_DOUBLE_EQ (recorder->parameterValue (record), 0.0);

        ClapMemoryWriter writer (1u << 16);
        ASSERT_TRUE (recorder->extension<ClapAbi::PluginState> (ClapAbi::extState)->save (recorder->plugin, &writer.stream));
        state = std::move (writer.bytes);
        recorder->plugin->deactivate (recorder->plugin);
    }

    // One stereo layer of two seconds: the host's tempo reached the plug-in.
    ASSERT_GE (state.size(), 4012u + 96000u * 8u) << "the recorded layer is in the state";
    ASSERT_LT (state.size(), 4012u + 192000u * 8u) << "the layer follows the host's tempo";

    auto player = makeHost();
    ASSERT_NE (player, nullptr);
    ClapMemoryReader reader (state, 100000);
    ASSERT_TRUE (player->extension<ClapAbi::PluginState> (ClapAbi::extState)->load (player->plugin, &reader.stream));

    const auto dry = player->parameterId ("Dry volume");
    const auto play = player->parameterId ("PLAY");
    const auto output = run (*player, 3.0, silence(), clock, [&] (int block)
                             {
                                 if (block == 0)
                                 {
                                     player->addTransportEvent (0, 240.0, true, 0.0);
                                     player->addParameterEvent (0, dry, 0.0);
                                     player->addParameterEvent (0, play, 1.0);
                                 }
                             });

    // Silence in, the recorded tone out.
    const auto window = (std::size_t) sampleRate;
    EXPECT_GT (rms (output, 2 * window - window / 2, window / 2), 0.01);
    EXPECT_NEAR (zeroCrossings (output, window, window), 880, 30);
}

TEST_F (ClapHost, EditorIsCreatedSizedAndDestroyed)
{
    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);
    const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->isApiSupported (host->plugin, "x11", false));
    EXPECT_FALSE (gui->isApiSupported (host->plugin, "wayland", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->getPreferredApi (host->plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (host->plugin, "x11", false));
    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->getSize (host->plugin, &width, &height));
    EXPECT_GT (width, 0u);
    EXPECT_GT (height, 0u);

    // Sizes towards the host are physical pixels: twice the scale, twice the size.
    ASSERT_TRUE (gui->setScale (host->plugin, 2.0));
    std::uint32_t scaledWidth = 0, scaledHeight = 0;
    ASSERT_TRUE (gui->getSize (host->plugin, &scaledWidth, &scaledHeight));
    EXPECT_NEAR ((double) scaledWidth, 2.0 * width, 2.0);
    EXPECT_NEAR ((double) scaledHeight, 2.0 * height, 2.0);
    EXPECT_FALSE (gui->setScale (host->plugin, 0.0));

    gui->destroy (host->plugin);
    EXPECT_FALSE (gui->getSize (host->plugin, &width, &height));
    ASSERT_TRUE (gui->create (host->plugin, "x11", false)) << "a second editor after the first is gone";
    gui->destroy (host->plugin);
}

namespace
{
/** The child windows of an X11 window. */
std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}
} // namespace

TEST_F (ClapHost, EditorIsEmbeddedIntoTheHostsX11Window)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // A bare X server has no window manager: its atoms are made here, as a desktop would have them.
    for (const auto* name : { "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_USER_TIME", "_NET_WM_ICON",
                              "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                              "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
                              "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_XEMBED", "_XEMBED_INFO",
                              "XdndAware", "XdndEnter", "XdndLeave", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                              "XdndSelection", "XdndTypeList", "XdndActionList", "XdndActionDescription", "XdndActionCopy",
                              "XdndActionPrivate", "XdndActionMove", "XdndActionLink", "XdndActionAsk" })
        XInternAtom (display, name, False);

    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        auto host = makeHost (false);
        ASSERT_NE (host, nullptr);
        const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
        ASSERT_TRUE (gui->create (host->plugin, "x11", false));

        ClapAbi::Window window {};
        window.api = "x11";
        window.x11 = parent;
        ASSERT_TRUE (gui->setParent (host->plugin, &window));
        ASSERT_TRUE (gui->show (host->plugin));

        // The host's timer carries the editor's window events and repaints.
        const auto pump = [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                host->idle();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            XSync (display, False);
        };
        pump();

        EXPECT_GE (host->watchedFds.size(), 2u) << "the editor's display connection is watched beside the message queue";

        const auto children = childrenOf (display, parent);
        ASSERT_EQ (children.size(), 1u) << "the editor's window sits inside the host's";
        XWindowAttributes attributes {};
        ASSERT_NE (XGetWindowAttributes (display, children[0], &attributes), 0);
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (host->plugin, &width, &height));
        EXPECT_EQ ((std::uint32_t) attributes.width, width);
        EXPECT_EQ ((std::uint32_t) attributes.height, height);
        EXPECT_EQ (attributes.map_state, IsViewable);

        gui->destroy (host->plugin);
        pump();
        EXPECT_TRUE (childrenOf (display, parent).empty()) << "the editor's window is gone with it";
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

TEST_F (ClapHost, ProcessingAllocatesNothingOnTheAudioThread)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    host->outputEvents.reserve (1 << 16);

    const auto threshold = host->parameterId ("Threshold (db)");
    const auto record = host->parameterId ("RECORD");
    const ClapAbi::Id automated[] = { host->parameterId ("Wet volume"), host->parameterId ("Drift"), host->parameterId ("Blur"),
                                      host->parameterId ("Looper spread"), host->parameterId ("Pitch") };
    std::size_t allocations = 0;
    std::atomic<bool> finished { false };

    // A first pass records from the fifth block on; when it ends the plug-in writes RECORD back
    // and the layer plays, all while tempo, transport and parameters change under it.
    std::thread audio ([&]
                       {
                           std::vector<float> left (blockSize), right (blockSize);
                           std::mt19937 random (3);
                           const auto signal = sine (440.0, 0.5f);
                           std::int64_t clock = 0;

                           for (int block = 0; block < 500; ++block)
                           {
                               for (int i = 0; i < blockSize; ++i)
                                   left[(size_t) i] = right[(size_t) i] = signal (clock + i);

                               if (block % 40 == 0)
                                   host->addTransportEvent ((std::uint32_t) (random() % blockSize), 240.0 - block / 10.0, true, (double) clock / sampleRate * 2.0);
                               if (block == 0)
                                   host->addParameterEvent (0, threshold, 0.0);
                               if (block == 5)
                                   host->addParameterEvent (100, record, 1.0);
                               for (int e = 0; e < 2; ++e)
                                   host->addParameterEvent ((std::uint32_t) (random() % blockSize), automated[random() % std::size (automated)], (double) (random() % 20));

                               host->beginBlock (left, right, blockSize);
                               {
                                   AllocationCounter counter;
                                   host->callProcess();
                                   counter.stop();
                                   allocations += counter.count();
                               }
                               host->endBlock();
                               clock += blockSize;
                           }

                           finished = true;
                       });

    while (! finished)
    {
        host->idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    audio.join();
    EXPECT_EQ (allocations, 0u);

    const auto recordOff = std::any_of (host->outputEvents.begin(), host->outputEvents.end(),
                                        [record] (const auto& event) { return event.type == ClapAbi::eventParamValue && event.paramId == record && event.value == 0.0; });
    EXPECT_TRUE (recordOff) << "the write-back left through the output events within the counted calls";
}
