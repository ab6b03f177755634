#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"

#include <cmath>

void StandardComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (palette[1]);
}

void StandardComboBoxLookAndFeel::fillPopupItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted) const
{
    g.setColour (isHighlighted ? palette[1].darker (0.2f) : palette[1]);
    g.fillRect (area);
}

void StandardComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool, bool isHighlighted,
                                                     bool, bool, const juce::String& text, const juce::String&, const juce::Drawable*,
                                                     const juce::Colour*)
{
    fillPopupItem (g, area, isHighlighted);

    auto textArea = area.reduced (metrics.margin);
    textArea.setSize (juce::jmax (0, textArea.getWidth()), juce::jmax (0, textArea.getHeight()));

    g.setFont (g.getCurrentFont().withHeight (menuItemFontHeight));
    g.setColour (palette[0]);
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);
}

void StandardComboBoxLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool, int, int& idealWidth, int& idealHeight)
{
    idealHeight = (int) (2.0f * (float) metrics.margin + menuItemFontHeight);
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 2 * idealHeight;
}

int StandardComboBoxLookAndFeel::textInset() const
{
    return measuredTextWidth < 110 ? metrics.margin / 2 : 0;
}

juce::Rectangle<int> StandardComboBoxLookAndFeel::getArrowZone (int width, int height)
{
    return { width - textInset() - 20, 0, 20, height };
}

void StandardComboBoxLookAndFeel::strokeChevron (juce::Graphics& g, const juce::Path& chevron, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void StandardComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto textWidth = (int) std::ceil (juce::Font (comboFontHeight, juce::Font::plain).getStringWidthFloat (box.getText()));

    if (textWidth != measuredTextWidth)
    {
        measuredTextWidth = textWidth;
        box.resized();
    }

    const auto zone = getArrowZone (width, height);
    juce::Path chevron;
    chevron.startNewSubPath ((float) (zone.getX() + 3), (float) (zone.getY() + zone.getHeight() / 2 - 2));
    chevron.lineTo ((float) (zone.getX() + zone.getWidth() / 2), (float) (zone.getY() + zone.getHeight() / 2 + 3));
    chevron.lineTo ((float) (zone.getX() + zone.getWidth() - 3), (float) (zone.getY() + zone.getHeight() / 2 - 2));
    strokeChevron (g, chevron, box);
}

juce::Font StandardComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (comboFontHeight, juce::Font::plain);
}

juce::Label* StandardComboBoxLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    auto* label = new juce::Label();
    // Clicks on the text must reach the box, which opens the popup.
    label->setInterceptsMouseClicks (false, false);
    return label;
}

void StandardComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (textInset(), 0, box.getWidth(), box.getHeight());

    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);

    label.setFont (getComboBoxFont (box));
}
