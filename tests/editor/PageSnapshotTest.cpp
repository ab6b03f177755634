#include <gtest/gtest.h>

#include "support/EditorFixture.h"

namespace
{
/** How many pixels of two same-sized images differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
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
    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto& view = editor->getMainView();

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
        ASSERT_EQ (view.isMiniMode(), s.mini);
        // The control row, in editor pixels.
        const auto panelArea = juce::Rectangle<int> (0, 360, 784, 112).toFloat().transformedBy (view.getTransform()).toNearestInt();

        std::vector<juce::Image> pages;
        const juce::String names[] = { "basic", "buffer", "loopers", "traversal" };

        for (int page = 0; page < 4; ++page)
        {
            if (view.getCurrentPage() != page)
                view.setPage (page);

            pages.push_back (snapshot (*editor, "page-" + names[page] + "-scale-" + s.scale + ".png"));
            EXPECT_GT (meanBrightness (pages.back(), panelArea), 1.0f) << names[page];
        }

        for (size_t i = 1; i < pages.size(); ++i)
            EXPECT_GT (differingPixels (pages[0], pages[i]), 100) << "page " << i << " at scale " << s.scale;

        view.setPage (0);
        view.menuButton.triggerClick();
        auto& menu = s.mini ? static_cast<OverflowMenu&> (*view.miniOverflowMenu) : *view.overflowMenu;
        ASSERT_TRUE (ProcessorFixture::pumpMessagesUntil ([&menu] { return menu.isVisible(); }));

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

        menu.setVisible (false);
    }

    EXPECT_TRUE (snapshotFolder().getChildFile ("menu-page-1-scale-1.png").existsAsFile());
    EXPECT_TRUE (snapshotFolder().getChildFile ("compact-menu-page-4-scale-0.5.png").existsAsFile());
}
