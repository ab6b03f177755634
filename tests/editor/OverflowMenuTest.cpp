/*
 * Drives the full-size and the compact overflow menu against a real processor and checks both what
 * the menu shows and what the processor holds. Clicks made with triggerClick arrive later as
 * messages, so the tests pump messages until the expected state appears and only then compare.
 * Button texts are read after painting the menu into an off-screen image, since painting brings
 * them up to date. The fixture gives each test a new processor and menu, while the compact menu is
 * built inside its own test.
 */
#include <gtest/gtest.h>

#include "editor/MiniOverflowMenu.h"
#include "editor/OverflowMenu.h"
#include "processor/ParameterIds.h"
#include "support/ProcessorFixture.h"

namespace
{
/** Counts the host gestures of one parameter. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    // Values are compared through the choice labels instead, so only gestures matter here.
    void parameterValueChanged (int, float) override {}
    // Begins and ends are kept apart because a single total would hide a gesture that was opened
    // but not closed.
    void parameterGestureChanged (int, bool starting) override { starting ? ++begins : ++ends; }
    int begins = 0, ends = 0;
};

// Calls the menu's own paint directly, so no window or repaint timer is needed and each call is
// exactly one paint. Child components are not drawn, but their texts and visibility can change,
// which is what the tests read afterwards.
void paintMenu (OverflowMenu& menu)
{
    juce::Image image (juce::Image::ARGB, 784, 580, true);
    juce::Graphics g (image);
    menu.paint (g);
}

// Builds a single left click at a point local to the component. The same point and time serve as
// the current and the mouse-down values, so the event is a press without a drag. The position
// stays a float, which lets a test probe fractions of a pixel.
juce::MouseEvent pressAt (juce::Component& component, float x, float y)
{
    const juce::Point<float> position (x, y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false);
}
} // namespace

// Holds a processor and a menu that works on it. The processor has to exist first and go last,
// because the menu is constructed from it and from its parameter tree.
class OverflowMenuTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor = makeProcessor();
        menu = std::make_unique<OverflowMenu> (*processor, processor->parameterTree, nullptr);
        // The presses in the closing test depend on this width: its middle is at 392.
        menu->setBounds (0, 0, 784, 580);
        menu->setVisible (true);
    }

    void TearDown() override
    {
        // The menu goes before the processor it was built on.
        menu.reset();
        processor.reset();
        ProcessorFixture::TearDown();
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    std::unique_ptr<OverflowMenu> menu;
};

// The id is masked, then padded: 0x1234567 loses its leading 1 and gives 234567, -1 has all bits
// set and gives FFFFFF, and 42 is 2A filled up with zeros to 00002A.
TEST (OverflowMenuTexts, LinkIdIsSixHexDigitsOfTheLowTwentyFourBits)
{
    const struct
    {
        juce::int64 id;
        const char* expected;
    } cases[] = {
        { 0x00ABCD, "00ABCD" },
        { 0, "000000" },
        { 0x1234567, "234567" },
        { -1, "FFFFFF" },
        { 0xFFFFFF, "FFFFFF" },
        { 0x7FFFFFFF, "FFFFFF" },
        { 42, "00002A" }
    };

    for (const auto& c : cases)
        EXPECT_EQ (OverflowMenu::formatLinkId (c.id), c.expected) << c.id;

    // The text is a literal here, so this line has to change together with the version.
    EXPECT_EQ (OverflowMenu::versionText(), "v1.1.3");
}

TEST_F (OverflowMenuTest, ManualLinksCarryNoAddressForTheFrameworksShellLauncher)
{
    for (auto* link : { &menu->manualLink, &menu->videoManualLink })
    {
        // With an empty URL the link button has nothing of its own to launch, so a click acts
        // through onClick alone. The addresses live in separate menu fields, checked below.
        EXPECT_TRUE (link->getURL().isEmpty());
        EXPECT_TRUE (link->getTooltip().isEmpty());
        EXPECT_NE (link->onClick, nullptr);
    }

    EXPECT_TRUE (menu->manualAddress.startsWith ("https://"));
    EXPECT_TRUE (menu->videoManualAddress.startsWith ("https://"));
}

TEST_F (OverflowMenuTest, StatusShowsTheCompanionOnlyWhileLinked)
{
    // Without a link the status is this id as six hex digits. The id stays set when the link
    // becomes active, so the second check shows that the link text takes precedence.
    processor->sequencerHost.instanceId = 0x00ABCD;
    EXPECT_EQ (menu->linkStatusText(), "00ABCD");
    processor->linkActive = true;
    EXPECT_EQ (menu->linkStatusText(), "Connected to Corrivan");
    processor->linkActive = false;
}

TEST_F (OverflowMenuTest, LayerLimitNeverDropsBelowTheRecordedLayers)
{
    // Three layers set the floor for the limits requested below.
    for (int i = 0; i < 3; ++i)
        processor->layers.add (new Layer (false));

    // Requests of 2 and 1 are raised to 3 in the slider and in the processor alike. The 7 in
    // between shows that a raised value does not stick, and 3 itself is accepted unchanged.
    const struct
    {
        double requested;
        double shown;
        int limit;
    } cases[] = { { 7.0, 7.0, 7 }, { 2.0, 3.0, 3 }, { 7.0, 7.0, 7 }, { 3.0, 3.0, 3 }, { 1.0, 3.0, 3 }, { 10.0, 10.0, 10 } };

    for (const auto& c : cases)
    {
        menu->layersSlider.setValue (c.requested, juce::sendNotificationSync);
        // Slider and processor may settle at different moments, so the wait covers both. Its
        // result is not used: if it gives up, the two checks below tell which value is wrong.
        pumpMessagesUntil ([&] { return menu->layersSlider.getValue() == c.shown && processor->maximumBufferCount.load() == c.limit; });
        EXPECT_EQ (menu->layersSlider.getValue(), c.shown) << c.requested;
        EXPECT_EQ (processor->maximumBufferCount.load(), c.limit) << c.requested;
    }
}

TEST_F (OverflowMenuTest, PitchQuantizationStepsAreOneHostGestureEach)
{
    auto* quantization = processor->parameterTree.getParameter (ParameterIds::quantization);
    GestureCounter counter;
    quantization->addListener (&counter);

    // Three clicks visit the three choices, and the fourth wraps from None back to Octaves.
    const char* expected[] = { "Octaves", "Octaves and fifths", "None", "Octaves" };
    auto gestures = 0;

    for (const auto* label : expected)
    {
        menu->quantizationButton.triggerClick();
        ++gestures;
        // The label can change while the gesture is still open, so waiting for the label alone
        // could read the end count too early. The comparison is "at least", which lets a surplus
        // gesture end the wait and fail the exact counts below.
        pumpMessagesUntil ([&] { return counter.ends >= gestures && getChoiceLabel (*processor, ParameterIds::quantization) == label; });
        EXPECT_EQ (getChoiceLabel (*processor, ParameterIds::quantization), label);
        EXPECT_EQ (counter.begins, gestures);
        EXPECT_EQ (counter.ends, gestures);
        paintMenu (*menu);
        EXPECT_EQ (menu->quantizationButton.getButtonText(), label);
    }

    // The counter lives on the stack, whereas the processor lasts until TearDown, so the listener
    // must be removed before the test returns.
    quantization->removeListener (&counter);
}

TEST_F (OverflowMenuTest, SwitchesFlipTheirFlagsAndOnlyHelpTextsReachTheSettingsFile)
{
    const struct
    {
        // References tie each button to the live flag it should flip, so one loop can check all
        // the rows.
        juce::TextButton& toggle;
        RelaxedAtomic<bool>& flag;
    } rows[] = { { menu->playbackSyncToggle, processor->playPauseOnTransport },
                 { menu->recordingSyncToggle, processor->startRecordingOnTransportStart },
                 { menu->instantPlaybackToggle, processor->instantPlayback } };

    const auto configFile = store().getConfigFile();

    for (const auto& row : rows)
    {
        const auto before = row.flag.load();
        // The file is read again for each row, so the comparison below covers this one click.
        const auto fileBefore = configFile.loadFileAsString();
        row.toggle.triggerClick();
        pumpMessagesUntil ([&] { return row.flag.load() != before; });
        EXPECT_NE (row.flag.load(), before);
        paintMenu (*menu);
        // The flag has flipped, so the text is the opposite of the earlier state: a flag that was
        // on now reads Disabled.
        EXPECT_EQ (row.toggle.getButtonText(), before ? "Disabled" : "Enabled");
        EXPECT_EQ (configFile.loadFileAsString(), fileBefore);
    }

    // Tooltips start enabled, so the first click gives false and the second restores true. Unlike
    // the rows above, each click must also reach the store.
    for (const auto expected : { false, true })
    {
        menu->tooltipsToggle.triggerClick();
        pumpMessagesUntil ([&] { return processor->tooltipsEnabled.load() == expected; });
        EXPECT_EQ (processor->tooltipsEnabled.load(), expected);
        EXPECT_EQ (store().getTooltipsEnabled(), expected);
        paintMenu (*menu);
        EXPECT_EQ (menu->tooltipsToggle.getButtonText(), expected ? "Enabled" : "Disabled");
    }
}

TEST_F (OverflowMenuTest, EscapeAndAPressOnTheLeftCloseTheMenu)
{
    const struct
    {
        // A key press includes its modifiers, so Escape with Shift or Ctrl is a different key and
        // must be left unconsumed with the menu still open.
        juce::KeyPress key;
        bool consumed;
    } keys[] = { { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
                 { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
                 { juce::KeyPress ('a'), false },
                 { juce::KeyPress (juce::KeyPress::escapeKey), true } };

    for (const auto& k : keys)
    {
        // A consumed key hides the menu, so each case starts by showing it again.
        menu->setVisible (true);
        EXPECT_EQ (menu->keyPressed (k.key), k.consumed) << k.key.getTextDescription();
        EXPECT_EQ (menu->isVisible(), ! k.consumed) << k.key.getTextDescription();
    }

    // The edge lies at the middle of the 784 wide menu, 392, after rounding to whole pixels: 391.4
    // becomes 391 and closes it, 391.6 becomes 392 and leaves it open.
    for (const auto& press : { std::pair<float, bool> { 400.0f, true }, { 391.4f, false }, { 300.0f, false }, { 391.6f, true }, { 391.0f, false } })
    {
        menu->setVisible (true);
        menu->mouseDown (pressAt (*menu, press.first, 300.0f));
        EXPECT_EQ (menu->isVisible(), press.second) << press.first;
    }

    // Choosing "Presets" hides the menu and hands over.
    auto presetsShown = false;
    menu->onPresetsChosen = [&] { presetsShown = true; };
    menu->setVisible (true);
    menu->presetsButton.triggerClick();
    pumpMessagesUntil ([&] { return presetsShown; });
    EXPECT_FALSE (menu->isVisible());
    EXPECT_TRUE (presetsShown);
}

TEST_F (OverflowMenuTest, PagesMoveWithTheArrowsAndSurviveHiding)
{
    EXPECT_EQ (menu->getCurrentPage(), 0);
    EXPECT_FALSE (menu->previousPageButton.isEnabled());
    // There are two pages, 0 and 1, so the second call must stay on the last page and not wrap.
    // The two previousPage calls below check the same at page 0.
    menu->nextPage();
    menu->nextPage();
    EXPECT_EQ (menu->getCurrentPage(), 1);
    EXPECT_TRUE (menu->pageContainers[1].isVisible());
    EXPECT_FALSE (menu->pageContainers[0].isVisible());
    EXPECT_FALSE (menu->nextPageButton.isEnabled());
    // Hiding and showing must not reset the page.
    menu->setVisible (false);
    menu->setVisible (true);
    EXPECT_EQ (menu->getCurrentPage(), 1);
    menu->previousPage();
    menu->previousPage();
    EXPECT_EQ (menu->getCurrentPage(), 0);
}

TEST_F (OverflowMenuTest, DownloadButtonTextsFollowTheDownloadStatus)
{
    // The button is hidden until an update is known and the menu has painted.
    EXPECT_FALSE (menu->downloadButton.isVisible());
    processor->updateAvailable = true;
    paintMenu (*menu);
    EXPECT_TRUE (menu->downloadButton.isVisible());
    EXPECT_EQ (menu->titleLabel.getText(), "Controls");
    EXPECT_EQ (menu->downloadButton.getButtonText(), "Download update");

    // While downloading the dots advance every six paints, twice a second at the 12 Hz repaint.
    processor->downloadStatus = 1;
    // Keeps each text once, in order of first appearance. The old text comes first because it
    // stays until the dots first advance.
    juce::StringArray seen;

    // Thirty paints are five groups of six, enough to pass all three dot texts and start over. A
    // text outside the expected four would lengthen the list.
    for (int paint = 0; paint < 30; ++paint)
    {
        paintMenu (*menu);
        seen.addIfNotAlreadyThere (menu->downloadButton.getButtonText());

        // This is the twelfth paint, the end of the second group of six, so the text has advanced
        // twice.
        if (paint == 11)
        {
            EXPECT_EQ (menu->downloadButton.getButtonText(), "Downloading..");
        }
    }

    EXPECT_EQ (seen, juce::StringArray ({ "Download update", "Downloading.", "Downloading..", "Downloading..." }));

    const struct
    {
        int status;
        const char* text;
    } endings[] = { { 2, "Done! Open folder" }, { 3, "Failed! Retry?" }, { 3, "Failed! Retry?" } };

    for (const auto& e : endings)
    {
        // A retry that fails again before any paint ends with the same text: the button still comes back.
        menu->downloadButton.setEnabled (false);
        processor->downloadStatus = e.status;
        paintMenu (*menu);
        EXPECT_EQ (menu->downloadButton.getButtonText(), e.text);
        EXPECT_TRUE (menu->downloadButton.isEnabled()) << e.status;
    }
}

TEST_F (OverflowMenuTest, ACancelledFolderChoiceOffersTheDownloadAgain)
{
    processor->updateAvailable = false;
    // The button must stay enabled here, or there would be no way to try again.
    menu->startUpdateDownload();
    EXPECT_TRUE (menu->downloadButton.isEnabled());

    // The processor reports a cancelled dialog (no folder) as no download started.
    EXPECT_FALSE (processor->onUpdateFolderChosen (juce::File(), processor->getWindowsUrl()));
    EXPECT_EQ (processor->downloadStatus.load(), 0);
}

TEST_F (OverflowMenuTest, CompactMenuHasFivePagesWithTheirTitlesAndArrows)
{
    // The local menu is destroyed when the test body ends, before TearDown releases the processor.
    MiniOverflowMenu mini (*processor, processor->parameterTree, nullptr);
    mini.setBounds (0, 0, 784, 580);

    // Valid pages run from 0 to 4. The request for 5 is held at 4 and must look exactly like it,
    // with the next arrow disabled.
    const struct
    {
        int page;
        const char* title;
        bool previous, next;
    } pages[] = {
        { 0, "Additional Controls", false, true },
        { 1, "Additional Controls", true, true },
        { 3, "Additional Controls", true, true },
        { 4, "Additional Information", true, false },
        { 5, "Additional Information", true, false }
    };

    for (const auto& p : pages)
    {
        mini.setPage (p.page);
        EXPECT_EQ (mini.getCurrentPage(), juce::jmin (p.page, 4));
        EXPECT_EQ (mini.titleLabel.getText(), p.title) << p.page;
        EXPECT_EQ (mini.previousPageButton.isEnabled(), p.previous) << p.page;
        EXPECT_EQ (mini.nextPageButton.isEnabled(), p.next) << p.page;
        EXPECT_TRUE (mini.miniPageContainers[(size_t) juce::jmin (p.page, 4)].isVisible());
    }

    // The loop ended on page 4, so nextPage has nowhere to go and previousPage leads to 3.
    mini.nextPage();
    EXPECT_EQ (mini.getCurrentPage(), 4);
    mini.previousPage();
    EXPECT_EQ (mini.getCurrentPage(), 3);

    EXPECT_EQ (mini.lowpassSlider.getParentComponent(), &mini.miniPageContainers[0]);
    // This reads the component's own visible flag, so it holds although the menu now stands at
    // page 3.
    EXPECT_TRUE (mini.filterDescription.isVisible());
    EXPECT_EQ (mini.recordingSyncDescription.getText(), "In infinite mode, recording will start automatically when host begins playback.");

    // The compact menu never offers the download.
    processor->updateAvailable = true;
    paintMenu (mini);
    EXPECT_FALSE (mini.downloadButton.isShowing());
}
