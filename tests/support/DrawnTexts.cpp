/*
 * Finds the texts that a component tree draws and checks by measurement whether each fits its
 * place. Collecting walks the visible components and asks each one, or its look and feel, where it
 * puts its text; text-drawing components that nobody can answer for are reported separately. The
 * fit check lays a placement out again, groups the glyphs into lines and compares text, widths and
 * bounds with the space allowed. Two further helpers list the visible controls below a root and
 * tell whether two components are nested.
 */
#include "support/DrawnTexts.h"

#include <sstream>

namespace
{
// Decides which components without placement information get reported; other types pass silently,
// so a new kind of text-drawing control has to be added here.
bool drawsText (juce::Component& c)
{
    return dynamic_cast<juce::Label*> (&c) != nullptr || dynamic_cast<juce::TextButton*> (&c) != nullptr
        || dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::HyperlinkButton*> (&c) != nullptr;
}

// The type name is that of the actual object, in the compiler's own spelling. Text and hyperlink
// buttons both take the general button branch.
std::string describe (juce::Component& c)
{
    auto name = juce::String (typeid (c).name());

    if (auto* label = dynamic_cast<juce::Label*> (&c))
        name << " \"" << label->getText().replace ("\n", "\\n") << "\"";
    else if (auto* button = dynamic_cast<juce::Button*> (&c))
        name << " \"" << button->getButtonText() << "\"";
    else if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
        name << " \"" << box->getText() << "\"";

    return name.toStdString();
}

/** The framework's drawing of an empty text editor's prompt. */
std::vector<TextPlacement> placeEditorPrompt (juce::TextEditor& editor)
{
    // An editor with content yields no placement, so its typed text is not measured.
    if (! editor.isEmpty() || editor.getTextToShowWhenEmpty().isEmpty())
        return {};

    TextPlacement placed;
    placed.text = editor.getTextToShowWhenEmpty();
    placed.font = editor.getFont();
    // The area runs from the indents to the right and bottom edges: a width of 200 with a left
    // indent of 4 leaves 196.
    placed.area = { editor.getLeftIndent(), editor.getTopIndent(), editor.getWidth() - editor.getLeftIndent(),
                    editor.getHeight() - editor.getTopIndent() };
    placed.justification = editor.getJustificationType();
    return { placed };
}

// The component's own answer comes first, then the editor prompt, then the look and feel. An empty
// answer still counts as known. A look and feel that places texts is asked about every remaining
// component, so it must return nothing for those that draw no text. An invisible component hides
// its whole subtree.
void walk (juce::Component& c, std::vector<DrawnTexts::Entry>& entries, std::vector<std::string>& unplaced)
{
    if (! c.isVisible())
        return;

    std::vector<TextPlacement> placed;
    auto known = true;

    if (auto* self = dynamic_cast<PlacesText*> (&c))
        placed = self->placeTexts (c);
    else if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
        placed = placeEditorPrompt (*editor);
    else if (auto* look = dynamic_cast<PlacesText*> (&c.getLookAndFeel()))
        placed = look->placeTexts (c);
    else
        known = ! drawsText (c);

    if (! known)
        unplaced.push_back (describe (c));

    for (auto& p : placed)
        entries.push_back ({ describe (c), p, &c });

    // A combo box places its label's text itself; a text editor draws its own children.
    if (dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::TextEditor*> (&c) != nullptr)
        return;

    for (auto* child : c.getChildren())
        walk (*child, entries, unplaced);
}

/** The glyphs of one line: those on the same baseline. */
struct Line
{
    float baseline;
    juce::String text;
    float width = 0.0f;
};

// Compares each glyph with the latest line alone, so the glyphs must arrive line by line:
// baselines 12, 12, 28 give two lines. The width adds up the glyphs' own widths, which makes
// horizontal squeezing show.
std::vector<Line> linesOf (juce::GlyphArrangement& glyphs)
{
    std::vector<Line> lines;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);

        if (lines.empty() || std::abs (lines.back().baseline - glyph.getBaselineY()) > 0.01f)
            lines.push_back ({ glyph.getBaselineY() });

        lines.back().text << juce::String::charToString (glyph.getCharacter());
        lines.back().width += glyph.getRight() - glyph.getLeft();
    }

    return lines;
}

// Wrapping may drop spaces and line breaks from the layout, so texts are compared without them.
juce::String withoutWhitespace (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n");
}
} // namespace

// Appends to unplaced without clearing it, so one list can gather several roots.
std::vector<DrawnTexts::Entry> DrawnTexts::collect (juce::Component& root, std::vector<std::string>& unplaced)
{
    std::vector<Entry> entries;
    walk (root, entries, unplaced);
    return entries;
}

// Leaves whitespace out, so a trailing space cannot count as running over. Without a visible glyph
// the result is an empty rectangle.
juce::Rectangle<float> DrawnTexts::inkBounds (const TextPlacement& placed)
{
    auto glyphs = placed.layout();
    juce::Rectangle<float> bounds;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);

        if (! glyph.isWhitespace())
            bounds = bounds.isEmpty() ? glyph.getBounds() : bounds.getUnion (glyph.getBounds());
    }

    return bounds;
}

// Returns an empty string when the text fits, otherwise the first problem found. The component
// bounds must use the same coordinates as the placement's area.
std::string DrawnTexts::checkFits (const TextPlacement& placed, juce::Rectangle<int> componentBounds)
{
    if (withoutWhitespace (placed.text).isEmpty())
        return {};

    auto glyphs = placed.layout();
    const auto lines = linesOf (glyphs);
    juce::String shown;

    for (const auto& line : lines)
        shown << line.text;

    // A shortened text differs here because of its missing letters or added ellipsis.
    if (withoutWhitespace (shown) != withoutWhitespace (placed.text))
        return "cut or shortened: shows \"" + shown.replace ("\n", "\\n").toStdString() + "\"";

    for (const auto& line : lines)
    {
        // The width the same font would need unsqueezed. Half a pixel is allowed for rounding: of
        // 100, 99.6 passes and 99.4 fails.
        const auto natural = placed.font.getStringWidthFloat (line.text);

        if (line.width < natural - 0.5f)
        {
            std::ostringstream out;
            out << "squeezed to " << line.width << " of " << natural << " px: \"" << line.text.toStdString() << "\"";
            return out.str();
        }
    }

    if ((int) lines.size() > placed.maximumLines)
        return "needs " + std::to_string (lines.size()) + " lines, its box holds " + std::to_string (placed.maximumLines);

    // A text with line breaks of its own must not be broken again inside its lines; help texts, whose
    // long lines wrap at the window's greatest width, are the exception.
    if (! placed.ownWindow && placed.text.containsAnyOf ("\r\n"))
    {
        juce::StringArray ownLines;
        ownLines.addLines (placed.text);

        for (const auto& line : ownLines)
            if (placed.font.getStringWidthFloat (line.trim()) > (float) placed.area.getWidth())
                return "its own line \"" + line.toStdString() + "\" breaks again";
    }

    const auto ink = inkBounds (placed);
    // A line's glyph box (ascent to descent) may reach into a label's border; its letters stay in the
    // component, which the next check holds. Across, the box holds.
    auto box = placed.area.toFloat().expanded (0.5f);

    // Both edges are taken from the old box, as the assignment comes last. An area from 4 to 20 in
    // a component from 0 to 24 grows from 3.5–20.5 to -0.5–24.5.
    if (! placed.ownWindow)
        box = box.withY (juce::jmin (box.getY(), (float) componentBounds.getY() - 0.5f))
                  .withBottom (juce::jmax (box.getBottom(), (float) componentBounds.getBottom() + 0.5f));

    if (! box.contains (ink))
    {
        std::ostringstream out;
        out << "runs out of its box: text " << ink.toString() << ", box " << placed.area.toString();
        return out.str();
    }

    if (! placed.signArea.isEmpty() && placed.signArea.toFloat().intersects (ink))
    {
        std::ostringstream out;
        out << "touches the sign beside it: text " << ink.toString() << ", sign " << placed.signArea.toString();
        return out.str();
    }

    // Still needed after the box check, because the area itself may reach beyond the component.
    if (! placed.ownWindow && ! componentBounds.toFloat().expanded (0.5f).contains (ink))
    {
        std::ostringstream out;
        out << "runs out of its component: text " << ink.toString() << ", component " << componentBounds.toString();
        return out.str();
    }

    return {};
}

// The root is left out, while nested controls are listed along with the control that holds them.
std::vector<juce::Component*> DrawnTexts::obstacles (juce::Component& root)
{
    std::vector<juce::Component*> found;

    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (! c.isVisible())
            return;

        if (&c != &root
            && (dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr
                || dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::Label*> (&c) != nullptr
                || dynamic_cast<juce::TextEditor*> (&c) != nullptr || dynamic_cast<juce::Viewport*> (&c) != nullptr))
            found.push_back (&c);

        for (auto* child : c.getChildren())
            visit (*child);
    };

    visit (root);
    return found;
}

// Holds at any depth of nesting, not just for direct children. Two different pointers must both be
// non-null.
bool DrawnTexts::related (const juce::Component* a, const juce::Component* b)
{
    return a == b || a->isParentOf (b) || b->isParentOf (a);
}
