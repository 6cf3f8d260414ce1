/*
 * Parses the JSON with JUCE, rebuilds each product as an hlv::Found with its items, and prints
 * them through printInventory, so the result has the probes' text form.
 */
#include "ListJson.h"
#include "InventoryPrint.h"

#include <sstream>

namespace hlv::testsupport
{

std::string inventoryTextOfListJson (const std::string& json)
{
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));
    const auto* products = parsed["products"].getArray();

    // Unparsable text, a command other than "list", or a missing or non-array "products" all end
    // here.
    if (parsed["command"] != juce::var ("list") || products == nullptr)
        return "not a list object: " + json;

    juce::Array<hlv::Found> inventory;

    for (const auto& p : *products)
    {
        hlv::Found found;
        found.name = p["name"].toString();
        found.totalBytes = (juce::int64) p["totalBytes"];

        if (const auto* items = p["items"].getArray())
            for (const auto& i : *items)
            {
                const auto path = i["path"].toString();
                // An empty path becomes a default juce::File; a product without an "items" array
                // keeps no items.
                found.items.add ({ path.isEmpty() ? juce::File() : juce::File (path), i["kind"].toString(),
                                   (bool) i["needsRoot"], i["pkgId"].toString() });
            }

        inventory.add (found);
    }

    std::ostringstream out;
    printInventory (out, inventory);
    return out.str();
}

} // namespace hlv::testsupport
