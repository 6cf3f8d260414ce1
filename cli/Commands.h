#pragma once

#include <juce_core/juce_core.h>

namespace hlv::cli
{

/** Runs the command line (the program's arguments, without its own path) and returns the
    exit status: 0 nothing selected remains, 1 something does, 2 wrong usage or an unknown
    product, 3 needs root. Writes the output to standard output; to standard error only
    usage errors, the needs-root message and, when it is a terminal, progress. */
int runCommandLine (const juce::StringArray& arguments);

} // namespace hlv::cli
