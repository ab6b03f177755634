#pragma once

#include "storage/UntrustedXml.h"

#include <string>
#include <vector>

/**
    Large XML documents of the shapes that stress a reader in different ways, each of an exact size
    (filled up with blanks between elements, which readers drop), for the large-input tests, the
    benchmark and the fuzz seeds.
*/
namespace LargeXmlShapes
{
enum class Shape
{
    siblings,   // <a/> after <a/> under the root
    nesting,    // groups nested down to the depth cap, one after the other
    attributes, // as many attributes on the root as an element may carry, with long values
    longText,   // one text run with escapes in it
    parameters  // PARAM elements with ids, known and unknown, and values
};

struct Named
{
    Shape shape;
    const char* name;
};

inline const std::vector<Named>& all()
{
    static const std::vector<Named> shapes { { Shape::siblings, "siblings" },
                                             { Shape::nesting, "nesting" },
                                             { Shape::attributes, "attributes" },
                                             { Shape::longText, "longText" },
                                             { Shape::parameters, "parameters" } };
    return shapes;
}

/** A document of exactly `bytes` bytes (at least 64 kB, room for the attributes) with `root` as its root tag. */
inline std::string make (Shape shape, size_t bytes, const std::string& root)
{
    const auto close = "</" + root + ">";
    std::string open = "<" + root;

    if (shape == Shape::attributes)
    {
        const auto room = bytes - open.size() - close.size() - 64;
        const auto each = room / UntrustedXml::maximumAttributes;

        for (size_t i = 0; i < UntrustedXml::maximumAttributes; ++i)
        {
            auto name = " n" + std::to_string (i) + "=\"";
            open += name + std::string (each > name.size() + 1 ? each - name.size() - 1 : 1, 'v') + "\"";
        }
    }

    open += ">";

    std::string body;
    const auto room = bytes - open.size() - close.size();

    switch (shape)
    {
        case Shape::siblings:
            while (body.size() + 4 <= room)
                body += "<a/>";
            break;

        case Shape::nesting:
        {
            // The root is one level; the groups take the others.
            std::string group;
            for (int level = 1; level < UntrustedXml::maximumDepth; ++level)
                group += "<g" + std::to_string (level % 4) + ">";
            group += "x";
            for (int level = UntrustedXml::maximumDepth - 1; level >= 1; --level)
                group += "</g" + std::to_string (level % 4) + ">";

            while (body.size() + group.size() <= room)
                body += group;
            break;
        }

        case Shape::attributes:
            break;

        case Shape::longText:
            body = "<t>";
            while (body.size() + 5 + 4 + 4 <= room)
                body += body.size() % 64 == 3 ? "&amp;" : "text";
            body += "</t>";
            break;

        case Shape::parameters:
        {
            const char* ids[] = { "drift", "dryVolume", "wetVolume", "unknownOne", "layer", "thresholdVolume" };

            for (int i = 0;; ++i)
            {
                const auto element = std::string ("<PARAM id=\"") + ids[i % 6] + "\" value=\"0." + std::to_string (i % 1000) + "\"/>";

                if (body.size() + element.size() > room)
                    break;

                body += element;
            }
            break;
        }
    }

    return open + body + std::string (room - body.size(), ' ') + close;
}
} // namespace LargeXmlShapes
