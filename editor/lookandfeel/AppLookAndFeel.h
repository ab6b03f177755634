#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** The editor-wide look: the interface typeface for every font, thin scrollbars, image buttons that
    are never dimmed, and the help texts, always at (16, 16) of the main view and hidden while the
    user has turned them off. */
class AppLookAndFeel : public juce::LookAndFeel_V4,
                       public PlacesText
{
public:
    AppLookAndFeel();

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    void drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Rows the help text needs: each of its lines, wrapped at tooltipMaxWidth. */
    int tooltipRowCount (const juce::String& text) const;

    /** Where a help text is drawn inside its window of the given size. */
    TextPlacement placeTooltip (const juce::String& text, int width, int height) const;

    /** Labels and the framework-drawn text buttons. */
    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

private:
    ColourPalette palette;
    LayoutMetrics metrics;
    juce::Typeface::Ptr interfaceTypeface;

public:
    juce::Font tooltipFont;
    bool tooltipsEnabled = true;
    const int tooltipMaxWidth;
};
