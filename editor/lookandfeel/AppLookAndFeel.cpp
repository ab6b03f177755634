/*
 * Supplies the drawing and measuring for the shared controls and the help texts. For a help text,
 * getTooltipBounds first sizes the window, then drawTooltip paints inside it through placeTooltip;
 * both count rows with tooltipRowCount, so size and text agree. Button text is drawn from the same
 * kind of placement that placeTexts reports.
 */
#include "editor/lookandfeel/AppLookAndFeel.h"

#include "editor/EditorAssets.h"

#include <cmath>

namespace
{
int measuredWidth (const juce::Font& font, const juce::String& text)
{
    // Rounds up so that a fractional width still fits: 41.2 becomes 42.
    return (int) std::ceil (font.getStringWidthFloat (text));
}
} // namespace

// The tooltip members are computed from metrics, so metrics has to stay declared before them in
// the class. With a layout 800 wide and a margin of 16, the widest text would be 600 - 24 = 576.
AppLookAndFeel::AppLookAndFeel()
    : interfaceTypeface (EditorAssets::createInterfaceTypeface()),
      tooltipFont (metrics.font20),
      tooltipMaxWidth ((int) ((float) metrics.layoutWidth * 0.75f - (float) metrics.margin * 1.5f))
{
}

void AppLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                                    int thumbStartPosition, int thumbSize, bool isMouseOver, bool)
{
    auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                     : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);
    // Leaves one pixel free around the thumb.
    thumb = thumb.reduced (1);

    g.setColour (palette[0].withAlpha ((juce::uint8) (isMouseOver ? 0xBF : 0x80)));
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

juce::Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Answers for every font, whatever name it asks for; without an interface typeface the
    // framework's choice applies.
    if (interfaceTypeface != nullptr)
        return interfaceTypeface;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void AppLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                                      const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button)
{
    // The transport buttons show their own disabled look; the framework's dimming would darken it twice.
    if (! button.isEnabled())
        button.setEnabled (true);

    if (image == nullptr || ! image->isValid())
        return;

    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (image->getBounds().toFloat(), juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());

    if (! overlayColour.isOpaque())
    {
        // The image itself is skipped only under an opaque overlay, which would cover it.
        g.setOpacity (imageOpacity);
        g.drawImageTransformed (*image, transform, false);
    }

    if (! overlayColour.isTransparent())
    {
        g.setColour (overlayColour);
        // The true fills the image's alpha shape with the current colour, so the overlay tints
        // only where the image has pixels.
        g.drawImageTransformed (*image, transform, true);
    }
}

// Splits the text at its own line breaks, then counts the rows each line wraps to. A line that
// wraps once, an empty line and a short line give 2 + 1 + 1 = 4.
int AppLookAndFeel::tooltipRowCount (const juce::String& text) const
{
    if (text.isEmpty())
        return 0;

    juce::StringArray lines;
    lines.addLines (text);

    // addLines drops a final empty line after a trailing break; count the text as written.
    if (text.endsWithChar ('\n') || text.endsWithChar ('\r'))
        lines.add ({});

    auto rows = 0;

    for (const auto& line : lines)
    {
        // The rows the line takes when words move on to the next row where it grows too wide.
        juce::GlyphArrangement wrapped;
        wrapped.addJustifiedText (tooltipFont, line, 0.0f, 0.0f, (float) juce::jmax (1, tooltipMaxWidth), juce::Justification::left);
        // Glyphs in one row share a baseline, so the number of distinct baselines is the number of
        // rows. An empty line has no glyphs and is raised to one row below.
        juce::SortedSet<float> baselines;

        for (int i = 0; i < wrapped.getNumGlyphs(); ++i)
            baselines.add (wrapped.getGlyph (i).getBaselineY());

        rows += juce::jmax (1, baselines.size());
    }

    return rows;
}

// Ignores the pointer position and the parent area. One margin is added to the text's size in each
// direction, and placeTooltip takes the same margin off the width again: with a margin of 16, a
// 200-wide text gets a 216-wide window and a 200-wide box starting at x = 8. Change the two
// together.
juce::Rectangle<int> AppLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int>, juce::Rectangle<int>)
{
    const auto width = measuredWidth (tooltipFont, tipText);
    const auto rows = tooltipRowCount (tipText);
    const auto margin = metrics.margin;

    return { margin, margin, margin + juce::jmin (tooltipMaxWidth, width), margin + (int) ((float) rows * tooltipFont.getHeight()) };
}

TextPlacement AppLookAndFeel::placeTooltip (const juce::String& text, int width, int height) const
{
    const auto margin = metrics.margin;

    TextPlacement placed;
    placed.text = text;
    placed.font = tooltipFont;
    placed.area = { margin / 2, 0, juce::jmax (0, width - margin), height };
    placed.justification = juce::Justification::centredLeft;
    // At least one line, even for an empty text, whose row count is 0.
    placed.maximumLines = juce::jmax (1, tooltipRowCount (text));
    placed.wrapped = true;
    placed.ownWindow = true;
    return placed;
}

void AppLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    if (! tooltipsEnabled)
        return;

    const auto placed = placeTooltip (text, width, height);
    // The background follows the laid-out text, because wrapped rows can be narrower than the
    // window. The added margin leaves half of it on either side of the text.
    const auto textWidth = placed.layout().getBoundingBox (0, -1, true).getWidth();

    g.setColour (juce::Colour (0xFF000000).withAlpha ((juce::uint8) 0xA6));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) metrics.margin + textWidth, (float) height, 8.0f);

    g.setColour (palette[0]);
    placed.draw (g);
}

void AppLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    TextDrawing::drawLabel (g, label, *this);
}

void AppLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (TextDrawing::buttonTextColour (button));
    TextPlacement::forFrameworkButton (button, getTextButtonFont (button, button.getHeight())).draw (g);
}

// Uses the same font and placement as drawButtonText, so the reported button text matches the
// drawn one. Other kinds of component give an empty list.
std::vector<TextPlacement> AppLookAndFeel::placeTexts (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return { TextPlacement::forLabel (*label, *this) };

    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        return { TextPlacement::forFrameworkButton (*button, getTextButtonFont (*button, button->getHeight())) };

    return {};
}
