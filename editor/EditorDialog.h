#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/StandardButton.h"

#include <functional>

/**
    A question or a notice drawn inside the editor: a darkened cover over the whole parent with a
    box in the editor's colours and fonts in its middle (a sign, the title, the message wrapped to
    the box, one button per answer). It scales with the editor, since it is one of its components.
    Return picks the first button, Escape the last; either way the dialog removes and deletes
    itself and then reports the index of the button chosen.
*/
class EditorDialog : public juce::Component
{
public:
    enum class Sign
    {
        warning,
        question
    };

    /** Opens a dialog over the parent; the parent owns it until it closes. */
    static EditorDialog& show (juce::Component& parent, Sign sign, const juce::String& title, const juce::String& message,
                               const juce::StringArray& buttonTexts, std::function<void (int)> onChoice);

    /** The open dialog over a component, if any. */
    static EditorDialog* findOn (juce::Component& parent);

    /** Answers as if the button of that index had been clicked. */
    void choose (int index);

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** The box in the dialog's coordinates. */
    juce::Rectangle<int> getBoxBounds() const;
    /** Where the sign is drawn. */
    juce::Rectangle<int> getSignBounds() const;

    juce::Label titleLabel, messageLabel;
    juce::OwnedArray<StandardButton> buttons;

private:
    EditorDialog (Sign sign, const juce::String& title, const juce::String& message, const juce::StringArray& buttonTexts,
                  std::function<void (int)> onChoice);

    /** The height the message needs, wrapped to its width. */
    int messageHeight() const;

    Sign sign;
    std::function<void (int)> onChoice;
    ColourPalette palette;
    LayoutMetrics metrics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorDialog)
};
