/*
 * Spawns a child with stdout and stderr on two pipes, drains both with poll to end of file, then
 * reaps it with waitpid; writeAll is an independent retry-on-EINTR write loop.
 */
#include "Posix.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hlv::posix
{

void writeAll (int fd, const std::string& text)
{
    std::size_t done = 0;

    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);

        // An interrupted write retries; any other error or a zero-byte write abandons the rest of
        // the text silently.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return;

        done += (std::size_t) n;
    }
}

Captured runCapturing (const std::vector<std::string>& args, char* const* envp, const std::string& workingFolder)
{
    Captured result;
    int outPipe[2], errPipe[2];

    if (args.empty())
    {
        result.spawnError = EINVAL;
        return result;
    }

    // The flag keeps these ends from leaking across exec; the dup2 copies on descriptors 1 and 2
    // lack it, so the child keeps those.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
    {
        result.spawnError = errno;
        return result;
    }

    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        result.spawnError = errno;
        ::close (outPipe[0]);
        ::close (outPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    if (! workingFolder.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingFolder.c_str());

    std::vector<char*> argv;

    for (const auto& arg : args)
        argv.push_back (const_cast<char*> (arg.c_str()));

    argv.push_back (nullptr);

    pid_t child = 0;
    // posix_spawn returns the error number itself rather than setting errno, so it is stored
    // directly.
    result.spawnError = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(),
                                       envp != nullptr ? envp : environ);
    // The parent must drop its write ends, or the reads below would never see end of file.
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);

    if (result.spawnError != 0)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        return result;
    }

    // Polling both pipes together means a child that fills one pipe never stalls while the parent
    // waits on the other.
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int stillOpen = 2;

    while (stillOpen > 0)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;

            char buffer[65536];
            // A read of 0 or a non-EINTR error closes that pipe and sets its fd to -1, which poll
            // then ignores.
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

    for (auto& fd : fds)
        if (fd.fd >= 0)
            ::close (fd.fd);

    while (::waitpid (child, &result.waitStatus, 0) < 0)
    {
        if (errno != EINTR)
        {
            result.waitStatus = 0;
            break;
        }
    }

    return result;
}

} // namespace hlv::posix
