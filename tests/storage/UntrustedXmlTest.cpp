/*
 * Pins the rules of the shared XML reader: strict UTF-8, one well-formed root, no document type,
 * and inclusive caps on size, depth, attributes, distinct names and name length. Refusal shows as
 * nullptr. The helpers build input as std::string and parseBytes hands over pointer and length, so
 * zero bytes and cut sequences reach the reader as they are. The UTF-8 check and the number reader
 * are also tested directly, at the edges of what they accept.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "storage/UntrustedXml.h"

#include <string>

namespace
{
// Takes ints because values above 0x7f in a braced list of char would be a narrowing error where
// char is signed. It can also hold a zero byte, at which a string built from a plain literal would
// end.
std::string bytes (std::initializer_list<int> values)
{
    std::string s;

    for (auto v : values)
        s.push_back ((char) v);

    return s;
}

// The root counts as the first level: a depth of 2 gives "<e><e></e></e>".
std::string nested (int depth)
{
    std::string s;

    for (int i = 0; i < depth; ++i)
        s += "<e>";

    for (int i = 0; i < depth; ++i)
        s += "</e>";

    return s;
}

std::unique_ptr<juce::XmlElement> parseBytes (const std::string& text)
{
    return UntrustedXml::parse (text.data(), text.size());
}
}

TEST (UntrustedXml, RefusesDamagedTextThatTheFrameworkReaderHangsOnOrOverreads)
{
    struct Case
    {
        const char* name;
        std::string text;
    };

    // The overlong slash, 0xc0 0xaf, would decode to 0x2f in a lax reader and so close the tag.
    // The Latin-1 row is refused although its declaration matches its bytes, since the text has to
    // be UTF-8 whatever it declares. Of the two nesting rows, one is a single level over the cap,
    // the other deep enough to exhaust the stack of a reader that recursed without a limit.
    const Case cases[] {
        { "ampersand before bytes that are not UTF-8", std::string ("<a b=\"&") + bytes ({ 0xbb, 0x88 }) },
        { "processing instruction in an unclosed element", "<a>m<?x?>iz" },
        { "text ending in a cut sequence", std::string ("<c") + bytes ({ 0xfc }) },
        { "cut two-byte sequence at the end", std::string ("<a/>") + bytes ({ 0xc3 }) },
        { "overlong slash in the root tag", std::string ("<config") + bytes ({ 0xc0, 0xaf }) + "/>" },
        { "overlong three-byte form", std::string ("<a b=\"") + bytes ({ 0xe0, 0x80, 0xaf }) + "\"/>" },
        { "surrogate half", std::string ("<a b=\"") + bytes ({ 0xed, 0xa0, 0x80 }) + "\"/>" },
        { "beyond U+10FFFF", std::string ("<a b=\"") + bytes ({ 0xf4, 0x90, 0x80, 0x80 }) + "\"/>" },
        { "Latin-1 declared, Latin-1 bytes", std::string ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"") + bytes ({ 0xe9 }) + "\"/>" },
        { "zero byte inside", std::string ("<a>x") + bytes ({ 0 }) + "</a>" },
        { "nesting deeper than the cap", nested (UntrustedXml::maximumDepth + 1) },
        { "huge nesting", nested (100000) },
        { "unclosed element", "<config><tooltips attr=\"0\"/>" },
        { "mismatched close tag", "<a></b>" },
        { "two roots", "<a/><b/>" },
        { "document type with entities", "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>" },
        { "undeclared entity", "<a>&x;</a>" },
        { "duplicate attribute", "<a b=\"1\" b=\"2\"/>" },
        { "empty", "" },
        { "only whitespace", "  \r\n " },
        { "plain text", "hello" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parseBytes (c.text), nullptr);
    }
}

TEST (UntrustedXml, ReadsWellFormedTextAsTheFrameworkWouldBuildIt)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<!-- settings -->\r\n"
                             "<config Version=\"1.0\" name=\"caf\xc3\xa9 &amp; &#x1F600;\">\r\n"
                             "  <tooltips attr=\"0\"/>\r\n"
                             "  <note>a &lt; b<![CDATA[ <raw> ]]></note>\r\n"
                             "  <windowSize attr=\"1.5\"/>\r\n"
                             "</config>\r\n";

    const auto xml = parseBytes (text);
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "config");
    EXPECT_EQ (xml->getStringAttribute ("Version"), "1.0");
    // The character reference U+1F600 becomes the four bytes f0 9f 98 80. CharPointer_UTF8 is
    // needed because a juce::String made from a plain char pointer expects ASCII.
    EXPECT_EQ (xml->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 & \xf0\x9f\x98\x80")));
    EXPECT_EQ (xml->getNumChildElements(), 3) << "whitespace between elements is not kept";
    EXPECT_EQ (xml->getChildByName ("tooltips")->getStringAttribute ("attr"), "0");
    EXPECT_DOUBLE_EQ (xml->getChildByName ("windowSize")->getDoubleAttribute ("attr"), 1.5);

    const auto* note = xml->getChildByName ("note");
    ASSERT_NE (note, nullptr);
    // The text "a < b" and the CDATA section " <raw> " are joined with their blanks kept, and the
    // markup inside the CDATA stays text.
    EXPECT_EQ (note->getAllSubText(), "a < b <raw> ");

    // What the framework writes, this reads back unchanged (adjacent text runs join into one).
    const auto again = UntrustedXml::parseWritten (xml->toString());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->toString(), xml->toString());
}

TEST (UntrustedXml, SizeAndDepthCapsAreInclusive)
{
    EXPECT_NE (parseBytes (nested (UntrustedXml::maximumDepth)), nullptr);
    EXPECT_EQ (parseBytes (nested (UntrustedXml::maximumDepth + 1)), nullptr);

    const std::string open = "<a>", close = "</a>";
    // Pads to an exact total: for 10 bytes, the tags take 3 and 4 and leave 3 for the x's.
    const auto fill = [&] (size_t total) { return open + std::string (total - open.size() - close.size(), 'x') + close; };

    EXPECT_NE (parseBytes (fill (UntrustedXml::maximumBytes)), nullptr);
    EXPECT_EQ (parseBytes (fill (UntrustedXml::maximumBytes + 1)), nullptr);
    // The length claims 10 bytes, but a null pointer must be refused before a byte is read.
    EXPECT_EQ (UntrustedXml::parse (nullptr, 10), nullptr);

    // The attribute names are numbered because a repeated one is refused by itself, which would
    // hide whether the cap works.
    const auto attributes = [] (size_t count) {
        std::string s = "<a";
        for (size_t i = 0; i < count; ++i)
            s += " n" + std::to_string (i) + "=\"\"";
        return s + "/>";
    };

    EXPECT_NE (parseBytes (attributes (UntrustedXml::maximumAttributes)), nullptr);
    EXPECT_EQ (parseBytes (attributes (UntrustedXml::maximumAttributes + 1)), nullptr);

    // The root is one of the counted names, so the loop starts at 1: a count of 3 gives
    // "<n0><n1/><n2/></n0>".
    const auto names = [] (size_t count) {
        std::string s = "<n0>";
        for (size_t i = 1; i < count; ++i)
            s += "<n" + std::to_string (i) + "/>";
        return s + "</n0>";
    };

    EXPECT_NE (parseBytes (names (UntrustedXml::maximumNames)), nullptr);
    EXPECT_EQ (parseBytes (names (UntrustedXml::maximumNames + 1)), nullptr);

    // The length cap holds for element names and attribute names alike; the last check covers the
    // latter.
    EXPECT_NE (parseBytes ("<" + std::string (UntrustedXml::maximumNameLength, 'n') + "/>"), nullptr);
    EXPECT_EQ (parseBytes ("<" + std::string (UntrustedXml::maximumNameLength + 1, 'n') + "/>"), nullptr);
    EXPECT_EQ (parseBytes ("<a " + std::string (UntrustedXml::maximumNameLength + 1, 'n') + "=\"\"/>"), nullptr);
}

TEST (UntrustedXml, Utf8CheckFollowsTheStrictDefinition)
{
    struct Case
    {
        std::string text;
        bool valid;
    };

    // The valid rows sit on the edges of the permitted ranges, the first and last code points of a
    // sequence length or on either side of the surrogates, and many refused rows lie one step
    // beyond. A lead byte of 0xf5 could only start a value above U+10FFFF.
    const Case cases[] {
        { "plain", true },
        { bytes ({ 0xc2, 0x80 }), true },              // U+0080
        { bytes ({ 0xdf, 0xbf }), true },              // U+07FF
        { bytes ({ 0xe0, 0xa0, 0x80 }), true },        // U+0800
        { bytes ({ 0xed, 0x9f, 0xbf }), true },        // U+D7FF
        { bytes ({ 0xee, 0x80, 0x80 }), true },        // U+E000
        { bytes ({ 0xf0, 0x90, 0x80, 0x80 }), true },  // U+10000
        { bytes ({ 0xf4, 0x8f, 0xbf, 0xbf }), true },  // U+10FFFF
        { bytes ({ 0xc0, 0x80 }), false },             // overlong zero
        { bytes ({ 0xc1, 0xbf }), false },             // overlong U+007F
        { bytes ({ 0xe0, 0x9f, 0xbf }), false },       // overlong U+07FF
        { bytes ({ 0xf0, 0x8f, 0xbf, 0xbf }), false }, // overlong U+FFFF
        { bytes ({ 0xed, 0xa0, 0x80 }), false },       // U+D800
        { bytes ({ 0xed, 0xbf, 0xbf }), false },       // U+DFFF
        { bytes ({ 0xf4, 0x90, 0x80, 0x80 }), false }, // U+110000
        { bytes ({ 0xf5, 0x80, 0x80, 0x80 }), false },
        { bytes ({ 0xff }), false },
        { bytes ({ 0x80 }), false },             // continuation without a lead
        { bytes ({ 0xe2, 0x82 }), false },       // cut at the end
        { bytes ({ 0xe2, 0x28, 0xa1 }), false }, // lead followed by ASCII
    };

    for (const auto& c : cases)
    {
        // Traced as hex because many of these bytes are not printable text.
        SCOPED_TRACE (juce::String::toHexString (c.text.data(), (int) c.text.size()).toStdString());
        EXPECT_EQ (UntrustedXml::isValidUtf8 (c.text.data(), c.text.size()), c.valid);
    }
}

TEST (UntrustedXml, NumbersAreReadWithoutOverflowingTheExponent)
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // -1.0 is the fallback passed in below, so it marks the refused rows. Leading zeros in an
    // exponent do not count against it: 1e0000000000000002 is 100. A hugely negative exponent
    // gives the fallback too, not 0.
    const Case cases[] = {
        { "0.5", 0.5 },
        { "-12", -12.0 },
        { "1.5e2", 150.0 },
        { "1e0000000000000002", 100.0 },
        { "1e999999999999", -1.0 },
        { "2e-99999999999", -1.0 },
        { "", -1.0 },
        { "1e400", -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (UntrustedXml::readDouble (c.text, -1.0), c.expected);
    }

    // A long number is still a number; only the exponent is bounded.
    EXPECT_DOUBLE_EQ (UntrustedXml::readDouble ("80." + juce::String::repeatedString ("0", 5000), -1.0), 80.0);

    // Integer digits beyond a double's reach are no finite number, however many (the framework
    // reads a thousand or more of them as a wrong, finite value); up to 309 are read.
    EXPECT_DOUBLE_EQ (UntrustedXml::readDouble ("1" + juce::String::repeatedString ("0", 308), -1.0), 1.0e308);
    // 309 zeros is the first count that fails: 1e308 still fits below the largest double of about
    // 1.8e308, 1e309 does not.
    for (auto zeros : { 309, 1100, 5000 })
        EXPECT_DOUBLE_EQ (UntrustedXml::readDouble ("1" + juce::String::repeatedString ("0", zeros), -1.0), -1.0) << zeros;
    // Digits and exponent have to be weighed together: 1e1100 times 1e-1000 is 1e100, an ordinary
    // double. Refusing on the number of digits alone would lose it.
    EXPECT_DOUBLE_EQ (UntrustedXml::readDouble ("1" + juce::String::repeatedString ("0", 1100) + "e-1000", -1.0), 1.0e100);
}
