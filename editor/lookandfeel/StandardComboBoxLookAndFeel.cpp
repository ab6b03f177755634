/*
 * Draws a combo box as bare text with a chevron, and its popup as plain rows. The box's child
 * label paints the text through drawLabel, while drawComboBox paints the chevron and keeps
 * measuredTextWidth up to date. That width, taken in the unshrunk combo font, decides the inset;
 * the label's bounds and the chevron both follow from it, so they have to be computed from the
 * same value. The place functions work out the same positions without painting, which lets
 * placeTexts report the text of each item and not just of the chosen one.
 */
#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"

#include <cmath>

void StandardComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (palette[1]);
}

void StandardComboBoxLookAndFeel::fillPopupItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted) const
{
    g.setColour (isHighlighted ? palette[1].darker (0.2f) : palette[1]);
    g.fillRect (area);
}

// The separator, active, tick, submenu, shortcut, icon and colour arguments are ignored: an item
// is its background and its text.
void StandardComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool, bool isHighlighted,
                                                     bool, bool, const juce::String& text, const juce::String&, const juce::Drawable*,
                                                     const juce::Colour*)
{
    fillPopupItem (g, area, isHighlighted);
    g.setColour (palette[0]);
    placePopupItem (text, area).draw (g);
}

TextPlacement StandardComboBoxLookAndFeel::placePopupItem (const juce::String& text, juce::Rectangle<int> area)
{
    auto textArea = area.reduced (metrics.margin);
    // An item smaller than its two margins ends with an empty box, for which TextPlacement::layout
    // returns no glyphs.
    textArea.setSize (juce::jmax (0, textArea.getWidth()), juce::jmax (0, textArea.getHeight()));

    TextPlacement placed;
    placed.text = text;
    placed.font = juce::Font (menuItemFontHeight, juce::Font::plain);
    placed.area = textArea;
    placed.justification = juce::Justification::centredLeft;
    placed.ownWindow = true;
    return placed;
}

void StandardComboBoxLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited its text editor shows the text, so drawing it here would
    // show it twice.
    if (label.isBeingEdited())
        return;

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    // For a tall label forLabel picks wrapping and leaves the font unshrunk; the one line then
    // relies on the font positionComboBoxText has already fitted to the items.
    oneLine (TextPlacement::forLabel (label, *this)).draw (g);
}

TextPlacement StandardComboBoxLookAndFeel::oneLine (TextPlacement placed)
{
    // A box shows its choice on one line, however tall the box is.
    placed.maximumLines = 1;
    placed.wrapped = false;
    return placed;
}

juce::Rectangle<int> StandardComboBoxLookAndFeel::getChevronArea (juce::ComboBox& box, int textWidth)
{
    const auto inset = textInset (textWidth);
    return { box.getWidth() - inset - chevronZoneWidth, 0, chevronZoneWidth, box.getHeight() };
}

// Rebuilds the box's label as a temporary one, so any item can be placed without changing the
// box's selection or its real label.
TextPlacement StandardComboBoxLookAndFeel::placeBoxText (juce::ComboBox& box, const juce::String& text)
{
    // The inset rule measures at the 32-pixel height whatever font the box uses.
    const auto measured = (int) std::ceil (juce::Font (comboFontHeight, juce::Font::plain).getStringWidthFloat (text));
    juce::Label label;
    label.setFont (getComboBoxFont (box));
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);

    // The real label's border is copied because forLabel subtracts it from the text's area.
    for (auto* child : box.getChildren())
        if (auto* inner = dynamic_cast<juce::Label*> (child))
            label.setBorderSize (inner->getBorderSize());

    label.setBounds (labelBoundsFor (box, measured));
    auto placed = oneLine (TextPlacement::forLabel (label, *this));
    // forLabel answers in the label's coordinates; the shift turns them into the box's, which
    // signArea already uses.
    placed.area = placed.area.translated (label.getX(), label.getY());
    placed.signArea = getChevronArea (box, measured);
    return placed;
}

std::vector<TextPlacement> StandardComboBoxLookAndFeel::placeTexts (juce::Component& component)
{
    auto* box = dynamic_cast<juce::ComboBox*> (&component);

    if (box == nullptr)
    {
        // The box's own label: its text is placed with the box.
        if (auto* label = dynamic_cast<juce::Label*> (&component))
            return { oneLine (TextPlacement::forLabel (*label, *this)) };

        return {};
    }

    std::vector<TextPlacement> texts;

    // A box without items can still show a text of its own, so that one is placed instead.
    if (box->getNumItems() == 0)
        texts.push_back (placeBoxText (*box, box->getText()));

    for (int i = 0; i < box->getNumItems(); ++i)
        texts.push_back (placeBoxText (*box, box->getItemText (i)));

    const auto border = getPopupMenuBorderSize();

    for (int i = 0; i < box->getNumItems(); ++i)
    {
        const auto itemText = box->getItemText (i);
        int idealWidth = 0, idealHeight = 0;
        getIdealPopupMenuItemSize (itemText, false, box->getHeight(), idealWidth, idealHeight);
        // The popup opens at least as wide as the box, less its borders, so a short item gets more
        // than its ideal width.
        const auto width = juce::jmax (idealWidth, box->getWidth() - 2 * border);
        texts.push_back (placePopupItem (itemText, { 0, 0, width, idealHeight }));
    }

    return texts;
}

void StandardComboBoxLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool, int, int& idealWidth, int& idealHeight)
{
    idealHeight = (int) (2.0f * (float) metrics.margin + menuItemFontHeight);
    // The text is measured in the popup menu font and gets two item heights of spare width: at 56
    // pixels high, a 100-pixel text asks for 212.
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 2 * idealHeight;
}

int StandardComboBoxLookAndFeel::textInset() const
{
    return textInset (measuredTextWidth);
}

int StandardComboBoxLookAndFeel::textInset (int textWidth) const
{
    return textWidth < 110 ? metrics.margin / 2 : 0;
}

int StandardComboBoxLookAndFeel::textWidthIn (juce::ComboBox& box, const juce::String& text)
{
    return (int) std::ceil (getComboBoxFont (box).getStringWidthFloat (text));
}

juce::Rectangle<int> StandardComboBoxLookAndFeel::labelBoundsFor (juce::ComboBox& box, int textWidth)
{
    // The text's box ends where the chevron begins.
    const auto inset = textInset (textWidth);
    // The inset counts on both sides: a 100-pixel box with an inset of 8 puts the chevron at 72
    // and the label from 8 to 72, 64 wide.
    return { inset, 0, juce::jmax (0, getChevronArea (box, textWidth).getX() - inset), box.getHeight() };
}

juce::Font StandardComboBoxLookAndFeel::fitToItems (juce::ComboBox& box, const juce::Font& font, int room)
{
    juce::StringArray texts;

    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));

    // The minimum keeps a font already below the smallest height from being enlarged. In a
    // 180-pixel box the room is 150, so a widest item of 200 pixels at height 32 brings the font
    // to 23.75.
    return font.withHeight (juce::jmin (font.getHeight(), TextPlacement::heightToFit (font, texts, room)));
}

juce::Rectangle<int> StandardComboBoxLookAndFeel::getArrowZone (int width, int height)
{
    return { width - textInset() - chevronZoneWidth, 0, chevronZoneWidth, height };
}

void StandardComboBoxLookAndFeel::strokeChevron (juce::Graphics& g, const juce::Path& chevron, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void StandardComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto textWidth = (int) std::ceil (juce::Font (comboFontHeight, juce::Font::plain).getStringWidthFloat (box.getText()));

    if (textWidth != measuredTextWidth)
    {
        // The new width must be stored before resized(), which leads to positionComboBoxText and
        // reads it there. The comparison keeps an unchanged text from laying the box out again at
        // each paint.
        measuredTextWidth = textWidth;
        box.resized();
    }

    const auto zone = getArrowZone (width, height);
    juce::Path chevron;
    // Three corners, 3 pixels in from the zone's sides: in a zone 40 high they lie at 3, 18, then
    // 10, 23, then 17, 18 from its top left.
    chevron.startNewSubPath ((float) (zone.getX() + 3), (float) (zone.getY() + zone.getHeight() / 2 - 2));
    chevron.lineTo ((float) (zone.getX() + zone.getWidth() / 2), (float) (zone.getY() + zone.getHeight() / 2 + 3));
    chevron.lineTo ((float) (zone.getX() + zone.getWidth() - 3), (float) (zone.getY() + zone.getHeight() / 2 - 2));
    strokeChevron (g, chevron, box);
}

juce::Font StandardComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return fitToItems (box, juce::Font (comboFontHeight, juce::Font::plain), roomBeforeChevron (box));
}

// The box takes ownership of the returned label.
juce::Label* StandardComboBoxLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    auto* label = new juce::Label();
    // Clicks on the text must reach the box, which opens the popup.
    label->setInterceptsMouseClicks (false, false);
    return label;
}

void StandardComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (labelBoundsFor (box, measuredTextWidth));

    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);

    // The font is fitted to all items rather than the chosen one, so the text keeps its size when
    // the selection changes.
    label.setFont (getComboBoxFont (box));
}
