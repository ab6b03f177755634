#pragma once

#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"

/** A combo box that looks like a label followed by a chevron, the two centred as one group (the unit
    and mode selectors under the knobs). */
class LabelComboBoxLookAndFeel : public StandardComboBoxLookAndFeel
{
public:
    LabelComboBoxLookAndFeel();

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;

    juce::Rectangle<int> getChevronArea (juce::ComboBox& box, int textWidth) override;
    TextPlacement placeBoxText (juce::ComboBox& box, const juce::String& text) override;
    TextPlacement placePopupItem (const juce::String& text, juce::Rectangle<int> area) override;

    /** The compact editor uses the larger label font. */
    void setMiniMode (bool mini);

    /** Where the group's text starts in a box of this width for a text this wide. */
    int textLeft (int boxWidth, int textWidth) const;
    /** Where the chevron starts in a box of this width for a text this wide. */
    int chevronLeft (int boxWidth, int textWidth) const;

    int chevronWidth = 16;

protected:
    juce::Rectangle<int> labelBoundsFor (juce::ComboBox& box, int textWidth) override;

private:
    int labelTextWidth = 100;
    juce::Font labelFont;
};
