// The mock Mac launcher built with AddressSanitizer (HLV_SANITIZE): the sanitizer
// reports of the processes inside go to files in a private folder instead of their
// standard error, which the program that started them may never look at (the scan
// reads what the package tool prints and nothing else). The launcher prints them
// after the command ends and fails the run.
#pragma once

#include <string>
#include <vector>

namespace hlv::mockmac
{

#if defined (__SANITIZE_ADDRESS__)
constexpr bool collectsSanitizerReports = true;
#elif defined (__has_feature)
constexpr bool collectsSanitizerReports = __has_feature (address_sanitizer);
#else
constexpr bool collectsSanitizerReports = false;
#endif

/** Where the processes inside write their reports: a fresh tmpfs of the mock Mac. */
constexpr const char* sanitizerReportFolder = "/.sanitizer-reports";

/** Points the sanitizers of every process started with `env` at the report folder,
    after whatever ASAN_OPTIONS or UBSAN_OPTIONS `env` already holds. */
void addSanitizerReportPath (std::vector<std::string>& env);

/** Prints the reports left in `folder` (seen from the host) on standard error; true
    when there were any. */
bool printSanitizerReports (const std::string& folder);

} // namespace hlv::mockmac
