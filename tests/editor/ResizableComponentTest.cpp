/*
 * Tests the main view inside an open editor, from the processor's state to what the controls show
 * and back. A test usually sets the processor's atomics by hand, runs a chosen number of polls and
 * reads the view, so results depend on counted ticks and not on a running timer. Button clicks
 * sent through triggerClick() arrive as messages, so those tests pump the message loop before they
 * look. Others call the view's mouse and file-drag methods directly.
 */
#include <gtest/gtest.h>

#include "processor/ParameterTable.h"
#include "support/EditorFixture.h"

#include <cmath>

namespace
{
class MainView : public OpenEditorFixture
{
protected:
    // Calls the poll itself, so a limit such as twelve ticks can be checked on both sides exactly.
    void poll (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            view().pollProcessor();
    }
};

// The event's current position and its press position are given separately. It carries no buttons
// and no drag flag, so the view must go by which method is called.
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return { source, position, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
             juce::Time::getCurrentTime(), downPosition, juce::Time::getCurrentTime(), 1, false };
}
} // namespace

// Holds the clear button for a number of ticks and releases it. With audio running the hold ends
// in a request to the processor; with none seen, the content is cleared directly, as no callback
// would answer the request.
TEST_F (MainView, ClearHoldNeedsTwelveTicksContentAndAPlayingBuffer)
{
    struct Case
    {
        int ticks;
        int contentMode;
        int playbackState;
        bool audioSeen;
        bool expectRequest;
        bool expectClearedAtOnce;
    };

    // The pairs of 11 and 12 ticks mark the limit, once with audio running and once without.
    // Content modes 1 and 2 can both be cleared, and a hold of 30 ticks over content mode 0 still
    // asks for nothing.
    const Case cases[] {
        { 11, 2, 1, true, false, false },
        { 12, 2, 1, true, true, false },
        { 12, 1, 3, true, true, false },
        { 30, 0, 1, true, false, false }, // nothing to clear
        { 12, 2, 4, true, false, false }, // already fading to empty
        { 12, 2, 5, true, false, false },
        { 12, 2, 3, false, false, true }, // no audio callback: cleared on the spot
        { 11, 2, 3, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ticks) + " ticks, content " + juce::String (c.contentMode) + ", state " + juce::String (c.playbackState));
        processor->contentMode = c.contentMode;
        processor->playbackState = c.playbackState;
        processor->audioSeen = c.audioSeen;
        processor->clearRequest = false;
        // Lets the view take in the new state before the button goes down.
        poll (1);

        view().clearButton.onPress();
        poll (c.ticks);
        view().clearButton.onRelease();

        EXPECT_EQ (processor->clearRequest.load(), c.expectRequest);
        // Content mode 0 counts as cleared only if the case did not start with it; otherwise the
        // case with nothing to clear would look like a success.
        EXPECT_EQ (processor->contentMode.load() == 0 && c.contentMode != 0, c.expectClearedAtOnce);
        // The release ends the hold whatever came of it, so the next press counts from zero.
        EXPECT_FALSE (view().clearHolding);
        EXPECT_EQ (view().clearHeldSeconds, 0.0);
    }
}

TEST_F (MainView, DropsOnlyOneAudioFileAndNeverOverRecordedAudio)
{
    struct Case
    {
        juce::StringArray files;
        int contentMode;
        bool accepted;
    };

    // The ending is what follows the last dot of the file name, in either case of letters, and
    // both kinds of slash separate folders. Content mode 1 still accepts a drop; mode 2 does not.
    const Case cases[] {
        { { "/music/Loop.WAV" }, 0, true },
        { { "/music/take.flac" }, 1, true },
        { { "/music/take.aif" }, 0, true },
        { { "/music/take.AIFF" }, 0, true },
        { { "/music/take.ogg" }, 0, true },
        { { "/music/take.mp3" }, 0, true },
        { { "/music/loop.wav.txt" }, 0, false },
        { { "/music/my.wav/loop" }, 0, false }, // the last dot lies in a folder name
        { { "C:\\music\\my.wav\\loop" }, 0, false },
        { { "C:\\music\\Loop.wav" }, 0, true },
        { { "/music/loop" }, 0, false },
        { { "/music/a.wav", "/music/b.wav" }, 0, false }, // one file at a time
        { {}, 0, false },
        { { "/music/Loop.wav" }, 2, false }, // recorded audio is never replaced by a drop
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files.joinIntoString (", ") + " content " + juce::String (c.contentMode));
        processor->contentMode = c.contentMode;
        EXPECT_EQ (view().isInterestedInFileDrag (c.files), c.accepted);

        // The overlay appears just for files that would be accepted, and leaving takes it away in
        // both cases.
        view().fileDragEnter (c.files, 10, 10);
        EXPECT_EQ (view().fileDragOverlay.isVisible(), c.accepted);
        view().fileDragExit (c.files);
        EXPECT_FALSE (view().fileDragOverlay.isVisible());
    }
}

// A dropped name need not be UTF-8; the filter refuses it without reading past its end.
TEST_F (MainView, DropFilterRefusesNamesThatAreNotUtf8)
{
    // 0xff occurs nowhere in valid UTF-8; here it stands before, within and after the name, also
    // right behind the ending. The length passed on leaves out the closing null.
    const char malformed[] = "/music/\xff\xfftake\xff.wav\xff\xff";
    EXPECT_FALSE (view().isInterestedInFileDrag ({ juce::String::fromUTF8 (malformed, (int) sizeof (malformed) - 1) }));
    // A valid two-byte character in the name is no reason to refuse it.
    EXPECT_TRUE (view().isInterestedInFileDrag ({ juce::String::fromUTF8 ("/music/Kl\xc3\xa4nge.wav") }));
}

// A page's button opens its page, or returns to page 0 if that page is already open; another
// page's button switches over directly. The steps build on each other, so their order matters.
TEST_F (MainView, PageButtonsToggleTheirPages)
{
    struct Step
    {
        StandardButton* button;
        int expectedPage;
    };

    const Step steps[] {
        { &view().bufferPageButton, 1 },
        { &view().bufferPageButton, 0 },
        { &view().loopersPageButton, 2 },
        { &view().traversalPageButton, 3 },
        { &view().traversalPageButton, 0 },
    };

    for (const auto& step : steps)
    {
        // The click is posted as a message, so the page changes only once messages are run.
        step.button->triggerClick();
        pumpMessagesUntil ([&] { return view().getCurrentPage() == step.expectedPage; });
        EXPECT_EQ (view().getCurrentPage(), step.expectedPage);

        // Exactly one of the four panels may be visible.
        for (int page = 0; page < 4; ++page)
            EXPECT_EQ (view().getPanelForPage (page)->isVisible(), page == step.expectedPage) << "page " << page;
    }
}

TEST_F (MainView, MouseClickModeMovesThePositionWithinTheDisplayOnly)
{
    // The choice is set by its index in the label table, so the test holds if the modes are
    // reordered.
    ProcessorFixture::setParameter (*processor, ParameterIds::motionMode, (float) ParameterTable::movementTypeLabels.indexOf ("Mouse click"));

    struct Case
    {
        juce::Point<float> down;
        juce::Point<float> drag;
        double expectedPosition;
    };

    // The position is x divided by the width of 784: 196 / 784 = 0.25. A drag that began on the
    // display goes on outside it and is limited to 0 and 1, whatever its height. A press at y 206
    // is already below the display, so the position keeps its 0.5.
    const Case cases[] {
        { { 196.0f, 100.0f }, { 196.0f, 100.0f }, 0.25 },
        { { 392.0f, 20.0f }, { 2000.0f, 20.0f }, 1.0 },  // dragged past the right edge
        { { 392.0f, 20.0f }, { -500.0f, 300.0f }, 0.0 }, // past the left edge, and below the display
        { { 100.0f, 206.0f }, { 100.0f, 206.0f }, 0.5 }, // a press below the display does nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.down.toString() + " -> " + c.drag.toString());
        // Starts from the middle, a value that none of the accepted drags gives, so an ignored
        // press can be told from one that worked.
        processor->mousePosition = 0.5;
        view().mouseDown (mouseEvent (view(), c.down, c.down));
        view().mouseDrag (mouseEvent (view(), c.drag, c.down));
        view().mouseUp (mouseEvent (view(), c.drag, c.down));
        EXPECT_DOUBLE_EQ (processor->mousePosition.load(), c.expectedPosition);
    }

    // The marker lasts twelve ticks after the last release.
    view().mouseDown (mouseEvent (view(), { 100.0f, 100.0f }, { 100.0f, 100.0f }));
    // The release starts the count: the marker is still there after twelve polls and gone at the
    // thirteenth.
    view().mouseUp (mouseEvent (view(), { 100.0f, 100.0f }, { 100.0f, 100.0f }));
    poll (12);
    EXPECT_TRUE (view().clickMarkerVisible);
    poll (1);
    EXPECT_FALSE (view().clickMarkerVisible);

    // In another movement mode a click on the display returns to the default page.
    ProcessorFixture::setParameter (*processor, ParameterIds::motionMode, 0.0f);
    // Leaves the default page first, so the return to page 0 is a visible change. The press alone
    // is enough.
    view().setPage (2);
    view().mouseDown (mouseEvent (view(), { 100.0f, 100.0f }, { 100.0f, 100.0f }));
    EXPECT_EQ (view().getCurrentPage(), 0);
}

// Sets each playback state and checks separately whether a button can be pressed and how it looks,
// since the two do not go together.
TEST_F (MainView, TransportButtonsFollowThePlaybackState)
{
    using B = StandardImageButton;

    struct Case
    {
        int state;
        bool playEnabled, pauseEnabled;
        int playLook, pauseLook;
    };

    // In state 1 play is lit but cannot be pressed, while pause is dim and can; state 3 is the
    // reverse. State 2 already looks like 3 but locks both buttons.
    const Case cases[] {
        { 0, false, false, B::litLook, B::dimLook },
        { 1, false, true, B::litLook, B::dimLook },
        { 2, false, false, B::dimLook, B::litLook },
        { 3, true, false, B::dimLook, B::litLook },
        { 4, false, false, B::disabledLook, B::disabledLook },
    };

    // With content present the buttons depend on the playback state alone; without it they would
    // be disabled.
    processor->contentMode = 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        processor->playbackState = c.state;
        poll (1);
        EXPECT_EQ (view().playButton.interactive, c.playEnabled);
        EXPECT_EQ (view().pauseButton.interactive, c.pauseEnabled);
        EXPECT_EQ (view().playButton.getLook(), c.playLook);
        EXPECT_EQ (view().pauseButton.getLook(), c.pauseLook);
    }
}

// A buffer cleared while stopped and then filled again by a restored state, still stopped: the
// play button must come back although the state is the one it was last set for.
TEST_F (MainView, PlayComesBackAfterAStateWithAudioIsRestoredWhileStopped)
{
    processor->contentMode = 2;
    processor->playbackState = 3;
    poll (1);
    ASSERT_TRUE (view().playButton.interactive);

    // Only the content goes; the playback state stays at 3, so a view that reacted just to changes
    // of that state would miss this.
    processor->contentMode = 0;
    poll (1);
    EXPECT_EQ (view().playButton.getLook(), StandardImageButton::disabledLook);
    EXPECT_FALSE (view().playButton.interactive);

    // The restore itself, through the host's state call, from a processor holding audio.
    auto source = makeRecorder (512, 0.5f);
    // The state has to hold audio, so it comes from a second processor that really recorded a
    // pass.
    recordPass (*source, 512, sine (220.0, 0.5f));
    juce::MemoryBlock state;
    source->getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    processSilence (*processor, 512);
    ASSERT_NE (processor->contentMode.load(), 0);
    // Put back to 3 by hand, so the poll finds the same playback state as before the clear and
    // only the content differs.
    processor->playbackState = 3;
    poll (1);

    EXPECT_TRUE (view().playButton.interactive);
    EXPECT_EQ (view().playButton.getLook(), StandardImageButton::dimLook);
    EXPECT_EQ (view().pauseButton.getLook(), StandardImageButton::litLook);
}

// Puts a recorded processor into a state where both the fade length and the buffer length are
// zero, the divisors for fade progress and relative position, and requires finite results.
TEST_F (MainView, PollSurvivesAnEmptyBufferAndAFadeOfNoLength)
{
    auto recorder = makeRecorder (512, 0.5f);
    recordPass (*recorder, 512, sine (220.0, 0.5f));
    auto recorderEditor = makeEditor (*recorder);
    auto& recorderView = recorderEditor->getMainView();
    // The poll creates the layer drawables, which must exist before the buffer length is set to
    // zero.
    recorderView.pollProcessor();
    ASSERT_FALSE (recorderView.getLayerDrawables().empty());

    // Fading out to empty with a fade of no length, and voices over a buffer of no length.
    recorder->playbackState = 4;
    recorder->fadeLengthSamples = 0;
    recorder->fadeCounter = 100;
    recorder->bufferLengthSamples = 0;

    // Runs the whole timer callback and not just the poll, so the rest of a tick meets the zero
    // lengths too.
    for (int tick = 0; tick < 13; ++tick)
        recorderView.timerCallback();

    for (const auto& drawable : recorderView.getLayerDrawables())
    {
        EXPECT_TRUE (std::isfinite (drawable->getAlpha()));
        EXPECT_GE (drawable->getAlpha(), 0.0f);
        EXPECT_LE (drawable->getAlpha(), 1.0f);
    }

    // An ASSERT stops at the first bad sample instead of reporting each one along the curve.
    for (int x = 0; x < LooperActivityCurve::numSamples; ++x)
        ASSERT_TRUE (std::isfinite (recorderView.getActivityCurve().getTargetSample (x)));

    // Painting has to cope with the same state, so the editor is also drawn once.
    const auto image = snapshot (*recorderEditor, "fade-of-no-length.png");
    EXPECT_TRUE (image.isValid());
}

TEST_F (MainView, UpdateNoticeShowsOnceForOneHundredTwentyTicks)
{
    processor->updateAvailable = true;
    // The poll that finds the update sets the count to 120 without using up a tick, so 119 more
    // leave 1 and the next one ends the notice.
    poll (1);
    EXPECT_EQ (view().updateNoticeTicks, 120);
    poll (119);
    EXPECT_EQ (view().updateNoticeTicks, 1);
    poll (1);
    EXPECT_EQ (view().updateNoticeTicks, 0);
    EXPECT_TRUE (view().updateNoticeShown);
    poll (50);
    EXPECT_EQ (view().updateNoticeTicks, 0) << "never again while the editor stays open";
}

TEST_F (MainView, HelpTextsFollowCompactMode)
{
    // This is scale 0.5, where the view is compact; its help texts then run over several lines,
    // and the full size brings back the single line.
    editor->setSize (392, 290);
    EXPECT_TRUE (view().bufferPageButton.getTooltip().contains ("\n"));
    editor->setSize (784, 580);
    EXPECT_FALSE (view().bufferPageButton.getTooltip().contains ("\n"));

    // The list names its element type because the controls are of different classes and share only
    // this base.
    for (auto* control : std::initializer_list<juce::SettableTooltipClient*> { &view().dryKnob, &view().wetKnob, &view().playButton,
                                                                               &view().pauseButton, &view().reverseButton, &view().clearButton,
                                                                               &view().loopersPageButton, &view().traversalPageButton })
        EXPECT_FALSE (control->getTooltip().isEmpty());
}

TEST_F (MainView, SettingsButtonOpensTheMenuOfTheCurrentModeAndCompactModeSwapsIt)
{
    view().menuButton.triggerClick();
    pumpMessagesUntil ([&] { return view().overflowMenu->isVisible(); });
    EXPECT_TRUE (view().overflowMenu->isVisible());
    EXPECT_FALSE (view().miniOverflowMenu->isVisible());

    // The menu stays open through the resize: the one for the new mode takes over, in both
    // directions, and the two are never shown together.
    editor->setSize (392, 290);
    EXPECT_FALSE (view().overflowMenu->isVisible());
    EXPECT_TRUE (view().miniOverflowMenu->isVisible());

    editor->setSize (784, 580);
    EXPECT_TRUE (view().overflowMenu->isVisible());
    EXPECT_FALSE (view().miniOverflowMenu->isVisible());
}

TEST_F (MainView, PresetsChosenInEitherMenuOpensThePresetsPanel)
{
    // The cast gives both pointers one type, which the braced list needs in order to be looped
    // over.
    for (auto* menu : { view().overflowMenu.get(), static_cast<OverflowMenu*> (view().miniOverflowMenu.get()) })
    {
        // Hidden again for each menu, or the panel opened in the first round would satisfy the
        // second.
        view().presetsPanel->setVisible (false);
        menu->setVisible (true);
        menu->presetsButton.triggerClick();
        pumpMessagesUntil ([&] { return view().presetsPanel->isVisible(); });

        EXPECT_FALSE (menu->isVisible());
        EXPECT_TRUE (view().presetsPanel->isVisible());
        EXPECT_EQ (view().presetsPanel->getBounds(), view().getLocalBounds());
    }
}
