#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace hlv::cli
{

/** What the command line asks for, once it has been read. */
struct Options
{
    juce::String command;         // "list" or "remove"
    bool json = false;            // one JSON object on standard output instead of text
    bool leftovers = false;       // also the support folders and receipts no product claimed
    bool dryRun = false;          // remove: show the plan, remove nothing
    bool all = false;             // remove: every product
    bool help = false;            // --help among the options
    juce::StringArray names;      // remove: the products named
    juce::String user;            // --user NAME
    bool hasUser = false;
    bool allUsers = false;        // --all-users
};

/** The options, or why they are wrong. */
struct ParsedOptions
{
    Options options;
    juce::String error;  // empty when the command line is right
};

/** Reads what follows the command word ("list" or "remove"), exactly as given: nothing is
    trimmed or unquoted. "--" ends the options; every argument after it is a NAME. */
ParsedOptions parseOptions (const juce::String& command, const juce::StringArray& arguments);

/** True for a plain user name: not empty, not "." or "..", no "/". */
bool isPlainUserName (const juce::String& name);

/** The command's arguments as given, from argv: each exactly as its UTF-8 bytes say, or
    nothing when one is not valid UTF-8. */
std::optional<juce::StringArray> argumentsFrom (int argc, const char* const* argv);

} // namespace hlv::cli
