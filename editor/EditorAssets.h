#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's images and its interface typeface. The images are drawn here in code at their pixel
    sizes and kept in the framework's image cache; the typeface is the embedded font. */
class EditorAssets
{
public:
    enum class ImageRole
    {
        background, // 2048 x 1332
        smallLogo,  // 289 x 70: only its size is used, as the footer box of the logo
        fullLogo,   // 3603 x 873
        menuIcon,   // 256 x 256 each from here on
        playIcon,
        pauseIcon,
        reverseIcon,
        clearIcon,
        nextPageArrow,
        previousPageArrow
    };

    static juce::Image getImage (ImageRole role);
    static juce::Rectangle<int> getImageSize (ImageRole role);

    /** Draws an image of the role without the cache. */
    static juce::Image drawImage (ImageRole role);

    /** Draws the picture of the role straight into a box of a context, stretched to fill it as its
        image would be: a large picture shown small costs only the pixels of the box. */
    static void drawInto (ImageRole role, juce::Graphics& g, juce::Rectangle<float> box);

    /** A new typeface made from the embedded interface font. */
    static juce::Typeface::Ptr createInterfaceTypeface();

    /** The TrueType data of the interface's face, as built into the plug-in. */
    static juce::MemoryBlock getInterfaceFontData();

private:
    EditorAssets() = delete;
};
