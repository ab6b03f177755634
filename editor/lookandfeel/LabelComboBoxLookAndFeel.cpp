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

    g.setFont (labelFont);
    g.setColour (palette[0]);
    g.drawFittedText (text, 8, area.getY(), juce::jmax (0, area.getX() + area.getWidth() - 8), area.getHeight(),
                      juce::Justification::centredLeft, 1);
}

int LabelComboBoxLookAndFeel::chevronLeft (int boxWidth, int textWidth) const
{
    return juce::jmax (0, (boxWidth - (textWidth + chevronWidth + 4)) / 2) + textWidth + 4;
}

int LabelComboBoxLookAndFeel::textLeft (int boxWidth, int textWidth) const
{
    return juce::jmax (0, (boxWidth - chevronWidth - textWidth - 4) / 2);
}

void LabelComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    labelTextWidth = (int) std::ceil (getComboBoxFont (box).getStringWidthFloat (box.getText()));
    box.resized();

    const auto left = chevronLeft (width, labelTextWidth);
    juce::Path chevron;
    chevron.startNewSubPath ((float) (left + 3), (float) (height / 2 - 2));
    chevron.lineTo ((float) (left + chevronWidth / 2), (float) (height / 2 + 3));
    chevron.lineTo ((float) (left + chevronWidth - 3), (float) (height / 2 - 2));
    strokeChevron (g, chevron, box);
}

juce::Font LabelComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return labelFont;
}

void LabelComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (0, 0, box.getWidth(), box.getHeight());

    const juce::BorderSize<int> border (0, textLeft (box.getWidth(), labelTextWidth), 0, 0);

    if (label.getBorderSize() != border)
        label.setBorderSize (border);

    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);

    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options LabelComboBoxLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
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
    labelFont = mini ? metrics.font24 : metrics.font20;
}
