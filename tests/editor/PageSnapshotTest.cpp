/*
 * Draws the editor off-screen at full and at half size and checks the pixels without reference
 * pictures. Areas that should hold content must not be dark, and two states that should look
 * different must differ in more than 100 pixels. Each snapshot has a file name built from its
 * state and scale. The last test works on single components instead: it finds the columns that
 * contain ink and uses the gaps between them to show that chevrons and text stay apart.
 */
#include <gtest/gtest.h>

#include "editor/EditorDialog.h"
#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"
#include "support/EditorFixture.h"

#include <cmath>
#include <tuple>

namespace
{
/** How many pixels of two same-sized images differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    // Colours are compared exactly, so a change of one step in one channel already counts. The
    // callers' threshold of 100 keeps a few stray pixels from passing as a new page.
    auto count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;

    return count;
}
} // namespace

class PageSnapshots : public EditorFixture
{
};

TEST_F (PageSnapshots, EveryControlPageAndMenuPageDrawsAtBothScales)
{
    // Declared before the editor, so that it is destroyed after it.
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto& view = editor->getMainView();

    // The second row is half of the first in both directions. The scale text only goes into file
    // names and messages, and menuPages is the page count of the menu used at that size.
    const struct
    {
        int width, height;
        const char* scale;
        bool mini;
        int menuPages;
    } scales[] = { { 784, 580, "1", false, 2 }, { 392, 290, "0.5", true, 5 } };

    for (const auto& s : scales)
    {
        editor->setSize (s.width, s.height);
        // The size alone selects the mode, and the choice of menu further down relies on it.
        ASSERT_EQ (view.isMiniMode(), s.mini);
        // The control row, in editor pixels.
        const auto panelArea = juce::Rectangle<int> (0, 360, 784, 112).toFloat().transformedBy (view.getTransform()).toNearestInt();

        // Kept for the whole pass, because the later pages are compared with the first one.
        std::vector<juce::Image> pages;
        const juce::String names[] = { "basic", "buffer", "loopers", "traversal" };

        for (int page = 0; page < 4; ++page)
        {
            if (view.getCurrentPage() != page)
                view.setPage (page);

            pages.push_back (snapshot (*editor, "page-" + names[page] + "-scale-" + s.scale + ".png"));
            // The area follows the view's transform: scaled by 0.5, the row at 0, 360, 784, 112
            // becomes 0, 180, 392, 56.
            EXPECT_GT (meanBrightness (pages.back(), panelArea), 1.0f) << names[page];
        }

        for (size_t i = 1; i < pages.size(); ++i)
            EXPECT_GT (differingPixels (pages[0], pages[i]), 100) << "page " << i << " at scale " << s.scale;

        view.setPage (0);
        view.menuButton.triggerClick();
        // The cast gives both branches the same base type, so one reference serves either menu.
        auto& menu = s.mini ? static_cast<OverflowMenu&> (*view.miniOverflowMenu) : *view.overflowMenu;
        ASSERT_TRUE (ProcessorFixture::pumpMessagesUntil ([&menu] { return menu.isVisible(); }));

        // Starts out invalid, so the first menu page is drawn without a comparison and each later
        // one is compared with its predecessor.
        juce::Image previous;

        for (int page = 0; page < s.menuPages; ++page)
        {
            menu.setPage (page);
            const auto image = snapshot (*editor, juce::String (s.mini ? "compact-menu" : "menu") + "-page-" + juce::String (page)
                                                      + "-scale-" + s.scale + ".png");

            if (previous.isValid())
            {
                EXPECT_GT (differingPixels (previous, image), 100) << "menu page " << page << " at scale " << s.scale;
            }

            previous = image;
        }

        // An open menu would cover the control pages drawn in the next pass.
        menu.setVisible (false);
    }

    EXPECT_TRUE (snapshotFolder().getChildFile ("menu-page-1-scale-1.png").existsAsFile());
    EXPECT_TRUE (snapshotFolder().getChildFile ("compact-menu-page-4-scale-0.5.png").existsAsFile());
}

TEST_F (PageSnapshots, PresetsPanelAndDialogsDrawAtBothScales)
{
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto& view = editor->getMainView();
    auto& presets = *view.presetsPanel;

    for (const auto& [width, height, scale] : { std::tuple (784, 580, "1"), std::tuple (392, 290, "0.5") })
    {
        editor->setSize (width, height);
        const juce::String suffix = juce::String ("-scale-") + scale + ".png";
        // The panel's right half, in editor pixels.
        const auto column = juce::Rectangle<int> (424, 0, 328, 580).toFloat().transformedBy (view.getTransform()).toNearestInt();

        // The end of the loop hides the panel, so this call has to come before the snapshot in
        // each pass.
        presets.rebuildPresetLists();
        const auto browsing = snapshot (*editor, "presets" + suffix);
        EXPECT_GT (meanBrightness (browsing, column), 1.0f);

        presets.createButton.triggerClick();
        // The click is only posted, so the snapshot must wait until the naming state has been
        // reached.
        ASSERT_TRUE (settle (*processor));
        const auto naming = snapshot (*editor, "presets-naming" + suffix);
        EXPECT_GT (differingPixels (browsing, naming), 100);
        // Leaves the naming state again. Otherwise the notice below would differ from the browsing
        // picture even if no dialog were drawn.
        presets.cancelButton.triggerClick();
        ASSERT_TRUE (settle (*processor));

        presets.reportProblem ("Preset not saved", "\"..\" cannot be used as a preset name.");
        ASSERT_NE (EditorDialog::findOn (view), nullptr);
        const auto notice = snapshot (*editor, "dialog-not-saved" + suffix);
        EXPECT_GT (differingPixels (browsing, notice), 100);
        // The dialog is looked up anew for each use, because making a choice removes it from the
        // view.
        EditorDialog::findOn (view)->choose (0);

        // The answer is ignored here; the test covers only the drawing and the removal of the
        // dialog.
        presets.confirmReplace ("Evening loop", [] (bool) {});
        ASSERT_NE (EditorDialog::findOn (view), nullptr);
        snapshot (*editor, "dialog-replace" + suffix);
        EditorDialog::findOn (view)->choose (1);
        EXPECT_EQ (EditorDialog::findOn (view), nullptr);

        presets.setVisible (false);
    }
}

namespace
{
/** The runs of neighbouring columns in which a snapshot has strong pixels: where text or strokes are. */
std::vector<juce::Range<int>> inkColumns (const juce::Image& image)
{
    // Each range excludes its end: ink in columns 3, 4 and 7 gives 3 to 5 and 7 to 8. An image
    // without ink gives an empty list.
    std::vector<juce::Range<int>> runs;

    for (int x = 0; x < image.getWidth(); ++x)
    {
        auto inked = false;

        // Only pixels more than half opaque count, so faint smoothed edges do not bridge a gap.
        // The search leaves a column at its first hit.
        for (int y = 0; y < image.getHeight() && ! inked; ++y)
            inked = image.getPixelAt (x, y).getAlpha() > 0x80;

        if (! inked)
            continue;

        if (! runs.empty() && runs.back().getEnd() == x)
            runs.back().setEnd (x + 1);
        else
            runs.push_back ({ x, x + 1 });
    }

    return runs;
}
} // namespace

TEST_F (PageSnapshots, ChevronsKeepClearOfTheirText)
{
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto& view = editor->getMainView();
    view.setPage (1);

    auto& sourceBox = view.recordingPanel->audioSourceBox;
    // The chevron's area is known only to this look, so the test needs the concrete type.
    auto* sourceLook = dynamic_cast<StandardComboBoxLookAndFeel*> (&sourceBox.getLookAndFeel());
    ASSERT_NE (sourceLook, nullptr);
    auto& createButton = view.presetsPanel->createButton;
    view.presetsPanel->rebuildPresetLists();

    // The scale enlarges or shrinks the image but not the component, so component coordinates are
    // multiplied by it before they are compared with columns.
    for (const auto scale : { 1.0f, 0.5f, 2.0f })
    {
        for (int item = 0; item < sourceBox.getNumItems(); ++item)
        {
            // The synchronous notification completes the change before the snapshots are taken.
            sourceBox.setSelectedItemIndex (item, juce::sendNotificationSync);
            sourceBox.createComponentSnapshot (sourceBox.getLocalBounds(), true, scale); // lets the look measure the text
            const auto image = sourceBox.createComponentSnapshot (sourceBox.getLocalBounds(), true, scale);
            const auto text = sourceBox.getText();
            const auto chevron = sourceLook->getChevronArea (sourceBox, (int) std::ceil (juce::Font (32.0f).getStringWidthFloat (text)));
            const auto runs = inkColumns (image);
            // Text and chevron must give at least two runs; a single one would mean that they
            // touch or that one is absent.
            ASSERT_GE (runs.size(), 2u) << text;
            // The last run is the chevron alone: it starts inside the chevron's zone, after a gap.
            EXPECT_GE ((float) runs.back().getStart(), (float) chevron.getX() * scale) << text << " at " << scale;
            // Text running into the chevron would lengthen this run. The bound is 20 columns at
            // scale 1, 10 at 0.5 and 40 at 2.
            EXPECT_LE (runs.back().getLength(), (int) std::ceil (20.0f * scale)) << text << " at " << scale;
        }

        // On this button the order is reversed, with the chevron before the text, so the first run
        // is measured.
        const auto image = createButton.createComponentSnapshot (createButton.getLocalBounds(), true, scale);
        const auto runs = inkColumns (image);
        ASSERT_GE (runs.size(), 2u);
        // The first run is the chevron alone (8 to 20, stroke 2 wide), the text starts after a gap.
        EXPECT_LE ((float) runs.front().getEnd(), 22.0f * scale) << scale;
    }

    view.presetsPanel->setVisible (false);
}
