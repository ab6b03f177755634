#include "editor/LayoutMetrics.h"

// The fonts name no typeface: the application look supplies the interface typeface for all of them.
LayoutMetrics::LayoutMetrics()
    : font32 (32.0f, juce::Font::plain),
      font28 ((float) (headingSize - 4), juce::Font::plain),
      font24 ((float) labelSize, juce::Font::plain),
      font44 ((float) titleSize, juce::Font::plain),
      font20 ((float) textSize, juce::Font::plain),
      font60 ((float) pageButtonHeight, juce::Font::plain)
{
}
