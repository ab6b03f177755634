/*
 * Draws a combo box whose text and chevron are centred together as one group, and the rows of its
 * popup. Painting measures the text, keeps the width in labelTextWidth and lays the box out again,
 * so that the label and the chevron are placed from the same number. placeBoxText works out the
 * same layout for a given text without touching that stored width. chevronLeft and textLeft halve
 * the same spare space and must change together.
 */
#include "editor/lookandfeel/LabelComboBoxLookAndFeel.h"

#include <cmath>

LabelComboBoxLookAndFeel::LabelComboBoxLookAndFeel()
    : labelFont (metrics.font20)
{
}

void LabelComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool, bool isHighlighted,
                                                  bool, bool, const juce::String& text, const juce::String&, const juce::Drawable*,
                                                  const juce::Colour*)
{
    fillPopupItem (g, area, isHighlighted);
    g.setColour (palette[0]);
    placePopupItem (text, area).draw (g);
}

TextPlacement LabelComboBoxLookAndFeel::placePopupItem (const juce::String& text, juce::Rectangle<int> area)
{
    TextPlacement placed;
    placed.text = text;
    placed.font = labelFont;
    // The text starts at x 8 whatever the row's own x, and the width is reduced to match, so the
    // right edge stays at the row's right edge.
    placed.area = { 8, area.getY(), juce::jmax (0, area.getX() + area.getWidth() - 8), area.getHeight() };
    placed.justification = juce::Justification::centredLeft;
    placed.ownWindow = true;
    return placed;
}

juce::Rectangle<int> LabelComboBoxLookAndFeel::getChevronArea (juce::ComboBox& box, int textWidth)
{
    return { chevronLeft (box.getWidth(), textWidth), 0, chevronWidth, box.getHeight() };
}

juce::Rectangle<int> LabelComboBoxLookAndFeel::labelBoundsFor (juce::ComboBox& box, int)
{
    return box.getLocalBounds();
}

TextPlacement LabelComboBoxLookAndFeel::placeBoxText (juce::ComboBox& box, const juce::String& text)
{
    const auto textWidth = textWidthIn (box, text);
    // A scratch label gets the font, border, justification and bounds that positionComboBoxText
    // gives the real one, so a change there belongs here too.
    juce::Label label;
    label.setFont (getComboBoxFont (box));
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize ({ 0, textLeft (box.getWidth(), textWidth), 0, 0 });
    label.setBounds (labelBoundsFor (box, textWidth));

    auto placed = oneLine (TextPlacement::forLabel (label, *this));
    placed.signArea = getChevronArea (box, textWidth);
    return placed;
}

int LabelComboBoxLookAndFeel::chevronLeft (int boxWidth, int textWidth) const
{
    // For a box of 100, a text of 40 and, say, a chevron of 12, the spare space is 44: text from
    // 22 to 62, a gap of 4, chevron from 66 to 78. When the group is wider than the box, the left
    // margin stays at 0 and the chevron still follows the text.
    return juce::jmax (0, (boxWidth - (textWidth + chevronWidth + 4)) / 2) + textWidth + 4;
}

int LabelComboBoxLookAndFeel::textLeft (int boxWidth, int textWidth) const
{
    return juce::jmax (0, (boxWidth - chevronWidth - textWidth - 4) / 2);
}

void LabelComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The width must be stored before resized(), which calls back into positionComboBoxText, where
    // it is read. Rounding up keeps the last glyph from being cut.
    labelTextWidth = (int) std::ceil (getComboBoxFont (box).getStringWidthFloat (box.getText()));
    box.resized();

    const auto left = chevronLeft (width, labelTextWidth);
    juce::Path chevron;
    chevron.startNewSubPath ((float) (left + 3), (float) (height / 2 - 2));
    chevron.lineTo ((float) (left + chevronWidth / 2), (float) (height / 2 + 3));
    chevron.lineTo ((float) (left + chevronWidth - 3), (float) (height / 2 - 2));
    strokeChevron (g, chevron, box);
}

juce::Font LabelComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The text and the chevron with its gap share the box.
    return fitToItems (box, labelFont, box.getWidth() - chevronWidth - 4);
}

void LabelComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Uses the width from the latest paint, since the label's text is not measured here.
    label.setBounds (labelBoundsFor (box, labelTextWidth));

    const juce::BorderSize<int> border (0, textLeft (box.getWidth(), labelTextWidth), 0, 0);

    // This also runs while the box is being painted, so the border and justification are set only
    // when they differ.
    if (label.getBorderSize() != border)
        label.setBorderSize (border);

    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);

    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options LabelComboBoxLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The popup is a single column at least as wide as the box, opens with the current choice
    // visible and selected, and has rows of 32 pixels or the label's height, whichever is larger.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withItemThatMustBeVisible (box.getSelectedId())
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (juce::jmax (32, label.getHeight()));
}

void LabelComboBoxLookAndFeel::setMiniMode (bool mini)
{
    // Only later font requests and popup rows see the new size; nothing is repainted from here.
    labelFont = mini ? metrics.font24 : metrics.font20;
}
