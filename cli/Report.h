#pragma once

#include "cli/Homes.h"
#include "cli/Plan.h"

namespace hlv::cli
{

/** A command that failed during a removal: not started, or ended with a status other than 0. */
struct Problem
{
    juce::StringArray arguments;
    bool started = false;
    int exitCode = -1;      // -1 when it did not start
    juce::String output;    // what it printed, trimmed
};

/** Everything a run has to tell, for the text and the JSON output alike. */
struct Report
{
    juce::String command;             // "list" or "remove"
    bool scanned = false;             // the scan ran (not on a usage error)
    HomeChoice homes;
    bool leftoversAsked = false;
    Inventory inventory;

    // remove
    bool dryRun = false;
    bool planned = false;             // the selection was made and the plan built
    juce::Array<Step> plan;
    bool ran = false;                 // the commands were started, and the rescan done
    juce::Array<Item> removed;        // selected items that are gone after the rescan
    juce::Array<Item> remaining;      // selected items still present after the rescan
    juce::Array<Problem> problems;
    juce::String verdict;

    int exitCode = 0;
    juce::String error;               // what went to standard error, when something did
};

/** The one JSON object of a run. */
juce::var toJson (const Report& report);

/** That object as text: two-space indents, line feeds, UTF-8 with every control character
    escaped, and a final line feed. */
juce::String jsonText (const Report& report);

/** The run as a person reads it: product names and sizes, and item lines as the window
    shows them. */
juce::String humanText (const Report& report);

/** The program's version, as the window shows it. */
extern const juce::String kVersion;

} // namespace hlv::cli
