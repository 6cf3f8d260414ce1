#include "ToolRun.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

    for (const auto& [name, value] : run.environment)
        environment.push_back (name + "=" + value);

    std::vector<char*> envp, argv;

    for (auto& entry : environment)
        envp.push_back (entry.data());

    envp.push_back (nullptr);

    auto args = run.args;

    for (auto& arg : args)
        argv.push_back (arg.data());

    argv.push_back (nullptr);

    int outPipe[2], errPipe[2];

    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    if (! run.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np (&actions, run.workingFolder.c_str());

    pid_t child = 0;
    const int spawnError = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);

    if (spawnError != 0)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        throw std::runtime_error ("cannot start " + run.args.at (0) + ": " + std::strerror (spawnError));
    }

    ToolResult result;
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int stillOpen = 2;

    while (stillOpen > 0)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            throw std::runtime_error ("poll failed");
        }

        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;

            char buffer[65536];
            const auto n = ::read (fds[i].fd, buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n > 0)
            {
                sinks[i]->append (buffer, (std::size_t) n);
                continue;
            }

            ::close (fds[i].fd);
            fds[i].fd = -1;
            --stillOpen;
        }
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error ("waitpid failed");

    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "hlv-standins-XXXXXX").string();

    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");

    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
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
    return std::filesystem::exists (std::filesystem::symlink_status (path, ignored));
}

} // namespace hlv::test
