#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** One text as the editor draws it: the words, the font, the box in the drawing component's
    coordinates, where it sits in the box and on how many lines. The looks draw through it, and the
    layout checks ask them for it, so both see the same glyphs. */
struct TextPlacement
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> area;
    juce::Justification justification { juce::Justification::centred };
    int maximumLines = 1;
    float minimumHorizontalScale = 1.0f;
    /** Wrapped texts break at the box's width (and at their own line breaks) and are never squeezed;
        the others are fitted as the framework's fitted text is. */
    bool wrapped = false;
    /** Drawn in a window of its own (a popup item, a help text), not over the component. */
    bool ownWindow = false;
    /** Where the look draws a sign beside the text (a chevron) that the text must not touch. */
    juce::Rectangle<int> signArea;

    /** The smallest font height any text of the editor uses. */
    static constexpr float smallestFontHeight = 16.0f;

    /** The same text in a font made just small enough (never below smallestFontHeight) for its
        widest line to fit the box's width. */
    TextPlacement shrunkToFit() const;

    /** The height at which every one of the texts fits the width in a font, at most the font's own. */
    static float heightToFit (const juce::Font& font, const juce::StringArray& texts, int width);

    /** The glyphs where they are drawn. */
    juce::GlyphArrangement layout() const;
    void draw (juce::Graphics& g) const;

    /** A label's text: its font inside its border, wrapped when the box holds more than one line. */
    static TextPlacement forLabel (juce::Label& label, juce::LookAndFeel& look);
    /** The framework's text button drawing in a font: side indents from the corner size, at most two
        lines. */
    static TextPlacement forFrameworkButton (juce::TextButton& button, const juce::Font& font);
};

/** A look or a component that can say which texts it draws on a component. */
class PlacesText
{
public:
    virtual ~PlacesText() = default;

    /** The texts drawn on the component, in its coordinates; none when it draws no text. */
    virtual std::vector<TextPlacement> placeTexts (juce::Component& component) = 0;
};

/** The drawing steps the looks share for the texts they place. */
namespace TextDrawing
{
/** The framework's label drawing (background, text, outline), with the text placed by forLabel. */
void drawLabel (juce::Graphics& g, juce::Label& label, juce::LookAndFeel& look);

/** The framework's button text colour: the on or off text colour, half as strong while disabled. */
juce::Colour buttonTextColour (juce::TextButton& button);
} // namespace TextDrawing
