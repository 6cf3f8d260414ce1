#include "scan/Scan.h"
#include "scan/Identity.h"
#include "scan/KeepList.h"
#include "scan/Listing.h"
#include "scan/Locations.h"
#include "scan/Receipts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace hlv
{

namespace
{
    bool isKept (const FolderEntry& entry)
    {
        return hlv::matchesKeepList (entry.getRawName(), std::strlen (entry.getRawName()));
    }

    // One entry directly inside a support folder, as the walk of that folder left it.
    struct TopEntry
    {
        std::string name;          // as the file system gives it
        bool offerable = false;    // exact and not kept: offered, whole or split further
        bool folder = false, link = false;
        juce::int64 size = 0;      // of what is not a folder
        bool whole = false;        // a real folder that may go whole: then `bytes` is its size
        juce::int64 bytes = 0;
    };

    // What the keep-list walk learned about a support folder.
    struct KeepCheck
    {
        bool offerWhole = false;       // everything below may go with the folder
        juce::int64 bytes = 0;         // then, the folder's size
        std::vector<TopEntry> top;     // otherwise, its entries in listing order
    };

    // Whether everything below `folder`, at any depth, may go with it: nothing matches the
    // keep-list, every folder could be listed (one that cannot may hold kept entries), and
    // every name is one the removal can name exactly. Only names matter, so each folder is
    // listed once however many links lead to it. The lengths met on the way make the
    // folder's size, unless a folder was met again on another path: sizes count it again.
    //
    // The same walk learns the folder's own entries and, for each folder among them,
    // whether it may go whole and its size, so that splitting the folder lists and walks
    // nothing twice. That answer is the one a walk of the sub-folder alone would give as
    // long as nothing below it was left unentered (met again, or a link back up), since
    // such a walk then meets the same entries; otherwise the sub-folder is walked alone.
    // Kept and unnameable entries end the question for everything around them, so their
    // contents are not walked.
    KeepCheck checkForKept (const juce::File& folder)
    {
        KeepCheck check;
        bool keptBelow = false, keptAnywhere = false;
        juce::int64 bytesBelow = 0, bytes = 0;

        const auto outcome = walkFolder (folder, Revisits::never, [&] (const FolderEntry& entry)
        {
            if (! entry.isExact() || isKept (entry))
            {
                keptBelow = true;
                return Step::passOver;
            }

            bytesBelow += entry.getSize();
            return Step::enter;
        },
        [&] (const FolderEntry& entry, const WalkOutcome& below)
        {
            TopEntry t;
            t.name = entry.getRawName();
            t.offerable = entry.isExact() && ! isKept (entry);
            t.folder = entry.isFolder();
            t.link = entry.isLink();
            t.size = t.offerable ? entry.getSize() : 0;
            t.whole = t.offerable && t.folder && ! t.link && ! keptBelow && below.complete && ! below.metAgain && ! below.cycle;
            t.bytes = bytesBelow;
            check.top.push_back (std::move (t));

            keptAnywhere = keptAnywhere || keptBelow;
            bytes += bytesBelow;
            keptBelow = false;
            bytesBelow = 0;
        });

        if (outcome.complete && ! keptAnywhere)
        {
            check.offerWhole = true;
            check.bytes = outcome.metAgain ? sizeOf (folder) : bytes;
        }

        return check;
    }

    // The support items of one product folder: the folder whole when everything below may
    // go with it. Otherwise its entries one by one, in listing order, leaving out those
    // that match the keep-list and those whose names cannot be written exactly, and
    // splitting in the same way every sub-folder that holds any of them, so that nothing
    // kept lies inside an item offered for removal. A folder that cannot be listed is not
    // offered at all: it may hold kept entries. A link, the product folder itself included,
    // is offered as itself: removing a link leaves what it points to alone.
    template <typename NeedsAdmin>
    void addSupportItems (const juce::File& folder, bool isLink, juce::Array<Item>& items, juce::int64& totalBytes,
                          const NeedsAdmin& needsAdmin)
    {
        if (isLink)
        {
            items.add ({ folder, "Data", needsAdmin (folder), {} });
            totalBytes += sizeOf (folder);
            return;
        }

        const auto check = checkForKept (folder);

        if (check.offerWhole)
        {
            items.add ({ folder, "Data", needsAdmin (folder), {} });
            totalBytes += check.bytes;
            return;
        }

        for (const auto& entry : check.top)
        {
            if (! entry.offerable)
                continue;

            const auto file = childFile (folder, entry.name);

            if (entry.folder && ! entry.link && ! entry.whole)
            {
                addSupportItems (file, false, items, totalBytes, needsAdmin);
                continue;
            }

            items.add ({ file, "Data", needsAdmin (file), {} });
            totalBytes += entry.whole ? entry.bytes : entry.link ? sizeOf (file) : entry.size;
        }
    }
}

juce::Array<Found> scan()
{
    return scan ({ { juce::File::getSpecialLocation (juce::File::userHomeDirectory) }, false }).products;
}

Inventory scan (const ScanRequest& request)
{
    // A product group while it is being built.
    struct Row
    {
        juce::String name;
        juce::String nameKey;         // the normal form of the name, which a rename keeps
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

    const auto& homes = request.homes;
    const auto needsAdmin = [&homes] (const juce::File& file) { return ! isInsideAny (file, homes); };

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
        owners = owningPackages (file, homes);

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
                                 [&nameKey] (const Row& r) { return r.nameKey == nameKey; });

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
            rows.push_back ({ displayName, nameKey, ! exact, {}, {} });
            row = std::prev (rows.end());
        }

        row->items.add ({ file, format, needsAdmin (file), {} });
        row->keys.addIfNotAlreadyThere (productKey (id));

        for (const auto& owner : owners)
            row->keys.addIfNotAlreadyThere (productKey (owner));
    };

    // Listings are one level deep: bundles are folders, and nothing below is searched.
    // A bundle whose name is not well-formed UTF-8 cannot be named exactly, so never offered.
    const auto listBundles = [&] (const juce::File& folder, const juce::String& extension, const juce::String& format)
    {
        listFolder (folder, "*." + extension, [&] (const FolderEntry& entry)
        {
            if (entry.isExact())
                addBundle (entry.getFile(), format);
        });
    };

    for (const auto& formatDir : formatDirs (homes))
        listBundles (formatDir.dir, formatDir.extension, formatDir.format);

    listBundles (juce::File ("/Applications"), "app", "App");

    // Without products there is nothing to give support folders and receipts to; only
    // the leftovers need them then.
    if (rows.empty() && ! request.leftovers)
        return {};

    std::stable_sort (rows.begin(), rows.end(),
                      [] (const Row& a, const Row& b) { return a.name.compareIgnoreCase (b.name) < 0; });

    //==============================================================================
    // Support folders and receipts, given to the first group in name order that holds
    // their key.
    std::vector<DataDir> dataDirs;

    for (const auto& root : supportRoots (homes))
    {
        listFolder (root, "*", [&dataDirs] (const FolderEntry& entry)
        {
            if (entry.isFolder() && entry.isExact())
                dataDirs.push_back ({ normalForm (entry.getName()), entry.getFile() });
        });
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

    Inventory result;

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

            addSupportItems (d.dir, d.dir.isSymbolicLink(), row.items, totalBytes, needsAdmin);
        }

        for (int i = 0; i < receipts.size(); ++i)
            if (working.contains (receiptKeys[i]) && claimed.insert ("pkg:" + receipts[i]).second)
                row.items.add ({ {}, "Receipt", true, receipts[i] });

        Found found;
        found.name = row.name;
        found.items = row.items;
        found.totalBytes = totalBytes;
        result.products.add (found);
    }

    // What no product claimed: support folders split around kept entries just as a
    // product's are, then receipts.
    if (request.leftovers)
    {
        for (const auto& d : dataDirs)
            if (claimed.insert ("dir:" + d.dir.getFullPathName()).second)
                addSupportItems (d.dir, d.dir.isSymbolicLink(), result.leftovers, result.leftoverBytes, needsAdmin);

        for (const auto& receipt : receipts)
            if (claimed.insert ("pkg:" + receipt).second)
                result.leftovers.add ({ {}, "Receipt", true, receipt });
    }

    return result;
}

} // namespace hlv
