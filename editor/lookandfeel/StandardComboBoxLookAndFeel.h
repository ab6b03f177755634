#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"

/** A combo box drawn as its text and a chevron (no box, no outline), with a plain popup of 56-pixel
    items. A short text gets an 8-pixel inset on both sides. */
class StandardComboBoxLookAndFeel : public juce::LookAndFeel_V4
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

    /** Where the chevron goes. */
    virtual juce::Rectangle<int> getArrowZone (int width, int height);

protected:
    /** The inset of a text narrower than 110 pixels. */
    int textInset() const;
    /** Strokes a chevron whose corners the path holds, dimmed while the box is disabled. */
    static void strokeChevron (juce::Graphics& g, const juce::Path& chevron, juce::ComboBox& box);
    void fillPopupItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted) const;

    ColourPalette palette;
    LayoutMetrics metrics;

public:
    float comboFontHeight = 32.0f;
    float menuItemFontHeight = 24.0f;
    int measuredTextWidth = 0;
};
