// hlv-bench-pkgutil: an "instant" package tool for the scan benchmark. It answers each
// query with what the stand-in printed for the same arguments, recorded beforehand, so
// that the time of the tool itself drops out of both the scan and its floor.
//
//   hlv-bench-pkgutil --record ANSWERS TOOL < CALL_LOG
//       Runs TOOL once for each distinct line of CALL_LOG (the stand-in's call log: an
//       option, then at most one operand after a blank) and stores what it printed, both
//       streams, and its exit status in the folder ANSWERS.
//
//   hlv-bench-pkgutil ARG...            (installed as /usr/sbin/pkgutil)
//       Prints the answer recorded for exactly ARG... from the folder $HLV_PKGUTIL_ANSWERS
//       and exits with the recorded status. A query with no recorded answer is an error:
//       it prints a message, adds its arguments to ANSWERS/misses and exits with 70.
//
// An answer file is named by a hash of the arguments and starts with the arguments
// themselves, so that two argument lists that share a hash are never mixed up.

#include "Posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr int missStatus = 70;

    // The arguments as one block: each followed by a zero byte.
    std::string keyOf (const std::vector<std::string>& args)
    {
        std::string key;

        for (const auto& arg : args)
            key.append (arg).push_back ('\0');

        return key;
    }

    std::string answerPath (const std::string& folder, const std::string& key)
    {
        std::uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a

        for (const auto c : key)
            hash = (hash ^ (unsigned char) c) * 1099511628211ull;

        char name[32];
        std::snprintf (name, sizeof (name), "/%016llx", (unsigned long long) hash);
        return folder + name;
    }

    bool readFile (const std::string& path, std::string& data)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        char buffer[65536];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                ::close (fd);
                return n == 0;
            }

            data.append (buffer, (size_t) n);
        }
    }

    // File layout: the key's length in decimal, a newline, the key, the exit status in
    // decimal, a newline, then the output to the end.
    std::string answerFile (const std::string& key, int status, const std::string& output)
    {
        return std::to_string (key.size()) + "\n" + key + std::to_string (status) + "\n" + output;
    }

    bool parseAnswer (const std::string& data, const std::string& key, int& status, size_t& outputStart)
    {
        const auto firstNewline = data.find ('\n');

        if (firstNewline == std::string::npos
            || std::strtoul (data.c_str(), nullptr, 10) != key.size()
            || data.compare (firstNewline + 1, key.size(), key) != 0)
            return false;

        const auto statusStart = firstNewline + 1 + key.size();
        const auto statusEnd = data.find ('\n', statusStart);

        if (statusEnd == std::string::npos)
            return false;

        status = std::atoi (data.c_str() + statusStart);
        outputStart = statusEnd + 1;
        return true;
    }

    int answer (const std::vector<std::string>& args)
    {
        const char* folder = std::getenv ("HLV_PKGUTIL_ANSWERS");

        if (folder == nullptr || *folder == 0)
        {
            hlv::posix::writeAll (STDERR_FILENO, "hlv-bench-pkgutil: HLV_PKGUTIL_ANSWERS names no folder\n");
            return missStatus;
        }

        const auto key = keyOf (args);
        std::string data;
        int status = 0;
        size_t outputStart = 0;

        if (! readFile (answerPath (folder, key), data) || ! parseAnswer (data, key, status, outputStart))
        {
            std::string line;

            for (const auto& arg : args)
                line += (line.empty() ? "" : " ") + arg;

            hlv::posix::writeAll (STDERR_FILENO, "hlv-bench-pkgutil: no recorded answer for: " + line + "\n");

            const int log = ::open ((std::string (folder) + "/misses").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

            if (log >= 0)
            {
                hlv::posix::writeAll (log, line + "\n");
                ::close (log);
            }

            return missStatus;
        }

        hlv::posix::writeAll (STDOUT_FILENO, data.substr (outputStart));
        return status;
    }

    int record (const std::string& folder, const std::string& tool)
    {
        std::string line;
        int stored = 0;

        while (std::getline (std::cin, line))
        {
            const auto blank = line.find (' ');
            std::vector<std::string> args { tool, line.substr (0, blank) };

            if (blank != std::string::npos)
                args.push_back (line.substr (blank + 1));

            const auto run = hlv::posix::runCapturing (args);

            if (run.spawnError != 0 || ! WIFEXITED (run.waitStatus))
            {
                std::cerr << "hlv-bench-pkgutil: " << tool << " " << line << " did not run to its end\n";
                return 1;
            }

            // The scan reads both streams through one pipe; their order is known only
            // when at most one of them carries anything.
            if (! run.out.empty() && ! run.err.empty())
            {
                std::cerr << "hlv-bench-pkgutil: " << tool << " " << line << " wrote to both streams\n";
                return 1;
            }

            args.erase (args.begin());
            const auto key = keyOf (args);
            const auto path = answerPath (folder, key);
            const auto contents = answerFile (key, WEXITSTATUS (run.waitStatus), run.out + run.err);
            std::string existing;

            if (readFile (path, existing))
            {
                int status = 0;
                size_t outputStart = 0;

                if (! parseAnswer (existing, key, status, outputStart))
                {
                    std::cerr << "hlv-bench-pkgutil: two argument lists share the answer file " << path << "\n";
                    return 1;
                }

                if (existing != contents)
                {
                    std::cerr << "hlv-bench-pkgutil: " << tool << " " << line << " answered differently on a second run\n";
                    return 1;
                }

                continue;
            }

            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (fd < 0)
            {
                std::cerr << "hlv-bench-pkgutil: cannot write " << path << ": " << std::strerror (errno) << "\n";
                return 1;
            }

            hlv::posix::writeAll (fd, contents);
            ::close (fd);
            ++stored;
        }

        std::cout << stored << " answers recorded\n";
        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--record") == 0)
        return record (argv[2], argv[3]);

    return answer (std::vector<std::string> (argv + 1, argv + argc));
}
