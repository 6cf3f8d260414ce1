// hlv-pkgutil: stands in for the Mac's /usr/sbin/pkgutil inside the mock Mac.
// It answers the receipt queries the uninstaller makes, printing exactly what the
// Mac's tool prints, from the receipts folder $HLV_RECEIPTS_DB (else /var/db/receipts).

#include "Receipts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Posix.h"

namespace hlv::pkgutil
{
namespace
{
    using posix::writeAll;

    // Tests count runs with this: one line per run, the arguments joined by a blank.
    void appendToCallLog (const std::vector<std::string>& args)
    {
        // Logging stays off unless the variable names a file. An empty value counts the same as an
        // unset one.
        const char* logPath = std::getenv ("HLV_PKGUTIL_CALL_LOG");

        if (logPath == nullptr || *logPath == 0)
            return;

        std::string line;

        for (std::size_t i = 0; i < args.size(); ++i)
            line += (i > 0 ? " " : "") + args[i];

        line += "\n";

        // O_APPEND keeps each run's line whole at the end of the log, even when several runs share
        // it. If the log cannot be opened, logging is skipped, so the tool's own result is
        // unaffected.
        const int fd = ::open (logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

        if (fd < 0)
            return;

        writeAll (fd, line);
        ::close (fd);
    }

    int usage()
    {
        writeAll (STDERR_FILENO,
                  "usage: hlv-pkgutil --pkgs\n"
                  "       hlv-pkgutil --pkg-info ID | --files ID | --forget ID\n"
                  "       hlv-pkgutil --file-info PATH\n");
        return 1;
    }

    int noReceipt (const std::string& identifier)
    {
        writeAll (STDERR_FILENO, "No receipt for '" + identifier + "' found at '/'.\n");
        return 1;
    }

    std::string currentFolder()
    {
        std::vector<char> buffer (4096);

        // getcwd fails with ERANGE when the buffer is too small. The buffer then doubles (4096,
        // 8192, …) until the path fits, and any other failure falls back to "/".
        while (::getcwd (buffer.data(), buffer.size()) == nullptr)
        {
            if (errno != ERANGE)
                return "/";

            buffer.resize (buffer.size() * 2);
        }

        return buffer.data();
    }

    std::string octal (unsigned long value)
    {
        char text[32];
        // st_mode is printed in octal. For example, a regular file with 0644 permissions prints as
        // 100644.
        std::snprintf (text, sizeof (text), "%lo", value);
        return text;
    }

    int listPackages (const ReceiptsDatabase& db)
    {
        std::string out;

        // identifiers() returns the names already sorted, so the listing order is stable from run
        // to run.
        for (const auto& identifier : db.identifiers())
            out += identifier + "\n";

        writeAll (STDOUT_FILENO, out);
        return 0;
    }

    int packageInfo (const ReceiptsDatabase& db, const std::string& identifier)
    {
        if (! db.hasReceipt (identifier))
            return noReceipt (identifier);

        const auto info = db.info (identifier);

        // The location is the stored prefix without its leading slash: a package
        // installed at the root shows an empty location.
        const auto prefix = info.installPrefix.value_or (std::string());
        // For a prefix of "/Applications" the location is "Applications". For "/" or "//",
        // find_first_not_of returns npos, so the location is empty.
        const auto firstNonSlash = prefix.find_first_not_of ('/');
        const auto location = firstNonSlash == std::string::npos ? std::string() : prefix.substr (firstNonSlash);

        // A receipt that lacks fields, or does not parse, still prints here: the version is empty
        // and the install time is 0.
        writeAll (STDOUT_FILENO,
                  "package-id: " + identifier + "\n"
                  + "version: " + info.version.value_or (std::string()) + "\n"
                  + "volume: /\n"
                  + "location: " + location + "\n"
                  + "install-time: " + std::to_string (info.installTime.value_or (0)) + "\n");
        return 0;
    }

    int listFiles (const ReceiptsDatabase& db, const std::string& identifier)
    {
        if (! db.hasReceipt (identifier))
            return noReceipt (identifier);

        std::string out;

        for (const auto& path : db.payloadPaths (identifier))
            out += path + "\n";

        writeAll (STDOUT_FILENO, out);
        return 0;
    }

    int fileInfo (const ReceiptsDatabase& db, const std::string& path)
    {
        const auto cwd = currentFolder();
        // The queried path is resolved against the working directory without touching the
        // filesystem. So "./x" and "<cwd>/x" compare equal, but symlinks are not followed.
        const auto wanted = normalisedAbsolutePath (path, cwd);

        struct stat st {};
        // lstat reads the path exactly as it was given, not the normalised form, and does not
        // follow a final symlink. A missing file prints mode 0.
        const unsigned long mode = ::lstat (path.c_str(), &st) == 0 ? (unsigned long) st.st_mode : 0;

        std::string out = "volume: /\npath: " + path + "\n";

        // Every receipt is scanned. A path owned by several packages therefore prints one block
        // per package, in identifier order.
        for (const auto& identifier : db.identifiers())
        {
            const auto info = db.info (identifier);
            const auto location = installLocation (info);
            bool owned = false;

            for (const auto& payloadPath : db.payloadPaths (identifier))
            {
                // Payload paths are relative to the install location. For example, the location
                // "/opt" with the payload line "./bin/x" gives "/opt/bin/x".
                if (normalisedAbsolutePath (payloadPath, location) == wanted)
                {
                    owned = true;
                    break;
                }
            }

            if (! owned)
                continue;

            out += "\npkgid: " + identifier + "\n"
                 + "pkg-version: " + info.version.value_or (std::string()) + "\n"
                 + "install-time: " + std::to_string (info.installTime.value_or (0)) + "\n"
                 + "uid: 0\n"
                 + "gid: 0\n"
                 + "mode: " + octal (mode) + "\n";
        }

        writeAll (STDOUT_FILENO, out);
        return 0;
    }

    int forgetPackage (const ReceiptsDatabase& db, const std::string& identifier)
    {
        // hasReceipt also rejects identifiers that are not plain, which forget itself does not
        // check.
        if (! db.hasReceipt (identifier))
            return noReceipt (identifier);

        std::string error;

        if (! db.forget (identifier, error))
        {
            writeAll (STDERR_FILENO, "Could not forget package '" + identifier + "' on '/': " + error + "\n");
            return 1;
        }

        writeAll (STDOUT_FILENO, "Forgot package '" + identifier + "' on '/'.\n");
        return 0;
    }

    int run (const std::vector<std::string>& args)
    {
        const char* folder = std::getenv ("HLV_RECEIPTS_DB");
        // An unset or empty HLV_RECEIPTS_DB falls back to the standard receipts folder.
        const ReceiptsDatabase db ((folder != nullptr && *folder != 0) ? folder : "/var/db/receipts");

        // --pkgs is the only form without an operand. Every other form needs exactly one option
        // and one operand.
        if (args.size() == 1 && args[0] == "--pkgs")
            return listPackages (db);

        if (args.size() != 2)
            return usage();

        const auto& option = args[0];
        const auto& operand = args[1];

        if (option == "--pkg-info")   return packageInfo (db, operand);
        if (option == "--files")      return listFiles (db, operand);
        if (option == "--file-info")  return fileInfo (db, operand);
        if (option == "--forget")     return forgetPackage (db, operand);

        return usage();
    }
}
} // namespace hlv::pkgutil

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    // Each call is logged before its arguments are checked, so even usage errors count as runs.
    hlv::pkgutil::appendToCallLog (args);
    return hlv::pkgutil::run (args);
}
