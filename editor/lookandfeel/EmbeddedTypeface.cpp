/*
 * Reads a TrueType font from memory and hands its glyphs to the framework as paths. create() has
 * Font::load slice the file into tables, check them and build the character and kerning maps;
 * outlines are decoded later, when loadGlyphIfPossible asks for a character. Table reads go
 * through Bytes, whose failed flag stays set, so a parser can read on and check once at the end.
 * The slices point into the caller's data without copying it, so that data must outlive the
 * typeface.
 */
#include "editor/lookandfeel/EmbeddedTypeface.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
/** Big-endian reads from a byte range; a read outside it gives 0 and marks the range as failed,
    so that a damaged table ends as one clear failure instead of a read past the end. */
class Bytes
{
public:
    // A default range has no data and so counts as failed as well as empty; a table that was never
    // found stays in this state.
    Bytes() = default;
    Bytes (const std::uint8_t* d, size_t n) : data (d), size (n) {}

    std::uint32_t u8 (size_t at) const { return has (at, 1) ? data[at] : 0u; }
    std::uint32_t u16 (size_t at) const { return has (at, 2) ? (std::uint32_t) ((data[at] << 8) | data[at + 1]) : 0u; }
    // Narrowing to 16 bits before widening restores the sign: 0xFFFE becomes -2, not 65534.
    std::int32_t i16 (size_t at) const { return (std::int16_t) (std::uint16_t) u16 (at); }
    std::uint32_t u32 (size_t at) const { return (u16 (at) << 16) | u16 (at + 2); }

    /** The part [at, at + length), or an empty, failed range when it does not fit. */
    Bytes part (size_t at, size_t length) const
    {
        // A part that does not fit marks this range as failed too, through has(). A part that fits
        // starts with its own clean flag, and its later failures do not come back here.
        if (! has (at, length))
            return {};

        return { data + at, length };
    }

    bool has (size_t at, size_t length) const
    {
        // Checking at <= size first keeps size - at from wrapping, and at + length is never
        // formed, so huge values from the file cannot overflow. With size 10, a read of 4 at 8
        // fails because 4 > 2.
        const auto fits = data != nullptr && at <= size && length <= size - at;
        failed = failed || ! fits;
        return fits;
    }

    // Empty and failed differ: a zero-length part of real data is empty but still ok(), which is
    // how a glyph without contours is told from a damaged one.
    bool empty() const { return data == nullptr || size == 0; }
    size_t length() const { return size; }
    bool ok() const { return data != nullptr && ! failed; }

private:
    const std::uint8_t* data = nullptr;
    size_t size = 0;
    // Mutable because reads are const, yet have to record a failure.
    mutable bool failed = false;
};

struct OutlinePoint
{
    float x, y;
    bool onCurve;
};

/** One glyph's contours in font units, as the glyph table holds them, components put together. */
struct Outline
{
    std::vector<OutlinePoint> points;
    // Index of each contour's last point; the next contour starts one after it.
    std::vector<int> contourEnds;
    int advance = 0;

    // Where the glyph's left side bearing puts the outline's left edge, relative to its points: a
    // glyph's own bounds and metrics, or those of the component whose metrics a composite takes.
    float originX = 0.0f;
};

// Composite glyph flags.
constexpr std::uint32_t argsAreWords = 0x0001, argsAreOffsets = 0x0002, haveScale = 0x0008, moreComponents = 0x0020,
                        haveXYScale = 0x0040, haveTwoByTwo = 0x0080, useMyMetrics = 0x0200, scaledOffset = 0x0800,
                        unscaledOffset = 0x1000;

// Simple glyph flags.
constexpr std::uint32_t flagOnCurve = 0x01, flagShortX = 0x02, flagShortY = 0x04, flagRepeat = 0x08, flagSameX = 0x10,
                        flagSameY = 0x20;

// Deeper nesting of components than fonts use, or more of them in one glyph, is damage (or a loop
// of glyphs that name each other).
constexpr int deepestComponent = 8;
constexpr int mostComponents = 256;

// A character map that spans more than this is damage; so is one that maps more characters.
constexpr std::uint32_t mostCharacterMapSteps = 1u << 21;
constexpr size_t mostMappedCharacters = 1u << 17;
} // namespace

//==============================================================================
class EmbeddedTypeface::Font
{
public:
    static std::unique_ptr<Font> read (const std::uint8_t* data, size_t size)
    {
        auto font = std::make_unique<Font>();
        // Null on failure, so a Font that callers get has passed the checks in load().
        return font->load (Bytes (data, size)) ? std::move (font) : nullptr;
    }

    juce::String family, style;
    int ascender = 0, descender = 0;

    /** The glyph of a character, 0 (the missing glyph) when the font has none. */
    std::uint32_t glyphFor (juce::juce_wchar character) const
    {
        // A character the font lacks gives glyph 0, so it is drawn as the missing glyph instead of
        // failing.
        const auto found = glyphOfCharacter.find ((std::uint32_t) character);
        return found == glyphOfCharacter.end() ? 0u : found->second;
    }

    bool outline (std::uint32_t glyph, Outline& result) const
    {
        // One budget is shared by the whole tree of nested components, so a few levels that each
        // name many glyphs cannot multiply the work without limit.
        int componentsLeft = mostComponents;

        if (! outline (glyph, result, 0, componentsLeft))
            return false;

        // The glyph's origin goes to x = 0, as its metrics say.
        if (result.originX != 0.0f)
            for (auto& point : result.points)
                point.x -= result.originX;

        return true;
    }

    /** Every (right character, kerning in font units) for a left glyph. */
    std::vector<std::pair<juce::juce_wchar, int>> kerningAfter (std::uint32_t leftGlyph) const;

private:
    bool load (const Bytes& file);
    bool readCharacterMap (const Bytes& cmap);
    void readKerning (const Bytes& kern);
    juce::String readName (const Bytes& name, std::uint32_t id) const;
    Bytes glyphData (std::uint32_t glyph) const;
    bool simpleOutline (const Bytes& glyph, int contours, Outline& result) const;
    bool outline (std::uint32_t glyph, Outline& result, int depth, int& componentsLeft) const;
    bool compositeOutline (const Bytes& glyph, Outline& result, int depth, int& componentsLeft) const;
    void metrics (std::uint32_t glyph, int& advance, int& leftBearing) const;

    Bytes glyf, loca, hmtx;
    bool longOffsets = false;
    std::uint32_t glyphCount = 0, horizontalMetricCount = 0;
    std::map<std::uint32_t, std::uint32_t> glyphOfCharacter;
    // The reverse of glyphOfCharacter, needed because the font kerns glyphs while the framework
    // wants characters. Several characters can share one glyph.
    std::map<std::uint32_t, std::vector<juce::juce_wchar>> charactersOfGlyph;
    // (left glyph << 16 | right glyph) -> kerning, summed over the horizontal subtables.
    std::map<std::uint32_t, int> kerning;
};

bool EmbeddedTypeface::Font::load (const Bytes& file)
{
    const auto tableCount = file.u16 (4);
    Bytes head, hhea, maxp, cmap, kern, name;
    const std::pair<const char*, Bytes*> wanted[] {
        { "head", &head },
        { "hhea", &hhea },
        { "maxp", &maxp },
        { "cmap", &cmap },
        { "kern", &kern },
        { "name", &name },
        { "glyf", &glyf },
        { "loca", &loca },
        { "hmtx", &hmtx },
    };

    for (std::uint32_t i = 0; i < tableCount; ++i)
    {
        // The directory starts at byte 12 with 16 bytes per table: tag, checksum, offset, length.
        // The entry for i = 2 starts at 44, with its offset at 52 and its length at 56. If a tag
        // appears twice, the later entry wins.
        const auto entry = 12 + 16 * (size_t) i;
        const auto tag = file.u32 (entry);

        for (const auto& [wantedTag, table] : wanted)
            if (tag == juce::ByteOrder::bigEndianInt (wantedTag))
                *table = file.part (file.u32 (entry + 8), file.u32 (entry + 12));
    }

    // kern and name are left out of this check: a font without them still loads, with no kerning
    // or with empty names.
    for (const auto* table : { &head, &hhea, &maxp, &cmap, &glyf, &loca, &hmtx })
        if (! table->ok() || table->empty())
            return false;

    longOffsets = head.i16 (50) != 0;
    ascender = hhea.i16 (4);
    descender = hhea.i16 (6);
    horizontalMetricCount = hhea.u16 (34);
    glyphCount = maxp.u16 (4);

    // These checks carry later code. The ascender must exceed the descender because their
    // difference divides every coordinate, and a metric count of 0 would make metrics() wrap below
    // zero. For 100 glyphs with 60 full metrics, hmtx needs 4 * 60 + 2 * 40 = 320 bytes. loca
    // needs one entry more than there are glyphs, since a glyph ends where the next one starts.
    if (ascender <= descender || horizontalMetricCount == 0 || horizontalMetricCount > glyphCount
        || hmtx.length() < 4 * (size_t) horizontalMetricCount + 2 * (size_t) (glyphCount - horizontalMetricCount)
        || loca.length() < (longOffsets ? 4u : 2u) * ((size_t) glyphCount + 1))
        return false;

    if (! readCharacterMap (cmap))
        return false;

    if (kern.ok())
        readKerning (kern);

    // The typographic family and style when the font names them, else the plain ones.
    family = readName (name, 16);
    style = readName (name, 17);

    if (family.isEmpty())
        family = readName (name, 1);

    if (style.isEmpty())
        style = readName (name, 2);

    // A header table that was too short gave zeros above; its flag shows it here.
    return head.ok() && hhea.ok() && maxp.ok();
}

bool EmbeddedTypeface::Font::readCharacterMap (const Bytes& cmap)
{
    // A full Unicode map (format 12) when there is one, else the basic plane's (format 4).
    Bytes full, basic;

    for (std::uint32_t i = 0, count = cmap.u16 (2); i < count; ++i)
    {
        const auto platform = cmap.u16 (4 + 8 * (size_t) i);
        const auto encoding = cmap.u16 (6 + 8 * (size_t) i);
        const auto offset = cmap.u32 (8 + 8 * (size_t) i);
        const auto format = cmap.u16 (offset);
        const auto unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));

        // The first usable map of each format wins. A slice that does not fit stays empty, so a
        // later record can still fill the place.
        if (unicode && format == 12 && full.empty())
            full = cmap.part (offset, cmap.u32 (offset + 4));
        else if (unicode && format == 4 && basic.empty())
            basic = cmap.part (offset, cmap.u16 (offset + 2));
    }

    auto stepsLeft = mostCharacterMapSteps;
    // Stores one mapping in both directions. emplace keeps the first glyph of a character that
    // appears twice, and only then is the reverse list extended, so the two maps agree. Glyph 0 is
    // not stored because glyphFor() already returns it for unknown characters.
    const auto add = [this, &stepsLeft] (std::uint32_t character, std::uint32_t glyph) {
        if (glyph != 0 && glyph < glyphCount && character <= 0x10FFFF && glyphOfCharacter.size() < mostMappedCharacters
            && glyphOfCharacter.emplace (character, glyph).second)
            charactersOfGlyph[glyph].push_back ((juce::juce_wchar) character);

        // Counts each attempt, stored or not, so that huge ranges of unmapped characters run out
        // too. Running out fails the whole map.
        return --stepsLeft > 0;
    };

    if (full.ok() && ! full.empty())
    {
        // The stated count is capped by the groups that fit: a 40-byte subtable holds (40 - 16) /
        // 12 = 2.
        const auto groups = std::min<size_t> (full.u32 (12), (full.length() - 16) / 12);

        for (size_t g = 0; g < groups; ++g)
        {
            // A group maps consecutive characters to consecutive glyphs: 0x41 to 0x43 with glyph
            // 36 gives 36, 37 and 38.
            const auto first = full.u32 (16 + 12 * g), last = full.u32 (20 + 12 * g), glyph = full.u32 (24 + 12 * g);

            // The 0x10FFFF bound also ends the loop when last is 0xFFFFFFFF, a value that c could
            // never pass without wrapping.
            for (auto c = first; c <= last && c <= 0x10FFFF; ++c)
                if (! add (c, glyph + (c - first)))
                    return false;
        }

        return ! glyphOfCharacter.empty();
    }

    if (! basic.ok() || basic.empty())
        return false;

    // The field holds twice the number of segments.
    const auto segments = basic.u16 (6) / 2;
    // Four parallel arrays of 16-bit values, with one spare word after the first. With 3 segments
    // they start at 14, 22, 28 and 34.
    const auto ends = (size_t) 14, starts = ends + 2 * (size_t) segments + 2, deltas = starts + 2 * (size_t) segments,
               rangeOffsets = deltas + 2 * (size_t) segments;

    for (size_t s = 0; s < segments; ++s)
    {
        const auto end = basic.u16 (ends + 2 * s), start = basic.u16 (starts + 2 * s);
        const auto delta = basic.u16 (deltas + 2 * s), rangeOffset = basic.u16 (rangeOffsets + 2 * s);

        // 0xFFFF is the closing segment's marker, not a character to map.
        for (auto c = start; c <= end && c != 0xFFFF; ++c)
        {
            auto glyph = 0u;

            // Without a range offset the delta is added modulo 65536: character 65 with delta
            // 65507 gives glyph 36. Otherwise the offset counts bytes from its own slot in the
            // array to a list of glyph numbers, two bytes per character from start. An entry of 0
            // there means no glyph and gets no delta.
            if (rangeOffset == 0)
                glyph = (c + delta) & 0xFFFF;
            else if (const auto index = basic.u16 (rangeOffsets + 2 * s + rangeOffset + 2 * (size_t) (c - start)); index != 0)
                glyph = (index + delta) & 0xFFFF;

            if (! add (c, glyph))
                return false;
        }
    }

    return basic.ok() && ! glyphOfCharacter.empty();
}

void EmbeddedTypeface::Font::readKerning (const Bytes& kern)
{
    // Version 0 tables; only horizontal pair lists (format 0) that are neither minimums nor
    // cross-stream. A subtable with the override bit replaces what came before it.
    if (kern.u16 (0) != 0)
        return;

    size_t at = 4;

    for (std::uint32_t t = 0, count = kern.u16 (2); t < count && kern.ok(); ++t)
    {
        const auto length = kern.u16 (at + 2), coverage = kern.u16 (at + 4);

        // A length shorter than the subtable's own header cannot be right; with 0, the loop would
        // read the same subtable again and add its kerning twice.
        if (length < 6)
            return;

        // Masks out the override bit and requires the rest to be exactly 1, so coverage 1 and 9
        // pass, while any other flag or format is skipped.
        if ((coverage & ~8u) == 1u)
        {
            // A subtable that runs past the table gives an empty slice with no pairs, and marks
            // kern as failed, which ends the loop.
            const auto pairs = kern.part (at, length);
            const auto pairCount = std::min<size_t> (pairs.u16 (6), (pairs.length() - 14) / 6);

            for (size_t p = 0; p < pairCount; ++p)
            {
                // Left and right glyph are adjacent 16-bit values, so one 32-bit read gives the
                // map's key directly.
                const auto key = pairs.u32 (14 + 6 * p);
                const auto value = pairs.i16 (18 + 6 * p);
                // A new key starts at 0. Values of -20 and then -10 add up to -30; with the
                // override bit on the second subtable the result is -10.
                auto& sum = kerning[key];
                sum = (coverage & 8u) != 0 ? value : sum + value;
            }
        }

        at += length;
    }
}

juce::String EmbeddedTypeface::Font::readName (const Bytes& name, std::uint32_t id) const
{
    if (! name.ok() || name.empty())
        return {};

    // Text offsets in the 12-byte records count from this position, not from the start of the
    // table.
    const auto strings = (size_t) name.u16 (4);

    for (size_t r = 0, count = name.u16 (2); r < count; ++r)
    {
        const auto record = 6 + 12 * r;
        const auto platform = name.u16 (record), encoding = name.u16 (record + 2);

        if (name.u16 (record + 6) != id)
            continue;

        const auto text = name.part (strings + name.u16 (record + 10), name.u16 (record + 8));

        if (! text.ok())
            continue;

        juce::String result;

        // Platform 3 text is read as 16-bit units, platform 1 text as single bytes. Records in
        // other encodings are passed over, and the first readable one is returned whatever its
        // language.
        if (platform == 3 && encoding == 1)
            for (size_t i = 0; i + 1 < text.length(); i += 2)
                result += juce::String::charToString ((juce::juce_wchar) text.u16 (i));
        else if (platform == 1 && encoding == 0)
            for (size_t i = 0; i < text.length(); ++i)
                result += juce::String::charToString ((juce::juce_wchar) text.u8 (i));
        else
            continue;

        return result;
    }

    return {};
}

Bytes EmbeddedTypeface::Font::glyphData (std::uint32_t glyph) const
{
    if (glyph >= glyphCount)
        return {};

    // Short entries hold half the byte offset, so 150 means byte 300.
    const auto start = longOffsets ? loca.u32 (4 * (size_t) glyph) : 2 * loca.u16 (2 * (size_t) glyph);
    const auto end = longOffsets ? loca.u32 (4 * (size_t) glyph + 4) : 2 * loca.u16 (2 * (size_t) glyph + 2);

    if (end < start)
        return {};

    // Equal offsets mean a glyph without contours. The result is empty but ok(), unlike the failed
    // range returned above for a bad glyph number or falling offsets.
    return end == start ? Bytes (glyf.part (start, 0)) : glyf.part (start, end - start);
}

// Glyphs past the full metrics share the last advance and have only a bearing of their own. With
// 60 full metrics, glyph 75 takes its advance from entry 59 and its bearing from byte 4 * 60 + 2 *
// 15 = 270.
void EmbeddedTypeface::Font::metrics (std::uint32_t glyph, int& advance, int& leftBearing) const
{
    const auto last = horizontalMetricCount - 1;
    advance = (int) hmtx.u16 (4 * (size_t) std::min (glyph, last));
    leftBearing = glyph < horizontalMetricCount ? hmtx.i16 (4 * (size_t) glyph + 2)
                                                : hmtx.i16 (4 * (size_t) horizontalMetricCount + 2 * (size_t) (glyph - horizontalMetricCount));
}

bool EmbeddedTypeface::Font::outline (std::uint32_t glyph, Outline& result, int depth, int& componentsLeft) const
{
    int leftBearing = 0;
    // Read before the contours, so that a space returns with its width set.
    metrics (glyph, result.advance, leftBearing);
    const auto data = glyphData (glyph);

    if (! data.ok())
        return false;

    if (data.empty())
        return true; // a glyph without contours: a space

    const auto contours = data.i16 (0);
    // The glyph's left bound less its bearing. With a bound of 50 and a bearing of 30 this is 20;
    // the public outline() subtracts it, and the left edge lands at 30.
    result.originX = (float) (data.i16 (2) - leftBearing);
    // A negative contour count marks a composite glyph.
    return contours >= 0 ? simpleOutline (data, contours, result) : compositeOutline (data, result, depth, componentsLeft);
}

bool EmbeddedTypeface::Font::simpleOutline (const Bytes& glyph, int contours, Outline& result) const
{
    std::vector<int> ends ((size_t) contours);

    for (int c = 0; c < contours; ++c)
    {
        ends[(size_t) c] = (int) glyph.u16 (10 + 2 * (size_t) c);

        // The number of points comes from the last end alone, so a falling sequence would leave an
        // earlier contour pointing past the points.
        if (c > 0 && ends[(size_t) c] < ends[(size_t) c - 1])
            return false;
    }

    const auto pointCount = contours == 0 ? (size_t) 0 : (size_t) ends.back() + 1;
    // Skips the instructions, whose length follows the contour ends. With 2 contours that length
    // is at byte 14 and the flags start at 16 plus the length.
    auto at = 12 + 2 * (size_t) contours + glyph.u16 (10 + 2 * (size_t) contours);
    std::vector<std::uint8_t> flags;
    flags.reserve (pointCount);

    // The ok() test stops the loop once the data has run out, since further reads only give 0.
    while (flags.size() < pointCount && glyph.ok())
    {
        const auto flag = (std::uint8_t) glyph.u8 (at++);
        // The byte after a repeating flag counts the extra copies: 3 makes four points in all.
        auto repeats = (flag & flagRepeat) != 0 ? glyph.u8 (at++) : 0u;
        flags.push_back (flag);

        for (; repeats > 0 && flags.size() < pointCount; --repeats)
            flags.push_back (flag);
    }

    // Coordinates are stored as differences from the previous point. With the short bit, one byte
    // holds the size and the same bit its sign; without it, the same bit means no change, and
    // otherwise a signed 16-bit difference follows. Short and same with byte 30, short alone with
    // byte 10, then same alone give 30, 20, 20.
    const auto readCoordinates = [&] (std::uint8_t shortBit, std::uint8_t sameBit, std::vector<int>& values) {
        int value = 0;

        for (const auto flag : flags)
        {
            if ((flag & shortBit) != 0)
                value += (flag & sameBit) != 0 ? (int) glyph.u8 (at++) : -(int) glyph.u8 (at++);
            else if ((flag & sameBit) == 0)
                value += glyph.i16 ((at += 2) - 2);

            values.push_back (value);
        }
    };

    std::vector<int> xs, ys;
    // Both calls advance the shared position `at`, so x has to be read before y.
    readCoordinates ((std::uint8_t) flagShortX, (std::uint8_t) flagSameX, xs);
    readCoordinates ((std::uint8_t) flagShortY, (std::uint8_t) flagSameY, ys);

    // One check covers all the reads above, before any point reaches the result.
    if (! glyph.ok())
        return false;

    const auto firstPoint = (int) result.points.size();

    for (size_t p = 0; p < pointCount; ++p)
        result.points.push_back ({ (float) xs[p], (float) ys[p], (flags[p] & flagOnCurve) != 0 });

    for (const auto end : ends)
        result.contourEnds.push_back (firstPoint + end);

    return true;
}

bool EmbeddedTypeface::Font::compositeOutline (const Bytes& glyph, Outline& result, int depth, int& componentsLeft) const
{
    // Stops glyphs that contain each other from recursing without end.
    if (depth >= deepestComponent)
        return false;

    // Component records follow the 10-byte glyph header.
    size_t at = 10;
    std::uint32_t flags = 0;

    do
    {
        flags = glyph.u16 (at);
        const auto component = glyph.u16 (at + 2);
        at += 4;

        std::int32_t first = 0, second = 0;

        if ((flags & argsAreWords) != 0)
        {
            // Offsets are signed, point numbers are not: in the byte form below, 0xFE is an offset
            // of -2 but point 254.
            first = (flags & argsAreOffsets) != 0 ? glyph.i16 (at) : (std::int32_t) glyph.u16 (at);
            second = (flags & argsAreOffsets) != 0 ? glyph.i16 (at + 2) : (std::int32_t) glyph.u16 (at + 2);
            at += 4;
        }
        else
        {
            first = (flags & argsAreOffsets) != 0 ? (std::int8_t) glyph.u8 (at) : (std::int32_t) glyph.u8 (at);
            second = (flags & argsAreOffsets) != 0 ? (std::int8_t) glyph.u8 (at + 1) : (std::int32_t) glyph.u8 (at + 1);
            at += 2;
        }

        // The 2 x 2 matrix in 2.14 units: x' = xx x + xy y, y' = yx x + yy y.
        std::int32_t xx = 16384, yx = 0, xy = 0, yy = 16384;

        if ((flags & haveScale) != 0)
        {
            // 16384 stands for 1.0, so 8192 halves the component.
            xx = yy = glyph.i16 (at);
            at += 2;
        }
        else if ((flags & haveXYScale) != 0)
        {
            xx = glyph.i16 (at);
            yy = glyph.i16 (at + 2);
            at += 4;
        }
        else if ((flags & haveTwoByTwo) != 0)
        {
            xx = glyph.i16 (at);
            yx = glyph.i16 (at + 2);
            xy = glyph.i16 (at + 4);
            yy = glyph.i16 (at + 6);
            at += 8;
        }

        Outline part;

        // The order matters: a cut-off record would otherwise be taken for component 0, and the
        // budget has to shrink before the recursion spends more of it.
        if (! glyph.ok() || --componentsLeft < 0 || ! outline (component, part, depth + 1, componentsLeft))
            return false;

        const auto transformed = xx != 16384 || yx != 0 || xy != 0 || yy != 16384;
        // Each product rounds to whole font units, half away from zero.
        const auto times = [] (float v, std::int32_t m) { return (float) std::lround ((double) v * m / 16384.0); };

        // With a scale of 0.5, x = 5 gives 2.5 and rounds to 3, and -5 gives -3. Products are
        // rounded before they are added. Both new coordinates are computed from the old point
        // before it is overwritten.
        if (transformed)
            for (auto& point : part.points)
                point = { times (point.x, xx) + times (point.y, xy), times (point.x, yx) + times (point.y, yy), point.onCurve };

        float dx = 0.0f, dy = 0.0f;

        if ((flags & argsAreOffsets) != 0)
        {
            dx = (float) first;
            dy = (float) second;

            // The offset goes through the matrix only when the font asks for it; if both flags are
            // set, it stays unscaled.
            if (transformed && (flags & scaledOffset) != 0 && (flags & unscaledOffset) == 0)
            {
                // Keeps the old x, because dx is overwritten before dy is computed from it.
                const auto x = dx;
                dx = times (x, xx) + times (dy, xy);
                dy = times (x, yx) + times (dy, yy);
            }
        }
        else
        {
            // Point matching: the component's point `second` lands on the composite's point `first`.
            if ((size_t) first >= result.points.size() || (size_t) second >= part.points.size())
                return false;

            // Uses the component's points after their transform, so the match holds for the final
            // shape.
            dx = result.points[(size_t) first].x - part.points[(size_t) second].x;
            dy = result.points[(size_t) first].y - part.points[(size_t) second].y;
        }

        // The component's contour ends are shifted by the points already present: after 8 points,
        // its end 3 becomes 11.
        const auto firstPoint = (int) result.points.size();

        for (const auto& point : part.points)
            result.points.push_back ({ point.x + dx, point.y + dy, point.onCurve });

        for (const auto end : part.contourEnds)
            result.contourEnds.push_back (firstPoint + end);

        // The composite then takes over this component's width and origin, as when an accented
        // letter should space like its base letter. If several components carry the flag, the last
        // one wins.
        if ((flags & useMyMetrics) != 0)
        {
            result.advance = part.advance;
            result.originX = part.originX;
        }
    } while ((flags & moreComponents) != 0);

    return glyph.ok();
}

std::vector<std::pair<juce::juce_wchar, int>> EmbeddedTypeface::Font::kerningAfter (std::uint32_t leftGlyph) const
{
    std::vector<std::pair<juce::juce_wchar, int>> result;

    // The left glyph is the high half of the sorted key, so its pairs lie together and start at
    // leftGlyph << 16. Sums of 0 and right glyphs that no character maps to are dropped; a right
    // glyph shared by two characters gives two entries.
    for (auto pair = kerning.lower_bound (leftGlyph << 16); pair != kerning.end() && (pair->first >> 16) == leftGlyph; ++pair)
        if (pair->second != 0)
            if (const auto characters = charactersOfGlyph.find (pair->first & 0xFFFF); characters != charactersOfGlyph.end())
                for (const auto character : characters->second)
                    result.emplace_back (character, pair->second);

    return result;
}

//==============================================================================
namespace
{
/** The outline as a path, in units of the font's height, y down: each contour starts on its first
    point on the curve (or half way to it), and two points off the curve in a row have an implied
    point on it half way between them. */
juce::Path toPath (const Outline& outline, float scale)
{
    juce::Path path;
    int start = 0;

    for (const auto end : outline.contourEnds)
    {
        // An end outside the points, or before its contour's start, gives up the whole path.
        if (end < start || end >= (int) outline.points.size())
            return {};

        // Font y grows upwards and path y downwards, hence the minus sign.
        const auto at = [&] (int p) { return juce::Point<float> (outline.points[(size_t) p].x * scale, -outline.points[(size_t) p].y * scale); };
        const auto on = [&] (int p) { return outline.points[(size_t) p].onCurve; };

        // When the first point is off the curve, the contour starts on its last point if that is
        // on the curve, else half way between the two.
        if (on (start))
            path.startNewSubPath (at (start));
        else
            path.startNewSubPath (on (end) ? at (end) : (at (start) + at (end)) * 0.5f);

        // For points on, off, off, on, the first curve uses point 1 as control and ends half way
        // between points 1 and 2; the second uses point 2 and ends on point 3.
        for (int p = start; p <= end; ++p)
        {
            if (on (p))
            {
                if (p != start)
                    path.lineTo (at (p));

                continue;
            }

            const auto control = at (p);
            // The last point's successor is the contour's first, which closes the shape with a
            // curve where needed.
            const auto next = p == end ? start : p + 1;
            auto target = at (next);

            // The curve already ends on the next point, so the loop steps over it; otherwise that
            // point becomes the next control.
            if (on (next))
                ++p;
            else
                target = (control + target) * 0.5f;

            path.quadraticTo (control, target);
        }

        path.closeSubPath();
        start = end + 1;
    }

    return path;
}
} // namespace

juce::Typeface::Ptr EmbeddedTypeface::create (const void* data, size_t size)
{
    auto font = Font::read (static_cast<const std::uint8_t*> (data), size);

    if (font == nullptr)
        return nullptr;

    // The returned pointer holds the new object by its reference count.
    return *new EmbeddedTypeface (std::move (font));
}

EmbeddedTypeface::EmbeddedTypeface (std::unique_ptr<Font> f) : font (std::move (f))
{
    // The ascent is given as a share of the font's height: 800 and -200 give 0.8.
    setCharacteristics (font->family, font->style, (float) font->ascender / (float) (font->ascender - font->descender), L' ');
}

EmbeddedTypeface::~EmbeddedTypeface() = default;

bool EmbeddedTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    const auto glyph = font->glyphFor (character);
    Outline outline;

    if (! font->outline (glyph, outline))
        return false;

    // The same float arithmetic as the framework's reader, so that widths agree to the last bit.
    const auto height = (float) (font->ascender - font->descender);
    const auto scale = 1.0f / height;
    // Has to come before the kerning, since pairs are attached to a glyph that is already in the
    // typeface.
    addGlyph (character, toPath (outline, scale), (float) outline.advance * scale);

    // Kerning uses the same unit as the widths: -50 in a font 1000 high becomes -0.05.
    for (const auto& [right, amount] : font->kerningAfter (glyph))
        addKerningPair (character, right, (float) amount / height);

    return true;
}
