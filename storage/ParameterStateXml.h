#pragma once

#include <juce_core/juce_core.h>

/**
    Makes a parameter state from outside (the host's state, a preset, the link) safe to hand to
    the framework's parameter tree.

    The tree finds a parameter's element by its `id` attribute whatever the element's tag, and
    reads its `value` with the framework's number reader, which overflows on a long exponent. So
    every element that names a parameter becomes a plain `PARAM` with a value read by the bounded
    reader (or is dropped when its value is no finite decimal number), and every other `value`
    attribute in the tree is rewritten the same way or removed.
*/
class ParameterStateXml
{
public:
    static void sanitise (juce::XmlElement& state, const juce::StringArray& parameterIds);

    /** The number a value attribute holds: a plain decimal number (sign, digits, point, exponent),
        finite. NaN for anything else, hexadecimal and the framework's "inf" and "nan" included. */
    static double readValue (const juce::String& text);

    static constexpr const char* parameterTag = "PARAM";
};
