#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    The one place where module state text from outside becomes XML.

    Module states keep to a plain subset, and only text in it reaches the checked XML reader:
    printable ASCII, no entities, no comments,
    declarations or processing instructions after the leading declaration, quoted attribute values
    closed inside their tag, elements nested at most maximumDepth deep, at most maximumBytes long.
    Anything else gives nullptr.
*/
std::unique_ptr<juce::XmlElement> parseModuleStateText (const juce::String& text);

namespace ModuleStateText
{
constexpr int maximumBytes = 1 << 20;
constexpr int maximumDepth = 32;

/** True when the text keeps to the subset above. */
bool isPlainSubset (const juce::String& text);
} // namespace ModuleStateText
