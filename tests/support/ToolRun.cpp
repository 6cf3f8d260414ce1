/*
 * Runs test programs through posix::runCapturing with a filtered environment, gives each test a
 * temporary folder removed with its contents on destruction, and wraps whole-file reads and
 * writes.
 */
#include "ToolRun.h"
#include "Posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hlv::test
{

ToolResult runTool (const ToolRun& run)
{
    std::vector<std::string> environment;

    for (auto entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "HLV_", 4) != 0)
            environment.emplace_back (*entry);

    // These are added after the filter, so a run can still set an HLV_ variable explicitly; a name
    // already inherited is then passed on twice.
    for (const auto& [name, value] : run.environment)
        environment.push_back (name + "=" + value);

    // envp points into the strings of environment, which must stay alive until the spawn below
    // returns.
    std::vector<char*> envp;

    for (auto& entry : environment)
        envp.push_back (entry.data());

    envp.push_back (nullptr);

    auto captured = posix::runCapturing (run.args, envp.data(), run.workingFolder);

    if (captured.spawnError != 0)
        throw std::runtime_error ("cannot start " + run.args.at (0) + ": " + std::strerror (captured.spawnError));

    ToolResult result;
    result.out = std::move (captured.out);
    result.err = std::move (captured.err);
    // A child ended by a signal gives -1, not the signal number.
    result.exitCode = WIFEXITED (captured.waitStatus) ? WEXITSTATUS (captured.waitStatus) : -1;
    return result;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "hlv-standins-XXXXXX").string();

    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");

    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

void writeFile (const std::string& path, const std::string& contents)
{
    std::filesystem::create_directories (std::filesystem::path (path).parent_path());
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << contents;

    if (! file)
        throw std::runtime_error ("cannot write " + path);
}

std::optional<std::string> readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        return std::nullopt;

    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool exists (const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink counts as existing; any error
    // reads as absent.
    return std::filesystem::exists (std::filesystem::symlink_status (path, ignored));
}

} // namespace hlv::test
