#pragma once

// Small POSIX helpers shared by the stand-in tools and the tests that run them.

#include <string>
#include <vector>

namespace hlv::posix
{

/** Writes all of `text` to `fd`, going on after interruptions; stops at an error. */
void writeAll (int fd, const std::string& text);

struct Captured
{
    int spawnError = 0;     // 0 when the program started, else the errno of the failure
    int waitStatus = 0;     // as waitpid() reports it
    std::string out;        // standard output
    std::string err;        // standard error
};

/** Starts args[0] (an absolute path) with `args`, standard input from /dev/null, and
    `envp` as its environment (nullptr: this process's), in `workingFolder` when not
    empty; collects both output streams to their ends and waits for it. */
Captured runCapturing (const std::vector<std::string>& args, char* const* envp = nullptr,
                       const std::string& workingFolder = {});

} // namespace hlv::posix
