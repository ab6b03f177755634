/*
 * Runs an overlay that lists stock and user presets, loads the chosen one, and saves or imports
 * the user's own. rebuildPresetLists refills both lists from the processor's store, drops the
 * selection and opens the panel; a row click then travels through the list's onSelect to
 * onPresetSelected, which keeps the name and XML that the load button hands to the processor. The
 * mode is not stored: getMode derives it from what is visible. The methods that swap the lower
 * buttons also call resized, because the height left for the lists depends on those buttons.
 */
#include "editor/PresetsComponent.h"

#include "editor/DesktopOpener.h"
#include "editor/EditorDialog.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace
{
constexpr int rowHeight = 40;
// A press may wander this far and still be a click: a distance of 4 counts as a click, 5 as a
// scroll.
constexpr int dragThreshold = 4;

/** Palette colour 1 lightened by a tenth towards white, at three quarters opacity. */
juce::Colour selectedRowColour (juce::Colour base)
{
    // The distance to 255 is divided by 1.1: a channel of 100 becomes 255 - 155 / 1.1, about 114,
    // and 255 stays 255, so the result cannot overflow a byte.
    const auto lighten = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0 - (255.0 - c) / 1.1); };
    return juce::Colour (lighten (base.getRed()), lighten (base.getGreen()), lighten (base.getBlue()), (juce::uint8) 191);
}
}

//==============================================================================
void PresetsComponent::PresetLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto base = button.findColour (juce::TextButton::buttonColourId);
    // The button colour carries the selection: setSelected gives unselected rows a colour with
    // zero alpha.
    const auto transparent = base.getAlpha() == 0;
    const auto ink = palette[0];
    auto fill = base;

    // Down is tested before highlighted because a pressed row normally has the mouse over it as
    // well. A selected row gets the ink laid over its own colour, so it stays recognisable as
    // selected in each state.
    if (shouldDrawButtonAsDown)
        fill = transparent ? ink.withAlpha ((juce::uint8) 13) : base.overlaidWith (ink.withAlpha ((juce::uint8) 26));
    else if (shouldDrawButtonAsHighlighted)
        fill = transparent ? ink.withAlpha ((juce::uint8) 26) : base.overlaidWith (ink.withAlpha ((juce::uint8) 13));

    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);

    if (transparent)
    {
        g.setColour (ink.withAlpha ((juce::uint8) 76));
        g.drawLine (8.0f, height - 1.0f, width - 8.0f, height - 1.0f, 1.0f);
    }
}

// Both drawButtonText and placeTexts go through here, so the placement reported for a row is the
// one that gets drawn.
TextPlacement PresetsComponent::PresetLookAndFeel::placeButtonText (juce::TextButton& button) const
{
    TextPlacement placed;
    placed.text = button.getButtonText();
    placed.font = metrics.font20;
    // An inset of 8 on both sides; a button narrower than 16 gets an empty area instead of a
    // negative width.
    placed.area = { 8, 0, juce::jmax (0, button.getWidth() - 16), button.getHeight() };
    placed.justification = juce::Justification::centredLeft;
    return placed;
}

void PresetsComponent::PresetLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (palette[0]);
    placeButtonText (button).draw (g);
}

std::vector<TextPlacement> PresetsComponent::PresetLookAndFeel::placeTexts (juce::Component& component)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        return { placeButtonText (*button) };

    return {};
}

//==============================================================================
void PresetsComponent::IgnoreDragButton::mouseUp (const juce::MouseEvent& event)
{
    // The flag is set by the panel's mouseDrag. Leaving out the base call is what keeps onClick
    // from firing.
    if (ignoreClick)
    {
        // No click; the row only stops looking pressed.
        setState (juce::Button::buttonNormal);
        return;
    }

    StandardButton::mouseUp (event);
}

void PresetsComponent::IgnoreDragButton::setSelected (bool selected)
{
    // A default colour is fully transparent, while the selected colour has alpha 191 whatever the
    // palette holds. isSelected relies on that difference, so a selected colour must never have
    // zero alpha.
    setColour (juce::TextButton::buttonColourId, selected ? selectedRowColour (palette[1]) : juce::Colour());
}

bool PresetsComponent::IgnoreDragButton::isSelected() const
{
    return findColour (juce::TextButton::buttonColourId).getAlpha() != 0;
}

//==============================================================================
PresetsComponent::PresetListComponent::~PresetListComponent()
{
    // The rows use this list's look, which goes before them otherwise.
    removeRows();
}

// Detaches each row from the look and from this component before clear deletes it, since the array
// owns the rows.
void PresetsComponent::PresetListComponent::removeRows()
{
    for (auto* row : rows)
    {
        row->setLookAndFeel (nullptr);
        removeChildComponent (row);
    }

    rows.clear();
}

void PresetsComponent::PresetListComponent::setPresets (std::vector<Presets::Preset> presets)
{
    removeRows();

    for (auto& preset : presets)
    {
        auto* row = rows.add (new IgnoreDragButton());
        row->setSelected (false);
        row->setLookAndFeel (&look);
        row->setButtonText (preset.name);
        addAndMakeVisible (row);

        // The preset is moved into the callback here, so its name has to be read for the button
        // text before this line. The captured row pointer stays valid because the callback belongs
        // to that very row.
        row->onClick = [this, row, chosen = std::move (preset)] {
            deselectAll();
            row->setSelected (true);

            // The reference handed on lives inside this row's callback: a receiver must copy what
            // it wants to keep, and must not refill the list from here, as that would delete the
            // row while its callback runs.
            if (onSelect != nullptr)
                onSelect (chosen);
        };
    }

    // Called directly because the list's own size may not change, in which case JUCE would not
    // call it and the new rows would have no bounds.
    resized();
}

void PresetsComponent::PresetListComponent::deselectAll()
{
    for (auto* row : rows)
        row->setSelected (false);
}

void PresetsComponent::PresetListComponent::resized()
{
    int y = 0;

    for (auto* row : rows)
    {
        row->setBounds (0, y, getWidth(), rowHeight);
        y += rowHeight;
    }

    // Three rows give 120 plus the margin, an empty list just the margin. The value does not
    // depend on the list's current size, so the panel can use it to set that size without a loop.
    contentHeight = rows.size() * rowHeight + metrics.margin;
}

//==============================================================================
PresetsComponent::PresetsComponent (QuillMoraAudioProcessor& owner)
    : processor (owner)
{
    // Needed for keyPressed to receive Escape while no child has the focus.
    setWantsKeyboardFocus (true);

    confirmReplace = [this] (const juce::String& name, std::function<void (bool)> answer) {
        // Only choice 0, the "Replace" button, becomes a yes; any other result leaves the existing
        // preset alone.
        EditorDialog::show (dialogParent(), EditorDialog::Sign::question, "Replace preset?",
                            "A preset named \"" + name + "\" exists already. Replace it?", { "Replace", "Cancel" },
                            [answer] (int choice) { answer (choice == 0); });
    };

    reportProblem = [this] (const juce::String& title, const juce::String& message) {
        EditorDialog::show (dialogParent(), EditorDialog::Sign::warning, title, message, { "OK" }, nullptr);
    };

    // Without a shell in between: the path is one argument, never command text.
    openFolder = [] (const juce::File& folder) { DesktopOpener::openFolder (folder); };

    for (auto* list : { &userList, &stockList })
        list->onSelect = [this] (const Presets::Preset& preset) { onPresetSelected (preset); };

    for (auto* viewport : { &userViewport, &stockViewport })
    {
        // The false keeps ownership here: the lists are members, and the viewport must not delete
        // them.
        viewport->setViewedComponent (viewport == &userViewport ? &userList : &stockList, false);
        viewport->setScrollBarsShown (true, false, true, false);
        // resized makes the lists narrower by this same 6, so change both together.
        viewport->setScrollBarThickness (6);
        viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);

        // Drags over the rows reach the panel too, so that a drag that scrolls is no click.
        viewport->addMouseListener (this, true);
    }

    userTab.setButtonText ("User");
    stockTab.setButtonText ("Stock");

    for (auto* look : { &userTabLook, &stockTabLook })
        look->showCloseIcon = false;

    userTab.setLookAndFeel (&userTabLook);
    stockTab.setLookAndFeel (&stockTabLook);
    userTab.onClick = [this] { showList (true); };
    stockTab.onClick = [this] { showList (false); };

    titleLabel.setText ("Presets", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette[0]);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setMinimumHorizontalScale (1.0f);
    // The title's box is a third of the column: without the label's default inset the word fits.
    titleLabel.setBorderSize ({});
    titleLabel.setFont (metrics.font32);

    loadButton.setButtonText ("Load preset");
    createButton.setButtonText ("Create new preset");
    saveButton.setButtonText ("Save preset");
    cancelButton.setButtonText ("Cancel");
    openFolderButton.setButtonText ("Open presets folder");
    importButton.setButtonText ("Import presets");

    for (auto* button : { &loadButton, &createButton, &saveButton, &cancelButton, &openFolderButton, &importButton })
    {
        button->setColour (juce::TextButton::buttonColourId, palette[1]);
        button->setColour (juce::TextButton::textColourOffId, palette[0]);
        button->setLookAndFeel (&menuButtonLook);
    }

    loadButton.onClick = [this] {
        // Name and XML are set together in onPresetSelected and cleared together in
        // rebuildPresetLists; without a selection the click does nothing.
        if (! selectedName.has_value() || ! selectedXml.has_value())
            return;

        processor.applyLinkedState (*selectedName, *selectedXml);
        setVisible (false);
    };

    createButton.onClick = [this] { enterNamingMode(); };
    saveButton.onClick = [this] { saveCurrentPreset(); };
    cancelButton.onClick = [this] { leaveNamingMode(); };
    openFolderButton.onClick = [this] { openPresetsFolder(); };
    importButton.onClick = [this] { importPresets(); };

    nameEditor.setMultiLine (false);
    nameEditor.setTextToShowWhenEmpty ("Your preset name...", palette[0].withAlpha ((juce::uint8) 191));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette[1]);
    nameEditor.setColour (juce::TextEditor::textColourId, palette[0]);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette[2]);
    nameEditor.setFont (metrics.font28);
    // The editor has the focus while naming and gets Return and Escape before the panel's
    // keyPressed, so it needs handlers of its own.
    nameEditor.onReturnKey = [this] { saveCurrentPreset(); };
    nameEditor.onEscapeKey = [this] { leaveNamingMode(); };

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &userTab, &stockTab, &createButton, &openFolderButton, &importButton })
        addAndMakeVisible (child);

    // These start hidden; rebuildPresetLists, the mode changes and a selection decide when they
    // appear.
    for (auto* child : std::initializer_list<juce::Component*> { &userViewport, &stockViewport, &loadButton, &saveButton, &cancelButton, &nameEditor })
        addChildComponent (child);
}

PresetsComponent::~PresetsComponent()
{
    for (auto* viewport : { &userViewport, &stockViewport })
        viewport->removeMouseListener (this);

    // The tab looks and menuButtonLook are declared after the buttons that use them, so they are
    // destroyed first and have to be detached here.
    for (auto* button : { &userTab, &stockTab, &loadButton, &createButton, &saveButton, &cancelButton, &openFolderButton, &importButton })
        button->setLookAndFeel (nullptr);
}

//==============================================================================
void PresetsComponent::rebuildPresetLists()
{
    auto& store = processor.presetStore;
    stockList.setPresets (store.getStockPresets());

    auto userPresets = store.getUserPresets();
    // Read before the move below, after which the vector's contents can no longer be relied on.
    const auto hasUserPresets = ! userPresets.empty();
    userList.setPresets (std::move (userPresets));

    showList (hasUserPresets);
    userTab.setVisible (true);

    // A panel closed while naming opens browsing: the name editor would lie over the tabs.
    for (auto* naming : std::initializer_list<juce::Component*> { &nameEditor, &saveButton, &cancelButton })
        naming->setVisible (false);

    stockTab.setVisible (true);
    createButton.setVisible (true);

    // The rows have just been replaced, so a kept selection would offer to load a preset that no
    // row shows as chosen.
    selectedName.reset();
    selectedXml.reset();
    loadButton.setVisible (false);
    loadButton.setEnabled (false);
    importButton.setVisible (true);
    openFolderButton.setVisible (true);

    // Comes after the visibility changes because the lists' lower edge depends on them. isVisible
    // reads a component's own flag, so this works even while the panel itself is still hidden.
    resized();
    setVisible (true);
    toFront (true);
    // Comes last because a component can take the keyboard focus only once it is showing.
    grabKeyboardFocus();
}

void PresetsComponent::showPresetsPanel()
{
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
    nameEditor.setVisible (false);

    userTab.setVisible (true);
    stockTab.setVisible (true);
    showList (showingUserList);

    // Unlike rebuildPresetLists this keeps a selection. The load button occupies the same place as
    // the import button, so either the load button or the import and folder pair is shown, never
    // both.
    const auto selected = selectedName.has_value() && selectedXml.has_value();
    loadButton.setVisible (selected);
    loadButton.setEnabled (selected);
    createButton.setVisible (true);
    openFolderButton.setVisible (! selected);
    importButton.setVisible (! selected);

    resized();
}

void PresetsComponent::showList (bool user)
{
    showingUserList = user;
    userViewport.setVisible (user);
    stockViewport.setVisible (! user);
    // The chosen tab gets state 1 and the other 2. The looks are not components and cannot redraw
    // anything, so both tabs are repainted by hand.
    userTabLook.lookState = user ? 1 : 2;
    stockTabLook.lookState = user ? 2 : 1;
    userTab.repaint();
    stockTab.repaint();
}

PresetsComponent::Mode PresetsComponent::getMode() const
{
    // The panel is tested first: the name editor keeps its own visible flag when the panel is
    // closed during naming, and that must still count as hidden.
    if (! isVisible())
        return Mode::hidden;

    return nameEditor.isVisible() ? Mode::naming : Mode::browsing;
}

void PresetsComponent::enterNamingMode()
{
    saveButton.setVisible (true);
    cancelButton.setVisible (true);
    nameEditor.clear();
    nameEditor.setVisible (true);

    for (auto* child : std::initializer_list<juce::Component*> { &userTab, &stockTab, &userViewport, &stockViewport, &loadButton,
                                                                 &createButton, &openFolderButton, &importButton })
        child->setVisible (false);

    resized();

    // JUCE expects a component to be on screen when it grabs the focus, so this is skipped while
    // the panel is not showing.
    if (isShowing())
        nameEditor.grabKeyboardFocus();
}

void PresetsComponent::leaveNamingMode()
{
    // Back to browsing with fresh lists; the keyboard goes back to the panel, so that the next
    // Escape closes it instead of going to the hidden name editor.
    rebuildPresetLists();
    showPresetsPanel();
}

void PresetsComponent::saveCurrentPreset()
{
    // The trimmed text is used for the checks, the question and the write alike, so "  Pad " and
    // "Pad" are the same preset.
    const auto name = nameEditor.getText().trim();

    if (name.isEmpty())
        return;

    auto& files = processor.presetStore.getConfigStore();

    // An empty result means that no file name can be made from this text, so it is refused before
    // the lookup for an existing preset.
    if (files.presetFileNameFor (name).isEmpty())
    {
        reportProblem ("Preset not saved", "\"" + name + "\" cannot be used as a preset name.");
        return;
    }

    if (! files.presetExists (name))
    {
        writePreset (name);
        return;
    }

    // The answer can arrive after the panel was deleted, closed or switched back to browsing; then
    // nothing is written. The name is captured by value, so the preset that was confirmed is the
    // one replaced, even if the editor's text has changed since.
    confirmReplace (name, [safeThis = juce::Component::SafePointer<PresetsComponent> (this), name] (bool replace) {
        if (safeThis != nullptr && replace && safeThis->getMode() == Mode::naming)
            safeThis->writePreset (name);
    });
}

void PresetsComponent::writePreset (const juce::String& name)
{
    const auto result = processor.presetStore.saveCurrentState (name);

    // The name stays in the editor, so that the user can try again or cancel.
    if (result.failed())
    {
        reportProblem ("Preset not saved", result.getErrorMessage());
        return;
    }

    // Reading the store again brings the saved preset into the lists; both calls are skipped after
    // a failure, which keeps the panel in naming mode.
    rebuildPresetLists();
    showPresetsPanel();
}

void PresetsComponent::onPresetSelected (const Presets::Preset& preset)
{
    // Both are copies, as the argument belongs to the clicked row's callback and goes away with
    // the next refill.
    selectedName = preset.name;
    selectedXml = preset.xml;
    loadButton.setVisible (true);
    loadButton.setEnabled (true);
    importButton.setVisible (false);
    openFolderButton.setVisible (false);

    // At most one row of both lists shows as selected.
    (userViewport.isVisible() ? stockList : userList).deselectAll();

    // The list may now reach down to the load button.
    resized();
}

void PresetsComponent::importPresets()
{
    // The report comes through a callback, and the editor may have been closed by then, hence the
    // safe pointer.
    processor.presetStore.getConfigStore().chooseImportPresets (
        [safeThis = juce::Component::SafePointer<PresetsComponent> (this)] (const UserConfigStore::ImportReport& report) {
            if (safeThis == nullptr)
                return;

            // Rebuilding also opens the panel, so a panel closed in the meantime is left alone; it
            // is refilled by the next rebuildPresetLists. Refused files are reported in either
            // case.
            if (safeThis->isVisible())
                safeThis->rebuildPresetLists();

            if (! report.refused.isEmpty())
                safeThis->reportProblem ("Not imported", refusedFilesMessage (report.refused));
        });
}

void PresetsComponent::openPresetsFolder()
{
    const auto folder = processor.presetStore.getConfigStore().getPresetsFolder();

    // Nothing happens when the folder has no path, is not on disk, or no opener is set.
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && openFolder != nullptr)
        openFolder (folder);
}

juce::String PresetsComponent::refusedFilesMessage (const juce::StringArray& refused)
{
    // A dialog shows a few names; a long list ends with how many more there are.
    constexpr int shown = 5;
    juce::StringArray lines;
    // addArray stops at the end of a shorter list. Seven refused files give five names and "and 2
    // more"; exactly five give no extra line.
    lines.addArray (refused, 0, shown);

    if (refused.size() > shown)
        lines.add ("and " + juce::String (refused.size() - shown) + " more");

    return "These files are not presets:\n" + lines.joinIntoString ("\n");
}

juce::Component& PresetsComponent::dialogParent()
{
    // Over the whole editor, so that the dialog stays when the panel closes.
    if (auto* parent = getParentComponent())
        return *parent;

    return *this;
}

//==============================================================================
void PresetsComponent::setIgnoreClicks (bool ignore)
{
    // Rows of both lists are switched, so it does not matter which list is being scrolled.
    for (auto* list : { &userList, &stockList })
        for (auto* row : list->rows)
            row->ignoreClick = ignore;
}

// A row's event is relative to that row, so it is converted to panel coordinates before the
// comparison. Integer halving gives an odd width's extra pixel to the left part: for 801 the limit
// is 401.
void PresetsComponent::mouseDown (const juce::MouseEvent& event)
{
    // Events from the rows arrive here too; only the panel's own left half closes it.
    if (juce::roundToInt (event.getEventRelativeTo (this).position.x) < metrics.baseWidth - metrics.baseWidth / 2)
        setVisible (false);
}

void PresetsComponent::mouseDrag (const juce::MouseEvent& event)
{
    // Once set, the flag holds until the release, so dragging back to the starting point does not
    // turn the scroll into a click again.
    if (event.getDistanceFromDragStart() > dragThreshold)
        setIgnoreClicks (true);
}

void PresetsComponent::mouseUp (const juce::MouseEvent&)
{
    // JUCE calls a component's own mouseUp before those of its listeners, so the row has already
    // seen the flag when it is cleared here. Without this, later clicks on the rows would stay
    // dead.
    setIgnoreClicks (false);
}

void PresetsComponent::paint (juce::Graphics& g)
{
    const auto half = (float) metrics.baseWidth / 2.0f;
    const auto height = (float) metrics.baseHeight;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 38));
    g.fillRect (0.0f, 0.0f, half, height);
    g.setColour (palette[1].withAlpha ((juce::uint8) 217));
    g.fillRect (half, 0.0f, half, height);
    // A second layer over the right half: the black has to follow the palette colour to darken it.
    // It reaches 2 beyond the base size at the right and bottom edges.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
    g.fillRect (half, 0.0f, half + 2.0f, height + 2.0f);
}

bool PresetsComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets other keys travel on to the parent components.
    if (key != juce::KeyPress::escapeKey)
        return false;

    // Escape goes back one step at a time: from naming to browsing, and from browsing to closed.
    if (getMode() == Mode::naming)
        leaveNamingMode();
    else
        setVisible (false);

    return true;
}

void PresetsComponent::resized()
{
    // The column lies in the right half with a gap of unit32 on both sides. If unit32 is 32, the
    // tabs start at 32 + 8 + 32 = 72 and the lists 48 lower, at 120.
    const auto x0 = metrics.baseWidth / 2 + metrics.unit32;
    const auto width = metrics.baseWidth / 2 - 2 * metrics.unit32;
    const auto height = getHeight();
    const auto tabsTop = metrics.unit32 + metrics.unit32 / 4 + metrics.unit32;
    const auto listTop = tabsTop + metrics.unit32 * 3 / 2;

    titleLabel.setBounds (x0, metrics.unit32, width / 3, metrics.unit32);
    createButton.setBounds (x0 + width / 3, metrics.unit32 - 4, width * 2 / 3, metrics.unit32);
    userTab.setBounds (x0, tabsTop, width / 2, 44);
    stockTab.setBounds (x0 + width / 2, tabsTop, width / 2, 44);
    importButton.setBounds (x0, height - 48, width, metrics.unit32);
    openFolderButton.setBounds (x0, height - 96, width, metrics.unit32);
    loadButton.setBounds (x0, height - 48, width, metrics.unit32);

    // The lists end above the topmost button in use. With the folder button hidden the limit moves
    // from height - 96 to height - 48, so a selection gives the lists 48 more.
    const auto bottom = (openFolderButton.isVisible() ? openFolderButton.getY() : loadButton.getY()) - metrics.margin;

    for (auto* viewport : { &userViewport, &stockViewport })
        viewport->setBounds (x0, listTop, width, bottom - listTop);

    for (auto* list : { &userList, &stockList })
    {
        // The height is that of the content, not of the viewport, which is what makes a long list
        // scroll.
        list->setSize (width - 6, list->getContentHeight());
    }

    // The naming controls reuse the space of the tabs and lists, which enterNamingMode hides;
    // showing both groups at once would make them overlap.
    nameEditor.setBounds (x0, tabsTop, width, metrics.unit32);
    cancelButton.setBounds (x0, listTop, width, metrics.unit32);
    saveButton.setBounds (x0, listTop + 48, width, metrics.unit32);
}
