/*
 * Turns an inventory into removal commands. selectItems picks products by name or by --all, with
 * their items and, on request, the leftovers. makePlan gives each item an argument vector and the
 * identity it runs with. The shell helpers render argument vectors as /bin/sh text, for showing a
 * command or repeating the run under sudo.
 */
#include "cli/Plan.h"
#include "platform/RunAs.h"
#include "removal/Scripts.h"
#include "scan/Locations.h"

namespace hlv::cli
{

Selection selectItems (const Inventory& inventory, const Options& options)
{
    Selection selection;

    const auto names = [] (const Found& found, const juce::String& name) { return found.name.equalsIgnoreCase (name); };

    // Each requested name that matches no product, ignoring case, is reported as unknown.
    for (const auto& name : options.names)
        if (std::none_of (inventory.products.begin(), inventory.products.end(),
                          [&] (const Found& found) { return names (found, name); }))
            selection.unknownNames.add (name);

    // Walking products rather than names keeps inventory order and adds a product once, even when
    // two names match it.
    for (const auto& found : inventory.products)
    {
        const auto named = std::any_of (options.names.begin(), options.names.end(),
                                        [&] (const juce::String& name) { return names (found, name); });

        if (options.all || named)
        {
            selection.products.add (found);
            selection.items.addArray (found.items);
        }
    }

    // Leftovers join the items only; they never appear in products.
    if (options.leftovers)
        selection.items.addArray (inventory.leftovers);

    return selection;
}

juce::StringArray removalArguments (const Item& item)
{
    // A receipt is forgotten by its package id; its file is not used.
    if (item.kind == "Receipt")
        return { "/usr/sbin/pkgutil", "--forget", item.pkgId };

    // The "--" keeps a path that starts with "-" from being read as an option.
    return { "/bin/rm", "-rf", "--", item.file.getFullPathName() };
}

const Home* homeHolding (const juce::File& file, const juce::Array<Home>& homes)
{
    // The first home that contains the file wins, so the order of homes decides between nested
    // ones.
    for (const auto& home : homes)
        if (isInside (file, home.folder))
            return &home;

    return nullptr;
}

juce::Array<Step> makePlan (const juce::Array<Item>& items, const juce::Array<Home>& homes, const Runner& runner)
{
    juce::Array<Step> plan;

    for (const auto& item : items)
    {
        Step step;
        step.item = item;
        step.arguments = removalArguments (item);

        const auto* home = item.kind == "Receipt" ? nullptr : homeHolding (item.file, homes);

        // Receipts and files outside every home fall here. Their uid and gid stay 0.
        if (home == nullptr)
        {
            step.runAs = "root";
            step.needsRoot = true;
        }
        else if (runner.root)
        {
            // Root acting inside a user's home would follow whatever links the user put
            // there: the owner's own rights reach only what the owner could remove anyway.
            step.runAs = home->user;
            step.uid = home->uid;
            step.gid = home->gid;
            // Wrapped so the removal runs under the owner's uid and gid; needsRoot stays false.
            step.arguments = runAsArguments (home->uid, home->gid, step.arguments);
        }
        else
        {
            // The runner's own identity is recorded even when the home belongs to someone else.
            step.runAs = runner.user;
            step.uid = runner.uid;
            step.gid = runner.gid;
        }

        plan.add (step);
    }

    return plan;
}

juce::String shellWord (const juce::String& text)
{
    static const juce::String plain ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,+@%");

    // An empty argument is quoted so it still stands as a word.
    if (text.isNotEmpty() && text.containsOnly (plain))
        return text;

    return quoteForShell (text);
}

juce::String shellCommandLine (const juce::StringArray& arguments)
{
    juce::StringArray words;

    for (const auto& argument : arguments)
        words.add (shellWord (argument));

    return words.joinIntoString (" ");
}

juce::String sudoCommandLine (const juce::String& program, const juce::StringArray& arguments)
{
    // "sudo" and the program are passed through shellWord like every argument.
    juce::StringArray words { "sudo", program };
    words.addArray (arguments);
    return shellCommandLine (words);
}

} // namespace hlv::cli
