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
*/
class UntrustedXml
{
public:
    /** nullptr for text that is not well-formed, not valid UTF-8, too large or too deep. */
    static std::unique_ptr<juce::XmlElement> parse (const void* data, size_t numBytes);
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** True when the bytes are strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
    static bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

    /** A number from outside text, or `fallback` for text that holds no finite number. The
        framework's own conversion overflows an int on a long exponent. */
    static double readDouble (const juce::String& text, double fallback);

    static constexpr size_t maximumBytes = 1 << 20;
    static constexpr int maximumDepth = 32;
};
