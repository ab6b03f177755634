/*
 * Exercises the presets panel against a real processor and its preset store, without an editor
 * window around it. The fixture replaces the panel's ways out (the question before overwriting,
 * the problem report, the folder opening) with recorders, so a test can see what was asked and
 * decide when to answer. Tests call the buttons' handlers and the mouse and key methods directly,
 * then read mode, visible children, rows and preset files. The lists are filled by
 * rebuildPresetLists(), which a test calls once its presets are stored and before it looks at the
 * rows.
 */
#include <gtest/gtest.h>

#include "editor/PresetsComponent.h"
#include "storage/UntrustedXml.h"
#include "support/EditorFixture.h"

#include <functional>

namespace
{
namespace id = ParameterIds;
using Mode = PresetsComponent::Mode;

// Builds a left-button event whose current position and press position are given apart, since the
// distance between them is what tells a drag from a click. Both points are in the coordinates of
// `component`, which is also named as the component the event began on. Press and event share one
// time, so the event never looks like a long press.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downAt, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downAt, now, 1, dragged);
}

// A press without movement: the position equals the press position and the drag flag is off.
juce::MouseEvent clickAt (juce::Component& component, float x, float y)
{
    return mouseAt (component, { x, y }, { x, y }, false);
}

// Holds one processor and a panel of 784 by 580 built on it. The members below the panel collect
// what its callbacks report, so each test starts with empty records.
class PresetsPanel : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        processor = makeProcessor();
        panel = std::make_unique<PresetsComponent> (*processor);
        panel->setBounds (0, 0, 784, 580);

        // The answer is kept rather than given at once, so a test can check the state between the
        // question and the reply and then call pendingAnswer with true or false.
        panel->confirmReplace = [this] (const juce::String& name, std::function<void (bool)> answer) {
            askedToReplace.add (name);
            pendingAnswer = std::move (answer);
        };
        panel->reportProblem = [this] (const juce::String&, const juce::String& message) { problems.add (message); };
        panel->openFolder = [this] (const juce::File& folder) { openedFolders.add (folder); };
    }

    void TearDown() override
    {
        // The panel was built on the processor, so it goes first; the base fixture cleans up last,
        // when neither is left.
        panel.reset();
        processor.reset();
        EditorFixture::TearDown();
    }

    /** The names of the panel's children on show, in a fixed order. */
    juce::StringArray visibleChildren() const
    {
        // The order of this table is the order of the result. StringArray compares element by
        // element, so the expected lists in the tests must name the children in this same order.
        const std::pair<juce::Component*, const char*> children[] = {
            { &panel->titleLabel, "title" },
            { &panel->userTab, "userTab" },
            { &panel->stockTab, "stockTab" },
            { &panel->userViewport, "userList" },
            { &panel->stockViewport, "stockList" },
            { &panel->loadButton, "load" },
            { &panel->createButton, "create" },
            { &panel->nameEditor, "name" },
            { &panel->saveButton, "save" },
            { &panel->cancelButton, "cancel" },
            { &panel->openFolderButton, "openFolder" },
            { &panel->importButton, "import" },
        };

        juce::StringArray names;
        for (const auto& [child, name] : children)
            if (child->isVisible())
                names.add (name);
        return names;
    }

    // Writes through the store and not through the panel, so the tests rebuild the lists
    // afterwards to get a row for it. The drift value is the mark by which the saved state can be
    // told apart. A failed ASSERT leaves only this helper, and the calling test goes on.
    void saveUserPreset (const juce::String& name, float drift)
    {
        setParameter (*processor, id::drift, drift);
        ASSERT_TRUE (processor->presetStore.saveCurrentState (name).wasOk());
    }

    // Goes the way of a user: open naming, type, save. The handlers are called directly, so the
    // panel's reaction is complete on return, except where it waits for pendingAnswer.
    void typeAndSave (const juce::String& name)
    {
        panel->createButton.onClick();
        panel->nameEditor.setText (name);
        panel->saveButton.onClick();
    }

    // The bound is checked first because the row is dereferenced on the next line; a list that
    // came out too short then fails the test instead of crashing it.
    static void clickRow (PresetsComponent::PresetListComponent& list, int index)
    {
        ASSERT_LT (index, list.rows.size());
        list.rows[index]->onClick();
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    std::unique_ptr<PresetsComponent> panel;
    juce::StringArray askedToReplace, problems;
    juce::Array<juce::File> openedFolders;
    std::function<void (bool)> pendingAnswer;
};
}

// Walks through the panel's modes, each case with a panel of its own, and compares the mode and
// the exact set of visible children.
TEST_F (PresetsPanel, ModesShowTheirControls)
{
    const juce::StringArray browsingStock { "title", "userTab", "stockTab", "stockList", "create", "openFolder", "import" };
    const juce::StringArray naming { "title", "name", "save", "cancel" };
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
    // Same key code as the plain Escape but with a modifier; the panel has to leave it unhandled.
    const auto shiftEscape = juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0);

    struct Case
    {
        const char* what;
        std::function<void (PresetsComponent&)> act;
        Mode mode;
        juce::StringArray visible;
    };

    // Hiding changes the mode but not the children's own visible flags, so the hidden cases still
    // expect the browsing set. With a row selected, "load" takes the place of "openFolder" and
    // "import". The panel is 784 wide, so its halves meet at 392: a press at 391 closes it and one
    // at 392 does not. The press at 5 on a row is in the row's coordinates; read as the panel's
    // own, it would fall in the left half and close it.
    const std::vector<Case> cases {
        { "built", [] (PresetsComponent&) {}, Mode::hidden, { "title", "userTab", "stockTab", "create", "openFolder", "import" } },
        { "opened without user presets", [] (PresetsComponent&) {}, Mode::browsing, browsingStock },
        // clang-format off
        { "a stock preset selected", [] (PresetsComponent& p) { clickRow (p.stockList, 2); }, Mode::browsing,
          { "title", "userTab", "stockTab", "stockList", "load", "create" } },
        // clang-format on
        { "naming", [] (PresetsComponent& p) { p.createButton.onClick(); }, Mode::naming, naming },
        { "an empty name saved", [] (PresetsComponent& p) { p.createButton.onClick(); p.saveButton.onClick(); }, Mode::naming, naming },
        { "a blank name saved", [] (PresetsComponent& p) { p.createButton.onClick(); p.nameEditor.setText ("   "); p.saveButton.onClick(); },
          Mode::naming, naming },
        { "naming cancelled", [] (PresetsComponent& p) { p.createButton.onClick(); p.cancelButton.onClick(); }, Mode::browsing, browsingStock },
        { "naming left with Escape in the name", [] (PresetsComponent& p) { p.createButton.onClick(); p.nameEditor.onEscapeKey(); },
          Mode::browsing, browsingStock },
        { "naming left with Escape on the panel", [escape] (PresetsComponent& p) { p.createButton.onClick(); EXPECT_TRUE (p.keyPressed (escape)); },
          Mode::browsing, browsingStock },
        { "Escape while browsing", [escape] (PresetsComponent& p) { EXPECT_TRUE (p.keyPressed (escape)); }, Mode::hidden, browsingStock },
        { "shift and Escape while browsing", [shiftEscape] (PresetsComponent& p) { EXPECT_FALSE (p.keyPressed (shiftEscape)); },
          Mode::browsing, browsingStock },
        { "another key while browsing", [] (PresetsComponent& p) { EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a'))); },
          Mode::browsing, browsingStock },
        { "a click on the left half", [] (PresetsComponent& p) { p.mouseDown (clickAt (p, 391.0f, 300.0f)); }, Mode::hidden, browsingStock },
        { "a click on the right half", [] (PresetsComponent& p) { p.mouseDown (clickAt (p, 392.0f, 300.0f)); }, Mode::browsing, browsingStock },
        { "a click on a row", [] (PresetsComponent& p) { p.mouseDown (clickAt (*p.stockList.rows[0], 5.0f, 5.0f)); }, Mode::browsing, browsingStock },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        // A new panel for each case keeps one case's mode and selection out of the next. It does
        // not carry the callbacks that SetUp() installed on the first one.
        panel = std::make_unique<PresetsComponent> (*processor);
        panel->setBounds (0, 0, 784, 580);

        // Only the first case looks at the panel as constructed, hidden and with neither list
        // visible; the rebuild is what brings the others to browsing.
        if (i > 0)
            panel->rebuildPresetLists();

        c.act (*panel);
        EXPECT_EQ (panel->getMode(), c.mode);
        EXPECT_EQ (visibleChildren(), c.visible);
    }
}

TEST_F (PresetsPanel, SavingTheFirstPresetOpensOnTheUserList)
{
    // With no user preset stored, the panel opens on the stock list.
    panel->rebuildPresetLists();
    EXPECT_FALSE (panel->isShowingUserList());
    EXPECT_EQ (panel->stockList.rows.size(), 9);
    EXPECT_EQ (panel->stockList.rows[0]->getButtonText(), "Init");

    setParameter (*processor, id::drift, 63.0f);
    // The blanks around the name are dropped: the row and the file are both found under "My Pad".
    typeAndSave ("  My Pad ");

    EXPECT_EQ (panel->getMode(), Mode::browsing);
    EXPECT_TRUE (panel->isShowingUserList());
    ASSERT_EQ (panel->userList.rows.size(), 1);
    EXPECT_EQ (panel->userList.rows[0]->getButtonText(), "My Pad");
    EXPECT_TRUE (processor->presetStore.getConfigStore().getPresetFile ("My Pad").existsAsFile());
    EXPECT_TRUE (problems.isEmpty());
}

// Runs the same save twice, first refused and then confirmed, and compares the file's text with
// what it held before.
TEST_F (PresetsPanel, SavingOverAPresetAsksFirst)
{
    saveUserPreset ("Pad", 10.0f);
    const auto file = processor->presetStore.getConfigStore().getPresetFile ("Pad");
    const auto before = file.loadFileAsString();
    panel->rebuildPresetLists();
    // The processor now differs from the stored preset (90 against 10), so an overwrite must show
    // in the file.
    setParameter (*processor, id::drift, 90.0f);

    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "replace" : "keep");
        askedToReplace.clear();
        typeAndSave ("Pad");
        ASSERT_EQ (askedToReplace, juce::StringArray ("Pad"));
        EXPECT_EQ (file.loadFileAsString(), before) << "nothing is written before the answer";
        pendingAnswer (replace);

        EXPECT_EQ (panel->getMode(), replace ? Mode::browsing : Mode::naming);
        // Unchanged text is expected exactly when the answer was no: for `replace` false both
        // sides are true, for `replace` true both are false.
        EXPECT_EQ (file.loadFileAsString() == before, ! replace);

        // A refusal leaves the panel in naming, so it is brought back to browsing before the
        // second round starts.
        if (! replace)
            panel->cancelButton.onClick();
    }

    // The file now holds the drift of 90 set before the loop, and the list still has one row, so
    // the preset was replaced and not added a second time.
    const auto xml = UntrustedXml::parse (file.loadFileAsString());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", id::drift)->getDoubleAttribute ("value"), 90.0);
    EXPECT_EQ (panel->userList.rows.size(), 1);
}

TEST_F (PresetsPanel, AFailedWriteIsReportedAndNotListed)
{
    // A plain file holds the place of the presets folder.
    const UserConfigStore files (userDataBase);
    // A directory cannot be made where a file of the same name stands, so the save has to fail on
    // every platform, without relying on file permissions.
    ASSERT_TRUE (files.getUserDataFolder().getChildFile ("Presets").replaceWithText ("in the way"));
    panel->rebuildPresetLists();
    typeAndSave ("Lost");

    EXPECT_EQ (problems.size(), 1);
    EXPECT_EQ (panel->getMode(), Mode::naming) << "the name stays for another try";
    EXPECT_EQ (panel->nameEditor.getText(), "Lost");
    EXPECT_TRUE (panel->userList.rows.isEmpty());
}

// Only the last part of a name with folders in it is kept, so "../../outside" becomes the preset
// "outside" in the list. A name that is just ".." is refused and leaves the panel in naming. The
// problem count of one at the end also shows that the first save reported nothing.
TEST_F (PresetsPanel, HostileNamesAreSavedInsideThePresetsFolderOrRefused)
{
    panel->rebuildPresetLists();
    typeAndSave ("../../outside");
    EXPECT_EQ (panel->getMode(), Mode::browsing);
    ASSERT_EQ (panel->userList.rows.size(), 1);
    EXPECT_EQ (panel->userList.rows[0]->getButtonText(), "outside");
    EXPECT_FALSE (userDataBase.getChildFile ("VelkoOrsanSound/outside.quillmora").exists());

    typeAndSave ("..");
    EXPECT_EQ (problems.size(), 1);
    EXPECT_EQ (panel->getMode(), Mode::naming);
}

// Selects in one list, changes tabs, then selects in the other. The selection belongs to the panel
// as a whole, so it outlives a tab change and moves when a row of the other list is clicked.
TEST_F (PresetsPanel, SelectionSurvivesTabsAndIsOnlyEverInOneList)
{
    saveUserPreset ("Mine", 30.0f);
    panel->rebuildPresetLists();
    ASSERT_TRUE (panel->isShowingUserList());

    panel->stockTab.onClick();
    // Look state 1 marks the tab whose list is shown and 2 the other one; the two swap with each
    // change of tab.
    EXPECT_EQ (panel->userTabLook.lookState, 2);
    EXPECT_EQ (panel->stockTabLook.lookState, 1);
    EXPECT_TRUE (panel->stockViewport.isVisible() && ! panel->userViewport.isVisible());
    clickRow (panel->stockList, 3);
    EXPECT_TRUE (panel->stockList.rows[3]->isSelected());
    EXPECT_EQ (panel->selectedName, juce::String ("Slow Motion"));

    panel->userTab.onClick();
    EXPECT_EQ (panel->userTabLook.lookState, 1);
    EXPECT_EQ (panel->stockTabLook.lookState, 2);
    EXPECT_TRUE (panel->isShowingUserList());
    // The selected stock row is out of sight now, yet it can still be loaded.
    EXPECT_EQ (panel->selectedName, juce::String ("Slow Motion"));
    EXPECT_TRUE (panel->loadButton.isVisible() && panel->loadButton.isEnabled());

    clickRow (panel->userList, 0);
    EXPECT_TRUE (panel->userList.rows[0]->isSelected());
    for (auto* row : panel->stockList.rows)
        EXPECT_FALSE (row->isSelected()) << row->getButtonText();
    EXPECT_EQ (panel->selectedName, juce::String ("Mine"));
}

TEST_F (PresetsPanel, LoadAppliesTheSelectedPresetAndCloses)
{
    // The layer value is set beforehand to show that loading a stock preset leaves it alone:
    // semitone changes to 12 while layer stays at 0.4.
    setParameter (*processor, id::layer, 0.4f);
    panel->rebuildPresetLists();
    clickRow (panel->stockList, 4);
    ASSERT_EQ (panel->selectedName, juce::String ("Shimmer Echoes"));
    panel->loadButton.onClick();

    EXPECT_EQ (panel->getMode(), Mode::hidden);
    EXPECT_EQ (getParameter (*processor, id::semitone), 12.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::layer), 0.4f);
    EXPECT_EQ (processor->presetStore.getCurrentPresetName(), "Shimmer Echoes");
}

TEST_F (PresetsPanel, ADragOverTheRowsIsNoClick)
{
    panel->rebuildPresetLists();
    auto& row = *panel->stockList.rows[1];
    int selections = 0;
    // Replaces the panel's own handler, so a click that slipped through would be counted here
    // instead of changing the selection.
    panel->stockList.onSelect = [&selections] (const Presets::Preset&) { ++selections; };

    // Events of the rows reach the panel, as they do through its listener.
    panel->mouseDrag (mouseAt (row, { 5.0f, 30.0f }, { 5.0f, 5.0f }, true));
    // The pointer moved 25 pixels from the press, enough for the panel to mark the row; the later
    // drag of 1 by 2 pixels is not.
    EXPECT_TRUE (row.ignoreClick);
    // A JUCE button clicks on release only if it was down, so without this line the count of zero
    // would prove nothing.
    row.setState (juce::Button::buttonDown);
    row.mouseUp (mouseAt (row, { 5.0f, 30.0f }, { 5.0f, 5.0f }, true));
    EXPECT_EQ (selections, 0);
    EXPECT_EQ (row.getState(), juce::Button::buttonNormal);

    // The row handles its release before the panel does, because the panel's mouseUp() takes the
    // mark off again. In the other order the row would no longer know that it had been dragged.
    panel->mouseUp (mouseAt (row, { 5.0f, 30.0f }, { 5.0f, 5.0f }, true));
    EXPECT_FALSE (row.ignoreClick);

    // A hand that shakes a little while clicking still clicks.
    panel->mouseDrag (mouseAt (row, { 6.0f, 7.0f }, { 5.0f, 5.0f }, true));
    EXPECT_FALSE (row.ignoreClick);
}

// Twenty rows of 40 plus 16 make a list 816 high in a viewport of 348, so it can scroll by up to
// 468 and the position 400 is reached without being limited. Row 5 starts at 5 * 40 = 200.
TEST_F (PresetsPanel, ALongListScrollsInRowsOfForty)
{
    for (int i = 0; i < 20; ++i)
        saveUserPreset ("Preset " + juce::String (i), (float) i);

    panel->rebuildPresetLists();
    EXPECT_EQ (panel->userList.rows.size(), 20);
    EXPECT_EQ (panel->userList.getHeight(), 20 * 40 + 16);
    EXPECT_EQ (panel->userList.rows[5]->getBounds(), juce::Rectangle<int> (0, 200, 322, 40));
    EXPECT_EQ (panel->userViewport.getBounds(), juce::Rectangle<int> (424, 120, 328, 348));
    EXPECT_TRUE (panel->userViewport.canScrollVertically());

    panel->userViewport.setViewPosition (0, 400);
    EXPECT_EQ (panel->userViewport.getViewPositionY(), 400);
}

// No preset is saved here, so the last check also requires that the folder exists by the time it
// is opened.
TEST_F (PresetsPanel, OpensThePresetsFolder)
{
    panel->rebuildPresetLists();
    panel->openFolderButton.onClick();
    ASSERT_EQ (openedFolders.size(), 1);
    EXPECT_EQ (openedFolders[0], processor->presetStore.getConfigStore().getPresetsFolder());
    EXPECT_TRUE (openedFolders[0].isDirectory());
}

// Renders three states of the panel to picture files and measures areas of them instead of
// comparing whole images, which leaves room for differences in text rendering.
TEST_F (PresetsPanel, SnapshotsShowTheBackdropTheRowsAndTheSelection)
{
    saveUserPreset ("Evening Drone", 40.0f);
    saveUserPreset ("morning glass", 20.0f);
    panel->rebuildPresetLists();
    // Stored user presets make the panel open on the user list, so the stock list has to be chosen
    // for the first picture.
    panel->stockTab.onClick();
    const auto stock = snapshot (*panel, "presets-stock.png");

    panel->userTab.onClick();
    clickRow (panel->userList, 1);
    const auto selected = snapshot (*panel, "presets-user-selected.png");

    panel->createButton.onClick();
    panel->nameEditor.setText ("New one");
    const auto naming = snapshot (*panel, "presets-naming.png");

    for (auto* name : { "presets-stock.png", "presets-user-selected.png", "presets-naming.png" })
        EXPECT_GT (snapshotFolder().getChildFile (name).getSize(), 0) << name;

    // The title fits its box whole (the label would shorten it with dots otherwise).
    EXPECT_LE (panel->titleLabel.getFont().getStringWidthFloat ("Presets") + (float) panel->titleLabel.getBorderSize().getLeftAndRight(),
               (float) panel->titleLabel.getWidth());

    // The left half is only a faint shade; the right half is the dark panel.
    EXPECT_NEAR (stock.getPixelAt (100, 300).getAlpha(), 38, 2);
    // Alpha runs to 255: the shade on the left is at about 38, some 15 percent, and the panel must
    // be above 200.
    EXPECT_GT (stock.getPixelAt (600, 540).getAlpha(), 200);

    // The selected row (the second, 40 below the first) is lighter than the unselected one.
    const juce::Rectangle<int> firstRow (440, 125, 200, 30), secondRow (440, 165, 200, 30);
    // The list begins at 120 and a row is 40 high, so both samples lie 5 inside their row. The
    // margin of 10 keeps small differences in the text from deciding the result.
    EXPECT_GT (meanBrightness (selected, secondRow), meanBrightness (selected, firstRow) + 10.0f);

    // Naming shows no list: below its buttons only the panel's own colour remains, as beside the list.
    EXPECT_NEAR (meanBrightness (naming, { 440, 220, 280, 200 }), meanBrightness (stock, { 760, 200, 20, 200 }), 3.0f);
}
