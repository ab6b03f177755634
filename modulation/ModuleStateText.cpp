#include "ModuleStateText.h"
#include "storage/UntrustedXml.h"

#include <cstring>

namespace
{
bool isAllowedCharacter (juce::juce_wchar c) noexcept
{
    return (c >= 0x20 && c < 0x7F && c != '&') || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

bool ModuleStateText::isPlainSubset (const juce::String& text)
{
    // Looked at byte by byte first: a string made from bytes that are not UTF-8 could send a
    // character walk past its end, and the subset is plain ASCII anyway.
    const auto* raw = text.toRawUTF8();
    const auto numBytes = std::strlen (raw);

    if (numBytes > (size_t) maximumBytes)
        return false;

    for (size_t i = 0; i < numBytes; ++i)
        if (static_cast<unsigned char> (raw[i]) >= 0x80)
            return false;

    auto p = text.getCharPointer();
    int depth = 0;
    bool seenElement = false;

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (! isAllowedCharacter (c))
            return false;

        if (c != '<')
            continue;

        const auto next = *p;

        if (next == '!')
            return false;

        if (next == '?')
        {
            // Only the declaration, before the first element.
            if (seenElement)
                return false;

            while (! p.isEmpty() && *p != '>')
            {
                if (! isAllowedCharacter (*p) || *p == '<')
                    return false;
                ++p;
            }

            if (p.isEmpty())
                return false;

            ++p;
            continue;
        }

        const bool closing = next == '/';
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0;

        // Walk to the end of the tag; a '>' inside a quoted value does not end it.
        for (;;)
        {
            if (p.isEmpty())
                return false;

            const auto t = p.getAndAdvance();

            if (! isAllowedCharacter (t))
                return false;

            if (quote != 0)
            {
                if (t == quote)
                    quote = 0;
                else if (t == '<')
                    return false;
            }
            else if (t == '"' || t == '\'')
            {
                quote = t;
            }
            else if (t == '<')
            {
                return false;
            }
            else if (t == '>')
            {
                break;
            }

            previous = t;
        }

        seenElement = true;

        if (closing)
            --depth;
        else if (previous != '/' && ++depth > maximumDepth)
            return false;
    }

    return seenElement;
}

std::unique_ptr<juce::XmlElement> parseModuleStateText (const juce::String& text)
{
    if (! ModuleStateText::isPlainSubset (text))
        return nullptr;

    return UntrustedXml::parse (text);
}
