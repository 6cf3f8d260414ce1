#pragma once

#include "scan/Records.h"

namespace hlv
{

/** What a scan searches, and whether it collects what no product claimed. */
struct ScanRequest
{
    juce::Array<juce::File> homes;  // home folders whose plug-in and support folders are searched (none, one or several)
    bool leftovers = false;         // also collect the leftovers
};

/** What a scan found. */
struct Inventory
{
    juce::Array<Found> products;     // sorted by product name
    juce::Array<Item> leftovers;     // support folders (split around kept entries) and receipts that no product claimed
    juce::int64 leftoverBytes = 0;   // the size of the leftovers that are files and folders
};

/** Takes the inventory of the maker's installed products, sorted by product name: the
    system locations and the current user's home. */
juce::Array<Found> scan();

/** One scan of the system locations and the given homes. An item inside any of the homes
    needs no administrator rights; the package database is not asked about such files. */
Inventory scan (const ScanRequest& request);

} // namespace hlv
