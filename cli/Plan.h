#pragma once

#include "cli/Options.h"
#include "platform/Users.h"
#include "scan/Scan.h"

namespace hlv::cli
{

/** What a remove command selected from an inventory. */
struct Selection
{
    juce::Array<Found> products;    // the products chosen, in inventory order, each once
    juce::Array<Item> items;        // their items, then the leftovers when asked for
    juce::StringArray unknownNames; // names that match no product
};

/** The products named (a name matches a product's name ignoring case), or all of them
    with --all, and the leftovers with --leftovers. */
Selection selectItems (const Inventory& inventory, const Options& options);

/** One command of a removal, and whose rights it runs with. */
struct Step
{
    Item item;
    juce::String runAs;             // "root", or the user whose rights remove it
    juce::uint32 uid = 0;
    juce::uint32 gid = 0;
    bool needsRoot = false;         // only root may start it
    juce::StringArray arguments;    // what is started: no shell, the program's absolute path first
};

/** Who this process is, for the steps it may run itself. */
struct Runner
{
    bool root = false;
    juce::String user;
    juce::uint32 uid = 0;
    juce::uint32 gid = 0;
};

/** "/bin/rm -rf -- PATH", or "/usr/sbin/pkgutil --forget ID" for a receipt. */
juce::StringArray removalArguments (const Item& item);

/** The home among `homes` that holds `file`, if any. */
const Home* homeHolding (const juce::File& file, const juce::Array<Home>& homes);

/** A step per item. A receipt, and anything outside the homes, is for root, which starts
    the command itself. Anything inside a home is removed with the rights of the home's
    owner: root starts it through the platform's run-as wrapper, anyone else starts it
    directly, with their own rights. */
juce::Array<Step> makePlan (const juce::Array<Item>& items, const juce::Array<Home>& homes, const Runner& runner);

/** The command line that repeats this run as root: "sudo", the program and its arguments,
    each word quoted for a shell where it needs to be. */
juce::String sudoCommandLine (const juce::String& program, const juce::StringArray& arguments);

/** A word for /bin/sh: as it is when it holds only characters no shell treats specially,
    else in single quotes. */
juce::String shellWord (const juce::String& text);

/** The arguments as one command line for /bin/sh, each word quoted where it needs to be. */
juce::String shellCommandLine (const juce::StringArray& arguments);

} // namespace hlv::cli
