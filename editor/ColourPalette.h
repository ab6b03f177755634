#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The editor's nine colours in their fixed order; every component and look that draws keeps its own
    copy and names a colour by its index. */
struct ColourPalette
{
    static constexpr int numColours = 9;

    std::array<juce::Colour, numColours> colours {
        juce::Colour (0xfffdfce8), // 0: text and foreground
        juce::Colour (0xff3c202a), // 1: background
        juce::Colour (0xff8d5663),
        juce::Colour (0xff7d3135), // 3: accent (recording head, playhead)
        juce::Colour (0xffe8dbc3),
        juce::Colour (0xff4c2553),
        juce::Colour (0xff9a513c), // 6: base of the manual links' colour
        juce::Colour (0xff8e5664),
        juce::Colour (0xff925a65),
    };

    juce::Colour operator[] (int index) const noexcept { return colours[(size_t) juce::jlimit (0, numColours - 1, index)]; }
};
