#pragma once

#include <juce_graphics/juce_graphics.h>

/** The looks' icons, drawn in code at their fixed pixel sizes: light FDFCE8 on transparent. */
class IconImages
{
public:
    /** 128 x 128: a cross. */
    static juce::Image closeIcon();
    /** 512 x 512: two rings joined by a bar along their bottoms (a tape loop). */
    static juce::Image recordIcon();
    /** 36 x 36: a rounded square about 24 pixels wide, centred. */
    static juce::Image stopIcon();
    /** 512 x 512: an arrow pointing up out of an open tray. */
    static juce::Image openFileIcon();

    static const juce::Colour ink;
};
