/*
 * Opens the whole editor at five sizes, walks it through its pages, settings menu, presets panel
 * and dialogs, and checks that drawn texts fit their boxes and keep clear of other controls. The
 * test sets up a state and passes its root component to checkState, which measures the texts
 * DrawnTexts collects; checkHelpTexts measures tooltips in the window the look gives them. Both
 * append to one failures list, printed at the end, while seen stops a text in an unchanged place
 * from being measured again. Processor and editor live through the whole run, so state carries
 * over between sizes.
 */
#include <gtest/gtest.h>

#include "editor/EditorDialog.h"
#include "processor/ParameterIds.h"
#include "support/DrawnTexts.h"
#include "support/EditorFixture.h"

#include <map>
#include <set>

namespace
{
namespace id = ParameterIds;

struct Scale
{
    const char* name;
    int width, height;
};

// Each size is 784 by 580 times the factor in its name, as in 784 * 0.75 = 588 and 580 * 0.75 =
// 435; these factors give whole pixels.
constexpr Scale scales[] = { { "0.5", 392, 290 }, { "0.75", 588, 435 }, { "1", 784, 580 }, { "1.5", 1176, 870 }, { "2", 1568, 1160 } };

/** One row of the table: what does not fit, where and at which scale. */
struct Failure
{
    std::string scale, state, owner, text, problem;
};

/** Every text one view state draws under root: whole, inside its box and its component, clear of
    the other controls. */
void checkState (juce::Component& root, const std::string& scale, const std::string& state, std::vector<Failure>& failures,
                 std::set<std::string>& seen)
{
    std::vector<std::string> unplaced;
    const auto entries = DrawnTexts::collect (root, unplaced);
    const auto others = DrawnTexts::obstacles (root);

    for (const auto& owner : unplaced)
        failures.push_back ({ scale, state, owner, {}, "draws text, but neither it nor its look says where" });

    for (const auto& entry : entries)
    {
        auto& c = *entry.component;
        const auto text = entry.placed.text.replace ("\n", "\\n").toStdString();

        // The same text in the same box is one row, however many states show it.
        const auto key = scale + "|" + entry.owner + "|" + text + "|" + entry.placed.area.toString().toStdString()
                       + (entry.placed.ownWindow ? "" : root.getLocalArea (&c, c.getLocalBounds()).toString().toStdString());

        // insert reports false for a key already held. The scale is part of the key, and so is the
        // component's place under root unless the text has its own window, so a text is measured
        // again once its component has moved.
        if (! seen.insert (key).second)
            continue;

        // Measured in the component's own coordinates; an empty string means the text fits. One
        // that does not fit gets this single row and skips the overlap test.
        if (const auto problem = DrawnTexts::checkFits (entry.placed, c.getLocalBounds()); ! problem.empty())
        {
            failures.push_back ({ scale, state, entry.owner, text, problem });
            continue;
        }

        if (entry.placed.ownWindow)
            continue;

        // Ink and controls are both brought into root's coordinates, since they may sit in
        // different parents.
        const auto ink = root.getLocalArea (&c, DrawnTexts::inkBounds (entry.placed));

        for (auto* other : others)
        {
            if (DrawnTexts::related (&c, other))
                continue;

            const auto bounds = root.getLocalArea (other, other->getLocalBounds()).toFloat();

            // Half a pixel of overlap is let through on each side: ink ending at 100.4 shrinks to
            // 99.9 and clears a control starting at 100, while 100.8 shrinks to 100.3 and counts
            // as a hit.
            if (bounds.intersects (ink.reduced (0.5f)))
            {
                failures.push_back ({ scale, state, entry.owner, text,
                                      "runs into " + juce::String (typeid (*other).name()).toStdString() + " at "
                                          + bounds.toString().toStdString() });
                break;
            }
        }
    }
}

/** Every help text under root, drawn in the help window as the application look sizes it. */
void checkHelpTexts (juce::Component& root, AppLookAndFeel& look, const std::string& scale, std::vector<Failure>& failures)
{
    // A std::function because the lambda calls itself by name. The walk does not ask whether a
    // child is visible, so help texts on hidden pages are measured too.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        {
            const auto text = client->getTooltip();

            if (text.isNotEmpty())
            {
                const auto bounds = look.getTooltipBounds (text, {}, root.getLocalBounds());
                const auto placed = look.placeTooltip (text, bounds.getWidth(), bounds.getHeight());
                // The placed text is relative to the help window, while bounds lies in root's
                // coordinates, hence the zero origin.
                auto problem = DrawnTexts::checkFits (placed, bounds.withZeroOrigin());

                // Asked only when the text fits, so the first problem is kept and a help text
                // gives at most one row.
                if (problem.empty() && ! root.getLocalBounds().contains (bounds))
                    problem = "help window " + bounds.toString().toStdString() + " leaves the view";

                if (! problem.empty())
                    failures.push_back ({ scale, "help text", typeid (c).name(), text.replace ("\n", "\\n").toStdString(), problem });
            }
        }

        for (auto* child : c.getChildren())
            visit (*child);
    };

    visit (root);
}

class TextFit : public EditorFixture
{
};
} // namespace

TEST_F (TextFit, EveryTextIsShownWholeInItsBoxAtEveryScale)
{
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto& view = editor->getMainView();

    std::vector<Failure> failures;
    std::set<std::string> seen;

    for (const auto& scale : scales)
    {
        editor->setSize (scale.width, scale.height);
        ASSERT_EQ (editor->getWidth(), scale.width);
        const std::string s = scale.name;

        auto check = [&] (juce::Component& root, const std::string& state) {
            checkState (root, s, state, failures, seen);
        };

        // The pages, in each audio source (which decides what slot 3 shows) and movement type.
        const auto sources = processor->parameterTree.getParameter (id::recordingMode)->getNumSteps();
        const auto movements = processor->parameterTree.getParameter (id::motionMode)->getNumSteps();

        for (int source = 0; source < sources; ++source)
        {
            setParameter (*processor, id::recordingMode, (float) source);

            for (int movement = 0; movement < movements; ++movement)
            {
                setParameter (*processor, id::motionMode, (float) movement);
                ASSERT_TRUE (settle (*processor)); // the overdub type that goes with the source is written back

                for (int page = 0; page < 4; ++page)
                {
                    view.setPage (page);

                    if (view.getCurrentPage() != page)
                        view.setPage (page);

                    for (auto* panel : { static_cast<ControlPanel*> (view.basicPanel.get()), static_cast<ControlPanel*> (view.recordingPanel.get()),
                                         static_cast<ControlPanel*> (view.playbackPanel.get()), static_cast<ControlPanel*> (view.motionPanel.get()) })
                        panel->refreshControls();

                    check (view, "page " + std::to_string (page) + ", source " + std::to_string (source) + ", movement " + std::to_string (movement));
                }
            }
        }

        setParameter (*processor, id::recordingMode, 0.0f);
        setParameter (*processor, id::motionMode, 0.0f);
        view.setPage (0);

        // Each settings menu page, with the update download offered and not.
        view.menuButton.triggerClick();
        // triggerClick only posts the click, so the menu opens while settle runs and not before.
        ASSERT_TRUE (settle (*processor));
        auto& menu = view.isMiniMode() ? static_cast<OverflowMenu&> (*view.miniOverflowMenu) : *view.overflowMenu;
        EXPECT_TRUE (menu.isVisible()) << s;

        for (const auto update : { false, true })
        {
            processor->updateAvailable = update;

            // Both update states are walked, which makes 10 checks per scale in mini mode and 4
            // otherwise.
            for (int page = 0; page < (view.isMiniMode() ? 5 : 2); ++page)
            {
                menu.setPage (page);
                // The menu sets its switches' texts and the download button while it paints.
                juce::Image canvas (juce::Image::ARGB, 8, 8, true);
                // The pixels are thrown away; only what paint changes in the menu's controls is
                // wanted, so a tiny canvas will do.
                juce::Graphics g (canvas);
                menu.paint (g);
                check (menu, std::string (view.isMiniMode() ? "compact " : "") + "menu page " + std::to_string (page));
            }
        }

        processor->updateAvailable = false;
        menu.setVisible (false);

        // The presets panel: browsing both lists, a preset chosen, naming a new one.
        auto& presets = *view.presetsPanel;
        presets.rebuildPresetLists();
        check (presets, "presets panel");
        presets.stockTab.triggerClick();
        ASSERT_TRUE (settle (*processor));
        check (presets, "presets panel, stock list");

        if (! presets.stockList.rows.isEmpty())
        {
            presets.stockList.rows.getFirst()->triggerClick();
            ASSERT_TRUE (settle (*processor));
            check (presets, "presets panel, preset chosen");
        }

        presets.createButton.triggerClick();
        ASSERT_TRUE (settle (*processor));
        check (presets, "presets panel, naming");
        presets.setVisible (false);

        // The dialogs the presets panel opens: over the whole editor, nothing of them outside it.
        const auto folder = processor->presetStore.getConfigStore().getPresetsFolder();
        // A short fixed notice, one holding a full path whose length depends on the machine, and
        // one built from seven refused file names.
        const std::pair<juce::String, juce::String> notices[] = {
            { "Preset not saved", "\"..\" cannot be used as a preset name." },
            { "Preset not saved", "The preset could not be written to " + folder.getChildFile ("Evening loop.quillmora").getFullPathName() + "." },
            { "Not imported", PresetsComponent::refusedFilesMessage ({ "drums.wav", "notes.txt", "Field recording 3.flac", "a.xml", "b.xml", "c.xml", "d.xml" }) },
        };

        auto checkDialog = [&] (const std::string& state, int answer) {
            // ASSERT_NE returns from this lambda alone, so a missing dialog does not stop the rest
            // of the test. A dialog that is found gets its answer at the end, before the next one
            // is opened.
            auto* dialog = EditorDialog::findOn (view);
            ASSERT_NE (dialog, nullptr) << state;
            EXPECT_EQ (dialog->getBounds(), view.getLocalBounds()) << state;
            EXPECT_TRUE (dialog->getLocalBounds().contains (dialog->getBoxBounds())) << state;
            // The sign must stay at least one pixel inside the box: for a box spanning 10 to 110,
            // between 11 and 109.
            EXPECT_TRUE (dialog->getBoxBounds().reduced (1).contains (dialog->getSignBounds())) << state;
            check (*dialog, state);
            dialog->choose (answer);
        };

        for (const auto& [title, message] : notices)
        {
            presets.reportProblem (title, message);
            checkDialog ("dialog " + title.toStdString(), 0);
        }

        auto answered = false;
        presets.confirmReplace ("Evening loop", [&answered] (bool) { answered = true; });
        checkDialog ("dialog Replace preset?", 1);
        // Read with no settle in between, so the callback must have run by the time choose
        // returns; which bool it was given is not looked at.
        EXPECT_TRUE (answered);

        checkHelpTexts (view, view.appLookAndFeel, s, failures);
    }

    // ADD_FAILURE does not end the test, so one run lists each row. An ASSERT that fails directly
    // in the test body returns before this loop, and the rows gathered until then are not printed.
    for (const auto& f : failures)
        ADD_FAILURE() << "scale " << f.scale << " | " << f.state << " | " << f.owner << " | \"" << f.text << "\" | " << f.problem;
}
