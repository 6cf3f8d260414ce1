#pragma once

// Runs a program (a stand-in tool, the launcher, a probe) as a child process and
// collects what it prints, and gives each test a temporary folder of its own.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hlv::test
{

struct ToolResult
{
    int exitCode = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

struct ToolRun
{
    std::vector<std::string> args;                        // args[0] is the program's path
    std::map<std::string, std::string> environment = {};  // added to the inherited one
    std::string workingFolder = {};                       // empty: the test's own
};

/** Runs the tool and waits for it. The inherited environment loses every HLV_
    variable first, so a setting in the caller's shell cannot change a result. */
ToolResult runTool (const ToolRun& run);

class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const std::string& path() const { return folder; }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

private:
    std::string folder;
};

void writeFile (const std::string& path, const std::string& contents);
std::optional<std::string> readFile (const std::string& path);
bool exists (const std::string& path);

} // namespace hlv::test
