#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/BasicControlPanel.h"
#include "editor/BufferDrawable.h"
#include "editor/ColourPalette.h"
#include "editor/FileDragOverlay.h"
#include "editor/LayoutMetrics.h"
#include "editor/LooperActivityCurve.h"
#include "editor/MiniOverflowMenu.h"
#include "editor/MotionControlPanel.h"
#include "editor/OverflowMenu.h"
#include "editor/PlaybackControlPanel.h"
#include "editor/PresetsComponent.h"
#include "editor/RecordingControlPanel.h"
#include "editor/StandardButton.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"
#include "editor/VoiceSnapshot.h"
#include "editor/lookandfeel/AppLookAndFeel.h"
#include "editor/lookandfeel/DialKnobLookAndFeel.h"
#include "editor/lookandfeel/PageSwitcherButtonLookAndFeel.h"

#include <array>
#include <memory>
#include <vector>

class QuillMoraAudioProcessor;

/** The editor's main view, always 784 x 580 (the editor scales it). It holds the title, the page
    buttons and their panels, the Dry and Wet knobs, the transport buttons, the settings button and
    menus, and the buffer display. The processor never calls it: a 12 Hz timer polls the processor's
    status members and clears the change flags it has handled. */
class ResizableComponent : public juce::Component,
                           public juce::Timer,
                           public juce::Slider::Listener,
                           public juce::FileDragAndDropTarget
{
public:
    ResizableComponent (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterTree);
    ~ResizableComponent() override;

    /** The component property that names the parameter a control edits. */
    static const juce::Identifier paramIdProperty;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider*) override {}

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Whether a dragged path may be dropped: one of the audio extensions, compared ignoring case.
        The extension starts at the last "." after the last folder separator ("/" or "\"). */
    static bool hasAcceptedAudioExtension (const juce::String& path);

    //==============================================================================
    void setPage (int page);
    int getCurrentPage() const noexcept { return currentPage; }
    juce::Component* getPanelForPage (int page) const;
    void setMiniMode (bool mini);
    bool isMiniMode() const noexcept { return miniMode; }

    void startClearHold();
    void finishClearHold();

    //==============================================================================
    // Status poll and buffer display.
    void pollProcessor();
    void updateActivityCurve();

    /** Where one layer of the display goes: bounds, visibility, fill and whether it is in front. */
    struct LayerPlacement
    {
        juce::Rectangle<int> bounds;
        bool visible = true;
        bool isCurrent = false;
        float fillStrength = 1.0f;
    };

    /** The perspective stack: `count` layers (index 0 newest, or the recording layer while
        recording), `current` in front at the baseline; `progress` is how far a recording pass has
        filled (1 when not recording). */
    static std::vector<LayerPlacement> computeLayerPlacements (int count, int current, float progress, bool recording,
                                                               const LayoutMetrics& metrics);

    //==============================================================================
    // Members read by tests and by the panels and menus that live in this view.
    QuillMoraAudioProcessor& getProcessor() noexcept { return *processor; }
    const std::vector<std::unique_ptr<BufferDrawable>>& getLayerDrawables() const noexcept { return layerDrawables; }
    const LooperActivityCurve& getActivityCurve() const noexcept { return activity; }

    juce::TooltipWindow tooltipWindow { this, 400 };

private:
    QuillMoraAudioProcessor* processor;
    juce::AudioProcessorValueTreeState* parameters;

    juce::Image menuImage, playImage, pauseImage, reverseImage, clearImage;

public:
    ColourPalette palette;
    LayoutMetrics metrics;
    static constexpr int timerHz = 12;

    // Poll state.
    bool pollInProgress = false;
    int lastPlaybackState = 5;
    bool clickMarkerVisible = false;
    int clickMarkerTicks = 0;
    int currentPage = 0;
    int updateNoticeTicks = 0;
    bool updateNoticeShown = false;
    /** The help-text switch as last polled; the application look shows help texts only while on. */
    bool tooltipsShown = true;

    juce::Label titleLabel;
    StandardButton bufferPageButton, loopersPageButton, traversalPageButton;

    // The four control pages; each is a hidden child laid out at (0, 360, 784, 136) and shown by setPage.
    std::unique_ptr<BasicControlPanel> basicPanel;
    std::unique_ptr<RecordingControlPanel> recordingPanel;
    std::unique_ptr<PlaybackControlPanel> playbackPanel;
    std::unique_ptr<MotionControlPanel> motionPanel;
    /** While the Buffer page shows: whether the pointer is over its disabled audio source box. */
    std::function<bool()> audioSourceHoveredWhileDisabled;

    StandardKnob dryKnob, wetKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dryAttachment, wetAttachment;
    juce::Label dryLabel, wetLabel;

    StandardImageButton playButton, pauseButton, reverseButton, clearButton;
    bool clearHolding = false;
    double clearHeldSeconds = 0.0;
    double clearHoldRequiredSeconds = 1.0;

    StandardImageButton menuButton;
    // The two settings menus and the presets panel: hidden children covering the whole view.
    std::unique_ptr<PresetsComponent> presetsPanel;
    std::unique_ptr<OverflowMenu> overflowMenu;
    std::unique_ptr<MiniOverflowMenu> miniOverflowMenu;
    bool miniMode = false;

    /** The editor-wide look: it supplies the interface typeface and draws the help texts. */
    AppLookAndFeel appLookAndFeel;
    std::array<PageSwitcherButtonLookAndFeel, 3> pageButtonLooks;
    DialKnobLookAndFeel dialLook;

    FileDragOverlay fileDragOverlay;

private:
    void layoutLayerDrawables (bool recording, float progress, int current);
    void readMovementRange (float& start, float& end) const;
    void rebuildLayerDrawables();
    void refreshRecordingLevels();
    void updateTransportButtons();
    bool isMouseClickMode() const;
    bool isInVisualiser (juce::Point<int> position) const;
    void setMouseMarker (int x);
    void setLabelFont (juce::Label& label, const juce::Font& font);
    void paintHints (juce::Graphics& g);

    /** The background, the footer and the logo: drawn once per pixel scale into staticLayer, then
        copied at each paint. */
    void paintStaticLayer (juce::Graphics& g);
    void drawStaticLayer (juce::Graphics& g) const;
    juce::Image staticLayer;
    float staticLayerScale = 0.0f;

    enum class Hint
    {
        none,
        audioSourceLocked, // the pointer is over the disabled audio source box
        fileLoading,
        dropSample
    };

    Hint currentHint() const;

    /** What the view draws itself (not its children) that can change between polls. */
    struct DrawnState
    {
        bool displayMoving = false; // the activity curve, its marker or the record head
        Hint hint = Hint::none;
        bool updateNotice = false;
        double clearHold = -1.0;
    };

    /** Repaints the parts of the view, and of the shown page and menus, that changed since the
        last poll; what stays the same is not painted again. */
    void repaintChanges();

    /** The buffer display's band: the layers' bars, the activity curve, the hints and the notice. */
    juce::Rectangle<int> displayArea() const;

    DrawnState lastDrawn;
    void paintActivity (juce::Graphics& g);
    void paintUpdateNotice (juce::Graphics& g);

    std::vector<std::unique_ptr<BufferDrawable>> layerDrawables;
    std::vector<VoiceSnapshot> voiceSnapshots;
    LooperActivityCurve activity;

    // Layer levels copied under layerLock into storage made ahead, so the lock is held only for the copy.
    struct LayerLevels
    {
        std::array<float, 64> values {};
        int count = 0;
    };
    std::vector<LayerLevels> levelCopies;
    float lastDrawableAlpha = 1.0f;
    bool dragStartedInVisualiser = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
