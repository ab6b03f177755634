#pragma once

#include "engine/Layer.h"
#include "engine/RelaxedAtomic.h"

#include <vector>

/**
    The committed layers, newest first; owns them.

    Unlike the framework's owning array it never gives memory back when layers are removed, and it
    has room for the largest layer count from the start, so that the audio thread can commit, drop
    and hand over layers without the allocator. Removing a layer hands it to the caller (who decides
    where it is deleted); clear() deletes, and belongs to threads that may free memory.
*/
class LayerList
{
public:
    /** Room for this many layers is made at construction. */
    static constexpr int capacity = 128;

    LayerList();
    ~LayerList();

    /** The count may be polled without layerLock (the editor shows it); the layers themselves
        only under it. */
    int size() const noexcept { return count.load(); }
    bool isEmpty() const noexcept { return size() == 0; }

    Layer* getUnchecked (int index) const noexcept { return items[(size_t) index]; }
    Layer* operator[] (int index) const noexcept;
    Layer* getFirst() const noexcept { return items.empty() ? nullptr : items.front(); }
    Layer* getLast() const noexcept { return items.empty() ? nullptr : items.back(); }

    auto begin() const noexcept { return items.begin(); }
    auto end() const noexcept { return items.end(); }

    /** Takes ownership; returns the layer. */
    Layer* add (Layer* layer);
    void insert (int index, Layer* layer);

    /** Removes the layer from the list and gives it to the caller; null for a bad index. */
    Layer* removeAndReturn (int index) noexcept;

    /** Deletes every layer. */
    void clear();

private:
    std::vector<Layer*> items;
    RelaxedAtomic<int> count { 0 }; // items.size(), for pollers on other threads

    JUCE_DECLARE_NON_COPYABLE (LayerList)
};
