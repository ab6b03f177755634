/*
 * Draws the editor's pictures from shapes and loads its embedded font. getImage looks in the cache
 * and, on a miss, goes through drawImage to drawInto, which picks the drawing helper for the role.
 * The helpers work in the picture's own pixel size from getImageSize, and drawInto scales that to
 * the requested box. Callers that use drawInto directly bypass the cache.
 */
#include "editor/EditorAssets.h"
#include "editor/ColourPalette.h"
#include "editor/lookandfeel/EmbeddedTypeface.h"

#include "BinaryData.h"

namespace
{
constexpr juce::int64 imageHashBase = 0x51756d6f72610000; // distinct from any file hash the cache holds

using Role = EditorAssets::ImageRole;

// Takes the colour from a default palette, so changes to a component's own palette copy do not
// reach these pictures.
juce::Colour foreground() { return ColourPalette()[0]; }

void drawBackground (juce::Graphics& g, float w, float h)
{
    const ColourPalette palette;
    g.setGradientFill (juce::ColourGradient (palette[5], 0.0f, 0.0f, palette[1], 0.0f, h, false));
    g.fillAll();

    // Soft overlapping hills behind the buffer display.
    const juce::Colour hillColours[] { palette[2], palette[7], palette[6], palette[8] };

    for (int i = 0; i < 4; ++i)
    {
        // Each hill sits lower and swings wider than the one before, and is painted over it. At a
        // height of 1332, hill 0 has its base at 599.4 and an amplitude of about 106.6.
        const auto base = h * (0.45f + 0.12f * (float) i);
        const auto amplitude = h * (0.08f + 0.02f * (float) i);
        juce::Path hill;
        hill.startNewSubPath (0.0f, h);

        for (int step = 0; step <= 64; ++step)
        {
            const auto x = w * (float) step / 64.0f;
            // Hill i makes 1 + 0.5 * i waves across the width and starts i radians in, so the
            // crests do not line up: hill 0 has one wave, hill 3 has two and a half.
            const auto phase = (float) step / 64.0f * juce::MathConstants<float>::twoPi * (1.0f + 0.5f * (float) i) + (float) i;
            // y grows downwards, so subtracting turns a positive sine into a crest.
            hill.lineTo (x, base - amplitude * std::sin (phase));
        }

        hill.lineTo (w, h);
        hill.closeSubPath();
        g.setColour (hillColours[i].withAlpha (0.35f));
        g.fillPath (hill);
    }

    // A faint grain of dots, deterministic so that snapshots stay comparable.
    juce::Random random (7);
    g.setColour (palette[4].withAlpha (0.08f));

    for (int i = 0; i < 600; ++i)
    {
        // Diameters run from 2 to just under 8, and the dots start within the top 60 percent of
        // the height.
        const auto d = 2.0f + random.nextFloat() * 6.0f;
        g.fillEllipse (random.nextFloat() * w, random.nextFloat() * h * 0.6f, d, d);
    }
}

void drawLogo (juce::Graphics& g, float w, float h)
{
    // A quill: a leaf-shaped vane with its shaft, then the name.
    const auto side = h;
    juce::Path vane;
    vane.startNewSubPath (side * 0.2f, side * 0.95f);
    vane.cubicTo (side * 0.25f, side * 0.45f, side * 0.55f, side * 0.15f, side * 0.9f, side * 0.05f);
    vane.cubicTo (side * 0.8f, side * 0.4f, side * 0.55f, side * 0.7f, side * 0.2f, side * 0.95f);
    vane.closeSubPath();
    g.setColour (foreground());
    g.fillPath (vane);
    // The vane's outline and the shaft share the background colour, which makes the shaft show as
    // a dark line across the light vane.
    g.setColour (ColourPalette()[1]);
    g.strokePath (juce::Path (vane), juce::PathStrokeType (side * 0.01f));
    juce::Path shaft;
    shaft.startNewSubPath (side * 0.15f, side * 1.0f);
    shaft.lineTo (side * 0.75f, side * 0.2f);
    g.strokePath (shaft, juce::PathStrokeType (side * 0.025f));

    g.setColour (foreground());
    auto typeface = EditorAssets::createInterfaceTypeface();
    g.setFont (juce::Font (typeface).withHeight (h * 0.7f));
    // The text starts 1.05 heights in and ends 0.05 heights before the right edge. For 289 x 70
    // that is from about 73.5 to 285.5, before rounding.
    g.drawFittedText ("Quillmora", juce::Rectangle<float> (side * 1.05f, 0.0f, w - side * 1.1f, h).toNearestInt(),
                      juce::Justification::centredLeft, 1);
}

void drawIcon (juce::Graphics& g, Role role, float s)
{
    // All icon coordinates are fractions of the side s, so the shapes do not depend on the pixel
    // size.
    g.setColour (foreground());
    juce::Path p;

    switch (role)
    {
        case Role::playIcon:
            p.addTriangle (s * 0.3f, s * 0.2f, s * 0.3f, s * 0.8f, s * 0.82f, s * 0.5f);
            g.fillPath (p);
            break;

        case Role::pauseIcon:
            p.addRoundedRectangle (s * 0.25f, s * 0.2f, s * 0.18f, s * 0.6f, s * 0.03f);
            p.addRoundedRectangle (s * 0.57f, s * 0.2f, s * 0.18f, s * 0.6f, s * 0.03f);
            g.fillPath (p);
            break;

        case Role::reverseIcon:
        {
            // A circular arrow turning back on itself.
            p.addCentredArc (s * 0.5f, s * 0.5f, s * 0.28f, s * 0.28f, 0.0f, 0.6f, juce::MathConstants<float>::twoPi - 0.2f, true);
            g.strokePath (p, juce::PathStrokeType (s * 0.08f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            juce::Path head;
            // Arc angles run clockwise from the top, which leaves a gap from 0.2 radians before
            // the top to 0.6 after it. The head's tip height of 0.22 is the circle's top, 0.5 -
            // 0.28, so the head covers the arc's end.
            const auto tip = juce::Point<float> (s * 0.5f, s * 0.22f);
            head.addTriangle (tip.x - s * 0.14f, tip.y - s * 0.12f, tip.x - s * 0.14f, tip.y + s * 0.12f, tip.x + s * 0.04f, tip.y);
            g.fillPath (head);
            break;
        }

        case Role::clearIcon:
            p.startNewSubPath (s * 0.27f, s * 0.27f);
            p.lineTo (s * 0.73f, s * 0.73f);
            p.startNewSubPath (s * 0.73f, s * 0.27f);
            p.lineTo (s * 0.27f, s * 0.73f);
            g.strokePath (p, juce::PathStrokeType (s * 0.09f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            break;

        case Role::menuIcon:
        {
            // A gear: a toothed ring around a hole.
            const auto c = s * 0.5f;
            constexpr int teeth = 8;

            for (int i = 0; i < teeth; ++i)
            {
                // Each tooth is built pointing up around the origin, turned, then moved to the
                // centre; moving it first would swing it around the corner instead. With eight
                // teeth, i = 2 gives a quarter turn.
                juce::Path tooth;
                tooth.addRoundedRectangle (-s * 0.07f, -s * 0.38f, s * 0.14f, s * 0.2f, s * 0.02f);
                tooth.applyTransform (juce::AffineTransform::rotation ((float) i * juce::MathConstants<float>::twoPi / (float) teeth)
                                          .translated (c, c));
                p.addPath (tooth);
            }

            p.addEllipse (c - s * 0.27f, c - s * 0.27f, s * 0.54f, s * 0.54f);
            juce::Path hole;
            hole.addEllipse (c - s * 0.11f, c - s * 0.11f, s * 0.22f, s * 0.22f);
            p.addPath (hole);
            p.setUsingNonZeroWinding (false);
            g.fillPath (p);
            break;
        }

        case Role::nextPageArrow:
        case Role::previousPageArrow:
        {
            // The sign mirrors the arrow about the middle: the next arrow runs from x 0.38 to
            // 0.66, the previous one from 0.62 to 0.34.
            const auto dir = role == Role::nextPageArrow ? 1.0f : -1.0f;
            p.startNewSubPath (s * (0.5f - 0.12f * dir), s * 0.22f);
            p.lineTo (s * (0.5f + 0.16f * dir), s * 0.5f);
            p.lineTo (s * (0.5f - 0.12f * dir), s * 0.78f);
            g.strokePath (p, juce::PathStrokeType (s * 0.09f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
            break;
        }

        // drawInto sends these roles to other helpers. They are listed, with no default case, so
        // that a compiler can warn when a new role is not handled.
        case Role::background:
        case Role::smallLogo:
        case Role::fullLogo:
            break;
    }
}
} // namespace

juce::Rectangle<int> EditorAssets::getImageSize (ImageRole role)
{
    switch (role)
    {
        case ImageRole::background: return { 2048, 1332 };
        case ImageRole::smallLogo: return { 289, 70 };
        case ImageRole::fullLogo: return { 3603, 873 };
        case ImageRole::menuIcon:
        case ImageRole::playIcon:
        case ImageRole::pauseIcon:
        case ImageRole::reverseIcon:
        case ImageRole::clearIcon:
        case ImageRole::nextPageArrow:
        case ImageRole::previousPageArrow: break;
    }

    return { 256, 256 };
}

juce::Image EditorAssets::drawImage (ImageRole role)
{
    const auto size = getImageSize (role);
    // The image is cleared to transparent, so whatever lies behind an icon shows around its shape.
    juce::Image image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    drawInto (role, g, size.toFloat());
    return image;
}

void EditorAssets::drawInto (ImageRole role, juce::Graphics& g, juce::Rectangle<float> box)
{
    const auto size = getImageSize (role);
    const auto w = (float) size.getWidth();
    const auto h = (float) size.getHeight();
    const juce::Graphics::ScopedSaveState saved (g);
    // Scaling comes before the move, so the box's position is not scaled. A 2048 x 1332 background
    // in a 1024 x 666 box at (10, 20) is halved, and its far corner lands at (1034, 686). The
    // saved state undoes the transform on return.
    g.addTransform (juce::AffineTransform::scale (box.getWidth() / w, box.getHeight() / h).translated (box.getX(), box.getY()));

    switch (role)
    {
        case ImageRole::background: drawBackground (g, w, h); break;
        case ImageRole::smallLogo:
        case ImageRole::fullLogo: drawLogo (g, w, h); break;
        case ImageRole::menuIcon:
        case ImageRole::playIcon:
        case ImageRole::pauseIcon:
        case ImageRole::reverseIcon:
        case ImageRole::clearIcon:
        case ImageRole::nextPageArrow:
        case ImageRole::previousPageArrow: drawIcon (g, role, w); break;
    }
}

juce::Image EditorAssets::getImage (ImageRole role)
{
    // The role's number, 0 to 9, fills the zero low digits of the base and gives each role its own
    // key.
    const auto hash = imageHashBase + (juce::int64) role;
    auto image = juce::ImageCache::getFromHashCode (hash);

    if (image.isValid())
        return image;

    image = drawImage (role);
    // Image copies share their pixels, so drawing on a returned image would also change the cached
    // one.
    juce::ImageCache::addImageToCache (image, hash);
    return image;
}

juce::Typeface::Ptr EditorAssets::createInterfaceTypeface()
{
    // Read by our own reader: the framework's would first scan every font folder of the system.
    if (auto typeface = EmbeddedTypeface::create (BinaryData::DejaVuSansCondensed_ttf, (size_t) BinaryData::DejaVuSansCondensed_ttfSize))
        return typeface;

    // Stops a debug build when our reader rejects the font; a release build goes on to the
    // framework's loader.
    jassertfalse;
    return juce::Typeface::createSystemTypefaceFor (BinaryData::DejaVuSansCondensed_ttf, BinaryData::DejaVuSansCondensed_ttfSize);
}

juce::MemoryBlock EditorAssets::getInterfaceFontData()
{
    return { BinaryData::DejaVuSansCondensed_ttf, (size_t) BinaryData::DejaVuSansCondensed_ttfSize };
}
