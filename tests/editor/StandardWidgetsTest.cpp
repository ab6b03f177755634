/*
 * Drives single editor widgets and checks what they draw, report and call back. Mouse handlers are
 * called directly with events made by eventOn, so a test decides when the pointer enters, presses
 * or leaves. centreOpacity reduces a button's painted icon to one number, which lets the look test
 * compare opacities as ratios. Each test builds its own widgets, so no state passes from one to
 * the next.
 */
#include <gtest/gtest.h>

#include "editor/EditorAssets.h"
#include "editor/StandardButton.h"
#include "editor/StandardComboBox.h"
#include "editor/StandardImageButton.h"
#include "editor/StandardKnob.h"
#include "support/EditorFixture.h"

namespace
{
// A plain single click at (2, 2) with no modifier keys. The press position equals the current one,
// so a handler sees no movement.
juce::MouseEvent eventOn (juce::Component& component)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> centre (2.0f, 2.0f);
    return { source, centre, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
             juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false };
}

// Mean alpha over the middle of the button, drawn on a transparent ground.
float centreOpacity (StandardImageButton& button)
{
    const auto image = button.createComponentSnapshot (button.getLocalBounds());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // On a 48 by 48 button this is pixels 16 to 31 both ways, 256 in number, so a fully opaque
    // icon there gives 256 / 256 = 1.
    const auto area = button.getLocalBounds().withSizeKeepingCentre (16, 16);
    auto sum = 0.0f;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += pixels.getPixelColour (x, y).getFloatAlpha();

    return sum / (float) (area.getWidth() * area.getHeight());
}
} // namespace

TEST (StandardWidgets, ImageButtonLooksSetOpacityAndWhetherThePointerCounts)
{
    StandardImageButton button (EditorAssets::getImage (EditorAssets::ImageRole::playIcon));
    button.setSize (48, 48);
    EXPECT_EQ (button.getLook(), StandardImageButton::litLook) << "starts lit";
    EXPECT_TRUE (button.interactive);

    struct Case
    {
        void (StandardImageButton::*show)();
        int look;
        bool interactive;
        float opacity;
    };

    // The order matters: each row differs from the look before it, beginning with the lit one the
    // button starts in, because showing the look already in force does nothing.
    const Case cases[] {
        { &StandardImageButton::showDimLook, StandardImageButton::dimLook, true, 0.7f },
        { &StandardImageButton::showDisabledLook, StandardImageButton::disabledLook, false, 0.25f },
        { &StandardImageButton::showLitLook, StandardImageButton::litLook, true, 1.0f },
    };

    // The icon covers the middle of the button: its drawn alpha follows the look's opacity.
    const auto litOpacity = centreOpacity (button);
    // Guards the division below, since the ratio means little if the icon hardly covers the
    // middle. With a lit value of 0.8 the dim look must measure near 0.56, as 0.56 / 0.8 = 0.7.
    ASSERT_GT (litOpacity, 0.5f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.look);
        (button.*c.show)();
        EXPECT_EQ (button.getLook(), c.look);
        EXPECT_EQ (button.interactive, c.interactive);
        EXPECT_NEAR (centreOpacity (button) / litOpacity, c.opacity, 0.03f);

        // Applying the look in force again changes nothing.
        button.interactive = ! c.interactive;
        (button.*c.show)();
        // The flag was flipped by hand; had the second call applied the look again, it would have
        // put c.interactive back.
        EXPECT_EQ (button.interactive, ! c.interactive);
        button.interactive = c.interactive;
    }
}

TEST (StandardWidgets, ImageButtonCallsPressAndReleaseOnlyWhileEnabled)
{
    StandardImageButton button (EditorAssets::getImage (EditorAssets::ImageRole::clearIcon));
    button.setSize (48, 48);
    int presses = 0, releases = 0;

    // Without callbacks it is a plain button.
    button.mouseDown (eventOn (button));
    button.mouseUp (eventOn (button));

    button.onPress = [&presses] { ++presses; };
    button.onRelease = [&releases] { ++releases; };
    button.mouseDown (eventOn (button));
    button.mouseUp (eventOn (button));
    EXPECT_EQ (presses, 1);
    EXPECT_EQ (releases, 1);

    button.setEnabled (false);
    button.mouseDown (eventOn (button));
    button.mouseUp (eventOn (button));
    EXPECT_EQ (presses, 1);
    EXPECT_EQ (releases, 1);
}

TEST (StandardWidgets, DisabledComboBoxHidesItsHelpUntilThePointerLeaves)
{
    StandardComboBox box;
    box.setHelpText ("Where the audio comes from.\nSecond line.");
    EXPECT_EQ (box.getTooltip(), "Where the audio comes from.\nSecond line.") << "line breaks are kept";

    box.setEnabled (false);
    box.mouseEnter (eventOn (box));
    EXPECT_TRUE (box.mouseOver);
    EXPECT_TRUE (box.getTooltip().isEmpty());

    // The box is still disabled here, so being disabled does not hide the help by itself: the
    // pointer must be over the box as well. The enabled pass below shows that the pointer alone
    // does not hide it either.
    box.mouseExit (eventOn (box));
    EXPECT_FALSE (box.mouseOver);
    EXPECT_EQ (box.getTooltip(), box.helpText);

    box.setEnabled (true);
    box.mouseEnter (eventOn (box));
    EXPECT_EQ (box.getTooltip(), box.helpText);
    box.mouseExit (eventOn (box));
}

TEST (StandardWidgets, KnobsAndButtonsCarryTheirHelpText)
{
    StandardKnob knob;
    StandardButton button;
    knob.setHelpText ("Knob help");
    button.setHelpText ("Button help");
    EXPECT_EQ (knob.getTooltip(), "Knob help");
    EXPECT_EQ (button.getTooltip(), "Button help");
    EXPECT_TRUE (knob.getName().isEmpty());
}
