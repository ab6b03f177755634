#pragma once

#include <juce_core/juce_core.h>

namespace Presets
{
/** One preset as the store and the presets panel pass it around: the name shown and the whole XML text. */
struct Preset
{
    juce::String name;
    juce::String xml;
};
} // namespace Presets
