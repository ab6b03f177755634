/*
 * Builds a two-page settings panel over the main view and ties its controls to the processor.
 * Clicks and slider moves write straight to processor flags or parameters, and the switch handlers
 * then ask for a repaint. Painting reads that state back: paint calls updateSwitches and
 * updateDownloadButton, so button texts and colours are derived from the processor rather than
 * kept here. The download button moves through its states the same way, driven by the processor's
 * status number. Layout runs apart from this in resized, which must run again when the download
 * button appears.
 */
#include "editor/OverflowMenu.h"

#include "editor/DesktopOpener.h"
#include "editor/EditorAssets.h"
#include "processor/ParameterIds.h"
#include "processor/QuillMoraAudioProcessor.h"

#ifndef QUILLMORA_MANUAL_URL
 // Applies only when the build has not defined the macro already, so a build can supply its own
 // address without touching this code.
 #define QUILLMORA_MANUAL_URL "https://quillmora.example/manual.pdf"
#endif

#ifndef QUILLMORA_VIDEO_MANUAL_URL
 #define QUILLMORA_VIDEO_MANUAL_URL "https://quillmora.example/video-manual"
#endif

namespace
{
void setUpText (juce::Label& label, const juce::String& text, juce::Justification justification, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (justification);
    label.setColour (juce::Label::textColourId, colour);
}

// Neither dragging nor hovering shows a value popup, as both flags are false. The slider does not
// own the look it is given, so the destructor has to detach it again.
void setUpRoller (juce::Slider& slider, juce::LookAndFeel& look, juce::Component& owner)
{
    slider.setLookAndFeel (&look);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    slider.setPopupDisplayEnabled (false, false, &owner, 2000);
}
} // namespace

// The arrow images are declared before the two page buttons in the class, so they are loaded by
// the time the buttons are constructed from them. Reordering those members would hand the buttons
// images that do not exist yet. The presets panel is not owned and may be null.
OverflowMenu::OverflowMenu (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree, juce::Component* presets)
    : manualAddress (QUILLMORA_MANUAL_URL),
      videoManualAddress (QUILLMORA_VIDEO_MANUAL_URL),
      processor (&p),
      configStore (p.userConfig),
      parameters (&tree),
      previousArrow (EditorAssets::getImage (EditorAssets::ImageRole::previousPageArrow)),
      nextArrow (EditorAssets::getImage (EditorAssets::ImageRole::nextPageArrow)),
      nextPageButton (nextArrow),
      previousPageButton (previousArrow),
      presetsPanel (presets)
{
    const auto left = juce::Justification::centredLeft;
    const auto topLeft = juce::Justification::topLeft;

    setUpText (titleLabel, "Additional Controls", left, palette[0]);
    addAndMakeVisible (titleLabel);

    nextPageButton.setEnabled (true);
    nextPageButton.showLitLook();
    nextPageButton.onClick = [this] { nextPage(); };
    previousPageButton.setEnabled (false);
    previousPageButton.showDisabledLook();
    previousPageButton.onClick = [this] { previousPage(); };
    addAndMakeVisible (nextPageButton);
    addAndMakeVisible (previousPageButton);

    // Both pages are added hidden and then only the first is shown, which matches currentPage
    // starting at 0. They accept keyboard focus so that setPage can give it to the page it brings
    // forward.
    for (auto& container : pageContainers)
    {
        container.setWantsKeyboardFocus (true);
        addChildComponent (container);
    }

    pageContainers[0].setVisible (true);

    downloadButton.setLookAndFeel (&menuButtonLook);
    downloadButton.setButtonText ("Download update");
    downloadButton.onClick = [this] { startUpdateDownload(); };
    // Added hidden: updateDownloadButton reveals it once the processor reports an update.
    addChildComponent (downloadButton);

    auto& page0 = pageContainers[0];
    auto& page1 = pageContainers[1];

    presetsButton.setLookAndFeel (&menuButtonLook);
    presetsButton.setButtonText ("Presets");
    presetsButton.setColour (juce::TextButton::textColourOffId, palette[0]);
    // The menu hides itself before anything else opens. A set callback takes over completely, and
    // the panel pointer is used only without one; with neither, the click just closes the menu.
    presetsButton.onClick = [this] {
        setVisible (false);

        if (onPresetsChosen != nullptr)
            onPresetsChosen();
        else if (presetsPanel != nullptr)
            presetsPanel->setVisible (true);
    };
    page0.addAndMakeVisible (presetsButton);

    // Puts one setting on a page. A null control or description is left out, as for the two filter
    // rows, which have no description of their own.
    auto addRow = [&] (juce::Component& page, juce::Label& name, const juce::String& nameText, juce::Component* control,
                       juce::Label* description, const juce::String& descriptionText) {
        setUpText (name, nameText, left, palette[0]);
        page.addAndMakeVisible (name);

        if (control != nullptr)
            page.addAndMakeVisible (control);

        if (description != nullptr)
        {
            setUpText (*description, descriptionText, topLeft, palette[0]);
            page.addAndMakeVisible (description);
        }
    };

    addRow (page0, playbackSyncLabel, "Playback syncing", &playbackSyncToggle, &playbackSyncDescription,
            "Loopers will play/pause when host begins or ends playback.");
    // This handler, like the other switches, only flips the processor's flag. The button's text
    // and colours follow in the repaint, where updateSwitches reads the flag again.
    playbackSyncToggle.onClick = [this] { processor->playPauseOnTransport = ! processor->playPauseOnTransport.load(); repaint(); };

    addRow (page0, recordingSyncLabel, "Recording syncing", &recordingSyncToggle, &recordingSyncDescription,
            "In Classic recording mode, recording will start automatically when host begins playback.");
    recordingSyncToggle.onClick = [this] {
        processor->startRecordingOnTransportStart = ! processor->startRecordingOnTransportStart.load();
        repaint();
    };

    addRow (page0, instantPlaybackLabel, "Instant playback", &instantPlaybackToggle, &instantPlaybackDescription,
            "Playback immediately starts while recording.");
    instantPlaybackToggle.onClick = [this] { processor->instantPlayback = ! processor->instantPlayback.load(); repaint(); };

    addRow (page0, lowpassLabel, "Low-pass filter", &lowpassSlider, nullptr, {});
    addRow (page0, highpassLabel, "High-pass filter", &highpassSlider, nullptr, {});
    // Only the compact menu gives the shared filter description a place.
    setUpText (filterDescription, "Filtering applies to the wet channel only.", topLeft, palette[0]);
    page0.addChildComponent (filterDescription);

    addRow (page1, layersLabel, "Layers stored", &layersSlider, &layersDescription,
            "The maximum number of layers stored. Fewer layers will require less memory.");
    addRow (page1, quantizationLabel, "Pitch quantization", &quantizationButton, &quantizationDescription,
            "Playback pitch can be restricted to a set of pitches.");
    quantizationButton.onClick = [this] { stepPitchQuantization(); };
    addRow (page1, tooltipsLabel, "Tooltips", &tooltipsToggle, &tooltipsDescription,
            "Whether helper text is shown while hovering over an interactive element.");
    tooltipsToggle.onClick = [this] { toggleTooltips(); };

    setUpText (informationLabel, "Additional Information", left, palette[0]);
    page1.addAndMakeVisible (informationLabel);

    // The range has to be set before the value, because a slider clips its value to the range it
    // has at that moment. The notification is asynchronous, so sliderValueChanged runs later from
    // the message loop and not inside this constructor.
    setUpRoller (layersSlider, rollerLook, *this);
    layersSlider.setRange (1.0, 10.0, 1.0);
    layersSlider.addListener (this);
    layersSlider.setValue ((double) processor->maximumBufferCount.load(), juce::sendNotificationAsync);

    setUpRoller (lowpassSlider, frequencyRollerLook, *this);
    // The attachment is declared after its slider in the class, so it is destroyed first and can
    // still detach from a living slider. The same holds for the high-pass pair.
    lowpassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (*parameters, ParameterIds::lowpassFrequency,
                                                                                                lowpassSlider);
    lowpassSlider.getProperties().set ("paramId", juce::String (ParameterIds::lowpassFrequency));
    setUpRoller (highpassSlider, frequencyRollerLook, *this);
    highpassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (*parameters, ParameterIds::highpassFrequency,
                                                                                                 highpassSlider);
    highpassSlider.getProperties().set ("paramId", juce::String (ParameterIds::highpassFrequency));

    // The framework's hyperlink opens its address through a shell command line; these open theirs
    // with an argument list instead, so they carry no address of their own (a default-made one has none).
    const auto linkColour = palette[6].brighter (0.6f);

    for (auto* link : { &manualLink, &videoManualLink })
    {
        link->setColour (juce::HyperlinkButton::textColourId, linkColour);
        link->setJustificationType (juce::Justification::centred);
        link->setTooltip ({});
        page1.addAndMakeVisible (link);
    }

    manualLink.setButtonText ("Manual");
    // The address is read at the click, not now, so a later change to manualAddress takes effect
    // without setting up the link again.
    manualLink.onClick = [this] { DesktopOpener::openLink (manualAddress); };
    videoManualLink.setButtonText ("Video manual");
    videoManualLink.onClick = [this] { DesktopOpener::openLink (videoManualAddress); };

    setWantsKeyboardFocus (true);
    // Gives the switches their texts and colours before the first paint. It reads both the
    // processor and the quantization parameter, so these must be in place by now.
    updateSwitches();
}

// The looks are declared after the controls that use them and are therefore destroyed before them.
// Clearing the pointers here keeps a control from referring to a look that is already gone. A new
// control that uses one of these looks belongs in this list.
OverflowMenu::~OverflowMenu()
{
    layersSlider.removeListener (this);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &downloadButton, &presetsButton, &layersSlider, &lowpassSlider,
                                                                        &highpassSlider, &tooltipsToggle, &playbackSyncToggle,
                                                                        &recordingSyncToggle, &instantPlaybackToggle, &quantizationButton })
        c->setLookAndFeel (nullptr);
}

//==============================================================================
void OverflowMenu::setPage (int page)
{
    // A page outside 0 and 1 is ignored and leaves the current page as it is; past this point the
    // number is a valid array index.
    if (page > 1 || page < 0)
        return;

    currentPage = page;

    for (auto& container : pageContainers)
        container.setVisible (false);

    pageContainers[(size_t) page].setVisible (true);
    // Passing true also moves the keyboard focus to the page. A key the page does not use travels
    // up to its parent, which is how Escape still reaches keyPressed.
    pageContainers[(size_t) page].toFront (true);

    nextPageButton.setEnabled (page == 0);
    previousPageButton.setEnabled (page == 1);

    if (page == 0)
    {
        nextPageButton.showLitLook();
        previousPageButton.showDisabledLook();
    }
    else
    {
        nextPageButton.showDisabledLook();
        previousPageButton.showLitLook();
    }
}

// Stops at the last page instead of wrapping around. The change goes through the virtual setPage,
// so an override there also covers the arrow buttons.
void OverflowMenu::nextPage()
{
    if (currentPage < 1)
        setPage (currentPage + 1);
}

void OverflowMenu::previousPage()
{
    if (currentPage > 0)
        setPage (currentPage - 1);
}

bool OverflowMenu::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Escape counts only without Shift, Ctrl or Alt. Returning true ends the handling of the key,
    // while false lets it go on to the parent component.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        setVisible (false);
        return true;
    }

    return false;
}

void OverflowMenu::mouseDown (const juce::MouseEvent& event)
{
    // The position is relative to the component that was clicked, so the comparison below makes
    // sense only for clicks on the menu itself.
    if (event.eventComponent != this)
        return;

    // The limit is the left edge of the panel that paint fills. With a layout width of 900 and a
    // half width of 450, a click at 449.4 rounds to 449 and closes the menu, while 449.6 rounds to
    // 450 and leaves it open.
    if (juce::roundToInt (event.position.x) < metrics.layoutWidth - metrics.halfLayoutWidth)
        setVisible (false);
}

void OverflowMenu::sliderValueChanged (juce::Slider* slider)
{
    if (slider != &layersSlider)
        return;

    // A value that is too low is not stored but corrected on the slider, and the notification from
    // that brings a second call which stores it. With 4 layers recorded and the slider moved to 2,
    // the slider goes to 4 and the next call sets the limit to 4.
    const auto value = (int) layersSlider.getValue();
    const auto stored = processor->layers.size();

    // The limit never drops below the layers already recorded.
    if (value < stored)
        layersSlider.setValue ((double) stored, juce::sendNotificationAsync);
    else
        processor->maximumBufferCount = value;
}

void OverflowMenu::toggleTooltips()
{
    const auto enabled = ! processor->tooltipsEnabled.load();

    // The running flag changes only after the entry was stored. If storing fails, the flag and
    // with it the switch keep their old state, so the two do not drift apart.
    if (configStore.storeTooltipsEntry (enabled))
        processor->tooltipsEnabled = enabled;

    repaint();
}

void OverflowMenu::stepPitchQuantization()
{
    // The cast gives null both for a missing parameter and for one that is not a choice, and the
    // click then does nothing.
    auto* quantization = dynamic_cast<juce::AudioParameterChoice*> (parameters->getParameter (ParameterIds::quantization));

    if (quantization == nullptr)
        return;

    // Held until the function returns, so it covers reading the index as well as notifying the
    // host.
    const juce::ScopedLock echo (processor->parameterEchoLock);
    auto next = quantization->getIndex() + 1;

    // Wraps after the last choice: with three choices, index 2 gives 3, which is above 2, so the
    // next one is 0.
    if (next > quantization->choices.size() - 1)
        next = 0;

    quantization->beginChangeGesture();
    // The host takes values from 0 to 1, so the index is converted first: with three choices,
    // index 1 becomes 0.5. The begin and end calls around it mark the step as one complete gesture
    // for the host.
    quantization->setValueNotifyingHost (quantization->convertTo0to1 ((float) next));
    quantization->endChangeGesture();
    repaint();
}

void OverflowMenu::startUpdateDownload()
{
    // Both are set before the dialog is requested. The disabled button prevents a second request,
    // and choosingFolder stops updateDownloadButton from enabling it again while an old result,
    // such as a failure being retried, is still the current status.
    downloadButton.setEnabled (false);
    choosingFolder = true;

    // The answer may come after the menu has been deleted. The safe pointer turns null in that
    // case, where a captured this would dangle.
    juce::Component::SafePointer<OverflowMenu> menu (this);

    processor->chooseUpdateFolder ([menu] (bool downloadStarted) {
        if (menu == nullptr)
            return;

        menu->choosingFolder = false;

        // A cancelled dialog offers the download again.
        if (! downloadStarted)
            menu->downloadButton.setEnabled (true);

        menu->repaint();
    });
}

void OverflowMenu::openDownloadFolder()
{
    const auto folder = processor->getDownloadFolder();

    // juce::File expects an absolute path, so an empty or relative one opens nothing.
    if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder))
        DesktopOpener::openFolder (juce::File (folder));
}

juce::String OverflowMenu::formatLinkId (juce::int64 id)
{
    constexpr juce::int64 span = 1 << 24;
    // The remainder of a negative number is negative in C++, so the span is added and the
    // remainder taken again. For -1 this gives 16777215, shown as FFFFFF; 255 stays as it is and
    // is padded to 0000FF.
    const auto wrapped = ((id % span) + span) % span;
    return juce::String::toHexString (wrapped).toUpperCase().paddedLeft ('0', 6);
}

juce::String OverflowMenu::versionText()
{
    return "v" + juce::String (JucePlugin_VersionString);
}

juce::String OverflowMenu::linkStatusText() const
{
    if (processor->linkActive.load())
        return "Connected to Corrivan";

    return formatLinkId (processor->sequencerHost.instanceId.load());
}

//==============================================================================
void OverflowMenu::showSwitch (juce::TextButton& button, bool on, const juce::String& onText, const juce::String& offText) const
{
    const auto text = on ? onText : offText;

    if (button.getButtonText() != text)
        button.setButtonText (text);

    // On and off differ by swapping the two palette colours. Only the colours for the untoggled
    // state are set, because these buttons show their state this way and not through JUCE's own
    // toggle state.
    button.setColour (juce::TextButton::buttonColourId, on ? palette[0] : palette[1]);
    button.setColour (juce::TextButton::textColourOffId, on ? palette[1] : palette[0]);
}

void OverflowMenu::updateSwitches()
{
    showSwitch (playbackSyncToggle, processor->playPauseOnTransport.load());
    showSwitch (recordingSyncToggle, processor->startRecordingOnTransportStart.load());
    showSwitch (instantPlaybackToggle, processor->instantPlayback.load());
    showSwitch (tooltipsToggle, processor->tooltipsEnabled.load());

    // The raw value is the choice's index as a float. It is rounded and clamped to the labels, so
    // the lookup stays inside the list even if the parameter had more choices. A value of 2 shows
    // "Octaves and fifths" in the lit colours, and 0 shows "None" in the plain ones.
    const auto index = juce::jlimit (0, quantizationLabels.size() - 1,
                                     juce::roundToInt (parameters->getRawParameterValue (ParameterIds::quantization)->load()));
    const auto choice = quantizationLabels[index];
    showSwitch (quantizationButton, ! choice.equalsIgnoreCase ("None"), choice, choice);
}

void OverflowMenu::updateDownloadButton()
{
    const auto status = processor->downloadStatus.load();

    // The countdown drops on every call, whatever the status, because it stands first in the
    // condition. While status is 1 the dots advance on every sixth call: the countdown is reset to
    // 12 / 2 = 6 and falls below 1 six calls later. Any other text, such as the initial one,
    // starts at one dot.
    if (--downloadAnimationCountdown < 1 && status == 1)
    {
        const auto text = downloadButton.getButtonText();
        downloadButton.setButtonText (text == "Downloading."    ? "Downloading.."
                                      : text == "Downloading.." ? "Downloading..."
                                                                : "Downloading.");
        downloadAnimationCountdown = downloadAnimationPeriod / 2;
    }

    // Runs once, as the button is visible afterwards. The title is shortened to make room, and
    // resized has to follow because it gives the button bounds only while it is visible.
    if (offersDownload && ! downloadButton.isVisible() && processor->updateAvailable.load())
    {
        downloadButton.setVisible (true);
        titleLabel.setText ("Controls", juce::dontSendNotification);
        resized();
    }

    // A finished download re-enables the button even when a quick retry ended with the text it had.
    const auto settle = [this] (const juce::String& text, std::function<void()> action) {
        // With the right text and an enabled button nothing is replaced, so repeated paints leave
        // the click handler alone. A disabled button with the same text is settled again only once
        // the folder dialog has closed.
        if (downloadButton.getButtonText() != text || (! downloadButton.isEnabled() && ! choosingFolder))
        {
            downloadButton.setButtonText (text);
            downloadButton.setEnabled (true);
            downloadButton.onClick = std::move (action);
        }
    };

    // Status 2 turns the button into a way to open the folder, and 3 into a retry. Other values
    // leave its text and action as they are here.
    if (status == 2)
        settle ("Done! Open folder", [this] { openDownloadFolder(); });
    else if (status == 3)
        settle ("Failed! Retry?", [this] { startUpdateDownload(); });
}

int OverflowMenu::heightForText (const juce::Label& label, int width)
{
    // The lines the label wraps its text into, and its border.
    const auto border = label.getBorderSize();
    TextPlacement placed;
    placed.text = label.getText();
    placed.font = label.getFont();
    // The width is what remains inside the border, never below 0, and the height is large enough
    // not to limit the wrapping.
    placed.area = { 0, 0, juce::jmax (0, width - border.getLeftAndRight()), 1 << 16 };
    placed.justification = juce::Justification::topLeft;
    placed.wrapped = true;
    // The laid-out height is turned into a whole number of lines, at least one, so an empty label
    // still gets a line. Two lines in a font 20 high with a border of 1 above and below give 40 +
    // 2 = 42.
    const auto lines = juce::jmax (1, juce::roundToInt (placed.layout().getBoundingBox (0, -1, false).getHeight() / placed.font.getHeight()));
    return (int) std::ceil ((float) lines * placed.font.getHeight()) + border.getTopAndBottom();
}

std::vector<TextPlacement> OverflowMenu::placeTexts (juce::Component& component)
{
    if (&component != this)
        return {};

    const auto font = juce::Font (16.0f, juce::Font::plain);
    const auto width = metrics.layoutWidth;
    const auto half = metrics.halfLayoutWidth;

    // As high as their font, so that nothing of the letters leaves the box.
    const auto height = (int) std::ceil (font.getHeight());
    // The version's box ends 4 pixels before the right edge, since it starts at width - 80 and is
    // 76 wide.
    TextPlacement version { versionText(), font, { width - 80, 4, 76, height }, juce::Justification::topRight };
    TextPlacement status { linkStatusText(), font, { half + 4, 4, 200, height }, juce::Justification::topLeft };
    return { version, status };
}

void OverflowMenu::paint (juce::Graphics& g)
{
    const auto width = metrics.layoutWidth;
    const auto height = metrics.layoutHeight;
    const auto half = metrics.halfLayoutWidth;

    // The cast selects the overload that takes alpha from 0 to 255; the one for floats expects 0
    // to 1. The fills are translucent, so the last one darkens the panel colour beneath it and
    // their order matters.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x26));
    g.fillRect (0, 0, metrics.menuPanelOffset, height);
    g.setColour (palette[1].withAlpha ((juce::uint8) 0xD9));
    g.fillRect (width - half, 0, half, height);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRect (width - half, 0, half + 2, height + 2);

    g.setColour (palette[0].withAlpha ((juce::uint8) 0x80));

    for (const auto& placed : placeTexts (*this))
        placed.draw (g);

    // Processor state reaches the buttons only here, apart from the first call in the constructor.
    // A change made elsewhere shows up with the next repaint, and the download dots advance by
    // paint calls rather than by time.
    updateSwitches();
    updateDownloadButton();
}

void OverflowMenu::resized()
{
    const auto R = metrics.menuRowHeight;
    const auto W = metrics.menuPanelWidth;
    const auto X = metrics.menuPanelOffset + R;
    const auto half = W / 2;

    titleLabel.setFont (metrics.font32);

    if (downloadButton.isVisible())
    {
        // The button starts a little after the title's text, so that the two never meet.
        const auto titleWidth = (int) std::ceil (metrics.font32.getStringWidthFloat (titleLabel.getText()))
                              + titleLabel.getBorderSize().getLeftAndRight();
        // The button starts 35 percent into the panel or after the title, whichever is further
        // right. With W at 400 the first is 140 past X; a title 150 wide and a margin of 16 give
        // 154, so the title decides.
        const auto buttonLeft = juce::jmax (X + juce::roundToInt (0.35 * W), X + titleWidth + metrics.margin / 4);
        titleLabel.setBounds (X, R, buttonLeft - X, metrics.headingSize);
        downloadButton.setBounds (buttonLeft, R - 4, X + W - buttonLeft, metrics.headingSize);
    }
    else
    {
        titleLabel.setBounds (X, R, W, metrics.headingSize);
    }

    // Both pages share the same bounds, and the rows below are placed relative to their page, not
    // to the menu.
    for (auto& container : pageContainers)
        container.setBounds (X, juce::roundToInt (1.5 * R) + R, W, juce::roundToInt (0.75 * metrics.layoutHeight));

    // Centres the arrows in the footer: a footer of 64 and arrows of 32 leave 16 above them.
    const auto arrowTop = metrics.layoutHeight - metrics.footerHeight + (metrics.footerHeight - metrics.unit32) / 2;
    previousPageButton.setBounds (X, arrowTop, half, metrics.unit32);
    nextPageButton.setBounds (X + half, arrowTop, half, metrics.unit32);

    presetsButton.setBounds (0, 0, W, R);

    // Places one row and returns a top for the next, with spare space that the first page takes
    // back by subtracting 2 * R. With R at 32, a row at 48 returns 216, and the next one starts at
    // 152. The description's font must be set before heightForText, which measures with the
    // label's current font.
    auto toggleRow = [&] (juce::Label& name, juce::Component& control, juce::Label& description, int y, int gap) {
        name.setBounds (0, y, half, R);
        name.setFont (metrics.font24);
        control.setBounds (half + gap, y, half - gap, R);
        description.setFont (metrics.font20);
        // As high as its lines, so that it reaches no row below it.
        description.setBounds (0, y + R + 8, W, heightForText (description, W));
        return y + R + 8 + 2 * R + 2 * R;
    };

    auto y = juce::roundToInt (1.5 * R);
    y = toggleRow (playbackSyncLabel, playbackSyncToggle, playbackSyncDescription, y, 8) - 2 * R;
    y = toggleRow (recordingSyncLabel, recordingSyncToggle, recordingSyncDescription, y, 8) - 2 * R;
    toggleRow (instantPlaybackLabel, instantPlaybackToggle, instantPlaybackDescription, y, 8);

    // Taken from the bounds that the instant playback row has just received, so it must come after
    // that call.
    const auto lowpassTop = instantPlaybackDescription.getY() + juce::roundToInt (1.5 * R);
    lowpassLabel.setBounds (0, lowpassTop, half, R);
    lowpassLabel.setFont (metrics.font24);
    lowpassSlider.setBounds (half + 8, lowpassTop, half - 8, R);
    highpassLabel.setBounds (0, lowpassTop + juce::roundToInt (1.5 * R), half, R);
    highpassLabel.setFont (metrics.font24);
    highpassSlider.setBounds (half + 8, lowpassTop + juce::roundToInt (1.5 * R), half - 8, R);

    toggleRow (layersLabel, layersSlider, layersDescription, 0, 8);
    // This page starts its rows at given offsets instead of using the returned tops. After a
    // change to the row height, check these numbers as well.
    toggleRow (quantizationLabel, quantizationButton, quantizationDescription, 104, 8);
    const auto tooltipsTop = 144 + juce::roundToInt (1.5 * R);
    toggleRow (tooltipsLabel, tooltipsToggle, tooltipsDescription, tooltipsTop, 0);

    // The heading follows the tooltips description and the links follow the heading, so these
    // steps depend on the order in which they stand.
    informationLabel.setBounds (0, tooltipsDescription.getY() + 3 * R, W, metrics.headingSize);
    informationLabel.setFont (metrics.font32);
    manualLink.setBounds (0, informationLabel.getY() + 48, half, metrics.headingSize);
    videoManualLink.setBounds (half, informationLabel.getY() + 48, half, metrics.headingSize);
    manualLink.setLinkFont (metrics.font28);
    videoManualLink.setLinkFont (metrics.font28);
}
