#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** One removable thing of a product: a bundle, a support folder or entry, or a receipt. */
struct Item
{
    juce::File file;          // what to delete: a bundle, a support folder or an entry inside one; empty for a receipt
    juce::String kind;        // "VST3", "AU", "CLAP", "AAX", "App", "Data" or "Receipt"
    bool needsAdmin = false;  // outside the user's home folder, or a receipt
    juce::String pkgId;       // the receipt's package identifier; empty otherwise
};

/** One product found by the scan. */
struct Found
{
    juce::String name;
    juce::Array<Item> items;
    juce::int64 totalBytes = 0;
};

/** How an item is shown, one line each: a receipt as "Receipt  " and its package
    identifier, anything else as its kind padded to 8 characters and its full path. */
inline juce::String itemLine (const Item& item)
{
    if (item.kind == "Receipt")
        return "Receipt  " + item.pkgId;

    return item.kind.paddedRight (' ', 8) + item.file.getFullPathName();
}

} // namespace hlv
