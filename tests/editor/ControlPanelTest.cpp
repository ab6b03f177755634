/*
 * Builds the control panels straight on a processor, with no editor around them, and checks which
 * controls they show, which they enable and what texts they give. The tests are table-driven: a
 * row sets parameters or processor fields, refreshControls brings the panel up to date, and the
 * visible and enabled flags are compared with the row. One panel usually serves all rows of a
 * table, so a row also checks that the state left by the row before is undone. The text helpers
 * are also called directly, and knob drags are checked through the parameters they change.
 */
#include <gtest/gtest.h>

#include "editor/BasicControlPanel.h"
#include "editor/MotionControlPanel.h"
#include "editor/PlaybackControlPanel.h"
#include "editor/RecordingControlPanel.h"
#include "processor/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace ids = ParameterIds;

namespace
{
// Holds a reference, not a copy, so the panel that owns the control has to outlive the list. The
// lists are temporaries built in the call, which keeps that true.
struct Shown
{
    juce::Component& component;
    bool visible;
};

// Compares each control's own visible flag, which JUCE keeps whether or not the parents are on
// screen, so the panels need no window. The expectations are non-fatal: one run reports every
// wrong control of a row, told apart by name, title and x position.
void expectVisibility (std::initializer_list<Shown> expected, const std::string& context)
{
    for (const auto& e : expected)
        EXPECT_EQ (e.component.isVisible(), e.visible) << context << ": " << e.component.getName() << " "
                                                       << e.component.getTitle() << " @" << e.component.getX();
}
} // namespace

// Each test gets its own processor, so parameters and fields changed in one test cannot reach the
// next. It is not prepared for playback here; a test that needs that does it itself.
class ControlPanelTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor = makeProcessor();
    }

    void TearDown() override
    {
        // The processor goes before the base fixture is torn down, the reverse of SetUp. The
        // panels are locals of the test bodies and are therefore already gone when their processor
        // is destroyed.
        processor.reset();
        ProcessorFixture::TearDown();
    }

    // Selects a choice by its label, so the tables don't depend on the order of the choices. The
    // label must match the parameter's own text exactly, including case. A failed ASSERT here
    // leaves only this helper; the calling test goes on with the old value.
    void choose (const char* id, const char* label)
    {
        // Null both for an unknown id and for a parameter that is not a choice.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor->parameterTree.getParameter (id));
        ASSERT_NE (choice, nullptr);
        const auto index = choice->choices.indexOf (label);
        ASSERT_GE (index, 0) << label;
        // Parameters are set in the range 0 to 1, so the index is normalised first: index 1 of
        // three choices becomes 0.5.
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) index));
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
};

TEST_F (ControlPanelTest, BasicPanelShowsTheControlsOfTheAudioSourceAndMovement)
{
    BasicControlPanel panel (*processor, processor->parameterTree);
    panel.setBounds (0, 360, 784, 136);

    // Each source shows one control with its label and hides the other two pairs.
    const struct
    {
        const char* source;
        bool threshold, record, openFile;
    } sources[] = { { "Auto recording", true, false, false }, { "Classic recording", false, true, false }, { "File import", false, false, true } };

    for (const auto& s : sources)
    {
        choose (ids::recordingMode, s.source);
        panel.refreshControls();
        // clang-format off
        expectVisibility ({ { panel.thresholdKnob, s.threshold }, { panel.thresholdLabel, s.threshold }, { panel.recordButton, s.record },
                            { panel.recordLabel, s.record }, { panel.openFileButton, s.openFile }, { panel.openFileLabel, s.openFile } },
                          s.source);
        // clang-format on
    }

    // Speed and time exclude each other. The synced flag matters only where time is shown:
    // "Backward" with 1 shows the synced time knob, while "Mouse click" with 1 still shows speed.
    // "Mouse click" and "External" keep the speed knob in view but greyed out.
    const struct
    {
        const char* movement;
        float synced;
        bool speed, speedEnabled, time, syncedTime;
    } movements[] = {
        { "Wander", 0.0f, true, true, false, false },
        { "Mouse click", 1.0f, true, false, false, false },
        { "External", 0.0f, true, false, false, false },
        { "Forward", 0.0f, false, false, true, false },
        { "Backward", 1.0f, false, false, false, true },
        { "Ping-pong", 1.0f, false, false, false, true }
    };

    for (const auto& m : movements)
    {
        choose (ids::motionMode, m.movement);
        setParameter (*processor, ids::clockedLfoSpeed, m.synced);
        panel.refreshControls();
        // clang-format off
        expectVisibility ({ { panel.speedKnob, m.speed }, { panel.speedLabel, m.speed }, { panel.timeKnob, m.time },
                            { panel.syncedTimeKnob, m.syncedTime }, { panel.timeLabel, ! m.speed } },
                          m.movement);
        // clang-format on
        EXPECT_EQ (panel.speedKnob.isEnabled(), m.speedEnabled) << m.movement;
    }

    for (const auto synced : { 0.0f, 1.0f })
    {
        setParameter (*processor, ids::clockedLooperSize, synced);
        panel.refreshControls();
        expectVisibility ({ { panel.sizeKnob, synced < 0.5f }, { panel.syncedSizeKnob, synced >= 0.5f } }, "looper size units");
    }
}

TEST_F (ControlPanelTest, SizeTextIsAPercentageUntilABufferLengthIsKnown)
{
    // Seconds appear only when both the second and the third argument are above zero; with either
    // at 0 the text falls back to the percentage. 1.234 is cut to two decimals.
    EXPECT_EQ (BasicControlPanel::looperSizeTextFor (10.0, 0, 0.0), "10%");
    EXPECT_EQ (BasicControlPanel::looperSizeTextFor (10.0, 48000, 0.0), "10%");
    EXPECT_EQ (BasicControlPanel::looperSizeTextFor (10.0, 0, 1.5), "10%");
    EXPECT_EQ (BasicControlPanel::looperSizeTextFor (10.0, 48000, 1.234), "1.23 seconds");

    BasicControlPanel panel (*processor, processor->parameterTree);
    EXPECT_EQ (panel.sizeKnob.getTextFromValue (10.0), "10%");

    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (settle (*processor));
    // A finished first pass leaves the buffer's length behind.
    processor->bufferLengthSamples = 96000;
    // The same panel answered "10%" before and has not been refreshed since, so the text has to be
    // worked out from the processor at the moment it is asked for.
    EXPECT_TRUE (panel.sizeKnob.getTextFromValue (10.0).endsWith (" seconds")) << panel.sizeKnob.getTextFromValue (10.0);
    processor->releaseResources();
}

TEST_F (ControlPanelTest, PitchKnobFollowsTheLinkStateItself)
{
    PlaybackControlPanel panel (*processor, processor->parameterTree);

    // A connect and a disconnect before a paint leave the knob enabled.
    processor->disableLinkedControlRequest = true;
    processor->enableLinkedControlRequest = true;
    panel.refreshControls();
    EXPECT_TRUE (panel.pitchKnob.isEnabled());

    // Only the flag changes here, with no new request raised, and the knob must still follow it.
    processor->linkActive = true;
    panel.refreshControls();
    EXPECT_FALSE (panel.pitchKnob.isEnabled());

    // An editor opened while linked never sees the one-shot request, yet starts disabled.
    PlaybackControlPanel reopened (*processor, processor->parameterTree);
    // There is no refreshControls before this check: the constructor itself has to apply the link
    // state.
    EXPECT_FALSE (reopened.pitchKnob.isEnabled());

    processor->linkActive = false;
    reopened.refreshControls();
    EXPECT_TRUE (reopened.pitchKnob.isEnabled());
}

TEST_F (ControlPanelTest, PlaybackPanelSwitchesSizeAndRandomKnobsAndItsHelpTexts)
{
    PlaybackControlPanel panel (*processor, processor->parameterTree);

    // The two switches are independent, and both flip between the rows: the random type picks the
    // skip or volume knob, the clocked flag picks the plain or synced size knob.
    const struct
    {
        const char* randomType;
        float clockedSize;
        bool skip, syncedSize;
    } cases[] = { { "Random skip", 0.0f, true, false }, { "Random volume", 1.0f, false, true } };

    for (const auto& c : cases)
    {
        choose (ids::randomType, c.randomType);
        setParameter (*processor, ids::clockedLooperSize, c.clockedSize);
        panel.refreshControls();
        // clang-format off
        expectVisibility ({ { panel.randomSkipKnob, c.skip }, { panel.randomVolumeKnob, ! c.skip }, { panel.syncedSizeKnob, c.syncedSize },
                            { panel.sizeKnob, ! c.syncedSize } },
                          c.randomType);
        // clang-format on
    }

    EXPECT_TRUE (panel.randomVolumeKnob.getTooltip().startsWith ("Random volume increases"));
    EXPECT_FALSE (panel.randomSkipKnob.getTooltip().containsChar ('\n'));
    // Mini mode changes the panel in place: the help text gains a line break between its sentences
    // and the label font grows from 20 to 24. Switching back must restore the font.
    panel.setMiniMode (true);
    EXPECT_TRUE (panel.randomSkipKnob.getTooltip().contains ("duration.\nAt 0%"));
    EXPECT_EQ (panel.amountLabel.getFont().getHeight(), 24.0f);
    panel.setMiniMode (false);
    EXPECT_EQ (panel.amountLabel.getFont().getHeight(), 20.0f);
}

TEST_F (ControlPanelTest, RecordingPanelEnablesByOverdubTypeSourceAndBufferState)
{
    RecordingControlPanel panel (*processor, processor->parameterTree);

    // The box shows its own wording, while the parameter's choices are called "Feedback",
    // "Sustain" and "None". The calls to choose below therefore use the parameter's labels, not
    // these.
    EXPECT_EQ (panel.overdubBox.getItemText (0), "Feedback");
    EXPECT_EQ (panel.overdubBox.getItemText (1), "Sidechain");
    EXPECT_EQ (panel.overdubBox.getItemText (2), "No overdub");

    // The row order matters: "None" changes neither knob's visibility, so it expects the sidechain
    // knob that the "Sustain" row before it left showing. The buffer controls are on only with a
    // recording source and both states at 0. Content mode 1 locks the source box under "File
    // import" but not under "Auto recording".
    const struct
    {
        const char* overdub;
        const char* source;
        int recordState, contentMode;
        bool sidechainShown, feedbackShown, sidechainOn, feedbackOn, boxOn, bufferOn, sourceOn;
    } cases[] = {
        { "Feedback", "Auto recording", 0, 0, false, true, false, true, true, true, true },
        { "Sustain", "Classic recording", 0, 0, true, false, true, false, true, true, true },
        { "None", "Classic recording", 0, 0, true, false, false, false, true, true, true }, // keeps what showed, greyed out
        { "Feedback", "File import", 0, 0, false, true, false, false, false, false, true },
        { "Feedback", "File import", 0, 1, false, true, false, false, false, false, false },
        { "Feedback", "Classic recording", 1, 0, false, true, false, true, true, false, true },
        { "Feedback", "Auto recording", 0, 1, false, true, false, true, true, false, true },
    };

    for (const auto& c : cases)
    {
        choose (ids::overdubbingMode, c.overdub);
        choose (ids::recordingMode, c.source);
        // The states are written straight into the processor, so no audio has to be recorded to
        // reach them.
        processor->recordState = c.recordState;
        processor->contentMode = c.contentMode;
        panel.refreshControls();
        // The two states end the context as adjacent digits, for example "Feedback / File import /
        // 01".
        const auto context = std::string (c.overdub) + " / " + c.source + " / " + std::to_string (c.recordState) + std::to_string (c.contentMode);

        expectVisibility ({ { panel.sidechainKnob, c.sidechainShown }, { panel.feedbackKnob, c.feedbackShown } }, context);
        EXPECT_EQ (panel.sidechainKnob.isEnabled(), c.sidechainOn) << context;
        EXPECT_EQ (panel.feedbackKnob.isEnabled(), c.feedbackOn) << context;
        EXPECT_EQ (panel.overdubBox.isEnabled(), c.boxOn) << context;
        EXPECT_EQ (panel.bufferSizeKnob.isEnabled(), c.bufferOn) << context;
        EXPECT_EQ (panel.syncedBufferSizeKnob.isEnabled(), c.bufferOn) << context;
        EXPECT_EQ (panel.bufferUnitsBox.isEnabled(), c.bufferOn) << context;
        EXPECT_EQ (panel.audioSourceBox.isEnabled(), c.sourceOn) << context;
    }

    // With both states back at 0 and the source still "Auto recording", the source box would be
    // enabled, so the check on fileLoading below can only be met by that flag.
    processor->recordState = 0;
    processor->contentMode = 0;

    choose (ids::overdubbingMode, "Sustain");
    panel.refreshControls();
    EXPECT_EQ (panel.overdubBox.getText(), "Sidechain");

    processor->fileLoading = true;
    panel.refreshControls();
    EXPECT_FALSE (panel.audioSourceBox.isEnabled());
    processor->fileLoading = false;

    for (const auto synced : { 0.0f, 1.0f })
    {
        setParameter (*processor, ids::clockedBufferLength, synced);
        panel.refreshControls();
        expectVisibility ({ { panel.bufferSizeKnob, synced < 0.5f }, { panel.syncedBufferSizeKnob, synced >= 0.5f } }, "buffer units");
    }
}

TEST_F (ControlPanelTest, LayerTextsCountFromTheOldest)
{
    // Index 0 is the newest layer and the number shown is count minus index: 3 layers at index 1
    // give "Layer: 2". A single layer is both newest and oldest, and is called newest.
    const struct
    {
        int count, index;
        const char* expected;
    } cases[] = {
        { 0, 0, "No layers recorded" },
        { 1, 0, "Layer: 1 (Newest)" },
        { 3, 0, "Layer: 3 (Newest)" },
        { 3, 1, "Layer: 2" },
        { 3, 2, "Layer: 1 (Oldest)" }
    };

    for (const auto& c : cases)
        EXPECT_EQ (RecordingControlPanel::layerTextFor (c.count, c.index), c.expected);

    RecordingControlPanel panel (*processor, processor->parameterTree);
    EXPECT_EQ (panel.layerKnob.getTextFromValue (1.0), "No layers recorded");
    processor->contentMode = 1;
    panel.refreshControls();
    EXPECT_FALSE (panel.layerKnob.isEnabled()); // no layer to choose from
    processor->contentMode = 0;
}

TEST_F (ControlPanelTest, MotionPanelShowsSpeedOrTimeByMovementType)
{
    MotionControlPanel panel (*processor, processor->parameterTree);

    // The units box goes with the time knobs and is hidden whenever speed is shown. "Wander" with
    // the synced flag at 1 checks that the flag alone brings up neither the synced knob nor the
    // box.
    const struct
    {
        const char* movement;
        float synced;
        bool speed, speedEnabled, time, syncedTime, units;
    } cases[] = {
        { "Wander", 1.0f, true, true, false, false, false },
        { "External", 0.0f, true, false, false, false, false },
        { "Mouse click", 0.0f, true, false, false, false, false },
        { "Forward", 0.0f, false, false, true, false, true },
        { "Ping-pong", 1.0f, false, false, false, true, true }
    };

    for (const auto& c : cases)
    {
        choose (ids::motionMode, c.movement);
        setParameter (*processor, ids::clockedLfoSpeed, c.synced);
        panel.refreshControls();
        // clang-format off
        expectVisibility ({ { panel.speedKnob, c.speed }, { panel.speedLabel, c.speed }, { panel.timeKnob, c.time },
                            { panel.syncedTimeKnob, c.syncedTime }, { panel.timeUnitsBox, c.units } },
                          c.movement);
        // clang-format on
        EXPECT_EQ (panel.speedKnob.isEnabled(), c.speedEnabled) << c.movement;
    }
}

TEST_F (ControlPanelTest, MovementStartStaysAtLeastOneStepBelowTheEnd)
{
    MotionControlPanel panel (*processor, processor->parameterTree);
    EXPECT_DOUBLE_EQ (panel.rangeGap(), 1.0);

    // Each drag starts from the range the one before left, so the rows can't be reordered. The
    // dragged knob keeps its value and pushes the other one along when needed: with the end at 30,
    // moving the start to 40 puts the end at 41, and then moving the end to 20 pulls the start
    // down to 19.
    const struct
    {
        bool moveStart;
        double value;
        float start, end;
    } drags[] = {
        { false, 30.0, 0.0f, 30.0f },
        { true, 40.0, 40.0f, 41.0f },
        { false, 20.0, 19.0f, 20.0f },
        { true, 99.0, 99.0f, 100.0f },
        { false, 1.0, 0.0f, 1.0f }
    };

    for (const auto& d : drags)
    {
        (d.moveStart ? panel.startKnob : panel.endKnob).setValue (d.value, juce::sendNotificationSync);
        // Waits on the message loop until both parameters have arrived, since the pushed one may
        // follow later than the dragged one. The expectations after it then report the actual
        // values if they did not.
        pumpMessagesUntil ([&] { return std::abs (getParameter (*processor, ids::motionStart) - d.start) < 1.0e-4f && std::abs (getParameter (*processor, ids::motionEnd) - d.end) < 1.0e-4f; });
        EXPECT_FLOAT_EQ (getParameter (*processor, ids::motionStart), d.start) << d.value;
        EXPECT_FLOAT_EQ (getParameter (*processor, ids::motionEnd), d.end) << d.value;
        EXPECT_LT (getParameter (*processor, ids::motionStart), getParameter (*processor, ids::motionEnd));
    }
}
