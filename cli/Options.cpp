/*
 * Turns the words after the command into Options. argumentsFrom converts argv and gives nothing
 * when any argument fails the UTF-8 check. parseOptions reads the strings once and then checks how
 * the options combine. The first error stops it and comes back as text in ParsedOptions.error.
 */
#include "cli/Options.h"
#include "scan/Listing.h"

#include <cstring>

namespace hlv::cli
{

bool isPlainUserName (const juce::String& name)
{
    // A "/" would make a path of several entries, not one name. An empty "--user=" fails here too.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
}

std::optional<juce::StringArray> argumentsFrom (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
    {
        const auto numBytes = std::strlen (argv[i]);

        // One bad argument discards the whole list, not just itself.
        if (! isWellFormedUtf8 (argv[i], numBytes))
            return std::nullopt;

        arguments.add (juce::String::fromUTF8 (argv[i], (int) numBytes));
    }

    return arguments;
}

ParsedOptions parseOptions (const juce::String& command, const juce::StringArray& arguments)
{
    ParsedOptions parsed;
    auto& o = parsed.options;
    o.command = command;

    const auto isRemove = command == "remove";
    // Records the reason and returns, keeping whatever options were already set.
    const auto fail = [&parsed] (const juce::String& why) { parsed.error = why; return parsed; };
    bool optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];

        // These all count as names: a lone "-", anything not starting with "-", and everything
        // after "--". So "remove -- --json" names a product called "--json".
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            if (! isRemove)
                return fail ("unexpected argument '" + arg + "': list takes no product names");

            // Repeats are dropped by exact comparison, so "Foo" and "foo" are both kept.
            o.names.addIfNotAlreadyThere (arg);
            continue;
        }

        if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help")
            o.help = true;
        else if (arg == "--json")
            o.json = true;
        else if (arg == "--leftovers")
            o.leftovers = true;
        else if (arg == "--all-users")
            o.allUsers = true;
        else if (isRemove && arg == "--dry-run")
            o.dryRun = true;
        else if (isRemove && arg == "--all")
            o.all = true;
        else if (arg == "--user" || arg.startsWith ("--user="))
        {
            // A second --user fails even when it repeats the same name.
            if (o.hasUser)
                return fail ("--user is given more than once");

            if (arg == "--user")
            {
                if (i + 1 >= arguments.size())
                    return fail ("--user needs a user name");

                // The next argument is taken as it stands, even one starting with "-".
                o.user = arguments[++i];
            }
            else
            {
                // Splits at the first "=", so "--user=a=b" gives "a=b".
                o.user = arg.fromFirstOccurrenceOf ("=", false, false);
            }

            o.hasUser = true;

            if (! isPlainUserName (o.user))
                return fail ("'" + o.user + "' is not a user name");
        }
        else
        {
            return fail ("unknown option '" + arg + "'");
        }
    }

    // With --help the checks below are skipped, so "remove --help" alone succeeds.
    if (o.help)
        return parsed;

    if (o.hasUser && o.allUsers)
        return fail ("give --user NAME or --all-users, not both");

    if (isRemove && o.all && ! o.names.isEmpty())
        return fail ("give --all or product names, not both");

    if (isRemove && ! o.all && o.names.isEmpty() && ! o.leftovers)
        return fail ("name the products to remove, or give --all or --leftovers");

    return parsed;
}

} // namespace hlv::cli
