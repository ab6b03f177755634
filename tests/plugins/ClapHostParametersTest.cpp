/*
 * Checks the plug-in's parameters from the host's side, first at rest and then under running
 * audio. The first test walks a table of expected values in step with the module's own list,
 * deriving each id from the parameter's string, and then tries text conversion and unknown ids.
 * The second sends parameter events from the audio thread through run's per-block callback and
 * compares the output with the input signal, sample by sample. Its two runs share one host and one
 * clock, so the second starts with the parameter values the first one left.
 */
#include "tests/plugins/ClapHostFixture.h"

#include "processor/ParameterIds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace id = ParameterIds;

// One row per parameter, matched to the module's list by index, so a changed order fails as surely
// as a changed value.
struct ExpectedParameter
{
    // Only its hash is compared, through stableId; the host never sees this string here.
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
    // Each byte is xored in before the multiplication, and the product wraps at 32 bits by
    // unsigned arithmetic. The cast to an unsigned byte keeps a negative char from spreading its
    // sign over the upper bits. The string "a" gives 0xE40C292C, and an empty one the start value.
    std::uint32_t hash = 2166136261u;
    for (auto* c = parameterId; *c != 0; ++c)
        hash = (hash ^ (std::uint8_t) *c) * 16777619u;
    return hash;
}
} // namespace

TEST_F (ClapHost, ParametersHaveStableIdsRangesDefaultsAndTexts)
{
    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);

    const auto* params = host->extension<ClapAbi::PluginParams> (ClapAbi::extParams);
    ASSERT_NE (params, nullptr);
    // Asserted, not just expected, because the loop below uses the table's indices on the module's
    // list.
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
        // The tolerance grows with the range: 0.1 % of it, so 0.06 for the threshold's 60 dB.
        EXPECT_NEAR (info.defaultValue, expected.defaultValue, 1.0e-3 * (expected.max - expected.min));
        // A fresh plug-in must stand at the default it reports, within a much tighter millionth of
        // the range.
        EXPECT_NEAR (host->parameterValue (info.id), info.defaultValue, 1.0e-6 * (expected.max - expected.min));
    }

    ClapAbi::ParamInfo info {};
    // Indices start at zero, so the count itself is the first one that must be refused.
    EXPECT_FALSE (params->getInfo (host->plugin, (std::uint32_t) std::size (expectedParameters), &info));

    // Texts both ways: a choice shows its entry, a number its value.
    const auto source = host->parameterId ("Audio source");
    char text[256] {};
    ASSERT_TRUE (params->valueToText (host->plugin, source, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Classic recording");
    // Starts outside the parameter's range of 0 to 2, so a conversion that writes nothing cannot
    // pass.
    double value = -1.0;
    ASSERT_TRUE (params->textToValue (host->plugin, source, "File import", &value));
    EXPECT_DOUBLE_EQ (value, 2.0);

    const auto dry = host->parameterId ("Dry volume");
    ASSERT_TRUE (params->valueToText (host->plugin, dry, 37.0, text, sizeof (text)));
    // Tests only the beginning, which leaves room for decimals or a unit after the number.
    EXPECT_EQ (std::string (text).rfind ("37", 0), 0u) << text;
    ASSERT_TRUE (params->textToValue (host->plugin, dry, "64", &value));
    EXPECT_NEAR (value, 64.0, 1.0e-4);

    // A short buffer gets a cut text, never a write past its end.
    char shortText[4];
    // Filled with a non-zero character so that the terminator found at the end must come from the
    // call.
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
    // A sine of level 0.5 peaks at about -6 dB, under the 0 dB threshold set at the very first
    // sample.
    const auto output = run (*host, 0.5, sine (440.0, 0.5f), clock, [&] (int block) {
        if (block == 0)
            host->addParameterEvent (0, threshold, 0.0);
        if (block == eventBlock)
            host->addParameterEvent (eventSample, dry, 0.0);
    });

    const auto signal = sine (440.0, 0.5f);
    // 20 * 512 + 300 = 10540, counted from the start of the output; this run began at clock 0, so
    // output index and signal time are the same.
    const auto eventAt = (std::size_t) (eventBlock * blockSize + eventSample);
    for (std::size_t i = 0; i < eventAt; ++i)
        ASSERT_NEAR (output[i], signal ((std::int64_t) i), 1.0e-4f) << "sample " << i;

    // The dry level turns down from the event's sample on, not from its block's start or the
    // next block.
    float change = 0.0f;
    // Looks only at the rest of the event's own block, samples 10540 to 10751. A change held back
    // until the next block would leave these equal to the dry signal, and the loop above already
    // rules out an early one.
    for (auto i = eventAt; i < (std::size_t) (eventBlock + 1) * blockSize; ++i)
        change = std::max (change, std::abs (output[i] - signal ((std::int64_t) i)));
    EXPECT_GT (change, 1.0e-3f);
    // Measures 100 ms of output beginning 100 ms after the event, which gives the level time to
    // glide down. At full dry level the value would be about 0.35.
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
    // A name that matched nothing would otherwise just drop out of the automation unnoticed.
    ASSERT_EQ (automated.size(), 8u);

    const auto busy = run (*host, 3.0, sine (220.0, 0.5f), clock, [&] (int block) {
        if (block == 0)
        {
            // The threshold now lies well below the signal's peak of about -6 dB, and the dry
            // level, left at 0 by the first run, is restored.
            host->addParameterEvent (0, threshold, -40.0);
            host->addParameterEvent (0, dry, 100.0);
        }

        for (int e = 0; e < 3; ++e)
        {
            // The generator has a fixed seed and is reduced with a plain modulo, so every run of
            // the test draws the same sequence whatever the standard library.
            const auto& info = automated[random() % automated.size()];
            // The fraction runs from 0/999 to 999/999, so both ends of the range can occur.
            // Stepped parameters get values between their steps too: a draw of 500 sets the pitch
            // to about 0.024.
            const auto value = info.minValue + (info.maxValue - info.minValue) * (double) (random() % 1000) / 999.0;
            host->addParameterEvent ((std::uint32_t) (random() % blockSize), info.id, value);
        }
    });

    float peak = 0.0f;
    for (auto sample : busy)
    {
        // Must come before the maximum: std::max keeps the old peak when compared with a NaN,
        // which would hide it.
        ASSERT_TRUE (std::isfinite (sample));
        peak = std::max (peak, std::abs (sample));
    }
    // The lower bound rules out silence; the upper one allows eight times the input's peak of 0.5.
    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (peak, 4.0f);
}
