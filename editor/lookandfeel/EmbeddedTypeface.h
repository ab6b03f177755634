#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>

/** The interface's face, read from TrueType data built into the plug-in by a reader of our own:
    the glyph outlines, advances and kerning that the framework's FreeType typeface would give for
    the same data, without the framework's font list, whose first use scans every font folder of
    the system. Glyphs are read when first asked for, as the framework's typefaces do. The data
    must outlive the typeface. */
class EmbeddedTypeface : public juce::CustomTypeface
{
public:
    /** Null when the data is not a TrueType font that this reader understands (damaged tables,
        offsets or counts out of range, a missing table, no Unicode character map). */
    static juce::Typeface::Ptr create (const void* data, size_t size);

    ~EmbeddedTypeface() override;

    bool loadGlyphIfPossible (juce::juce_wchar character) override;

    class Font;

private:
    explicit EmbeddedTypeface (std::unique_ptr<Font> font);

    std::unique_ptr<Font> font;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedTypeface)
};
