/*
 * Puts the whole editor view together and turns clicks, drags and dropped files into calls and
 * request flags on the processor. The constructor installs the default look before any layout,
 * builds the pages, transport buttons and menus, then polls the processor once and starts the
 * timer. The current page decides which of four stacked panels shows, and the compact mode decides
 * fonts, label heights and which overflow menu opens. The editor sets the compact mode first and
 * then calls resized(), which reads it. The destructor stops the timer before it takes anything
 * apart.
 */
#include "editor/ResizableComponent.h"

#include "editor/EditorAssets.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "storage/UntrustedXml.h"

#include <cstring>

namespace
{
// The two texts differ only in the break after the first sentence; setMiniMode() picks the one
// that fits the editor's size. A change of wording has to be made in both.
const juce::String bufferHelp ("The Buffer section controls how audio is recorded into the buffer. You can control the recording and "
                               "overdubbing modes as well as the buffer parameters.");
const juce::String bufferHelpCompact ("The Buffer section controls how audio is recorded into the buffer.\nYou can control the recording "
                                      "and overdubbing modes as well as the buffer parameters.");

juce::StringArray acceptedAudioExtensions()
{
    juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".ogg" };

#if JUCE_WINDOWS
    // The Windows Media reader exists only on Windows.
    extensions.addArray (juce::StringArray { ".mp3", ".wmv", ".asf", ".wm", ".wma" });
#endif

    // Accepted on every system. On Windows it is already in the list from the block above, and
    // this call then adds no second entry.
    extensions.addIfNotAlreadyThere (".mp3");
    return extensions;
}

using Role = EditorAssets::ImageRole;
} // namespace

// Controls carry their parameter's id under this property. The editor's getControlParameterIndex()
// looks for it on a component and then on its parents, which lets the host learn which parameter
// lies under the pointer.
const juce::Identifier ResizableComponent::paramIdProperty ("paramId");

// The image buttons are built from the images, and both overflow menus receive a plain pointer to
// the presets panel. Members are initialised in the order the class declares them, whatever the
// order here, so the images and the presets panel must stay declared ahead of their users.
ResizableComponent::ResizableComponent (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : processor (&p),
      parameters (&tree),
      menuImage (EditorAssets::getImage (Role::menuIcon)),
      playImage (EditorAssets::getImage (Role::playIcon)),
      pauseImage (EditorAssets::getImage (Role::pauseIcon)),
      reverseImage (EditorAssets::getImage (Role::reverseIcon)),
      clearImage (EditorAssets::getImage (Role::clearIcon)),
      basicPanel (std::make_unique<BasicControlPanel> (p, tree)),
      recordingPanel (std::make_unique<RecordingControlPanel> (p, tree)),
      playbackPanel (std::make_unique<PlaybackControlPanel> (p, tree)),
      motionPanel (std::make_unique<MotionControlPanel> (p, tree)),
      playButton (playImage),
      pauseButton (pauseImage),
      reverseButton (reverseImage),
      clearButton (clearImage),
      menuButton (menuImage),
      presetsPanel (std::make_unique<PresetsComponent> (p)),
      overflowMenu (std::make_unique<OverflowMenu> (p, tree, presetsPanel.get())),
      miniOverflowMenu (std::make_unique<MiniOverflowMenu> (p, tree, presetsPanel.get())),
      fileDragOverlay (p, palette, metrics)
{
    processor->mainView = this;

    // Before anything is laid out: text measured through the framework's default look would ask the
    // framework's font list for a face, and its first use scans every font folder of the system.
    juce::LookAndFeel::setDefaultLookAndFeel (&appLookAndFeel);
    // The framework keeps the face it found for a font in a cache: a face found before this look
    // became the default (the system's sans-serif) would stay in use instead of the embedded one.
    juce::Typeface::clearTypefaceCache();

    // Windows that are already open are told to pick up the new default look. The loop runs
    // downwards and checks for null because a callback may close a window and shorten the list.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* c = juce::Desktop::getInstance().getComponent (i))
            c->sendLookAndFeelChange();

    // This already runs resized(), so everything resized() touches through a pointer, such as the
    // panels and the menus, has to exist by now. The size stays the unscaled layout size; the
    // editor scales the view by a transform.
    setBounds (getX(), getY(), metrics.layoutWidth, metrics.layoutHeight);

    tooltipsShown = processor->tooltipsEnabled;
    appLookAndFeel.tooltipsEnabled = tooltipsShown;
    tooltipWindow.setOpaque (false);

    titleLabel.setText ("Quillmora", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette[0]);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    // One row per page button. The page number is the one setPage() expects, and the panel is the
    // one getPanelForPage() returns for it.
    struct PageButton
    {
        StandardButton& button;
        const char* text;
        int page;
        juce::String help;
        juce::Component* panel;
    };

    // Hands out the looks in table order, so the button of page k gets look k - 1. setPage()
    // counts on this when it works out which button is active.
    size_t pageLook = 0;

    const PageButton pageButtons[] {
        { bufferPageButton, "Buffer", 1, bufferHelp, recordingPanel.get() },
        { loopersPageButton, "Loopers", 2,
          "The Looper section controls how Quillmora's loopers play back recorded audio. You can control the size, density, pitch, "
          "and characteristics of the loopers. Each control affects all of the loopers.",
          playbackPanel.get() },
        { traversalPageButton, "Traversal", 3,
          "The traversal section controls how Quillmora's loopers behave. You can control the movement type, positioning, fade "
          "time, and other motion-based parameters.",
          motionPanel.get() },
    };

    for (const auto& entry : pageButtons)
    {
        entry.button.setLookAndFeel (&pageButtonLooks[pageLook++]);
        entry.button.setEnabled (true);
        entry.button.setButtonText (entry.text);
        // The page number is copied into the callback, because the table exists only while the
        // constructor runs.
        entry.button.onClick = [this, page = entry.page] { setPage (page); };
        entry.button.setHelpText (entry.help);
        addAndMakeVisible (entry.button);
        // Added hidden, while basicPanel below is added visible: the same picture that setPage()
        // gives for page 0.
        addChildComponent (entry.panel);
    }

    addAndMakeVisible (*basicPanel);

    struct Knob
    {
        StandardKnob& knob;
        juce::Label& label;
        const char* parameterId;
        const char* text;
        const char* help;
        // A reference to the member, so that the loop below can fill in dryAttachment and
        // wetAttachment themselves.
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment;
    };

    const Knob knobs[] {
        { dryKnob, dryLabel, ParameterIds::dryVolume, "Dry",
          "Dry volume is the level of your unaffected input signal. This level will not affect recording or the volume threshold.",
          dryAttachment },
        { wetKnob, wetLabel, ParameterIds::wetVolume, "Wet", "Wet volume is the level of the recorded audio.", wetAttachment },
    };

    for (const auto& entry : knobs)
    {
        entry.knob.setLookAndFeel (&dialLook);
        entry.knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        entry.knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
        // The value bubble appears while dragging but not on hover. With this view as its parent
        // it is drawn inside the view and follows the editor's scale.
        entry.knob.setPopupDisplayEnabled (true, false, this, 2000);
        entry.knob.setTextValueSuffix ("%");
        entry.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, entry.parameterId, entry.knob);
        entry.knob.getProperties().set (paramIdProperty, juce::String (entry.parameterId));
        entry.knob.setHelpText (entry.help);
        addAndMakeVisible (entry.knob);

        entry.label.setText (entry.text, juce::dontSendNotification);
        entry.label.setJustificationType (juce::Justification::centred);
        entry.label.setColour (juce::Label::textColourId, palette[0]);
        addAndMakeVisible (entry.label);
    }

    // Play and pause raise the same playRequest flag, so only the state check tells them apart:
    // play acts in states 2 and 3, pause in 0 and 1. In any other state both presses are ignored.
    playButton.onClick = [this] {
        const auto state = processor->playbackState.load();

        if (state == 2 || state == 3)
            processor->playRequest = true;
    };
    pauseButton.onClick = [this] {
        const auto state = processor->playbackState.load();

        if (state == 0 || state == 1)
            processor->playRequest = true;
    };
    reverseButton.onClick = [this] { processor->toggleReverse(); };
    // Clearing needs a held button, so it listens to press and release instead of a click. The
    // decision falls on release, in finishClearHold().
    clearButton.onPress = [this] { startClearHold(); };
    clearButton.onRelease = [this] { finishClearHold(); };

    playButton.setHelpText ("The play button starts looper playback.\nSound will fade in as determined by the fade time control in the "
                            "Traversal section.");
    pauseButton.setHelpText ("The pause button pauses looper playback.\nSound will fade out as determined by the fade time control in "
                             "the Traversal section.");
    reverseButton.setHelpText ("The reverse button reverses all recorded or loaded audio.");
    clearButton.setHelpText ("The clear button deletes all recorded or loaded audio (press and hold for one second).");
    // Play and pause are two faces of one parameter, so both carry the same id.
    playButton.getProperties().set (paramIdProperty, juce::String (ParameterIds::externalPlay));
    pauseButton.getProperties().set (paramIdProperty, juce::String (ParameterIds::externalPlay));
    reverseButton.getProperties().set (paramIdProperty, juce::String (ParameterIds::reversed));
    clearButton.getProperties().set (paramIdProperty, juce::String (ParameterIds::externalClear));

    for (auto* button : { &playButton, &pauseButton, &reverseButton, &clearButton })
        addAndMakeVisible (button);

    addChildComponent (fileDragOverlay);

    menuButton.onClick = [this] {
        // Chosen at the moment of the click, so the menu fits the editor's current size.
        juce::Component& menu = miniMode ? static_cast<juce::Component&> (*miniOverflowMenu) : *overflowMenu;
        menu.setVisible (true);
        menu.toFront (true);

        // Each curve drawable is placed below the menu again, so that none of them covers it.
        for (auto& drawable : layerDrawables)
            drawable->toBehind (&menu);
    };
    addAndMakeVisible (menuButton);

    // The controls that lie in or near the display band keep their picture: a repaint of the moving
    // curve behind them copies it instead of scaling their icons and drawing their text again.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &titleLabel, &bufferPageButton, &loopersPageButton,
                                                                        &traversalPageButton, &menuButton, &playButton, &pauseButton,
                                                                        &reverseButton, &clearButton, &dryLabel, &wetLabel })
        c->setBufferedToImage (true);

    addChildComponent (*overflowMenu);
    addChildComponent (*miniOverflowMenu);
    addChildComponent (*presetsPanel);

    // The panel opens through its own refresh, so it always shows the presets on disk.
    for (auto* menu : { overflowMenu.get(), static_cast<OverflowMenu*> (miniOverflowMenu.get()) })
        menu->onPresetsChosen = [this] { presetsPanel->rebuildPresetLists(); };

    // The recording panel owns the box and knows its state; this callback lets the view ask
    // without reaching into the panel's controls.
    audioSourceHoveredWhileDisabled = [this] { return recordingPanel->audioSourceHoveredWhileDisabled(); };

    // Room is set aside once, so filling these vectors later does not allocate as long as they
    // stay within these counts.
    voiceSnapshots.reserve ((size_t) QuillMoraAudioProcessor::preparedVoiceCount);
    levelCopies.reserve ((size_t) LayerList::capacity + 1);

    // A view opened on a processor that already holds audio builds its display at the first poll.
    if (processor->prepared && (processor->contentMode != 0 || processor->recordState != 0))
        processor->layersChanged = true;

    // Polling once right away fills the view without waiting for the first timer tick. It comes
    // after layersChanged is set, so that existing audio is picked up by this very call.
    pollProcessor();
    startTimer (1000 / timerHz);
}

ResizableComponent::~ResizableComponent()
{
    // Comes first, so that no tick can poll while the members below are being released.
    stopTimer();

    // Cleared only if it still points here: a view created later may have registered itself in the
    // meantime, and its entry must survive.
    if (processor->mainView == this)
        processor->mainView = nullptr;

    // The attachments go before their knobs; the looks declared after the widgets are taken off them.
    dryAttachment.reset();
    wetAttachment.reset();
    layerDrawables.clear();

    for (juce::Component* c : std::initializer_list<juce::Component*> { &bufferPageButton, &loopersPageButton, &traversalPageButton,
                                                                        &dryKnob, &wetKnob })
        c->setLookAndFeel (nullptr);

    // The default look is shared by the whole process, and another editor may have replaced it
    // since. It is reset only while it is still this view's own look, which is about to be
    // destroyed.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &appLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void ResizableComponent::setPage (int page)
{
    // Clicking the page already shown returns to the default page.
    currentPage = page == currentPage ? 0 : page;

    // For pages 0 to 3 exactly one panel is visible afterwards. Clicking "Loopers" on page 2 leads
    // back to 0, and setPage (0) ends on the default page wherever it starts.
    basicPanel->setVisible (currentPage == 0);
    recordingPanel->setVisible (currentPage == 1);
    playbackPanel->setVisible (currentPage == 2);
    motionPanel->setVisible (currentPage == 3);
    getPanelForPage (currentPage)->toFront (false);

    // 0: the default page; on page k its button is active (1) and the others dimmed (2).
    for (size_t i = 0; i < pageButtonLooks.size(); ++i)
        pageButtonLooks[i].lookState = currentPage == 0 ? 0 : ((int) i + 1 == currentPage ? 1 : 2);

    // Changing lookState alone redraws nothing, and these buttons keep a cached picture, so each
    // needs a repaint. On page 2 the three looks hold 2, 1 and 2.
    for (auto* button : { &bufferPageButton, &loopersPageButton, &traversalPageButton })
        button->repaint();
}

// Page 0 and any number without a page of its own give the basic panel, so the result is never a
// missing case.
juce::Component* ResizableComponent::getPanelForPage (int page) const
{
    switch (page)
    {
        case 1: return recordingPanel.get();
        case 2: return playbackPanel.get();
        case 3: return motionPanel.get();
        default: return basicPanel.get();
    }
}

// Stores the mode and passes it on to the panels, but does not lay out this view. The caller has
// to run resized() afterwards, because the dry and wet labels take their font and height from
// miniMode there.
void ResizableComponent::setMiniMode (bool mini)
{
    miniMode = mini;

    // If one menu is open when the size changes, the other takes its place in front. If both are
    // closed, both stay closed.
    if (overflowMenu->isVisible() || miniOverflowMenu->isVisible())
    {
        overflowMenu->setVisible (! mini);
        miniOverflowMenu->setVisible (mini);
        (mini ? static_cast<juce::Component*> (miniOverflowMenu.get()) : overflowMenu.get())->toFront (true);
    }

    appLookAndFeel.tooltipFont = mini ? metrics.font24 : metrics.font20;
    basicPanel->setMiniMode (mini);
    recordingPanel->setMiniMode (mini);
    playbackPanel->setMiniMode (mini);
    motionPanel->setMiniMode (mini);

    bufferPageButton.setHelpText (mini ? bufferHelpCompact : bufferHelp);
}

// Leaves a label alone that already has this font, since resized() runs again on scale changes
// that keep the fonts as they are.
void ResizableComponent::setLabelFont (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}

// Works in unscaled layout units. The editor calls it directly after a scale change: the view's
// own size stays the same then, so setting its bounds would not trigger it.
void ResizableComponent::resized()
{
    const auto& m = metrics;
    titleLabel.setBounds ((m.footerHeight - m.titleSize) / 2, m.layoutHeight - m.titleSize - 14, m.layoutWidth / 2, m.titleSize);
    setLabelFont (titleLabel, m.font44.withExtraKerningFactor (-0.01f));

    // Each button starts one width plus one margin after the previous one, so the gaps between the
    // buttons equal the margin on the left.
    const auto pageButtonWidth = m.margin + 2 * m.pageButtonHalfWidth;
    auto x = m.margin;

    for (auto* button : { &bufferPageButton, &loopersPageButton, &traversalPageButton })
    {
        button->setBounds (x, m.pageButtonTop, pageButtonWidth, m.pageButtonHeight);
        x += pageButtonWidth + m.margin;
    }

    // All four panels lie on the same area; setPage() makes sure that only one of them shows.
    for (auto* panel : std::initializer_list<juce::Component*> { basicPanel.get(), recordingPanel.get(), playbackPanel.get(), motionPanel.get() })
        panel->setBounds (0, m.panelTop, m.layoutWidth, m.panelHeight);

    dryKnob.setBounds (m.margin, m.knobTop, m.knobSize, m.knobSize);
    // The compact editor's larger label font gets a label as high as the font, ending where the knob starts.
    const auto labelHeight = miniMode ? m.labelSize : m.textSize;
    const auto labelTop = m.knobTop - labelHeight;
    // The label reaches one margin beyond the knob on both sides, which keeps its centred text in
    // line with the knob's middle. The wet label does the same on the right.
    dryLabel.setBounds (0, labelTop, m.knobSize + 2 * m.margin, labelHeight);
    wetKnob.setBounds (m.layoutWidth - m.margin - m.knobSize, m.knobTop, m.knobSize, m.knobSize);
    wetLabel.setBounds (m.layoutWidth - m.margin - m.knobSize - m.margin, labelTop, m.knobSize + 2 * m.margin, labelHeight);
    setLabelFont (dryLabel, miniMode ? m.font24 : m.font20);
    setLabelFont (wetLabel, miniMode ? m.font24 : m.font20);

    x = m.transportButtonLeft;

    for (auto* button : { &playButton, &pauseButton, &reverseButton, &clearButton })
    {
        button->setBounds (x, m.transportButtonTop, m.transportButtonSize, m.transportButtonSize);
        x += m.transportButtonSize + m.transportButtonGap;
    }

    // These cover the entire view when shown, so they get their bounds here even while hidden.
    for (auto* cover : std::initializer_list<juce::Component*> { &fileDragOverlay, overflowMenu.get(), miniOverflowMenu.get(), presetsPanel.get() })
        cover->setBounds (getLocalBounds());

    // Reaches 4 units past the top and right edges. At a width of 784 it spans 752 to 788 across
    // and -4 to 32 down, which leaves a 32 by 32 corner visible.
    menuButton.setBounds (getWidth() - 32, -4, 36, 36);
}

//==============================================================================
void ResizableComponent::startClearHold()
{
    if (! clearButton.isEnabled())
        return;

    // Each press counts from zero; finishClearHold() compares the time reached with the required
    // time.
    clearHolding = true;
    clearHeldSeconds = 0.0;
}

void ResizableComponent::finishClearHold()
{
    const auto state = processor->playbackState.load();

    // Everything is checked again on release, since the state may have changed during the hold.
    // With one second required, as the help text says, letting go after 0.4 seconds clears
    // nothing. States 4 and 5 also rule out a clear.
    if (clearButton.isEnabled() && clearHolding && clearHeldSeconds >= clearHoldRequiredSeconds && processor->contentMode != 0
        && state != 4 && state != 5)
    {
        // Without audio blocks nobody would serve the request, and no audio callback can run into the clear.
        if (processor->audioSeen)
            processor->clearRequest = true;
        else
            processor->clearAllLayers();
    }

    // Reset on both paths, so that a press let go too early adds nothing to the next one.
    clearHolding = false;
    clearHeldSeconds = 0.0;
}

//==============================================================================
bool ResizableComponent::isMouseClickMode() const
{
    // Compared by the choice's name, so its position in the list does not matter, but renaming the
    // choice would switch this mode off. A parameter that is missing or of another type gives a
    // null pointer and counts as not in this mode.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters->getParameter (ParameterIds::motionMode)))
        return choice->getCurrentChoiceName().equalsIgnoreCase ("Mouse click");

    return false;
}

bool ResizableComponent::isInVisualiser (juce::Point<int> position) const
{
    // Only the height counts, and the zone reaches 48 units below the visualiser itself. The lower
    // limit is exclusive.
    return position.y < metrics.visualiserHeight + 48;
}

void ResizableComponent::setMouseMarker (int x)
{
    // Turns a horizontal position into a fraction of the layout width: at 784 wide, 196 gives
    // 0.25. Positions beyond the edges, which a drag can reach, are held at 0 or 1.
    processor->setMousePosition (juce::jlimit (0.0, 1.0, (double) x / (double) metrics.layoutWidth));
    clickMarkerVisible = true;
    clickMarkerTicks = 0;
}

void ResizableComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    // Remembered for the whole gesture, because mouseDrag() goes by where the press began and not
    // by where the pointer is now.
    dragStartedInVisualiser = isInVisualiser (position);

    if (! dragStartedInVisualiser)
        return;

    if (isMouseClickMode())
        setMouseMarker (position.x);
    else
        setPage (0);
}

void ResizableComponent::mouseDrag (const juce::MouseEvent& event)
{
    // The press position plus the distance moved gives the current x: pressed at 300 and moved by
    // 50 gives 350. A drag that began in the zone keeps moving the marker after the pointer leaves
    // it vertically.
    if (isMouseClickMode() && dragStartedInVisualiser)
        setMouseMarker (event.getMouseDownPosition().x + event.getDistanceFromDragStartX());
}

void ResizableComponent::mouseUp (const juce::MouseEvent&)
{
    // The marker stays for another second after release.
    if (isMouseClickMode() && clickMarkerVisible)
        clickMarkerTicks = 0;
}

void ResizableComponent::mouseEnter (const juce::MouseEvent& event)
{
    // The cursor follows the point of entry, and outside mouse click mode it is left untouched.
    if (isMouseClickMode())
        setMouseCursor (isInVisualiser (event.getPosition()) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ResizableComponent::mouseExit (const juce::MouseEvent&)
{
    if (isMouseClickMode())
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

//==============================================================================
bool ResizableComponent::hasAcceptedAudioExtension (const juce::String& path)
{
    // A dropped name is outside bytes (a file name need not be UTF-8), and the framework's string
    // functions read past the end of a malformed sequence: such a name is refused before any of them.
    const auto* raw = path.toRawUTF8();

    if (! UntrustedXml::isValidUtf8 (raw, std::strlen (raw)))
        return false;

    // Both separators count: a dot inside a folder name never starts the extension, on any system.
    const auto lastSeparator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto lastDot = path.lastIndexOfChar ('.');

    // A dot before the last separator belongs to a folder: "/takes.v2/loop" has no extension and
    // is refused. A bare name has no separator, so its position is -1 and any dot counts.
    if (lastDot < 0 || lastDot < lastSeparator)
        return false;

    // Keeps the dot, as the accepted list does. "loop.WAV" yields ".WAV", which matches because
    // case is ignored.
    const auto extension = path.substring (lastDot);

    for (const auto& accepted : acceptedAudioExtensions())
        if (extension.equalsIgnoreCase (accepted))
            return true;

    return false;
}

bool ResizableComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Exactly one file is taken at a time, and none while contentMode is 2.
    if (processor->contentMode == 2 || files.size() != 1)
        return false;

    return hasAcceptedAudioExtension (files[0]);
}

void ResizableComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    if (! isInterestedInFileDrag (files))
        return;

    // Brought to the front without taking the keyboard focus.
    fileDragOverlay.setVisible (true);
    fileDragOverlay.toFront (false);
}

void ResizableComponent::fileDragExit (const juce::StringArray&)
{
    fileDragOverlay.setVisible (false);
}

void ResizableComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // The framework may not call fileDragExit() after a drop, so the overlay has to be hidden here
    // as well.
    fileDragOverlay.setVisible (false);
    repaint();

    // An empty list has no first entry to read. The processor receives the file through its load
    // queue.
    if (! files.isEmpty())
        processor->queueAudioFileLoad (juce::File (files[0]));
}
