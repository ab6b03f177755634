#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/LinkButton.h"
#include "editor/StandardButton.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"
#include "editor/lookandfeel/FrequencyRollerKnobLookAndFeel.h"
#include "editor/lookandfeel/MenuButtonLookAndFeel.h"
#include "editor/lookandfeel/RollerKnobLookAndFeel.h"
#include "storage/UserConfigStore.h"

#include <array>

class QuillMoraAudioProcessor;

/** The settings menu over the whole main view: the less frequent settings on two pages (the presets
    entry, transport switches, instant playback, filters, layer limit, pitch quantization, help texts,
    manuals), the version, the link status and the update download. Every change goes straight to the
    processor. */
class OverflowMenu : public juce::Component,
                     public juce::Slider::Listener,
                     public PlacesText
{
public:
    OverflowMenu (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, juce::Component* presetsPanel);
    ~OverflowMenu() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    virtual void nextPage();
    virtual void previousPage();
    virtual void setPage (int page);

    void sliderValueChanged (juce::Slider* slider) override;

    void toggleTooltips();
    void stepPitchQuantization();
    void startUpdateDownload();
    void openDownloadFolder();

    /** The link id as users see it: the id modulo 2^24 in six upper-case hex digits. */
    static juce::String formatLinkId (juce::int64 id);

    /** "v" and the plug-in's version. */
    static juce::String versionText();

    /** The status line: the companion's name while linked, else this instance's link id. */
    juce::String linkStatusText() const;

    /** The version and the link status that the menu paints in its top corners. */
    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

    /** Called after the menu hides itself for "Presets"; without it the presets panel is just shown. */
    std::function<void()> onPresetsChosen;

    // The manuals' addresses: settings of the build.
    juce::String manualAddress, videoManualAddress;

    virtual int getCurrentPage() const noexcept { return currentPage; }

    QuillMoraAudioProcessor* processor;
    UserConfigStore configStore;
    juce::AudioProcessorValueTreeState* parameters;

    juce::Image previousArrow, nextArrow;
    std::array<juce::Component, 2> pageContainers;

    StandardImageButton nextPageButton, previousPageButton;
    juce::Component* presetsPanel;
    StandardButton presetsButton, downloadButton;
    juce::Label titleLabel, informationLabel;

protected:
    ColourPalette palette;
    LayoutMetrics metrics;

public:
    juce::Label tooltipsLabel;
    StandardButton tooltipsToggle;
    juce::Label tooltipsDescription;
    juce::Label layersLabel;
    StandardKnob layersSlider;
    juce::Label layersDescription;
    juce::Label playbackSyncLabel;
    StandardButton playbackSyncToggle;
    juce::Label playbackSyncDescription;
    juce::Label recordingSyncLabel;
    StandardButton recordingSyncToggle;
    juce::Label recordingSyncDescription;
    juce::Label instantPlaybackLabel;
    StandardButton instantPlaybackToggle;
    juce::Label instantPlaybackDescription;
    juce::Label lowpassLabel;
    StandardKnob lowpassSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> lowpassAttachment;
    juce::Label highpassLabel;
    StandardKnob highpassSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> highpassAttachment;
    juce::Label filterDescription;
    juce::Label quantizationLabel;
    StandardButton quantizationButton;
    juce::Label quantizationDescription;

    const juce::StringArray quantizationLabels { "None", "Octaves", "Octaves and fifths" };

    LinkButton manualLink, videoManualLink;

    RollerKnobLookAndFeel rollerLook;
    FrequencyRollerKnobLookAndFeel frequencyRollerLook;
    MenuButtonLookAndFeel menuButtonLook;

    int downloadAnimationPeriod = 12;
    int downloadAnimationCountdown = 6;

protected:
    /** The compact menu neither lays out the presets entry nor offers the download. */
    bool offersDownload = true;

    /** The height a label needs for its text wrapped to a width, its border included. */
    static int heightForText (const juce::Label& label, int width);

    /** "Enabled" and the lit colours, or "Disabled" and the plain ones. */
    void showSwitch (juce::TextButton& button, bool on, const juce::String& onText = "Enabled", const juce::String& offText = "Disabled") const;

private:
    int currentPage = 0;
    /** True from a download button press until its folder dialog closes. */
    bool choosingFolder = false;

    void updateSwitches();
    void updateDownloadButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverflowMenu)
};
