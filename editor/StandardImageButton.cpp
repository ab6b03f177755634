/*
 * Draws one image at three sets of opacities and turns presses and releases into callbacks. The
 * show methods go through applyLook, which records the look and whether the pointer gets a
 * response. The framework's enabled state is separate from the look and is set through
 * setPolledEnabled.
 */
#include "editor/StandardImageButton.h"

StandardImageButton::StandardImageButton (const juce::Image& buttonImage)
    : juce::ImageButton (juce::String()),
      image (buttonImage)
{
    // The look starts at -1, which matches no look, so this first call always sets the images.
    showLitLook();
}

void StandardImageButton::setHelpText (const juce::String& newHelpText)
{
    setTooltip (newHelpText);
}

void StandardImageButton::showLitLook()
{
    applyLook (litLook, true, 1.0f, 0.9f, 0.8f);
}

void StandardImageButton::showDimLook()
{
    applyLook (dimLook, true, 0.7f, 0.8f, 0.9f);
}

void StandardImageButton::showDisabledLook()
{
    applyLook (disabledLook, false, 0.25f, 0.25f, 0.25f);
}

void StandardImageButton::setPolledEnabled (bool shouldBeEnabled)
{
    // Compares with the last polled answer, not with isEnabled(), which others may have changed
    // since. The initial -1 lets the first call through.
    if (polledEnabled == (shouldBeEnabled ? 1 : 0))
        return;

    polledEnabled = shouldBeEnabled ? 1 : 0;
    setEnabled (shouldBeEnabled);
}

void StandardImageButton::applyLook (int newLook, bool newInteractive, float normal, float over, float down)
{
    // setImages repaints, so a look already in force is left alone.
    if (look == newLook)
        return;

    interactive = newInteractive;
    const auto noOverlay = juce::Colour (0x00ffffff);
    // The leading flags keep the button's size, scale the image to it and preserve its
    // proportions; the final 0 makes transparent pixels clickable too.
    setImages (false, true, true, image, normal, noOverlay, image, over, noOverlay, image, down, noOverlay, 0.0f);
    look = newLook;
}

void StandardImageButton::mouseEnter (const juce::MouseEvent& event)
{
    if (! interactive)
    {
        // Returning before the base call keeps the button out of its hover state.
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    juce::ImageButton::mouseEnter (event);
}

void StandardImageButton::mouseExit (const juce::MouseEvent& event)
{
    if (! interactive)
        return;

    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::ImageButton::mouseExit (event);
}

void StandardImageButton::mouseDown (const juce::MouseEvent& event)
{
    if (isEnabled() && onPress != nullptr)
        onPress();

    juce::ImageButton::mouseDown (event);
}

void StandardImageButton::mouseUp (const juce::MouseEvent& event)
{
    if (isEnabled() && onRelease != nullptr)
        onRelease();

    juce::ImageButton::mouseUp (event);
}

void StandardImageButton::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    juce::ImageButton::paint (g);
}
