#include "scan/ProgramRun.h"

#include <memory>

namespace hlv
{

namespace
{
    // Once a program has closed its output, or has been killed, it is gone within a
    // moment: how long to wait for that, to collect its exit status and reap it.
    constexpr int exitGraceMs = 1000;

    // The process and its output, shared by the run and the thread that reads the output.
    // The reader keeps its share until the pipe closes, so a run that gives up on a
    // killed program whose children still hold the pipe open can return at once.
    struct Pipe
    {
        juce::ChildProcess process;
        juce::MemoryBlock bytes;              // the reader's until `closed` is signalled
        juce::WaitableEvent closed { true };  // stays signalled once the output has ended

        void readToEnd()
        {
            // Read straight into the block, which grows by doubling, so however much the
            // program prints, each byte is copied about once more at most.
            constexpr size_t chunkSize = 65536;
            size_t used = 0;

            for (;;)
            {
                if (bytes.getSize() - used < chunkSize)
                    bytes.ensureSize (juce::jmax (bytes.getSize() * 2, used + chunkSize));

                const auto numRead = process.readProcessOutput (static_cast<char*> (bytes.getData()) + used, (int) chunkSize);

                if (numRead <= 0)
                    break;

                used += (size_t) numRead;
            }

            bytes.setSize (used);
            closed.signal();
        }
    };
}

ProgramRun runProgram (const juce::StringArray& arguments, int timeoutMs, AtTimeLimit atLimit)
{
    ProgramRun run;
    auto pipe = std::make_shared<Pipe>();

    if (! pipe->process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.started = true;
    const auto startedAt = juce::Time::getMillisecondCounter();

    // Without a thread to read on, read here: the output is still taken whole.
    if (! juce::Thread::launch ([pipe] { pipe->readToEnd(); }))
        pipe->readToEnd();

    // Asking a process that was already collected whether it runs resets its exit status
    // to 0, so each branch below waits for the process only until it has been collected.
    if (pipe->closed.wait (timeoutMs))
    {
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - startedAt);
        run.finishedInTime = pipe->process.waitForProcessToFinish (juce::jmax (0, timeoutMs - elapsed));
    }

    if (! run.finishedInTime)
    {
        if (atLimit == AtTimeLimit::endIt)
        {
            pipe->process.kill();
            pipe->process.waitForProcessToFinish (exitGraceMs);
            return run;
        }

        // Its output ends just before it does: give its exit status a moment to arrive, or
        // a late failure would read as exit 0.
        pipe->closed.wait();
        pipe->process.waitForProcessToFinish (exitGraceMs);
    }

    run.exitCode = pipe->process.getExitCode();
    // The reader is done with the output: it is taken over, not copied.
    run.output = std::move (pipe->bytes);
    return run;
}

} // namespace hlv
