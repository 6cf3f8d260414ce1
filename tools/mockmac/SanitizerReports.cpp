/*
 * Adds sanitizer log options to a child environment before its processes start, then later copies
 * whatever report files they left to standard error.
 */
#include "SanitizerReports.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace hlv::mockmac
{

void addSanitizerReportPath (std::vector<std::string>& env)
{
    // log_exe_name=1 adds the executable's name to each report file's name, which keeps the
    // reports of several processes apart.
    const auto logPath = std::string ("log_path=") + sanitizerReportFolder + "/report:log_exe_name=1";

    for (const std::string name : { "ASAN_OPTIONS=", "UBSAN_OPTIONS=" })
    {
        const auto given = std::find_if (env.begin(), env.end(),
                                         [&name] (const std::string& e) { return e.rfind (name, 0) == 0; });

        // An entry that is already present keeps its own options, and the log path follows after a
        // ':' separator.
        if (given == env.end())
            env.push_back (name + logPath);
        else
            *given += ":" + logPath;
    }
}

bool printSanitizerReports (const std::string& folder)
{
    std::error_code error;
    bool any = false;

    // Because this is the error_code overload, a missing or unreadable folder gives no entries, so
    // the function returns false instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator (folder, error))
    {
        std::FILE* file = std::fopen (entry.path().c_str(), "rb");
        std::fprintf (stderr, "hlv-mockmac: sanitizer report of a process inside the mock Mac (%s):\n",
                      entry.path().filename().c_str());

        if (file != nullptr)
        {
            char buffer[4096];

            for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
                std::fwrite (buffer, 1, n, stderr);

            std::fclose (file);
        }

        // Any entry counts as a report, even one that could not be opened, because its header line
        // has already been printed.
        any = true;
    }

    return any;
}

} // namespace hlv::mockmac
