#include "editor/EditorAssets.h"
#include "editor/lookandfeel/AppLookAndFeel.h"
#include "editor/lookandfeel/EmbeddedTypeface.h"
#include "support/EditorFixture.h"
#include "support/FontFolderReads.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace
{
/** Every character the editor's texts use, and the scripts and symbols around them. */
std::vector<juce::juce_wchar> characters()
{
    std::vector<juce::juce_wchar> result;

    for (juce::juce_wchar c = 0x20; c < 0x7F; ++c)
        result.push_back (c);

    // Latin-1 and Latin Extended-A and -B, Greek, Cyrillic, general punctuation and arrows.
    for (const auto [first, last] : { std::pair (0xA0, 0x250), std::pair (0x370, 0x500), std::pair (0x2000, 0x2070), std::pair (0x2190, 0x2200) })
        for (auto c = first; c < last; ++c)
            result.push_back ((juce::juce_wchar) c);

    for (const juce::juce_wchar c : { 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x2190, 0x2192, 0x25B6, 0x2715, 0x4E00 })
        result.push_back (c);

    return result;
}

/** A path's elements and their coordinates, exactly. */
std::vector<float> elementsOf (const juce::Path& path)
{
    std::vector<float> result;
    juce::Path::Iterator element (path);

    while (element.next())
    {
        result.push_back ((float) element.elementType);

        switch (element.elementType)
        {
            case juce::Path::Iterator::cubicTo: result.insert (result.end(), { element.x3, element.y3 }); [[fallthrough]];
            case juce::Path::Iterator::quadraticTo: result.insert (result.end(), { element.x2, element.y2 }); [[fallthrough]];
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo: result.insert (result.end(), { element.x1, element.y1 }); break;
            case juce::Path::Iterator::closePath: break;
        }
    }

    return result;
}

juce::String text (std::initializer_list<juce::juce_wchar> codes)
{
    juce::String result;

    for (const auto c : codes)
        result += juce::String::charToString (c);

    return result;
}
} // namespace

TEST (EmbeddedTypeface, GivesTheFrameworksOutlinesAdvancesAndKerning)
{
    // The framework's own reader of the same data is the reference: text must lay out and look
    // exactly as it did.
    const auto data = EditorAssets::getInterfaceFontData();
    const auto ours = EmbeddedTypeface::create (data.getData(), data.getSize());
    const auto reference = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (reference, nullptr);

    EXPECT_EQ (ours->getName(), reference->getName());
    EXPECT_EQ (ours->getStyle(), reference->getStyle());
    EXPECT_EQ (ours->getAscent(), reference->getAscent());
    EXPECT_EQ (ours->getDescent(), reference->getDescent());

    const auto all = characters();

    for (const auto c : all)
    {
        const auto one = text ({ c });
        EXPECT_EQ (ours->getStringWidth (one), reference->getStringWidth (one)) << "U+" << juce::String::toHexString ((int) c);

        juce::Path ourOutline, referenceOutline;
        ours->getOutlineForGlyph ((int) c, ourOutline);
        reference->getOutlineForGlyph ((int) c, referenceOutline);
        EXPECT_EQ (elementsOf (ourOutline), elementsOf (referenceOutline)) << "U+" << juce::String::toHexString ((int) c);
    }

    // Kerning: every pair of the printable ASCII characters, and a sample of the others.
    std::mt19937 random (7);
    int differentPairs = 0, kernedPairs = 0;

    for (const auto left : all)
    {
        for (const auto right : all)
        {
            if ((left >= 0x7F || right >= 0x7F) && random() % 16 != 0)
                continue;

            const auto pair = text ({ left, right });
            const auto width = ours->getStringWidth (pair);
            differentPairs += width != reference->getStringWidth (pair) ? 1 : 0;
            kernedPairs += width != ours->getStringWidth (text ({ left })) + ours->getStringWidth (text ({ right })) ? 1 : 0;
        }
    }

    EXPECT_EQ (differentPairs, 0);
    EXPECT_GT (kernedPairs, 100) << "the font's kerning is read";
}

TEST (EmbeddedTypeface, DamagedDataIsRefusedOrReadWithinItsBounds)
{
    // Cut or changed data: either no typeface, or one whose glyphs come only from what is there
    // (the sanitizers see every read).
    const auto data = EditorAssets::getInterfaceFontData();
    const auto size = data.getSize();

    for (const auto length : { (size_t) 0, (size_t) 11, (size_t) 12, (size_t) 300, (size_t) 50000, size / 2, size - 1 })
    {
        SCOPED_TRACE (length);
        juce::MemoryBlock cut (data.getData(), length);
        const auto typeface = EmbeddedTypeface::create (cut.getData(), cut.getSize());

        if (typeface != nullptr)
            typeface->getStringWidth ("Classic recording");
    }

    std::mt19937 random (11);

    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE (round);
        juce::MemoryBlock changed (data);
        auto* bytes = static_cast<std::uint8_t*> (changed.getData());

        // Mostly the table directory and the small tables that hold counts and offsets.
        for (int i = 0; i < 8; ++i)
        {
            const auto at = random() % 2 == 0 ? random() % 400 : random() % size;
            bytes[at] = (std::uint8_t) random();
        }

        const auto typeface = EmbeddedTypeface::create (changed.getData(), changed.getSize());

        if (typeface != nullptr)
        {
            juce::Path outline;
            typeface->getStringWidth ("Wander speed \xc3\xa9");

            for (const auto c : { 'A', 'g', '%', ' ' })
                typeface->getOutlineForGlyph (c, outline);
        }
    }
}

TEST (EmbeddedTypeface, AnswersEveryFontTheEditorAsksFor)
{
    AppLookAndFeel look;

    for (const auto& font : { juce::Font ("No Such Face", 20.0f, juce::Font::bold), juce::Font (32.0f, juce::Font::italic), juce::Font() })
        EXPECT_NE (dynamic_cast<EmbeddedTypeface*> (look.getTypefaceForFont (font).get()), nullptr);
}

namespace
{
class FirstEditor : public EditorFixture
{
};
} // namespace

TEST_F (FirstEditor, ReadsNoFontFolder)
{
    // The test runner gives each test a process of its own; run together with others, an earlier
    // test may have made the framework's font list already, which only happens once.
    if (FontFolderReads::count() > 0)
        GTEST_SKIP() << "the font folders were read before this test";

    auto processor = makePreparedProcessor();
    auto editor = makeEditor (*processor);
    snapshot (*editor, "first-editor.png");
    EXPECT_EQ (FontFolderReads::count(), 0);
}
