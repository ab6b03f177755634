/*
 * Saves one processor's state as a preset and applies it to a second processor that reads the same
 * user folder, checking which parameters come across. It also checks that the current preset name
 * follows an applied preset and stays as it was when the text is refused.
 */
#include <gtest/gtest.h>

#include "support/ProcessorFixture.h"

namespace
{
namespace id = ParameterIds;
using PresetStoreRoundTrip = ProcessorFixture;
}

TEST_F (PresetStoreRoundTrip, ASavedPresetListsAndLoadsIntoAnotherInstance)
{
    auto source = makeProcessor();
    setParameter (*source, id::drift, 71.0f);
    setParameter (*source, id::semitone, -7.0f);
    setParameter (*source, id::motionMode, 3.0f);
    setParameter (*source, id::layer, 0.3f);

    ASSERT_TRUE (source->presetStore.saveCurrentState ("Round Trip").wasOk());

    // A second instance shares the folder, as every instance of a user does.
    auto target = makeProcessor();
    // Chosen to differ from the source's 0.3, so a layer value taken over from the preset would
    // show.
    setParameter (*target, id::layer, 0.6f);
    const auto presets = target->presetStore.getUserPresets();
    // Must be fatal: front() on an empty vector is undefined.
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets.front().name, "Round Trip");

    target->applyLinkedState (presets.front().name, presets.front().xml);
    EXPECT_EQ (target->presetStore.getCurrentPresetName(), "Round Trip");
    EXPECT_FLOAT_EQ (getParameter (*target, id::drift), 71.0f);
    EXPECT_FLOAT_EQ (getParameter (*target, id::semitone), -7.0f);
    // Compared by label, so the stored 3.0 also has to land on the right choice.
    EXPECT_EQ (getChoiceLabel (*target, id::motionMode), "Ping-pong");
    EXPECT_FLOAT_EQ (getParameter (*target, id::layer), 0.6f) << "the layer stays each instance's own";
}

TEST_F (PresetStoreRoundTrip, TheCurrentPresetNameStartsEmptyAndARefusedTextLeavesIt)
{
    auto processor = makeProcessor();
    EXPECT_TRUE (processor->presetStore.getCurrentPresetName().isEmpty());

    // The text is well-formed XML but has the wrong root tag, so it must change nothing.
    processor->applyLinkedState ("Not One", "<config Version=\"1.0\"/>");
    EXPECT_TRUE (processor->presetStore.getCurrentPresetName().isEmpty());
}
