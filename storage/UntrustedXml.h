#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    The one way XML text from outside (the host's state, the settings file, presets, link messages)
    is read.

    The framework's XmlDocument can loop forever or read past the end on damaged text, so the
    bytes go through expat instead: the element tree is built from its events only when the whole
    text is well-formed XML in valid UTF-8, within the size and depth caps, and has no document
    type declaration.

    Reading takes time in proportion to the text: every element, attribute and text run is added
    in constant time, which is why an element's attributes and a document's different names are
    capped (see the builder).
*/
class UntrustedXml
{
public:
    /** nullptr for text that is not well-formed, not valid UTF-8, too large or too deep. */
    static std::unique_ptr<juce::XmlElement> parse (const void* data, size_t numBytes);
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** Reads back what XmlElement::toString() wrote from a tree that parse() accepted, with every
        check of parse() but its size cap: the written form (a header, indentation, escapes) can be
        larger than the text the tree was read from. It is still capped, at writtenMaximumBytes.
    */
    static std::unique_ptr<juce::XmlElement> parseWritten (const juce::String& text);

    /** True when the bytes are strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
    static bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

    /** A number from outside text, or `fallback` for text that holds no finite number. The
        framework's own conversion overflows an int on a long exponent. */
    static double readDouble (const juce::String& text, double fallback);

    static constexpr size_t maximumBytes = 1 << 20;
    static constexpr int maximumDepth = 32;
    static constexpr size_t maximumAttributes = 256;
    static constexpr size_t maximumNames = 4096;
    static constexpr size_t maximumNameLength = 1024;

    /** Writing an accepted document makes each escaped byte at most 6 ("&quot;"); each element of
        at least 4 bytes ("<a/>") gains at most a line break and two spaces per level; and each
        wrapped line of attributes (over 60 bytes) gains a line break and spaces as many as the
        depth and the tag name's length: under 20 times the text read, and a header. */
    static constexpr size_t writtenMaximumBytes = 32 * maximumBytes;
};
