#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/StandardButton.h"
#include "editor/lookandfeel/MenuButtonLookAndFeel.h"
#include "editor/lookandfeel/PageSwitcherButtonLookAndFeel.h"
#include "editor/lookandfeel/TextPlacement.h"
#include "storage/Preset.h"

#include <functional>
#include <optional>
#include <vector>

class QuillMoraAudioProcessor;

/**
    The preset browser: an overlay over the whole editor whose right half lists the factory
    ("Stock") and the user's ("User") presets, loads the selected one, saves the current state
    under a new name, imports preset files and opens the presets folder. Clicking the darkened left
    half or pressing Escape closes it.

    Three modes: hidden; browsing (tabs, a list, and either "Load preset" or the import and folder
    buttons); naming (the name editor with "Save preset" and "Cancel"). Message thread only.
*/
class PresetsComponent : public juce::Component
{
public:
    //==============================================================================
    /** The look of one preset row: a rounded box in the row's colour and a separator under the
        unselected ones. */
    class PresetLookAndFeel : public juce::LookAndFeel_V4,
                              public PlacesText
    {
    public:
        void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        std::vector<TextPlacement> placeTexts (juce::Component& component) override;

    private:
        TextPlacement placeButtonText (juce::TextButton& button) const;

        ColourPalette palette;
        LayoutMetrics metrics;
    };

    //==============================================================================
    /** One preset row. A release that ends a drag (the list was scrolled) is not a click. */
    class IgnoreDragButton : public StandardButton
    {
    public:
        void mouseUp (const juce::MouseEvent& event) override;

        /** Shows the row as selected (a lighter box) or not (transparent). */
        void setSelected (bool selected);
        bool isSelected() const;

        bool ignoreClick = false;

    private:
        ColourPalette palette;
        LayoutMetrics metrics;
    };

    //==============================================================================
    /** One list of preset rows, 40 high each. */
    class PresetListComponent : public juce::Component
    {
    public:
        PresetListComponent() = default;
        ~PresetListComponent() override;

        /** Replaces the rows; the selection is gone afterwards. */
        void setPresets (std::vector<Presets::Preset> presets);
        void deselectAll();

        void resized() override;

        int getContentHeight() const noexcept { return contentHeight; }

        std::function<void (const Presets::Preset&)> onSelect;
        juce::OwnedArray<IgnoreDragButton> rows;

    private:
        void removeRows();

        PresetLookAndFeel look;
        int contentHeight = 0;
        ColourPalette palette;
        LayoutMetrics metrics;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetListComponent)
    };

    //==============================================================================
    explicit PresetsComponent (QuillMoraAudioProcessor& processor);
    ~PresetsComponent() override;

    /** Fills both lists and opens the panel in browsing mode, on the user list when the user has
        presets and on the stock list otherwise. */
    void rebuildPresetLists();

    /** Browsing mode, on the list that was last chosen. */
    void showPresetsPanel();

    /** "Save preset": the trimmed name from the editor; nothing happens for an empty one. An
        existing preset of that name is replaced only after confirmReplace says yes; a failed write
        is reported and the panel stays in naming mode. */
    void saveCurrentPreset();

    void onPresetSelected (const Presets::Preset& preset);

    enum class Mode
    {
        hidden,
        browsing,
        naming
    };

    Mode getMode() const;
    bool isShowingUserList() const noexcept { return showingUserList; }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    //==============================================================================
    // What the panel asks of the user and of the desktop; the defaults show dialogs inside the
    // editor (EditorDialog) and run the desktop's file manager, tests put their own in.

    /** Asks whether the existing preset may be replaced; `answer` gets true for yes. */
    std::function<void (const juce::String& presetName, std::function<void (bool)> answer)> confirmReplace;
    /** Tells the user that something did not work. */
    std::function<void (const juce::String& title, const juce::String& message)> reportProblem;
    /** The import notice's text: the refused files' names, at most five of them. */
    static juce::String refusedFilesMessage (const juce::StringArray& refused);

    /** Shows a folder in the file manager. */
    std::function<void (const juce::File& folder)> openFolder;

    //==============================================================================
    QuillMoraAudioProcessor& processor;

    PresetListComponent userList;
    juce::Viewport userViewport;
    StandardButton userTab;
    PageSwitcherButtonLookAndFeel userTabLook;

    PresetListComponent stockList;
    juce::Viewport stockViewport;
    StandardButton stockTab;
    PageSwitcherButtonLookAndFeel stockTabLook;

    juce::Label titleLabel;
    StandardButton loadButton, createButton;
    juce::TextEditor nameEditor;
    StandardButton saveButton, cancelButton, openFolderButton, importButton;
    MenuButtonLookAndFeel menuButtonLook;

    std::optional<juce::String> selectedName, selectedXml;

private:
    juce::Component& dialogParent();
    void enterNamingMode();
    void leaveNamingMode();
    void writePreset (const juce::String& name);
    void showList (bool user);
    void importPresets();
    void openPresetsFolder();
    void setIgnoreClicks (bool ignore);

    bool showingUserList = true;

    ColourPalette palette;
    LayoutMetrics metrics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
