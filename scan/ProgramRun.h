#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** What runProgram does with a program that has not finished when its time is up. */
enum class AtTimeLimit
{
    waitOn, // never end it: read on until it closes its output, then take its exit status
    endIt   // kill it, reap it, and take none of what it printed
};

/** One run of a program, as runProgram saw it. */
struct ProgramRun
{
    bool started = false;        // the process was created
    bool finishedInTime = false; // it closed its output and exited within the time limit
    juce::uint32 exitCode = 0;   // as the framework reports it after the output was read; 0 when ended
    juce::MemoryBlock output;    // standard output and standard error as written, in one stream
};

/** Runs a program, `arguments` starting with its absolute path (no shell), with its
    standard output and error in one pipe. The output is read while the program runs, so
    however much it prints it never waits on a full pipe, and the run waits up to
    `timeoutMs` for it to close its output and exit. After that, `atLimit` decides. */
ProgramRun runProgram (const juce::StringArray& arguments, int timeoutMs, AtTimeLimit atLimit);

} // namespace hlv
