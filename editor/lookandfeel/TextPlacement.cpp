/*
 * Works out where a text's glyphs go and draws them from that same result. The factory functions
 * fill a placement from a label or button, shrinking a one-line label's font where needed; layout
 * turns the placement into glyphs, and draw paints them in the colour the caller has already set
 * on the graphics context.
 */
#include "editor/lookandfeel/TextPlacement.h"

// Each line is measured at the font's full height, and the widest one decides. A 200-pixel line at
// height 24 in a width of 150 gives 17.97, rounded down to 17.75; in a width of 100 it would give
// 11.97 and is raised to 16.
float TextPlacement::heightToFit (const juce::Font& font, const juce::StringArray& texts, int width)
{
    auto height = font.getHeight();

    for (const auto& text : texts)
    {
        juce::StringArray lines;
        lines.addLines (text);

        for (const auto& line : lines)
        {
            const auto lineWidth = font.getStringWidthFloat (line.trim());

            // Widths scale with the height; a quarter pixel spare keeps rounding from tipping it over.
            if (lineWidth > 0.0f && lineWidth > (float) width)
                height = juce::jmin (height, font.getHeight() * ((float) width - 0.25f) / lineWidth);
        }
    }

    return juce::jmax (smallestFontHeight, std::floor (height * 4.0f) / 4.0f);
}

TextPlacement TextPlacement::shrunkToFit() const
{
    auto placed = *this;
    // heightToFit can return more than the font's own height when that is below the smallest,
    // hence the minimum.
    placed.font = font.withHeight (juce::jmin (font.getHeight(), heightToFit (font, juce::StringArray (text), area.getWidth())));
    return placed;
}

juce::GlyphArrangement TextPlacement::layout() const
{
    juce::GlyphArrangement glyphs;

    if (area.isEmpty() || text.isEmpty())
        return glyphs;

    const auto box = area.toFloat();

    if (! wrapped)
    {
        glyphs.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification,
                              maximumLines, minimumHorizontalScale);
        return glyphs;
    }

    // The y given here is the first line's baseline, so the ascent is added to the box's top. Only
    // the horizontal flags are passed on; the vertical placing follows below.
    glyphs.addJustifiedText (font, text, box.getX(), box.getY() + font.getAscent(), box.getWidth(),
                             justification.getOnlyHorizontalFlags());

    // The lines sit in the box as the vertical part of the justification says.
    const auto lines = glyphs.getBoundingBox (0, -1, false);
    auto dy = box.getY() - lines.getY();

    if (justification.testFlags (juce::Justification::verticallyCentred))
        dy += (box.getHeight() - lines.getHeight()) / 2.0f;
    else if (justification.testFlags (juce::Justification::bottom))
        dy += box.getHeight() - lines.getHeight();

    glyphs.moveRangeOfGlyphs (0, -1, 0.0f, dy);
    return glyphs;
}

void TextPlacement::draw (juce::Graphics& g) const
{
    g.setFont (font);
    layout().draw (g);
}

TextPlacement TextPlacement::forLabel (juce::Label& label, juce::LookAndFeel& look)
{
    TextPlacement placed;
    placed.text = label.getText();
    placed.font = look.getLabelFont (label);
    placed.area = look.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    placed.justification = label.getJustificationType();
    // Counts whole lines: an area 50 high holds three at font height 16, and one 30 high holds one
    // and so is not wrapped.
    placed.maximumLines = juce::jmax (1, (int) ((float) placed.area.getHeight() / placed.font.getHeight()));
    placed.minimumHorizontalScale = label.getMinimumHorizontalScale();
    placed.wrapped = placed.maximumLines > 1;

    // A one-line label that would not fit gets a smaller font rather than squeezed letters.
    return placed.wrapped ? placed : placed.shrunkToFit();
}

// A free-standing button of 100 by 40 with a font of 20 gets side indents of 12 and a text area of
// 76 by 32; a connected side's indent drops to 7.
TextPlacement TextPlacement::forFrameworkButton (juce::TextButton& button, const juce::Font& font)
{
    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    TextPlacement placed;
    placed.text = button.getButtonText();
    placed.font = font;
    placed.area = { leftIndent, yIndent, juce::jmax (0, button.getWidth() - leftIndent - rightIndent),
                    juce::jmax (0, button.getHeight() - 2 * yIndent) };
    placed.maximumLines = 2;
    return placed;
}

void TextDrawing::drawLabel (juce::Graphics& g, juce::Label& label, juce::LookAndFeel& look)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    if (! label.isBeingEdited())
    {
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        TextPlacement::forLabel (label, look).draw (g);
        // The outline's colour is set after the text, because drawRect below uses whichever colour
        // is current.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

juce::Colour TextDrawing::buttonTextColour (juce::TextButton& button)
{
    return button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
        .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
}
