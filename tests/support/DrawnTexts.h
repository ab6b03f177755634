#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/lookandfeel/TextPlacement.h"

#include <string>
#include <vector>

/** Every text a tree of components draws, as its look (or the component itself) places it, and the
    checks that it is shown whole inside its box. */
namespace DrawnTexts
{
struct Entry
{
    /** Who draws it: the component's class and, where it has one, its name or text. */
    std::string owner;
    TextPlacement placed;
    juce::Component* component = nullptr;
};

/** The texts of every showing component under root (root included). A component that draws text
    but whose look cannot place it is reported in `unplaced`. */
std::vector<Entry> collect (juce::Component& root, std::vector<std::string>& unplaced);

/** Why the text is not shown whole in its box (cut, shortened with an ellipsis, squeezed, broken
    again inside its own lines, outside its box or its component); empty when it is. */
std::string checkFits (const TextPlacement& placed, juce::Rectangle<int> componentBounds);

/** Where the glyphs of a text lie, in the component's coordinates (whitespace left out). */
juce::Rectangle<float> inkBounds (const TextPlacement& placed);

/** The controls and labels under root that another text must not run into. */
std::vector<juce::Component*> obstacles (juce::Component& root);

/** Whether b is a or lies inside a, or a inside b. */
bool related (const juce::Component* a, const juce::Component* b);
} // namespace DrawnTexts
