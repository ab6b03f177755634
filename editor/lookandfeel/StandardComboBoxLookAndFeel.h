#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** A combo box drawn as its text and a chevron (no box, no outline), with a plain popup of 56-pixel
    items. A short text gets an 8-pixel inset on both sides. */
class StandardComboBoxLookAndFeel : public juce::LookAndFeel_V4,
                                    public PlacesText
{
public:
    StandardComboBoxLookAndFeel() = default;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    /** Where the chevron goes. */
    virtual juce::Rectangle<int> getArrowZone (int width, int height);

    /** Where the chevron of this box is drawn while it shows a text this wide in its font. */
    virtual juce::Rectangle<int> getChevronArea (juce::ComboBox& box, int textWidth);

    /** Where the box draws a text (any of its items) and the chevron beside it. */
    virtual TextPlacement placeBoxText (juce::ComboBox& box, const juce::String& text);

    /** Where a popup item's text is drawn in the item's area. */
    virtual TextPlacement placePopupItem (const juce::String& text, juce::Rectangle<int> area);

    /** The box's text for each item it can show, which must stay clear of the chevron, and each
        popup item's text in an item as wide as the popup opens. */
    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

protected:
    /** The inset of a text narrower than 110 pixels (measured in the 32-pixel font). */
    int textInset() const;
    int textInset (int textWidth) const;
    /** The width of a text in the box's font, rounded up. */
    int textWidthIn (juce::ComboBox& box, const juce::String& text);
    /** The text label's box for a text this wide. */
    virtual juce::Rectangle<int> labelBoundsFor (juce::ComboBox& box, int textWidth);
    /** Strokes a chevron whose corners the path holds, dimmed while the box is disabled. */
    static void strokeChevron (juce::Graphics& g, const juce::Path& chevron, juce::ComboBox& box);
    static TextPlacement oneLine (TextPlacement placed);
    /** The font, made small enough for each of the box's choices to fit the room. */
    static juce::Font fitToItems (juce::ComboBox& box, const juce::Font& font, int room);

    static constexpr int chevronZoneWidth = 20;
    /** The framework label's border on the left and on the right. */
    static constexpr int labelSideBorder = 5;

    /** The widest choice's room: it gets no inset, so it has the box up to the chevron, less the
        label's border. */
    static int roomBeforeChevron (juce::ComboBox& box) { return box.getWidth() - chevronZoneWidth - 2 * labelSideBorder; }
    void fillPopupItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted) const;

    ColourPalette palette;
    LayoutMetrics metrics;

public:
    float comboFontHeight = 32.0f;
    float menuItemFontHeight = 24.0f;
    int measuredTextWidth = 0;
};
