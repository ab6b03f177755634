#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** An image button of the editor (the transport and menu buttons). One image serves every state; three
    looks set its opacities: lit, dim and disabled. A disabled-look button ignores the pointer. */
class StandardImageButton : public juce::ImageButton
{
public:
    explicit StandardImageButton (const juce::Image& image);

    void setHelpText (const juce::String& newHelpText);

    void showLitLook();
    void showDimLook();
    void showDisabledLook();

    /** Sets the framework's enabled state when the poll's answer for it changed. The editor's look
        enables a button again at its next paint (the disabled look shows the state instead), so
        setting it at every poll would repaint the button at every poll. */
    void setPolledEnabled (bool shouldBeEnabled);

    enum Look
    {
        litLook = 0,
        dimLook = 1,
        disabledLook = 2
    };

    int getLook() const noexcept { return look; }
    bool isInteractive() const noexcept { return interactive; }

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onRelease;
    std::function<void()> onPress;
    juce::Image image;
    bool interactive = true;

private:
    void applyLook (int newLook, bool newInteractive, float normal, float over, float down);

    int look = -1;
    int polledEnabled = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardImageButton)
};
