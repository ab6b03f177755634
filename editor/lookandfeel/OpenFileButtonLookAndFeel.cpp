/*
 * Paints a rounded box and, in the text pass, an icon instead of the caption. JUCE paints a
 * button's background before its text, so the icon lands on top.
 */
#include "editor/lookandfeel/OpenFileButtonLookAndFeel.h"

#include "editor/lookandfeel/IconImages.h"
#include "editor/lookandfeel/LookDrawing.h"

OpenFileButtonLookAndFeel::OpenFileButtonLookAndFeel()
    : openFileIcon (IconImages::openFileIcon())
{
}

void OpenFileButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool highlighted, bool down)
{
    // Inset by 8 on each side; a button narrower or lower than 16 gives an empty shape, not a
    // negative size.
    const juce::Rectangle<float> shape (8.0f, 8.0f, (float) juce::jmax (0, button.getWidth() - 16), (float) juce::jmax (0, button.getHeight() - 16));

    auto colour = palette[1];

    // Pressed is tested first because a pressed button is usually highlighted too.
    if (down)
        colour = colour.darker (0.1f);
    else if (highlighted)
        colour = colour.brighter (0.0125f);

    g.setColour (colour);
    g.fillRoundedRectangle (shape, (float) metrics.margin);
}

void OpenFileButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto side = metrics.unit32;
    g.setColour (palette[0]);
    LookDrawing::drawIcon (g, openFileIcon,
                           juce::Rectangle<int> (button.getWidth() / 2 - side / 2, button.getHeight() / 2 - side / 2, side, side).toFloat());
}
