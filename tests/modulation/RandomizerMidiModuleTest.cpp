/*
 * Tests a module that draws one of eight weighted choices for each of seven lanes and derives the
 * lane's pitch from it, plus step length and velocity factors from lane 0's choice. States are set
 * up through the setters or by patching a serialized blob. From such a blob restoreModuleData
 * takes the choices and restoreRuntimeState the lane choices, so a test that needs both calls
 * both. Draws come from the fixture's seeded generator, so they repeat from run to run.
 */
#include "ModuleTestSupport.h"

#include "modulation/RandomizerMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// Eight choices of 40 bytes come first (8 * 40 = 320), then a 4-byte int per lane: lane 2's choice
// sits at 320 + 8.
constexpr size_t laneChoiceOffset = 320;

// Within a choice the tests patch the pitch at +0, the weight at +8 and the length and velocity
// factors at +24 and +32.
size_t choiceOffset (int choice) { return 40 * (size_t) choice; }

std::array<double, 8> weights (const RandomizerMidiModule& module)
{
    std::array<double, 8> result {};
    for (size_t i = 0; i < 8; ++i)
        result[i] = module.getData().choices[i].weight;
    return result;
}

struct RandomizerFixture : public ::testing::Test
{
    // The module draws through this pointer, so random is declared before module and outlives it.
    RandomizerFixture() { module.setRandomSource (&random); }

    SequencerContext context;
    juce::Random random { 42 };
    RandomizerMidiModule module { &context, {} };
};
} // namespace

TEST_F (RandomizerFixture, DefaultsPlayZeroOrAnOctaveEvenly)
{
    EXPECT_EQ (weights (module), (std::array<double, 8> { 0.5, 0.5, 0, 0, 0, 0, 0, 0 }));
    EXPECT_TRUE (module.getData().choices[0].enabled);
    // Not being enabled doesn't keep choice 1 out of the draw: its weight of 0.5 still gives it
    // half of the steps below.
    EXPECT_FALSE (module.getData().choices[1].enabled);
    EXPECT_EQ (module.getData().choices[1].pitch, 12);
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 0.0));

    int octaves = 0;
    const int draws = 4000;

    for (int i = 0; i < draws; ++i)
    {
        module.advanceLane (i % 7);
        const auto pitch = module.getLanePitch (i % 7);
        ASSERT_TRUE (pitch == 0.0 || pitch == 12.0) << pitch;
        octaves += pitch == 12.0 ? 1 : 0;
    }

    EXPECT_NEAR ((double) octaves / draws, 0.5, 0.05);
}

TEST_F (RandomizerFixture, EachStepDrawsOnceAndTakesTheFirstChoiceBelowTheRunningSum)
{
    module.setChoiceWeight (2, 0.5);  // 0.25, 0.25, 0.5
    module.setParameter (7, 1.0f, 0); // choice 2 pitch 24

    juce::Random replay (42);

    for (int i = 0; i < 200; ++i)
    {
        const auto r = replay.nextDouble();
        // A draw of 0.3 is not below 0.25 but is below 0.25 + 0.25, so it takes choice 1, pitch
        // 12.
        const auto expected = r < 0.25 ? 0.0
                            : r < 0.5  ? 12.0
                                       : 24.0;
        module.advanceLane (3);
        ASSERT_EQ (module.getLanePitch (3), expected) << i;
    }

    // Lanes outside the seven draw nothing.
    module.advanceLane (7);
    module.advanceLane (-1);
    // The next values agree only if both generators have been advanced equally often, so one extra
    // draw in the module would show here.
    EXPECT_EQ (random.nextInt(), replay.nextInt());
}

TEST_F (RandomizerFixture, ADrawAboveTheTotalKeepsTheChoice)
{
    BlobWriter settings (module.serializeModuleData());
    // With both weights at 0 the total is 0 and no draw can fall below it. Pitch 5 marks choice 1,
    // which lane 2 is given next.
    settings.putDouble (choiceOffset (0) + 8, 0.0).putDouble (choiceOffset (1) + 8, 0.0).putInt (choiceOffset (1), 5);
    module.restoreModuleData (settings.block);
    module.restoreRuntimeState (BlobWriter (module.serializeModuleData()).putInt (laneChoiceOffset + 8, 1).block);

    for (int i = 0; i < 50; ++i)
        module.advanceLane (2);

    EXPECT_EQ (module.getLanePitch (2), 5.0);
}

TEST_F (RandomizerFixture, SettingAWeightScalesTheOthers)
{
    const struct
    {
        std::vector<std::pair<int, double>> calls;
        std::array<double, 8> result;
    } cases[] = {
        { { { 2, 0.5 } }, { 0.25, 0.25, 0.5, 0, 0, 0, 0, 0 } },
        { { { 0, 1.0 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } },
        { { { 0, 1.0 }, { 0, 0.5 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } }, // a weight of 1 only rises
        { { { 3, 1.2 } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
        { { { 3, -0.1 } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
        { { { 8, 0.5 }, { -1, 0.5 } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
        { { { 1, 0.5 } }, { 0.5, 0.5, 0, 0, 0, 0, 0, 0 } },
        { { { 1, 0.0 } }, { 1, 0, 0, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        // Weights carry over from call to call, so each row needs a fresh module. In the last row
        // choice 1 drops from 0.5 to 0, and choice 0 grows from 0.5 to 1 to keep the sum at 1.
        RandomizerMidiModule m (&context, {});
        for (const auto& [index, x] : c.calls)
            m.setChoiceWeight (index, x);
        EXPECT_EQ (weights (m), c.result) << c.calls.front().first << " " << c.calls.front().second;
    }

    // The probability parameters reach the same rule.
    module.setParameter (4 + 2 * 2, 0.5f, 0);
    EXPECT_EQ (weights (module), (std::array<double, 8> { 0.25, 0.25, 0.5, 0, 0, 0, 0, 0 }));
}

TEST_F (RandomizerFixture, RuntimeRestoreRefusesChoicesOutsideTheEight)
{
    BlobWriter runtime (module.serializeModuleData());
    // 8, -1 and 1000 lie outside 0 to 7 and come out as 0, while the valid entries around them are
    // still taken.
    const int received[] = { 1, 8, -1, 7, 1000, 1, 0 };
    for (size_t lane = 0; lane < 7; ++lane)
        runtime.putInt (laneChoiceOffset + 4 * lane, received[lane]);
    runtime.putInt (choiceOffset (1), 99); // settings are not runtime

    module.restoreRuntimeState (runtime.block);
    EXPECT_EQ (module.getData().laneChoices, (std::array<int, 7> { 1, 0, 0, 7, 0, 1, 0 }));
    EXPECT_EQ (module.getLanePitch (0), 12.0);

    module.restoreModuleData (runtime.block);
    EXPECT_EQ (module.getLanePitch (0), 99.0);
    EXPECT_EQ (module.getData().laneChoices[0], 1) << "settings restores keep the lanes";
}

TEST_F (RandomizerFixture, FactorsAreThoseOfLaneZerosChoice)
{
    BlobWriter settings (module.serializeModuleData());
    settings.putDouble (choiceOffset (1) + 24, 0.5).putDouble (choiceOffset (1) + 32, 0.75);
    module.restoreModuleData (settings.block);

    EXPECT_EQ (module.getStepLengthFactor(), 1.0);
    // Moving lane 0 from choice 0 to choice 1 is enough to switch both factors, with no draw in
    // between.
    module.restoreRuntimeState (BlobWriter (module.serializeModuleData()).putInt (laneChoiceOffset, 1).block);
    EXPECT_EQ (module.getStepLengthFactor(), 0.5);
    EXPECT_EQ (module.getStepVelocityFactor(), 0.75);
}

TEST_F (RandomizerFixture, ParametersAndFlags)
{
    const auto list = module.getParameterList (true);
    // Three general parameters and a pitch and probability pair for each choice: 3 + 2 * 8 = 19.
    // Choice i has its pitch at id 3 + 2i and its probability at 4 + 2i.
    ASSERT_EQ (list.size(), (size_t) 19);
    EXPECT_EQ (list[3], (std::pair<int, juce::String> (3, "Step 1 pitch")));
    EXPECT_EQ (list[18], (std::pair<int, juce::String> (18, "Step 8 probability")));
    EXPECT_EQ (module.getParameterList (false).size(), (size_t) 17);

    module.setParameter (17, 0.0f, 1);
    EXPECT_EQ (module.getData().choices[7].pitch, -12);
    module.setParameter (1, 0.25f, 0);
    EXPECT_EQ (module.generateSettings.velocity, 0.25);

    module.setStepEnabled (5, true);
    module.setStepEnabled (9, true);
    EXPECT_TRUE (module.getData().choices[5].enabled);

    for (int type = 0; type <= 3; ++type)
        EXPECT_EQ (module.isProgressionTypeAllowed (type), type != Static);

    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> ({ 1, 2 }));
}

TEST_F (RandomizerFixture, LanesKeepTheirChoiceOverAResetAndClonesStartFresh)
{
    module.restoreRuntimeState (BlobWriter (module.serializeModuleData()).putInt (laneChoiceOffset + 4, 1).block);
    module.resetLanePositions();
    module.stopAndResetModule();
    EXPECT_EQ (module.getLanePitch (1), 12.0);

    module.setParameter (3, 1.0f, 0);
    auto copy = module.clone();
    // Neither the changed pitch of choice 0 nor lane 1's restored choice reaches the clone.
    EXPECT_EQ (copy->serializeModuleData(), RandomizerMidiModule (&context, {}).serializeModuleData());
}
