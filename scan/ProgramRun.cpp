#include "scan/ProgramRun.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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
        }
    };

    // One thread that reads the output of one run after another and waits in between.
    // Starting a thread of its own for every run costs a quick program's run more than
    // the program itself: the package queries of one scan are hundreds of such runs.
    class SharedReader
    {
    public:
        // Never destroyed: at exit its thread may still be reading a pipe that a killed
        // program's children hold open.
        static SharedReader& get()
        {
            static auto* const reader = new SharedReader();
            return *reader;
        }

        // Hands over `pipe` to be read to its end and then signalled; false when the
        // thread is still busy with an earlier pipe, or could not be started.
        bool take (const std::shared_ptr<Pipe>& pipe)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (! running || busy)
                return false;

            next = pipe;
            busy = true;
            wake.notify_one();
            return true;
        }

    private:
        SharedReader()
        {
            try
            {
                std::thread ([this] { serve(); }).detach();
                running = true;
            }
            catch (const std::system_error&) {}
        }

        void serve()
        {
            for (;;)
            {
                std::shared_ptr<Pipe> pipe;

                {
                    std::unique_lock<std::mutex> lock (mutex);
                    wake.wait (lock, [this] { return next != nullptr; });
                    pipe = std::move (next);
                }

                pipe->readToEnd();

                // Free before the run hears of the end, so that its next run finds it so.
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    busy = false;
                }

                pipe->closed.signal();
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        std::shared_ptr<Pipe> next;
        bool running = false, busy = false;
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

    // While the shared reader is busy (with a pipe held open by a killed program's
    // children, or with another caller's run), a thread of the run's own reads. Without
    // a thread to read on, read here: the output is still taken whole.
    if (! SharedReader::get().take (pipe)
        && ! juce::Thread::launch ([pipe] { pipe->readToEnd(); pipe->closed.signal(); }))
    {
        pipe->readToEnd();
        pipe->closed.signal();
    }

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
