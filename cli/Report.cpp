/*
 * Renders a Report in two forms. toJson builds a tree of DynamicObjects that jsonText writes as
 * text, and humanText builds indented lines. Both read the same flags. scanned gates everything
 * about homes and the inventory, the command decides whether removal parts appear, and planned and
 * ran decide which of those parts have content. Where a JSON key applies to the command but has no
 * value yet, orNull writes null rather than leaving the key out.
 */
#include "cli/Report.h"

namespace hlv::cli
{

const juce::String kVersion { "1.1.0" };

namespace
{
    // The var holds the new DynamicObject through its reference count. Properties are set in the
    // order given.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [name, value] : properties)
            o->setProperty (name, value);

        return juce::var (o);
    }

    template <typename Element, typename Convert>
    juce::var arrayOf (const juce::Array<Element>& elements, Convert&& convert)
    {
        juce::Array<juce::var> values;

        for (const auto& e : elements)
            values.add (convert (e));

        return values;
    }

    juce::var stringsOf (const juce::StringArray& strings)
    {
        juce::Array<juce::var> values;

        for (const auto& s : strings)
            values.add (s);

        return values;
    }

    // Both arguments are evaluated even when absent. The leftovers object is built even when
    // --leftovers was not given.
    juce::var orNull (bool present, const juce::var& value)
    {
        return present ? value : juce::var();
    }

    juce::var itemJson (const Item& item, const juce::Array<Home>& homes)
    {
        // Receipts never get a home, and their "path" is written as an empty string.
        const auto* home = item.kind == "Receipt" ? nullptr : homeHolding (item.file, homes);

        return object ({ { "kind", item.kind },
                         { "path", item.kind == "Receipt" ? juce::String() : item.file.getFullPathName() },
                         { "pkgId", item.pkgId },
                         { "needsRoot", item.needsAdmin },
                         { "home", orNull (home != nullptr, home != nullptr ? home->folder.getFullPathName() : juce::String()) } });
    }

    juce::var itemsJson (const juce::Array<Item>& items, const juce::Array<Home>& homes)
    {
        return arrayOf (items, [&homes] (const Item& item) { return itemJson (item, homes); });
    }

    juce::String rightsText (const Step& step)
    {
        // Only a root step that needs root prints as plain "as root". Other steps show their user
        // and numbers, for example "as NAME: uid 501, gid 20".
        if (step.runAs == "root" && step.needsRoot)
            return "as root";

        return "as " + step.runAs + ": uid " + juce::String (step.uid) + ", gid " + juce::String (step.gid);
    }

    constexpr const char* indent = "    ";
}

juce::var toJson (const Report& r)
{
    // An empty command is written as null.
    auto json = object ({ { "command", orNull (r.command.isNotEmpty(), r.command) }, { "version", kVersion } });
    auto* o = json.getDynamicObject();
    const auto& homes = r.homes.homes;

    if (r.scanned)
    {
        o->setProperty ("homesSearched", arrayOf (homes, [] (const Home& h)
        {
            // Ids go through int64 so every uint32 value keeps its number in the var.
            return object ({ { "path", h.folder.getFullPathName() }, { "user", h.user },
                             { "uid", (juce::int64) h.uid }, { "gid", (juce::int64) h.gid } });
        }));
        // true exactly when the homes list is empty, so a reader can tell "none searched" from
        // "none found".
        o->setProperty ("noHomeSearched", homes.isEmpty());
        o->setProperty ("skipped", arrayOf (r.homes.skipped, [] (const SkippedHome& s)
        {
            return object ({ { "path", s.path }, { "reason", s.reason } });
        }));
        o->setProperty ("products", arrayOf (r.inventory.products, [&homes] (const Found& f)
        {
            return object ({ { "name", f.name }, { "totalBytes", f.totalBytes }, { "items", itemsJson (f.items, homes) } });
        }));
        o->setProperty ("leftovers", orNull (r.leftoversAsked, object ({ { "totalBytes", r.inventory.leftoverBytes },
                                                                         { "items", itemsJson (r.inventory.leftovers, homes) } })));

        // For list, none of the removal keys is written.
        if (r.command == "remove")
        {
            o->setProperty ("dryRun", r.dryRun);
            // null until the selection and plan were made.
            o->setProperty ("plan", orNull (r.planned, arrayOf (r.plan, [&homes] (const Step& s)
            {
                return object ({ { "item", itemJson (s.item, homes) }, { "runAs", s.runAs },
                                 { "uid", (juce::int64) s.uid }, { "gid", (juce::int64) s.gid },
                                 { "arguments", stringsOf (s.arguments) } });
            })));
            // Always an array, empty before anything ran.
            o->setProperty ("removed", itemsJson (r.removed, homes));
            // remaining and verdict stay null until the commands ran and the rescan was done.
            o->setProperty ("remaining", orNull (r.ran, itemsJson (r.remaining, homes)));
            o->setProperty ("problems", arrayOf (r.problems, [] (const Problem& p)
            {
                return object ({ { "arguments", stringsOf (p.arguments) }, { "exitCode", p.exitCode }, { "output", p.output } });
            }));
            o->setProperty ("verdict", orNull (r.ran, r.verdict));
        }
    }

    // exitCode and error are written in every report, scanned or not.
    o->setProperty ("exitCode", r.exitCode);
    o->setProperty ("error", orNull (r.error.isNotEmpty(), r.error));
    return json;
}

juce::String jsonText (const Report& report)
{
    juce::MemoryOutputStream out;
    // Fixed to a line feed, whatever the platform's own newline is.
    out.setNewLineString ("\n");
    juce::JSON::writeToStream (out, toJson (report), juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::multiLine));
    out << "\n";
    return out.toUTF8();
}

juce::String humanText (const Report& r)
{
    // A run that did not scan produces no text here.
    if (! r.scanned)
        return {};

    juce::StringArray lines;
    const auto addItems = [&lines] (const juce::Array<Item>& items)
    {
        for (const auto& item : items)
            lines.add (indent + itemLine (item));
    };

    if (r.homes.homes.isEmpty())
    {
        lines.add ("No home folder was searched: only the system locations.");
    }
    else
    {
        juce::StringArray homes;

        for (const auto& h : r.homes.homes)
            homes.add (h.folder.getFullPathName() + " (" + h.user + ")");

        lines.add ("Homes searched: " + homes.joinIntoString (", "));
    }

    for (const auto& s : r.homes.skipped)
        lines.add ("Skipped " + s.path + ": " + s.reason);

    // Counts the lines so far, the homes line and any skipped homes, which form the header.
    const auto header = lines.size();
    // A blank line goes between header and body only when a body exists. With two header lines and
    // three body lines, the blank lands at index 2 and the text ends with a line feed.
    const auto text = [&lines, header]
    {
        if (lines.size() > header)
            lines.insert (header, {});

        return lines.joinIntoString ("\n") + "\n";
    };

    // list ends here; everything below is for remove.
    if (r.command == "list")
    {
        if (r.inventory.products.isEmpty())
            lines.add ("No Halvoren products found on this Mac.");

        for (const auto& found : r.inventory.products)
        {
            lines.add (found.name + " (" + juce::File::descriptionOfSizeInBytes (found.totalBytes) + ")");
            addItems (found.items);
        }

        if (r.leftoversAsked)
        {
            // A blank line sets the leftovers apart from the products.
            lines.add ({});

            if (r.inventory.leftovers.isEmpty())
            {
                lines.add ("No leftovers.");
            }
            else
            {
                lines.add ("Leftovers, claimed by no product ("
                           + juce::File::descriptionOfSizeInBytes (r.inventory.leftoverBytes) + ")");
                addItems (r.inventory.leftovers);
            }
        }

        return text();
    }

    if (r.planned)
    {
        if (r.plan.isEmpty())
            lines.add ("Nothing selected.");
        else
            lines.add (r.dryRun ? "Dry run, nothing was removed. What would be removed:"
                                : r.ran ? "Removing:" : "Nothing was removed. What would be removed:");

        for (const auto& step : r.plan)
            lines.add (indent + itemLine (step.item) + "  (" + rightsText (step) + ")");
    }

    if (r.ran)
    {
        for (const auto& p : r.problems)
        {
            // A started command shows its exit status; one that never started says so instead.
            lines.add ("Failed: " + shellCommandLine (p.arguments)
                       + (p.started ? " (exit " + juce::String (p.exitCode) + ")" : juce::String (" (did not start)")));

            // Each line of the command's output is indented under its failure line.
            for (const auto& line : juce::StringArray::fromLines (p.output))
                lines.add (indent + line);
        }

        // The verdict follows the failures and comes before the list of what is still present.
        lines.add (r.verdict);

        if (! r.remaining.isEmpty())
        {
            lines.add ("Still present:");
            addItems (r.remaining);
        }
    }

    return text();
}

} // namespace hlv::cli
