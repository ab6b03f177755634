/*
 * Draws the editor's look-and-feel classes into off-screen images and compares single pixels with
 * expected palette blends, and checks their layout helpers by number. Knob tests share a 112-pixel
 * square: drawKnob paints it, pixelAt picks a point by angle and radius, and near allows for small
 * rounding differences. Looks that depend on the processor get a real one from the fixture, whose
 * public state the tests set by hand before painting. Some looks keep state between paints, so the
 * order of draws in those tests matters.
 */
#include <gtest/gtest.h>

#include "editor/ColourPalette.h"
#include "editor/lookandfeel/AppLookAndFeel.h"
#include "editor/lookandfeel/DialKnobLookAndFeel.h"
#include "editor/lookandfeel/LabelComboBoxLookAndFeel.h"
#include "editor/lookandfeel/LookDrawing.h"
#include "editor/lookandfeel/PageSwitcherButtonLookAndFeel.h"
#include "editor/lookandfeel/PitchDialKnobLookAndFeel.h"
#include "editor/lookandfeel/RecordingButtonLookAndFeel.h"
#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"
#include "editor/lookandfeel/ThresholdKnobLookAndFeel.h"
#include "support/ProcessorFixture.h"

#include <cmath>

namespace
{
const ColourPalette palette;
constexpr int side = 112;

/** The pixel at an angle (clockwise from 12 o'clock) and a distance from the centre of a 112-pixel knob. */
juce::Colour pixelAt (const juce::Image& image, float angle, float radius)
{
    const auto x = (float) side * 0.5f + radius * std::sin (angle);
    const auto y = (float) side * 0.5f - radius * std::cos (angle);
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
}

// The start and end angles are passed as zero, so the arcs the tests expect have to come from the
// look's own angles. The position is handed over as it is, and the slider's value is left for the
// caller to set.
juce::Image drawKnob (juce::LookAndFeel& look, juce::Slider& slider, float position)
{
    // The last argument clears the image to transparent, so a pixel the look leaves alone reads as
    // zero alpha.
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    look.drawRotarySlider (g, 0, 0, side, side, position, 0.0f, 0.0f, slider);
    return image;
}

/** Distance between two colours' red, green and blue. */
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// The tolerance covers the sum of the three channel differences, so 12 allows 4 on each or 12 on
// one. Alpha is not compared.
bool near (juce::Colour actual, juce::Colour expected, int tolerance = 12)
{
    return colourDistance (actual, expected) <= tolerance;
}

// The arc lies between radii r - 10 and r - 8; its middle is 47 pixels out on a 112-pixel knob.
constexpr float arcRadius = 47.0f;
} // namespace

// The arc has a floor of 2% of the sweep, so a knob at position 0 still shows a lit mark. The
// probes sit in the middle of that mark and 0.15 radians beyond either end, which is about 7
// pixels at radius 47 and so clear of softened edges.
TEST (KnobLooks, DialAtItsMinimumStillShowsAShortArcFromHalfPastSeven)
{
    DialKnobLookAndFeel look;
    juce::Slider slider;
    const auto image = drawKnob (look, slider, 0.0f);
    const auto start = LookDrawing::dialStartAngle;
    const auto minimumArc = LookDrawing::dialSweep * 0.02f;

    EXPECT_TRUE (near (pixelAt (image, start + minimumArc * 0.5f, arcRadius), palette[0]));
    EXPECT_TRUE (near (pixelAt (image, start - 0.15f, arcRadius), palette[1]));
    EXPECT_TRUE (near (pixelAt (image, start + minimumArc + 0.15f, arcRadius), palette[1]));
    // Inside and outside the ring stays dark.
    EXPECT_TRUE (near (pixelAt (image, start + minimumArc * 0.5f, 30.0f), palette[1]));

    // A full sweep passes 12 o'clock but leaves the gap at the bottom dark.
    const auto full = drawKnob (look, slider, 1.0f);
    EXPECT_TRUE (near (pixelAt (full, 0.0f, arcRadius), palette[0]));
    EXPECT_TRUE (near (pixelAt (full, juce::MathConstants<float>::pi, arcRadius), palette[1])); // 6 o'clock is never lit
}

TEST (KnobLooks, DisabledDialDrawsItsArcAtHalfAlpha)
{
    DialKnobLookAndFeel look;
    juce::Slider slider;
    const auto enabled = pixelAt (drawKnob (look, slider, 1.0f), 0.0f, arcRadius);
    slider.setEnabled (false);
    const auto disabled = pixelAt (drawKnob (look, slider, 1.0f), 0.0f, arcRadius);

    EXPECT_TRUE (near (enabled, palette[0]));
    // Half alpha is 128 of 255, so the expected colour is the lit one mixed at about 0.502 into
    // the dark one.
    EXPECT_TRUE (near (disabled, palette[1].interpolatedWith (palette[0], 128.0f / 255.0f))) << disabled.toString();
}

class ProcessorLookTest : public ProcessorFixture
{
};

TEST_F (ProcessorLookTest, PitchDialSweepsFromTwelveOClockEitherWay)
{
    auto processor = makeProcessor();
    // The look gets a bare pointer to the processor. Being declared later, it is destroyed first,
    // and the same order holds in the other processor tests.
    PitchDialKnobLookAndFeel look (processor.get());
    juce::Slider slider;
    slider.setRange (-24.0, 24.0, 1.0);

    // Positive angles lie clockwise of 12 o'clock. A value of 12 has the proportion (12 + 24) / 48
    // = 0.75 and lights the right side, -24 lights the left, and 0 still shows a mark at the top
    // itself.
    const struct
    {
        double value;
        float litAngle, darkAngle;
    } cases[] = { { 12.0, 0.5f, -0.5f }, { -24.0, -0.5f, 0.5f }, { 0.0, 0.0f, 0.3f } };

    for (const auto& c : cases)
    {
        slider.setValue (c.value);
        // The value and the proportion are kept in step, so the result holds whichever of the two
        // the look reads.
        const auto image = drawKnob (look, slider, (float) slider.valueToProportionOfLength (c.value));
        EXPECT_TRUE (near (pixelAt (image, c.litAngle, arcRadius), palette[0])) << c.value;
        EXPECT_TRUE (near (pixelAt (image, c.darkAngle, arcRadius), palette[1])) << c.value;
    }
}

// Levels from -60 to 0 dB map to radii from 8 to 48 on a knob of radius 56, the scale the
// threshold ring uses. At or below -60 dB the radius drops to 0 rather than 8, so silence leaves
// no disc, and levels above 1 stay at 48.
TEST_F (ProcessorLookTest, ThresholdDiscShowsTheInputLevelOnTheRingsScale)
{
    auto processor = makeProcessor();
    ThresholdKnobLookAndFeel look (processor.get());
    juce::Slider slider;

    EXPECT_FLOAT_EQ (ThresholdKnobLookAndFeel::levelRadius (56.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (ThresholdKnobLookAndFeel::levelRadius (56.0f, 0.001f), 0.0f); // -60 dB
    EXPECT_FLOAT_EQ (ThresholdKnobLookAndFeel::levelRadius (56.0f, 1.0f), 48.0f);
    EXPECT_FLOAT_EQ (ThresholdKnobLookAndFeel::levelRadius (56.0f, 4.0f), 48.0f);
    // A level of 0.1 is -20 dB, which is 40 / 60 of the way up the scale: 8 + 26.67 = 34.67.
    EXPECT_NEAR (ThresholdKnobLookAndFeel::levelRadius (56.0f, 0.1f), 8.0f + 40.0f * 40.0f / 60.0f, 1.0e-3f);

    // The disc is translucent, so the expected colours are laid over the dark background before
    // comparing.
    const auto grey = palette[1].overlaidWith (juce::Colour (0xFF808080).withAlpha ((juce::uint8) 0x4C));
    const auto recordingColour = palette[1].overlaidWith (palette[2].withAlpha ((juce::uint8) 0xBF));

    // A non-zero record state picks the recording colour. The two rows with a disabled slider show
    // that disabling changes neither the disc nor its absence.
    const struct
    {
        float level;
        int recordState;
        bool enabled;
        juce::Colour expected;
    } cases[] = {
        { 0.0f, 0, true, palette[1] },
        { 1.0f, 0, true, grey },
        { 1.0f, 1, true, recordingColour },
        { 1.0f, 2, false, recordingColour },
        { 0.0f, 1, false, palette[1] }
    };

    for (const auto& c : cases)
    {
        processor->inputLevel = c.level;
        processor->recordState = c.recordState;
        slider.setEnabled (c.enabled);
        const auto image = drawKnob (look, slider, 0.0f);
        // Radius 30 lies inside the full disc of 48 and well outside the ring at 8, so this pixel
        // shows the disc alone.
        EXPECT_TRUE (near (pixelAt (image, 1.0f, 30.0f), c.expected)) << c.level << " " << c.recordState;
        // The threshold ring at radius 8 is never dimmed.
        EXPECT_TRUE (near (pixelAt (image, 0.0f, 8.0f), palette[0], 60)) << c.level << " " << c.recordState;
    }

    processor->recordState = 0;
}

// The pulse advances by one step on each paint, not by time, so the number of draws decides the
// colour. The first paint already shows step 1, and paint 48 wraps round to step 0.
TEST_F (ProcessorLookTest, RecordButtonPulsesOverFortyEightPaints)
{
    auto processor = makeProcessor();
    RecordingButtonLookAndFeel look (processor.get());
    juce::TextButton button;
    button.setSize (112, 112);

    auto paintOnce = [&] (bool down = false) {
        juce::Image image (juce::Image::ARGB, 112, 112, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, {}, false, down);
        // A point on the middle row, 36 pixels left of the centre, stands for the whole button
        // face.
        return image.getPixelAt (20, 56);
    };

    const auto quarter = palette[1].interpolatedWith (palette[6], 0.25f);
    processor->recordState = 1;

    for (int step = 1; step <= 48; ++step)
    {
        const auto colour = paintOnce();
        const auto expected = palette[1].interpolatedWith (palette[6], RecordingButtonLookAndFeel::pulseProportion (step % 48));
        // Stops at the first mismatch, because a step out of phase would make the following ones
        // fail too.
        ASSERT_TRUE (near (colour, expected, 3)) << "step " << step;

        // Pins the halfway point to a fixed blend of a quarter. Without it, the loop would only
        // compare the look with its own pulseProportion.
        if (step == 24)
        {
            EXPECT_TRUE (near (colour, quarter, 3));
        }
    }

    // Being pressed wins over the pulse even though the record state is still 1.
    EXPECT_TRUE (near (paintOnce (true), palette[1].darker (0.1f), 3));

    processor->recordState = 0;
    EXPECT_TRUE (near (paintOnce(), palette[1], 0));
}

// The tooltip ignores the pointer position and starts at (16, 16). Its size is 16 pixels plus the
// text, with the text's width capped at 564.
TEST (AppLook, TooltipSitsAtSixteenAndWrapsAtItsMaximumWidth)
{
    AppLookAndFeel look;
    const auto fontHeight = look.tooltipFont.getHeight();
    EXPECT_EQ (look.tooltipMaxWidth, 564);

    juce::String longLine;

    // Grows the text just past 700 pixels, which is more than one row of 564 but less than two, so
    // it has to wrap exactly once.
    while (look.tooltipFont.getStringWidthFloat (longLine) < 700.0f)
        longLine << "word ";

    const auto shortLines = juce::String ("Short\nlines");
    // The whole string is measured in one go, line break included, so the expected width is that
    // of both words together and not of the longer row.
    const auto shortWidth = (int) std::ceil (look.tooltipFont.getStringWidthFloat (shortLines));

    const struct
    {
        juce::String text;
        // A width of -1 means that the width is not checked. The row "One\r\nTwo\rThree" expects 3
        // rows, so a carriage return with a line feed counts as one break.
        int rows, width;
    } cases[] = { { {}, 0, 16 }, { longLine, 2, 16 + 564 }, { shortLines, 2, 16 + shortWidth }, { "One\r\nTwo\rThree", 3, -1 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (look.tooltipRowCount (c.text), c.rows) << c.text;
        const auto bounds = look.getTooltipBounds (c.text, { 500, 400 }, { 0, 0, 784, 580 });
        EXPECT_EQ (bounds.getPosition(), juce::Point<int> (16, 16));
        // The product is cut to whole pixels after multiplying, so fractions of the font height
        // add up over the rows first.
        EXPECT_EQ (bounds.getHeight(), 16 + (int) ((float) c.rows * fontHeight)) << c.text;

        if (c.width >= 0)
        {
            EXPECT_EQ (bounds.getWidth(), c.width) << c.text;
        }
    }
}

// The typeface is the same whatever name or style the font asks for, including a name that does
// not exist.
TEST (AppLook, EveryFontUsesTheEmbeddedTypeface)
{
    AppLookAndFeel look;

    for (const auto& font : { juce::Font ("No Such Face", 20.0f, juce::Font::bold), juce::Font (32.0f, juce::Font::italic), juce::Font() })
    {
        auto typeface = look.getTypefaceForFont (font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "DejaVu Sans");
    }
}

TEST (AppLook, TooltipDrawsNothingWhileHelpTextsAreOff)
{
    AppLookAndFeel look;

    for (const auto enabled : { true, false })
    {
        look.tooltipsEnabled = enabled;
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        {
            juce::Graphics g (image);
            look.drawTooltip (g, "Help", 200, 40);
        }
        // Close to the left edge at mid-height, to read the backdrop rather than the text.
        const auto backdrop = image.getPixelAt (2, 20);
        EXPECT_EQ (backdrop.getAlpha(), enabled ? 0xA6 : 0) << enabled;
    }
}

// Painting has a side effect here: the button goes in disabled and comes out enabled, and the icon
// keeps its full alpha.
TEST (AppLook, ImageButtonsAreNeverDimmedAndComeBackEnabled)
{
    AppLookAndFeel look;
    juce::ImageButton button;
    juce::Image icon (juce::Image::ARGB, 8, 8, true);
    icon.clear (icon.getBounds(), juce::Colours::white);
    button.setEnabled (false);

    juce::Image image (juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g (image);
        look.drawImageButton (g, &icon, 0, 0, 8, 8, juce::Colours::transparentWhite, 1.0f, button);
    }

    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0xFF);
}

// The look remembers hovering between paints. After a change to state 1 with the pointer still on
// the button, the hover square stays hidden until one paint without highlight has happened, so
// these draws must keep their order.
TEST (ButtonLooks, PageButtonHoverIsLatchedAfterAClickIntoTheActiveState)
{
    PageSwitcherButtonLookAndFeel look;
    juce::TextButton button ("Buffer");
    button.setSize (240, 60);
    const juce::Point<int> hoverProbe (240 - 18 - 24, 60 / 2 - 12); // inside the close icon's hover square, off the cross

    auto draw = [&] (bool highlighted) {
        juce::Image image (juce::Image::ARGB, 240, 60, true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, {}, highlighted, false);
        return image;
    };

    look.lookState = 0;
    EXPECT_GT (draw (true).getPixelAt (120, 30).getAlpha(), 0);

    look.lookState = 1; // clicked: the pointer still rests on it
    EXPECT_EQ (draw (true).getPixelAt (hoverProbe.x, hoverProbe.y).getAlpha(), 0);
    draw (false); // the pointer leaves
    EXPECT_GT (draw (true).getPixelAt (hoverProbe.x, hoverProbe.y).getAlpha(), 0);

    for (const auto state : { 1, 2 })
    {
        look.lookState = state;
        juce::Image image (juce::Image::ARGB, 240, 60, true);
        juce::Graphics g (image);
        // On a black ground the red channel directly gives the brightness of the text.
        g.fillAll (juce::Colours::black);
        look.drawButtonText (g, button, false, false);

        auto brightest = 0;

        // Searches the whole image for the brightest pixel, since the place of the glyphs depends
        // on the font and their edges are softened.
        for (int x = 0; x < 240; ++x)
            for (int y = 0; y < 60; ++y)
                brightest = juce::jmax (brightest, (int) image.getPixelAt (x, y).getRed());

        // State 2 shows the text at half strength, 126 instead of 253.
        EXPECT_NEAR (brightest, state == 2 ? 0xFD / 2 : 0xFD, 4) << state;
    }
}

// In a box 200 wide, a measured text below 110 moves the arrow zone 8 pixels in from the right
// edge: 200 - 8 - 20 = 172. From 110 on it sits flush at 180.
TEST (ComboLooks, ShortTextsGetAnInsetAndLabelBoxesCentreTheirGroup)
{
    StandardComboBoxLookAndFeel standard;

    const struct
    {
        int measured;
        int zoneX;
    } cases[] = { { 60, 200 - 8 - 20 }, { 109, 200 - 8 - 20 }, { 110, 200 - 20 }, { 300, 200 - 20 } };

    for (const auto& c : cases)
    {
        standard.measuredTextWidth = c.measured;
        EXPECT_EQ (standard.getArrowZone (200, 112), juce::Rectangle<int> (c.zoneX, 0, 20, 112)) << c.measured;
    }

    LabelComboBoxLookAndFeel label;
    // The group is text 60, gap 4 and chevron 16, so 80 in all, and it starts at (200 - 80) / 2 =
    // 60. The chevron follows at 60 + 60 + 4 = 124.
    EXPECT_EQ (label.textLeft (200, 60), 60);
    EXPECT_EQ (label.chevronLeft (200, 60), 124);
    EXPECT_EQ (label.chevronLeft (200, 60) + label.chevronWidth, 140);
    EXPECT_EQ (label.chevronLeft (50, 100), 104); // a text wider than the box starts at 0

    for (auto* look : std::initializer_list<StandardComboBoxLookAndFeel*> { &standard, &label })
    {
        for (const auto separator : { false, true })
        {
            int width = 0, height = 0;
            // The suggested height of 20 is passed on purpose, as items come out 56 high
            // regardless, separators included.
            look->getIdealPopupMenuItemSize ("Classic recording", separator, 20, width, height);
            EXPECT_EQ (height, 56);
        }
    }
}

// The base is 15 wide but at most a fifth of the shorter side: 100 would allow 20 and gives 15, 20
// gives 4, and 10 gives 2.
TEST (KnobLooks, BubbleArrowStaysWithinAFifthOfASmallBody)
{
    EXPECT_FLOAT_EQ (LookDrawing::bubbleArrowBaseWidth ({ 0.0f, 0.0f, 200.0f, 100.0f }), 15.0f);
    EXPECT_FLOAT_EQ (LookDrawing::bubbleArrowBaseWidth ({ 0.0f, 0.0f, 20.0f, 40.0f }), 4.0f);
    EXPECT_FLOAT_EQ (LookDrawing::bubbleArrowBaseWidth ({ 0.0f, 0.0f, 60.0f, 10.0f }), 2.0f);
}
