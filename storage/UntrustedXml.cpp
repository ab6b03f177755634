#include "UntrustedXml.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <expat.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
/** Builds the element tree from expat's events, the way XmlDocument shapes it: text runs that
    are only whitespace are dropped, CDATA sections are kept as they are.

    Every step costs the same however much was read before it. The framework's list appends walk
    the whole child list, so the children of each open element are kept in order beside it and
    linked in only when the element closes, each one put in front of the list (which takes one
    step). Its attribute setter searches the attributes set so far, so an element may carry only
    maximumAttributes of them (expat has already refused repeated names). Names go through the
    framework's process-wide string pool, which keeps them sorted and moves its tail on every new
    one: a document may use only maximumNames different names, and each is looked up once here.
    (Names are also kept short because the writer indents wrapped attributes by the tag's length.)
*/
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser p) : parser (p)
    {
        open.reserve ((size_t) UntrustedXml::maximumDepth);
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (userData)->start (name, attributes);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        static_cast<TreeBuilder*> (userData)->end();
    }

    static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
    {
        auto& builder = *static_cast<TreeBuilder*> (userData);

        if (! builder.failed && length > 0)
            builder.pendingText.append (text, (size_t) length);
    }

    static void XMLCALL startCdata (void* userData)
    {
        auto& builder = *static_cast<TreeBuilder*> (userData);
        builder.flushText();
        builder.insideCdata = true;
    }

    static void XMLCALL endCdata (void* userData)
    {
        auto& builder = *static_cast<TreeBuilder*> (userData);
        builder.flushText();
        builder.insideCdata = false;
    }

    // Nothing we read has a document type; refusing it also keeps entity expansion out.
    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (userData)->fail();
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                           const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<TreeBuilder*> (userData)->fail();
    }

    std::unique_ptr<juce::XmlElement> takeRoot()
    {
        if (failed || ! open.empty())
            return {};

        return std::move (root);
    }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    /** The pooled name, or nullptr for a name that is not a valid XML name, too long or one too many. */
    const juce::Identifier* lookUpName (const XML_Char* name)
    {
        const auto found = names.find (name);

        if (found != names.end())
            return &found->second;

        if (names.size() >= UntrustedXml::maximumNames || std::strlen (name) > UntrustedXml::maximumNameLength)
            return nullptr;

        const auto text = juce::String::fromUTF8 (name);

        if (! juce::XmlElement::isValidXmlName (text))
            return nullptr;

        return &names.emplace (name, juce::Identifier (text)).first->second;
    }

    void start (const XML_Char* name, const XML_Char** attributes)
    {
        if (failed)
            return;

        flushText();

        const auto* tagName = lookUpName (name);

        if ((int) open.size() >= UntrustedXml::maximumDepth || tagName == nullptr)
        {
            fail();
            return;
        }

        auto element = std::make_unique<juce::XmlElement> (*tagName);
        size_t numAttributes = 0;

        for (auto** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
        {
            const auto* attributeName = lookUpName (a[0]);

            if (attributeName == nullptr || ++numAttributes > UntrustedXml::maximumAttributes)
            {
                fail();
                return;
            }

            element->setAttribute (*attributeName, juce::String::fromUTF8 (a[1]));
        }

        open.push_back ({ std::move (element), {} });
    }

    void end()
    {
        if (failed || open.empty())
            return;

        flushText();

        auto closed = std::move (open.back());
        open.pop_back();

        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (child->release());

        if (open.empty())
            root = std::move (closed.element);
        else
            open.back().children.push_back (std::move (closed.element));
    }

    void flushText()
    {
        if (failed)
            return;

        if (! pendingText.empty() && ! open.empty())
        {
            const auto text = juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size());

            if (insideCdata || text.containsNonWhitespaceChars())
                open.back().children.emplace_back (juce::XmlElement::createTextElement (text));
        }

        pendingText.clear();
    }

    void fail()
    {
        if (! failed)
        {
            failed = true;
            XML_StopParser (parser, XML_FALSE);
        }
    }

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<OpenElement> open;
    std::unordered_map<std::string, juce::Identifier> names;
    std::string pendingText;
    bool insideCdata = false;
    bool failed = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
};

/** Bytes a UTF-8 sequence starting with this lead byte takes, 0 for a byte that cannot lead. */
int sequenceLength (unsigned char lead) noexcept
{
    if (lead < 0x80)
        return 1;

    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;

    if (lead >= 0xe0 && lead <= 0xef)
        return 3;

    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;

    return 0;
}
}

//==============================================================================
bool UntrustedXml::isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    size_t i = 0;

    while (i < numBytes)
    {
        const auto lead = bytes[i];
        const auto length = (size_t) sequenceLength (lead);

        if (length == 0 || length > numBytes - i)
            return false;

        for (size_t k = 1; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4); C0 and C1 never pass sequenceLength.
        if (length > 2)
        {
            const auto second = bytes[i + 1];

            if ((lead == 0xe0 && second < 0xa0)
                || (lead == 0xed && second > 0x9f)
                || (lead == 0xf0 && second < 0x90)
                || (lead == 0xf4 && second > 0x8f))
                return false;
        }

        i += length;
    }

    return true;
}

namespace
{
std::unique_ptr<juce::XmlElement> parseWithin (const void* data, size_t numBytes, size_t maximumBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maximumBytes || numBytes > (size_t) std::numeric_limits<int>::max() || ! UntrustedXml::isValidUtf8 (data, numBytes))
        return {};

    // Naming the encoding overrides any declaration in the text, so the bytes are read as the
    // UTF-8 that was just checked.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetCharacterDataHandler (parser.get(), TreeBuilder::characterData);
    XML_SetCdataSectionHandler (parser.get(), TreeBuilder::startCdata, TreeBuilder::endCdata);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);
    XML_SetEntityDeclHandler (parser.get(), TreeBuilder::entityDeclaration);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    if (XML_Parse (parser.get(), static_cast<const char*> (data), (int) numBytes, XML_TRUE) != XML_STATUS_OK)
        return {};

    return builder.takeRoot();
}
} // namespace

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const void* data, size_t numBytes)
{
    return parseWithin (data, numBytes, maximumBytes);
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return parse (utf8, text.getNumBytesAsUTF8());
}

std::unique_ptr<juce::XmlElement> UntrustedXml::parseWritten (const juce::String& text)
{
    return parseWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), writtenMaximumBytes);
}

double UntrustedXml::readDouble (const juce::String& text, double fallback)
{
    const auto* raw = text.toRawUTF8();
    const auto length = std::strlen (raw);

    if (length == 0)
        return fallback;

    // The framework reads the exponent into an int: more than a few significant digits there
    // overflow it. Any finite double needs at most three.
    for (size_t i = 0; i < length; ++i)
    {
        if (raw[i] != 'e' && raw[i] != 'E')
            continue;

        auto j = i + 1;
        if (j < length && (raw[j] == '+' || raw[j] == '-'))
            ++j;

        while (j < length && raw[j] == '0')
            ++j;

        size_t digits = 0;
        while (j + digits < length && raw[j + digits] >= '0' && raw[j + digits] <= '9')
            ++digits;

        if (digits > 4)
            return fallback;
    }

    // Without an exponent, the framework writes the count of integer digits past its eighteenth
    // as a three-digit exponent: from a thousand on, the number it reads is wrong. A finite double
    // has at most 309 integer digits.
    if (std::strpbrk (raw, "eE") == nullptr)
    {
        size_t start = 0;
        while (start < length && (raw[start] == ' ' || raw[start] == '\t' || raw[start] == '\n' || raw[start] == '\r' || raw[start] == '+' || raw[start] == '-'))
            ++start;

        while (start < length && raw[start] == '0')
            ++start;

        size_t integerDigits = 0;
        while (start + integerDigits < length && raw[start + integerDigits] >= '0' && raw[start + integerDigits] <= '9')
            ++integerDigits;

        if (integerDigits > (size_t) std::numeric_limits<double>::max_exponent10 + 1)
            return fallback;
    }

    const auto value = text.getDoubleValue();
    return std::isfinite (value) ? value : fallback;
}
