/*
 * Updates or appends one entry of a module's XML state by scanning the parent's children in order.
 */
#include "ModuleParam.h"

juce::XmlElement* setModuleParam (juce::XmlElement* parent, const juce::String& tagName, const juce::String& id,
                                  const juce::String& value, const juce::String& index)
{
    if (parent == nullptr)
        return nullptr;

    for (auto* child : parent->getChildWithTagNameIterator (tagName))
    {
        if (child->getStringAttribute ("id") != id)
            continue;

        // An empty index matches on the id alone, so it also updates an entry that carries an
        // index.
        if (index.isNotEmpty() && child->getStringAttribute ("index") != index)
            continue;

        child->setAttribute ("value", value);
        return child;
    }

    // The parent owns the new child; the returned pointer is only borrowed.
    auto* child = parent->createNewChildElement (tagName);
    child->setAttribute ("id", id);

    if (index.isNotEmpty())
        child->setAttribute ("index", index);

    child->setAttribute ("value", value);
    return child;
}
