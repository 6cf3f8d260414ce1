#include "scan/Scan.h"
#include "scan/Identity.h"
#include "scan/KeepList.h"
#include "scan/Locations.h"
#include "scan/Receipts.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace hlv
{

namespace
{
    // Whether anything below `folder`, at any depth, matches the keep-list. When nothing
    // does, `bytes` receives the folder's size (the walk is the one sizeOf makes).
    bool holdsKeptEntry (const juce::File& folder, juce::int64& bytes)
    {
        bool kept = false;
        bytes = 0;

        walkFolder (folder, [&] (const juce::DirectoryEntry& entry)
        {
            if (matchesKeepList (entry.getFile().getFileName()))
            {
                kept = true;
                return false;
            }

            if (! entry.isDirectory())
                bytes += entry.getFileSize();

            return true;
        });

        return kept;
    }

    // The support items of one product folder: the folder whole when it holds nothing
    // that is kept. Otherwise its entries one by one, in listing order, leaving out those
    // that match the keep-list and splitting in the same way every sub-folder that holds
    // a kept entry, so that nothing kept lies inside an item offered for removal. A link,
    // the product folder itself included, is offered as itself: removing a link leaves
    // what it points to alone.
    template <typename NeedsAdmin>
    void addSupportItems (const juce::File& folder, juce::Array<Item>& items, juce::int64& totalBytes,
                          const NeedsAdmin& needsAdmin)
    {
        juce::int64 bytes = 0;

        if (folder.isSymbolicLink())
        {
            items.add ({ folder, "Data", needsAdmin (folder), {} });
            totalBytes += sizeOf (folder);
            return;
        }

        if (! holdsKeptEntry (folder, bytes))
        {
            items.add ({ folder, "Data", needsAdmin (folder), {} });
            totalBytes += bytes;
            return;
        }

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::yes))
        {
            const auto file = entry.getFile();

            if (matchesKeepList (file.getFileName()))
                continue;

            if (entry.isDirectory() && ! file.isSymbolicLink())
            {
                addSupportItems (file, items, totalBytes, needsAdmin);
                continue;
            }

            items.add ({ file, "Data", needsAdmin (file), {} });
            totalBytes += sizeOf (file);
        }
    }
}

juce::Array<Found> scan()
{
    // A product group while it is being built.
    struct Row
    {
        juce::String name;
        bool nameFromPrefix = false;  // named by a bundle whose file name began with the maker's name
        juce::StringArray keys;       // product keys, each once, in the order first added
        juce::Array<Item> items;
    };

    // A folder directly under one of the maker's support roots.
    struct DataDir
    {
        juce::String key;  // the normal form of its name
        juce::File dir;
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto needsAdmin = [&home] (const juce::File& file) { return ! file.isAChildOf (home); };

    std::vector<Row> rows;

    //==============================================================================
    // Bundles: kept when the maker's product identifier is inside and one of the maker's
    // packages put them there. The payload list costs many package-tool runs, so it is
    // fetched only for the first bundle that has no owning package, and once per scan.
    juce::StringArray payload;
    std::unordered_set<juce::String> payloadPaths;
    bool payloadLoaded = false;

    // `owners` receives the bundle's owning packages, which the caller needs for the keys:
    // the package database is asked once per bundle.
    const auto installedByProductPackage = [&] (const juce::File& file, juce::StringArray& owners)
    {
        owners = owningPackages (file);

        if (! owners.isEmpty())
            return true;

        if (! payloadLoaded)
        {
            payload = packagePayloadBundles();
            payloadPaths.insert (payload.begin(), payload.end());
            payloadLoaded = true;
        }

        return payloadPaths.count (file.getFullPathName()) > 0;
    };

    const auto addBundle = [&] (const juce::File& file, const juce::String& format)
    {
        const auto id = bundleIdentifier (file);

        if (! isProductIdentifier (id))
            return;

        juce::StringArray owners;

        if (! installedByProductPackage (file, owners))
            return;

        const auto displayName = displayNameFor (file);
        const auto exact = displayName.equalsIgnoreCase (file.getFileNameWithoutExtension());
        const auto nameKey = normalForm (displayName);

        auto row = std::find_if (rows.begin(), rows.end(),
                                 [&nameKey] (const Row& r) { return normalForm (r.name) == nameKey; });

        if (row != rows.end())
        {
            if (! exact && ! row->nameFromPrefix)
            {
                row->name = displayName;
                row->nameFromPrefix = true;
            }
        }
        else
        {
            rows.push_back ({ displayName, ! exact, {}, {} });
            row = std::prev (rows.end());
        }

        row->items.add ({ file, format, needsAdmin (file), {} });
        row->keys.addIfNotAlreadyThere (productKey (id));

        for (const auto& owner : owners)
            row->keys.addIfNotAlreadyThere (productKey (owner));
    };

    // Listings are one level deep: bundles are folders, and nothing below is searched.
    const auto listBundles = [&] (const juce::File& folder, const juce::String& extension, const juce::String& format)
    {
        if (! folder.isDirectory())
            return;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*." + extension,
                                                                juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::yes))
            addBundle (entry.getFile(), format);
    };

    for (const auto& formatDir : formatDirs())
        listBundles (formatDir.dir, formatDir.extension, formatDir.format);

    listBundles (juce::File ("/Applications"), "app", "App");

    if (rows.empty())
        return {};

    std::stable_sort (rows.begin(), rows.end(),
                      [] (const Row& a, const Row& b) { return a.name.compareIgnoreCase (b.name) < 0; });

    //==============================================================================
    // Support folders and receipts, given to the first group in name order that holds
    // their key.
    std::vector<DataDir> dataDirs;

    for (const auto& root : supportRoots())
    {
        if (! root.isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories,
                                                                juce::File::FollowSymlinks::yes))
            dataDirs.push_back ({ normalForm (entry.getFile().getFileName()), entry.getFile() });
    }

    const auto receipts = companyReceipts();
    juce::StringArray receiptKeys;

    for (const auto& receipt : receipts)
        receiptKeys.add (productKey (receipt));

    std::unordered_set<juce::String> claimed;  // "dir:<full path>" and "pkg:<identifier>"

    const auto anyKnownKey = [&] (const juce::StringArray& keys)
    {
        for (const auto& d : dataDirs)
            if (keys.contains (d.key))
                return true;

        for (const auto& key : receiptKeys)
            if (keys.contains (key))
                return true;

        return false;
    };

    juce::Array<Found> result;

    for (auto& row : rows)
    {
        auto working = row.keys;

        // A group that meets no support folder and no receipt may take the longest key on
        // offer that is a proper prefix of one of its keys and belongs to no other group.
        if (! anyKnownKey (working))
        {
            juce::String best;

            const auto consider = [&] (const juce::String& candidate)
            {
                if (candidate.isEmpty() || candidate.length() <= best.length())
                    return;

                for (const auto& other : rows)
                    if (&other != &row && other.keys.contains (candidate))
                        return;

                for (const auto& key : working)
                {
                    if (key != candidate && key.startsWith (candidate))
                    {
                        best = candidate;
                        return;
                    }
                }
            };

            for (const auto& d : dataDirs)
                consider (d.key);

            for (const auto& key : receiptKeys)
                consider (key);

            if (best.isNotEmpty())
                working.add (best);
        }

        juce::int64 totalBytes = 0;

        for (const auto& item : row.items)
            totalBytes += sizeOf (item.file);

        for (const auto& d : dataDirs)
        {
            if (! working.contains (d.key) || ! claimed.insert ("dir:" + d.dir.getFullPathName()).second)
                continue;

            addSupportItems (d.dir, row.items, totalBytes, needsAdmin);
        }

        for (int i = 0; i < receipts.size(); ++i)
            if (working.contains (receiptKeys[i]) && claimed.insert ("pkg:" + receipts[i]).second)
                row.items.add ({ {}, "Receipt", true, receipts[i] });

        Found found;
        found.name = row.name;
        found.items = row.items;
        found.totalBytes = totalBytes;
        result.add (found);
    }

    return result;
}

} // namespace hlv
