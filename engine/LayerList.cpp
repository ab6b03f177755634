/*
 * Keeps owned raw pointers in a vector and republishes its size to the atomic count after each
 * change.
 */
#include "engine/LayerList.h"

LayerList::LayerList()
{
    items.reserve ((size_t) capacity);
}

LayerList::~LayerList()
{
    clear();
}

Layer* LayerList::operator[] (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) items.size()) ? items[(size_t) index] : nullptr;
}

Layer* LayerList::add (Layer* layer)
{
    insert ((int) items.size(), layer);
    return layer;
}

void LayerList::insert (int index, Layer* layer)
{
    jassert (layer != nullptr);
    // Clamped: with three layers, index 9 appends and -1 inserts at the front.
    items.insert (items.begin() + juce::jlimit (0, (int) items.size(), index), layer);
    count = (int) items.size();
}

Layer* LayerList::removeAndReturn (int index) noexcept
{
    if (! juce::isPositiveAndBelow (index, (int) items.size()))
        return nullptr;

    auto* layer = items[(size_t) index];
    // Later layers move down one index; erasing pointers neither deletes a layer nor shrinks the
    // storage.
    items.erase (items.begin() + index);
    count = (int) items.size();
    return layer;
}

void LayerList::clear()
{
    // The vector would drop raw pointers without deleting their layers.
    for (auto* layer : items)
        delete layer;

    items.clear();
    count = 0;
}
