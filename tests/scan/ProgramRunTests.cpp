// Running a program while reading what it prints: a chatty program never waits on a full
// pipe, and one that outlives its time limit is waited on to its real end.

#include "scan/ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

using hlv::AtTimeLimit;

namespace
{
    hlv::ProgramRun runShell (const char* script, int timeoutMs, AtTimeLimit atLimit)
    {
        return hlv::runProgram ({ "/bin/sh", "-c", script }, timeoutMs, atLimit);
    }

    juce::StringArray linesOf (const hlv::ProgramRun& run)
    {
        return juce::StringArray::fromLines (run.output.toString().trimEnd());
    }

    const char* nameOf (AtTimeLimit atLimit)
    {
        return atLimit == AtTimeLimit::waitOn ? "waiting on" : "ending it";
    }
}

TEST (ProgramRun, AChattyProgramEndsInTimeWithAllItPrinted)
{
    // About 1.3 MB, far more than a pipe holds: unread, the program could not end.
    const auto* script = "awk 'BEGIN { for (i = 0; i < 200000; ++i) print i }'; echo done >&2; exit 4";

    for (const auto atLimit : { AtTimeLimit::waitOn, AtTimeLimit::endIt })
    {
        const auto run = runShell (script, 20000, atLimit);
        const auto lines = linesOf (run);

        EXPECT_TRUE (run.started) << nameOf (atLimit);
        EXPECT_TRUE (run.finishedInTime) << nameOf (atLimit);
        EXPECT_EQ (run.exitCode, 4u) << nameOf (atLimit);
        ASSERT_EQ (lines.size(), 200001) << nameOf (atLimit);
        EXPECT_EQ (lines[0], "0");
        EXPECT_EQ (lines[199999], "199999");
        EXPECT_EQ (lines[200000], "done");
    }
}

TEST (ProgramRun, WaitingOnTakesTheRealEndOfAProgramThatOutlivesItsLimit)
{
    struct Case { const char* name; const char* script; int numLines; };

    const Case cases[] = {
        { "ends as it prints", "sleep 0.5; echo late; exit 3", 1 },
        { "ends long after the limit and a moment more", "sleep 1.5; echo late; exit 3", 1 },
        { "closes its output long before it ends", "echo late; exec >/dev/null 2>&1; sleep 0.5; exit 3", 1 },
        { "prints a lot, then ends late",
          "awk 'BEGIN { for (i = 0; i < 100000; ++i) print i }'; sleep 0.5; echo late >&2; exit 3", 100001 },
    };

    for (const auto& c : cases)
    {
        const auto run = runShell (c.script, 100, AtTimeLimit::waitOn);
        const auto lines = linesOf (run);

        EXPECT_TRUE (run.started) << c.name;
        EXPECT_FALSE (run.finishedInTime) << c.name;
        EXPECT_EQ (run.exitCode, 3u) << c.name;
        EXPECT_EQ (lines.size(), c.numLines) << c.name;
        EXPECT_EQ (lines[lines.size() - 1], "late") << c.name;
    }
}

// The first runs of a process are read by a reader thread it has only just started; in a
// process of its own (the test program started afresh), each of them must be read to its
// end in time, not only the runs after it.
TEST (ProgramRunDeathTest, TheFirstRunsOfAFreshProcessAreReadInTime)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
    {
        for (int i = 0; i < 3; ++i)
        {
            const auto run = hlv::runProgram ({ "/bin/echo", juce::String (i) }, 5000, AtTimeLimit::endIt);

            if (! run.finishedInTime || run.output.toString() != juce::String (i) + "\n")
                std::_Exit (10 + i);
        }

        std::_Exit (0);
    }, ::testing::ExitedWithCode (0), "");
}
