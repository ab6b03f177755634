#include "storage/ParameterStateXml.h"
#include "storage/UntrustedXml.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

/** [+-] digits [. digits] [(e|E) [+-] digits], with at least one digit before the exponent. */
bool isDecimalNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    auto mantissaDigits = 0;
    while (isDigit (*p))
    {
        ++p;
        ++mantissaDigits;
    }

    if (*p == '.')
    {
        ++p;
        while (isDigit (*p))
        {
            ++p;
            ++mantissaDigits;
        }
    }

    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (! isDigit (*p))
            return false;

        while (isDigit (*p))
            ++p;
    }

    return p.isEmpty();
}

/** Rewrites a value attribute as the number it holds, or removes it. */
void sanitiseValueAttribute (juce::XmlElement& element)
{
    static const juce::Identifier value ("value");

    if (! element.hasAttribute (value.toString()))
        return;

    const auto number = ParameterStateXml::readValue (element.getStringAttribute (value));

    if (std::isfinite (number))
        element.setAttribute (value, number);
    else
        element.removeAttribute (value);
}

void sanitiseValuesBelow (juce::XmlElement& element)
{
    sanitiseValueAttribute (element);

    for (auto* child : element.getChildIterator())
        sanitiseValuesBelow (*child);
}
} // namespace

double ParameterStateXml::readValue (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (! isDecimalNumber (trimmed))
        return std::numeric_limits<double>::quiet_NaN();

    return UntrustedXml::readDouble (trimmed, std::numeric_limits<double>::quiet_NaN());
}

void ParameterStateXml::sanitise (juce::XmlElement& state, const juce::StringArray& parameterIds)
{
    sanitiseValueAttribute (state);

    // The children are taken off the front and linked back in front, in reverse, each in one step:
    // replacing or removing a child in place searches the list from its start for it.
    std::vector<std::unique_ptr<juce::XmlElement>> kept;

    while (auto* child = state.getFirstChildElement())
    {
        state.removeChildElement (child, false);
        std::unique_ptr<juce::XmlElement> owned (child);

        if (child->hasAttribute ("id") && parameterIds.contains (child->getStringAttribute ("id")))
        {
            // Rebuilt from its id and value alone: no other attribute (a "base64:" one becomes a
            // property of the same name in the tree) or child reaches the parameter.
            const auto value = readValue (child->getStringAttribute ("value"));

            if (std::isfinite (value))
            {
                auto plain = std::make_unique<juce::XmlElement> (parameterTag);
                plain->setAttribute ("id", child->getStringAttribute ("id"));
                plain->setAttribute ("value", value);
                kept.push_back (std::move (plain));
            }
        }
        else
        {
            sanitiseValuesBelow (*child);
            kept.push_back (std::move (owned));
        }
    }

    for (auto child = kept.rbegin(); child != kept.rend(); ++child)
        state.prependChildElement (child->release());
}
