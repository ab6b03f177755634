/*
 * Lays out, draws and answers a modal-looking box that covers its parent component. show() is the
 * way in: it builds the dialog on the heap, adds it to the parent and sizes it, which places the
 * children through resized(). Clicks, Return and Escape all end in choose(), which deletes the
 * object, so a reference from show() or findOn() must not be used after an answer. The box height
 * comes from the wrapped message, and the same fixed widths serve for wrapping, measuring and
 * placing, so they have to change together.
 */
#include "editor/EditorDialog.h"

#include "editor/lookandfeel/TextPlacement.h"

namespace
{
/** The text with a line break wherever the next word would not fit the width; a word wider than
    the width (a file's path) is broken after a "/" where it can be, else where it must. */
juce::String wrapToWidth (const juce::String& text, const juce::Font& font, float width)
{
    // Measured with the label's own font, so the breaks found here match what is drawn.
    const auto fits = [&] (const juce::String& s) { return font.getStringWidthFloat (s) <= width; };
    juce::StringArray lines, paragraphs;
    paragraphs.addLines (text);

    for (const auto& paragraph : paragraphs)
    {
        juce::String line;

        // The word is a copy, because an overlong one is cut down piece by piece below.
        for (auto word : juce::StringArray::fromTokens (paragraph, " ", {}))
        {
            // Runs of spaces give empty tokens, so they collapse to a single space.
            if (word.isEmpty())
                continue;

            const auto joined = line.isEmpty() ? word : line + " " + word;

            if (fits (joined))
            {
                line = joined;
                continue;
            }

            if (line.isNotEmpty())
                lines.add (line);

            // Each pass removes at least one character, and a single character is accepted even if
            // it is too wide, so the loop ends at any width.
            while (! fits (word) && word.length() > 1)
            {
                auto cut = word.length() - 1;

                while (cut > 1 && ! fits (word.substring (0, cut)))
                    --cut;

                // Looks for the last "/" in the part that fits and keeps it at the line's end: if
                // "/home/user" fits of a longer path, the cut falls after "/home/". A slash at
                // index 0 is ignored, since it would leave a line holding nothing else.
                const auto slash = word.substring (0, cut).lastIndexOfChar ('/');

                if (slash > 0)
                    cut = slash + 1;

                lines.add (word.substring (0, cut));
                word = word.substring (cut);
            }

            line = word;
        }

        // Added even when empty, which keeps blank lines between paragraphs.
        lines.add (line);
    }

    return lines.joinIntoString ("\n");
}

constexpr int boxWidth = 440;
constexpr int signSize = 32;
constexpr int buttonHeight = 32;
constexpr int buttonWidth = 120;
} // namespace

EditorDialog::EditorDialog (Sign s, const juce::String& title, const juce::String& message, const juce::StringArray& buttonTexts,
                            std::function<void (int)> callback)
    : sign (s),
      onChoice (std::move (callback))
{
    setWantsKeyboardFocus (true);

    for (auto* label : { &titleLabel, &messageLabel })
    {
        label->setColour (juce::Label::textColourId, palette[0]);
        // Without a border the text has the label's full width, which is the width the message is
        // wrapped to.
        label->setBorderSize ({});
        label->setMinimumHorizontalScale (1.0f);
        addAndMakeVisible (label);
    }

    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (metrics.font28);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setFont (metrics.font20);
    // The width is 440 - 3 * 16 - 32 = 360: margins left, right and between sign and text, less
    // the sign. resized() arrives at the same 360.
    messageLabel.setText (wrapToWidth (message, metrics.font20, (float) (boxWidth - 3 * metrics.margin - signSize)), juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::topLeft);

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto* button = buttons.add (new StandardButton());
        button->setButtonText (buttonTexts[i]);
        button->setColour (juce::TextButton::buttonColourId, i == 0 ? palette[0].withAlpha ((juce::uint8) 0x33) : palette[1]);
        button->setColour (juce::TextButton::textColourOffId, palette[0]);
        button->setColour (juce::ComboBox::outlineColourId, palette[2]);
        button->onClick = [this, i] { choose (i); };
        addAndMakeVisible (button);
    }
}

EditorDialog& EditorDialog::show (juce::Component& parent, Sign sign, const juce::String& title, const juce::String& message,
                                  const juce::StringArray& buttonTexts, std::function<void (int)> onChoice)
{
    // There is at least one button, so Return and Escape always have a valid index to report.
    auto* dialog = new EditorDialog (sign, title, message, buttonTexts.isEmpty() ? juce::StringArray ("OK") : buttonTexts,
                                     std::move (onChoice));
    parent.addAndMakeVisible (dialog);
    dialog->setBounds (parent.getLocalBounds());
    dialog->toFront (true);

    // JUCE asserts when focus is requested for a component that is not on screen.
    if (dialog->isShowing())
        dialog->grabKeyboardFocus();

    return *dialog;
}

EditorDialog* EditorDialog::findOn (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* dialog = dynamic_cast<EditorDialog*> (child))
            return dialog;

    return nullptr;
}

void EditorDialog::choose (int index)
{
    // Moved to a local because the member dies with the dialog; after the delete, only locals and
    // the index may be touched.
    auto callback = std::move (onChoice);

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    // Deleted before the answer runs, so that the answer may open the next dialog.
    delete this;

    if (callback != nullptr)
        callback (index);
}

bool EditorDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        choose (0);
        return true;
    }

    if (key == juce::KeyPress::escapeKey)
    {
        // With a single button this is index 0, the same answer as Return.
        choose (buttons.size() - 1);
        return true;
    }

    return false;
}

int EditorDialog::messageHeight() const
{
    TextPlacement placed;
    placed.text = messageLabel.getText();
    placed.font = messageLabel.getFont();
    // The height of 10000 is just room to spare, so that the measurement is limited by the width
    // alone.
    placed.area = { 0, 0, boxWidth - 3 * metrics.margin - signSize, 10000 };
    placed.justification = juce::Justification::topLeft;
    placed.wrapped = true;
    const auto lines = placed.layout().getBoundingBox (0, -1, false).getHeight();
    // An empty message still takes one line of the font; fractions round up so that the last line
    // is not clipped.
    return (int) std::ceil (juce::jmax (placed.font.getHeight(), lines));
}

juce::Rectangle<int> EditorDialog::getBoxBounds() const
{
    const auto margin = metrics.margin;
    // Mirrors the stacking in resized(): 16 + 32 + 8 + message + 16 + 32 + 16, so a message 20
    // high wants a box of 140.
    const auto wanted = margin + metrics.headingSize + margin / 2 + messageHeight() + margin + buttonHeight + margin;
    // Leaves a margin above and below; in a parent 580 high the box stops at 548, and resized()
    // takes the shortage from the message.
    const auto height = juce::jmin (wanted, juce::jmax (0, getHeight() - 2 * margin));
    return juce::Rectangle<int> (boxWidth, height).withCentre (getLocalBounds().getCentre());
}

juce::Rectangle<int> EditorDialog::getSignBounds() const
{
    const auto box = getBoxBounds();
    return { box.getX() + metrics.margin, box.getY() + metrics.margin, signSize, signSize };
}

void EditorDialog::resized()
{
    const auto margin = metrics.margin;
    const auto box = getBoxBounds();
    const auto textLeft = box.getX() + 2 * margin + signSize;
    const auto textWidth = box.getRight() - margin - textLeft;

    titleLabel.setBounds (textLeft, box.getY() + margin, textWidth, metrics.headingSize);
    const auto buttonTop = box.getBottom() - margin - buttonHeight;
    messageLabel.setBounds (textLeft, titleLabel.getBottom() + margin / 2, textWidth, juce::jmax (0, buttonTop - margin - titleLabel.getBottom() - margin / 2));

    // The buttons from the right edge inwards, the first (the main answer) rightmost.
    auto right = box.getRight() - margin;

    for (auto* button : buttons)
    {
        button->setBounds (right - buttonWidth, buttonTop, buttonWidth, buttonHeight);
        // Each step is 120 + 8 = 128. Three buttons use 376 of the 408 between the margins, so the
        // box has room for no more than three.
        right -= buttonWidth + margin / 2;
    }
}

void EditorDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));

    const auto box = getBoxBounds().toFloat();
    g.setColour (palette[1]);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (palette[2]);
    // Moved in by half the line width, so the outline stays inside the box.
    g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.0f);

    // The sign: a ring with "!" for a notice, "?" for a question, drawn inside its square.
    const auto signArea = getSignBounds().toFloat();
    g.setColour (palette[0]);
    g.drawEllipse (signArea.reduced (1.5f), 2.0f);
    TextPlacement mark { sign == Sign::warning ? "!" : "?", metrics.font24, getSignBounds(), juce::Justification::centred };
    mark.draw (g);
}
