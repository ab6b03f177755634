/*
 * Rearranges the widgets inherited from the full settings menu into five pages for the compact
 * editor. The constructor moves them from the base class's pages into miniPageContainers and gives
 * them larger looks; setPage() shows one container and sets the arrows and title to match.
 * nextPage() and previousPage() go through setPage(), so currentPage, the visible container and
 * the arrow states stay in step. resized() lays out the pages together, hidden ones included, so
 * turning a page needs no new layout.
 */
#include "editor/MiniOverflowMenu.h"

MiniOverflowMenu::MiniOverflowMenu (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree, juce::Component* presets)
    : OverflowMenu (p, tree, presets)
{
    offersDownload = false;

    for (auto& container : miniPageContainers)
    {
        container.setWantsKeyboardFocus (true);
        // Added hidden; setPage() decides which one shows.
        addChildComponent (container);
    }

    miniPageContainers[0].setVisible (true);

    // The base class's pages would otherwise lie visible behind the compact ones.
    for (auto& container : pageContainers)
        container.setVisible (false);

    // The download button stays in a page this menu never shows.
    pageContainers[0].addChildComponent (downloadButton);

    miniRollerLook.valueFontHeight = (float) metrics.labelSize;
    miniFrequencyRollerLook.valueFontHeight = (float) metrics.labelSize;

    // Adding a component to a new parent takes it out of its old one in JUCE, so this moves the
    // widgets without creating second copies.
    auto place = [] (juce::Component& page, std::initializer_list<juce::Component*> components) {
        for (auto* c : components)
            page.addAndMakeVisible (c);
    };

    place (miniPageContainers[0], { &lowpassLabel, &lowpassSlider, &highpassLabel, &highpassSlider, &filterDescription });
    place (miniPageContainers[1], { &playbackSyncLabel, &playbackSyncDescription, &playbackSyncToggle, &recordingSyncLabel,
                                    &recordingSyncDescription, &recordingSyncToggle });
    place (miniPageContainers[2], { &instantPlaybackLabel, &instantPlaybackDescription, &instantPlaybackToggle, &layersLabel,
                                    &layersDescription, &layersSlider });
    place (miniPageContainers[3], { &quantizationLabel, &quantizationDescription, &quantizationButton, &tooltipsLabel,
                                    &tooltipsDescription, &tooltipsToggle });
    place (miniPageContainers[4], { &manualLink, &videoManualLink });

    filterDescription.setText ("Filtering applies to the wet channel only.", juce::dontSendNotification);
    playbackSyncDescription.setText ("Loopers will play/pause when host begins or ends playback.", juce::dontSendNotification);
    recordingSyncDescription.setText ("In infinite mode, recording will start automatically when host begins playback.", juce::dontSendNotification);
    instantPlaybackDescription.setText ("Playback immediately starts while recording.", juce::dontSendNotification);
    layersDescription.setText ("The maximum number of layers stored. Fewer layers will require less memory.", juce::dontSendNotification);
    quantizationDescription.setText ("Playback pitch can be restricted to a set of pitches.", juce::dontSendNotification);
    tooltipsDescription.setText ("Whether helper text is shown while hovering over an interactive element", juce::dontSendNotification);

    // The widgets keep plain pointers to these looks and do not own them, which is why the
    // destructor has to take them off again.
    for (auto* toggle : { &playbackSyncToggle, &recordingSyncToggle, &instantPlaybackToggle, &quantizationButton, &tooltipsToggle })
        toggle->setLookAndFeel (&compactButtonLook);

    layersSlider.setLookAndFeel (&miniRollerLook);
    lowpassSlider.setLookAndFeel (&miniFrequencyRollerLook);
    highpassSlider.setLookAndFeel (&miniFrequencyRollerLook);

    // Comes last, when the containers are filled, and also puts the arrows into their first-page
    // state.
    setPage (0);
}

// The looks are members of this class and are destroyed before the inherited widgets, so the
// pointers must be cleared first. A widget given a look in the constructor also belongs in this
// list.
MiniOverflowMenu::~MiniOverflowMenu()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &playbackSyncToggle, &recordingSyncToggle, &instantPlaybackToggle,
                                                                        &quantizationButton, &tooltipsToggle, &layersSlider,
                                                                        &lowpassSlider, &highpassSlider })
        c->setLookAndFeel (nullptr);
}

void MiniOverflowMenu::setPage (int page)
{
    // A page out of range is ignored and leaves the current page, arrows and title untouched. The
    // limit 4 is the last index of miniPageContainers and is repeated in the tests below and in
    // nextPage().
    if (page > 4 || page < 0)
        return;

    currentPage = page;

    for (auto& container : miniPageContainers)
        container.setVisible (false);

    miniPageContainers[(size_t) page].setVisible (true);
    miniPageContainers[(size_t) page].toFront (true);

    // Both arrows are lit first and one is then dimmed at either end, so no state is left over
    // from the page before. The enabled flag and the look are separate and are set in pairs.
    nextPageButton.setEnabled (true);
    nextPageButton.showLitLook();
    previousPageButton.setEnabled (true);
    previousPageButton.showLitLook();

    if (page == 0)
    {
        previousPageButton.setEnabled (false);
        previousPageButton.showDisabledLook();
    }

    if (page == 4)
    {
        nextPageButton.setEnabled (false);
        nextPageButton.showDisabledLook();
    }

    titleLabel.setText (page == 4 ? "Additional Information" : "Additional Controls", juce::dontSendNotification);
}

void MiniOverflowMenu::nextPage()
{
    if (currentPage < 4)
        setPage (currentPage + 1);
}

void MiniOverflowMenu::previousPage()
{
    if (currentPage > 0)
        setPage (currentPage - 1);
}

void MiniOverflowMenu::resized()
{
    const auto R = metrics.menuRowHeight;
    const auto W = metrics.menuPanelWidth;
    // X is 392 + 32 = 424 and W is 328, so the content ends at 752, one row height short of the
    // right edge.
    const auto X = metrics.menuPanelOffset + R;
    const auto half = W / 2;

    titleLabel.setFont (metrics.font32);
    titleLabel.setBounds (X, R, W, metrics.headingSize);

    // Pages run from 48 + 32 = 80 for 435 units, to 515. Positions given to widgets below are
    // relative to this top left corner, so they start at 0.
    for (auto& container : miniPageContainers)
        container.setBounds (X, juce::roundToInt (1.5 * R) + R, W, juce::roundToInt (0.75 * metrics.layoutHeight));

    // Centres the arrows in the footer: 508 + (72 - 32) / 2 = 528.
    const auto arrowTop = metrics.layoutHeight - metrics.footerHeight + (metrics.footerHeight - metrics.unit32) / 2;
    previousPageButton.setBounds (X, arrowTop, half, metrics.unit32);
    nextPageButton.setBounds (X + half, arrowTop, half, metrics.unit32);

    auto name = [&] (juce::Label& label, int y) {
        label.setBounds (0, y, W, R);
        label.setFont (metrics.font32);
    };

    // A description is as high as its wrapped lines; the control under it keeps its place unless the
    // description reaches it, then it moves down just below the text.
    auto described = [&] (juce::Label& label, int y, juce::Component& control, int controlTop) {
        // The font is set before the height is asked for, since the height is worked out from the
        // label.
        label.setFont (metrics.font24);
        label.setBounds (0, y, W, heightForText (label, W));
        // With text from 40 and a control top of 104, a height up to 64 changes nothing; 80 ends
        // at 120 and moves the control there. The control is 64 high, so beyond a top of 136 it
        // would run into the name at 200.
        control.setBounds (0, juce::jmax (controlTop, label.getBottom()), W, 64);
    };

    name (lowpassLabel, 0);
    lowpassSlider.setBounds (0, 40, W, 64);
    name (highpassLabel, 168);
    highpassSlider.setBounds (0, 208, W, 64);
    // This text has no control below it and can grow from 288 to the page's end at 435.
    filterDescription.setFont (metrics.font24);
    filterDescription.setBounds (0, 288, W, heightForText (filterDescription, W));

    name (playbackSyncLabel, 0);
    described (playbackSyncDescription, 40, playbackSyncToggle, 104);
    name (recordingSyncLabel, 200);
    // The control starts at 336, not 304 as on the other pages, which leaves 96 units for this
    // text before the control moves.
    described (recordingSyncDescription, 240, recordingSyncToggle, 336);

    name (instantPlaybackLabel, 0);
    described (instantPlaybackDescription, 40, instantPlaybackToggle, 104);
    name (layersLabel, 200);
    described (layersDescription, 240, layersSlider, 304);

    name (quantizationLabel, 0);
    described (quantizationDescription, 40, quantizationButton, 104);
    name (tooltipsLabel, 200);
    described (tooltipsDescription, 240, tooltipsToggle, 304);

    manualLink.setBounds (0, 96, W, 64);
    videoManualLink.setBounds (0, 256, W, 64);
    manualLink.setLinkFont (metrics.font32);
    videoManualLink.setLinkFont (metrics.font32);
}
