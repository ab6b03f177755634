#pragma once

#include <juce_core/juce_core.h>

/**
    Upserts one entry of a module state: the first child of the parent with the tag whose "id"
    (and, for a non-empty index, "index") match gets its "value" set; otherwise a new child with
    "id", "index" (only when not empty) and "value" is appended. Returns that child, or nullptr
    (creating nothing) for a null parent.
*/
juce::XmlElement* setModuleParam (juce::XmlElement* parent, const juce::String& tagName, const juce::String& id,
                                  const juce::String& value, const juce::String& index = {});
