// hlv-osascript: stands in for the Mac's /usr/bin/osascript inside the mock Mac.
// It runs `do shell script "…" with administrator privileges` with /bin/sh as root and
// reports the outcome the way the Mac does: the command's output on success, else an
// "execution error" line carrying the error text and status, or the codes of a
// dismissed (-128) or refused (-60007) password prompt.
//
// Already root, it runs the command itself. Otherwise polkit's pkexec asks for the
// password, or sudo with its askpass helper where pkexec is missing.
// $HLV_OSASCRIPT_PROMPT = allow | cancel | refuse plays the prompt's answer in tests
// and demos; cancel and refuse never run the command.

#include "AppleScript.h"
#include "Posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HLV_OSASCRIPT_PKEXEC
 #define HLV_OSASCRIPT_PKEXEC "/usr/bin/pkexec"
#endif

#ifndef HLV_OSASCRIPT_SUDO
 #define HLV_OSASCRIPT_SUDO "/usr/bin/sudo"
#endif


namespace hlv::osascript
{
namespace
{
    // pkexec's exit status when the user dismissed its dialog.
    constexpr int pkexecDismissed = 126;

    struct Finished
    {
        bool started = false;
        int status = 0;      // exit status, or 128 + signal number
        std::string output;  // standard output
        std::string errors;  // standard error
    };

    enum class Authorisation { granted, cancelled, refused };

    using posix::writeAll;

    // Runs a program from its absolute path with the given arguments, standard input
    // from /dev/null, and collects its standard output and error.
    Finished runCapturing (const std::vector<std::string>& args)
    {
        Finished result;
        auto captured = posix::runCapturing (args);

        if (captured.spawnError != 0)
        {
            result.errors = std::strerror (captured.spawnError);
            return result;
        }

        const auto status = captured.waitStatus;
        result.started = true;
        result.output = std::move (captured.out);
        result.errors = std::move (captured.err);
        result.status = WIFEXITED (status) ? WEXITSTATUS (status)
                      : WIFSIGNALED (status) ? 128 + WTERMSIG (status)
                      : 1;
        return result;
    }

    bool isExecutable (const char* path)
    {
        return ::access (path, X_OK) == 0;
    }

    // A line no command prints by chance, written by the elevated shell before it
    // runs the command: it tells "the prompt failed" apart from "the command failed
    // with the same status" (a command that is not found also ends with 127).
    std::string makeAuthorisedMarker()
    {
        unsigned char bytes[16] = {};
        bool random = false;
        const int fd = ::open ("/dev/urandom", O_RDONLY | O_CLOEXEC);

        if (fd >= 0)
        {
            random = ::read (fd, bytes, sizeof (bytes)) == (ssize_t) sizeof (bytes);
            ::close (fd);
        }

        std::string marker = "hlv-osascript-authorised-";

        if (! random)
            return marker + std::to_string (::getpid()) + "-" + std::to_string ((long long) ::time (nullptr));

        static const char digits[] = "0123456789abcdef";

        for (auto b : bytes)
        {
            marker.push_back (digits[b >> 4]);
            marker.push_back (digits[b & 15]);
        }

        return marker;
    }

    // Runs the command through pkexec or sudo (`elevator`, with its own options in
    // front). The shell that runs as root first prints the marker to standard error,
    // then becomes the command's shell.
    Finished runElevated (std::vector<std::string> elevator, const std::string& command,
                          Authorisation& authorisation)
    {
        const auto marker = makeAuthorisedMarker();
        const bool viaPkexec = elevator.front() == HLV_OSASCRIPT_PKEXEC;

        auto args = std::move (elevator);
        args.insert (args.end(), { "/bin/sh", "-c", "printf '%s\\n' \"$1\" >&2 && exec /bin/sh -c \"$2\"",
                                   "sh", marker, command });

        auto finished = runCapturing (args);
        const auto markerLine = marker + "\n";
        const auto found = finished.errors.find (markerLine);

        if (finished.started && found != std::string::npos)
        {
            // Whatever came before the marker is pkexec's or sudo's own chatter.
            finished.errors.erase (0, found + markerLine.size());
            authorisation = Authorisation::granted;
            return finished;
        }

        authorisation = (viaPkexec && finished.status == pkexecDismissed) ? Authorisation::cancelled
                                                                          : Authorisation::refused;
        return finished;
    }

    Finished runAsAdministrator (const std::string& command, Authorisation& authorisation)
    {
        if (::geteuid() == 0)
        {
            authorisation = Authorisation::granted;
            return runCapturing ({ "/bin/sh", "-c", command });
        }

        if (isExecutable (HLV_OSASCRIPT_PKEXEC))
            return runElevated ({ HLV_OSASCRIPT_PKEXEC }, command, authorisation);

        if (isExecutable (HLV_OSASCRIPT_SUDO))
            return runElevated ({ HLV_OSASCRIPT_SUDO, "-A" }, command, authorisation);

        // Nothing here can ask for an administrator's password.
        authorisation = Authorisation::refused;
        return {};
    }

    std::string trimmed (const std::string& text)
    {
        const char* space = " \t\r\n";
        const auto first = text.find_first_not_of (space);

        if (first == std::string::npos)
            return {};

        return text.substr (first, text.find_last_not_of (space) - first + 1);
    }

    // `do shell script` hands back the output with its last line ending dropped and
    // the remaining line feeds turned into carriage returns.
    std::string scriptResult (std::string output)
    {
        if (! output.empty() && output.back() == '\n')
            output.pop_back();

        for (auto& c : output)
            if (c == '\n')
                c = '\r';

        return output;
    }

    int executionError (const std::string& range, const std::string& message, long long code)
    {
        writeAll (STDERR_FILENO, range + " execution error: " + message + " (" + std::to_string (code) + ")\n");
        return 1;
    }

    int usage()
    {
        writeAll (STDERR_FILENO, "usage: hlv-osascript -e statement [-e statement ...]\n");
        return 1;
    }

    int run (int argc, char** argv)
    {
        std::string source;
        bool haveStatement = false;

        for (int i = 1; i < argc; ++i)
        {
            if (std::strcmp (argv[i], "-e") != 0 || i + 1 >= argc)
                return usage();

            if (haveStatement)
                source += "\n";

            source += argv[++i];
            haveStatement = true;
        }

        if (! haveStatement)
            return usage();

        // Errors name the source range they concern: here always the whole script.
        const auto range = "0:" + std::to_string (characterCount (source)) + ":";
        const auto statement = parseAdministratorShellScript (source);

        if (! statement.isValid())
        {
            writeAll (STDERR_FILENO, range + " syntax error: " + statement.syntaxError + " (-2740)\n");
            return 1;
        }

        const char* promptSetting = std::getenv ("HLV_OSASCRIPT_PROMPT");
        const std::string prompt = promptSetting != nullptr ? promptSetting : "";

        if (prompt == "cancel")
            return executionError (range, "User canceled.", -128);

        if (prompt == "refuse")
            return executionError (range, "The administrator user name or password was incorrect.", -60007);

        if (! prompt.empty() && prompt != "allow")
        {
            writeAll (STDERR_FILENO, "hlv-osascript: HLV_OSASCRIPT_PROMPT must be allow, cancel or refuse\n");
            return 1;
        }

        auto authorisation = Authorisation::refused;
        const auto finished = runAsAdministrator (statement.command, authorisation);

        if (authorisation == Authorisation::cancelled)
            return executionError (range, "User canceled.", -128);

        if (authorisation == Authorisation::refused)
            return executionError (range, "The administrator user name or password was incorrect.", -60007);

        if (! finished.started)
            return executionError (range, "/bin/sh could not be started: " + finished.errors, -1);

        if (finished.status != 0)
        {
            auto message = trimmed (finished.errors);

            if (message.empty())
                message = "The command exited with a non-zero status.";

            return executionError (range, message, finished.status);
        }

        writeAll (STDOUT_FILENO, scriptResult (finished.output) + "\n");
        return 0;
    }
}
} // namespace hlv::osascript

int main (int argc, char** argv)
{
    return hlv::osascript::run (argc, argv);
}
