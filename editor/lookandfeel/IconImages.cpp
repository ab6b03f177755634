/*
 * Builds each icon on a new transparent square image by stroking or filling shapes in one shared
 * colour. Coordinates are absolute pixels of that icon's own canvas, so a canvas size and its
 * shapes must change together.
 */
#include "editor/lookandfeel/IconImages.h"

const juce::Colour IconImages::ink (0xFFFDFCE8);

namespace
{
juce::Image blank (int side)
{
    // The last argument clears the pixels, so whatever is not drawn on stays transparent.
    return juce::Image (juce::Image::ARGB, side, side, true);
}

juce::PathStrokeType roundStroke (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}
} // namespace

juce::Image IconImages::closeIcon()
{
    auto image = blank (128);
    juce::Graphics g (image);
    g.setColour (ink);
    juce::Path cross;
    cross.startNewSubPath (32.0f, 32.0f);
    cross.lineTo (96.0f, 96.0f);
    // A new sub-path lifts the pen, so no line joins the two strokes.
    cross.startNewSubPath (96.0f, 32.0f);
    cross.lineTo (32.0f, 96.0f);
    g.strokePath (cross, roundStroke (12.0f));
    return image;
}

juce::Image IconImages::recordIcon()
{
    auto image = blank (512);
    juce::Graphics g (image);
    g.setColour (ink);
    juce::Path loop;
    loop.addEllipse (56.0f, 136.0f, 176.0f, 176.0f);
    loop.addEllipse (280.0f, 136.0f, 176.0f, 176.0f);
    // The bar meets both rings at their lowest points: centres at x 56 + 88 = 144 and 280 + 88 =
    // 368, bottoms at y 136 + 176 = 312.
    loop.startNewSubPath (144.0f, 312.0f);
    loop.lineTo (368.0f, 312.0f);
    g.strokePath (loop, roundStroke (36.0f));
    return image;
}

juce::Image IconImages::stopIcon()
{
    auto image = blank (36);
    juce::Graphics g (image);
    g.setColour (ink);
    // 6 + 24 + 6 = 36, which leaves equal margins.
    g.fillRoundedRectangle (6.0f, 6.0f, 24.0f, 24.0f, 4.0f);
    return image;
}

juce::Image IconImages::openFileIcon()
{
    auto image = blank (512);
    juce::Graphics g (image);
    g.setColour (ink);
    juce::Path tray;
    tray.startNewSubPath (72.0f, 300.0f);
    tray.lineTo (72.0f, 440.0f);
    tray.lineTo (440.0f, 440.0f);
    tray.lineTo (440.0f, 300.0f);
    juce::Path arrow;
    arrow.startNewSubPath (256.0f, 340.0f);
    arrow.lineTo (256.0f, 72.0f);
    arrow.startNewSubPath (150.0f, 178.0f);
    arrow.lineTo (256.0f, 72.0f);
    arrow.lineTo (362.0f, 178.0f);
    g.strokePath (tray, roundStroke (40.0f));
    g.strokePath (arrow, roundStroke (40.0f));
    return image;
}
