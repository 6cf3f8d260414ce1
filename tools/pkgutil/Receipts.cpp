/*
 * Reads a receipts folder in which each package has an <identifier>.plist receipt and an optional
 * <identifier>.paths file listing its payload, one path per line. ReceiptsDatabase builds every
 * path from the folder plus an identifier, and its query methods first reject identifiers that are
 * empty, ".", ".." or contain '/'. File reads go through readRegularFile with size limits, and
 * receipts must pass propertyListIsModest before libplist parses them. The free functions decode
 * payload lines and normalise paths, so that callers can compare a queried path with a package's
 * files.
 */
#include "Receipts.h"
#include "platform/PlistData.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hlv::pkgutil
{

namespace
{
    // A real receipt property list is a few hundred bytes; anything near this is not one.
    constexpr std::size_t maxReceiptBytes = 1024 * 1024;

    // A payload list names every file of a package; even the largest stay far below this.
    constexpr std::size_t maxPayloadListBytes = 256 * 1024 * 1024;

    // Property list dates count seconds from 2001-01-01; this is that day in Unix time.
    constexpr std::int64_t propertyListEpoch = 978307200;

    // Wrapping the tree in unique_ptr<void> with this deleter frees it on every return path of
    // parseReceipt.
    struct PlistDeleter
    {
        void operator() (plist_t p) const noexcept { plist_free (p); }
    };

    using PlistPtr = std::unique_ptr<void, PlistDeleter>;

    // Reads a regular file of at most `maxBytes`; anything else (missing, a folder,
    // a FIFO, too large, unreadable) gives nothing. O_NONBLOCK keeps a FIFO posing
    // as a receipt from blocking the open.
    std::optional<std::string> readRegularFile (const std::string& path, std::size_t maxBytes)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return std::nullopt;

        struct stat st {};

        // Calling fstat on the open descriptor checks the very file that will be read. The size
        // test here rejects a file early, and the test inside the loop catches a file that grows
        // while it is being read.
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || (std::size_t) st.st_size > maxBytes)
        {
            ::close (fd);
            return std::nullopt;
        }

        std::string data;
        char buffer[65536];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            // A read interrupted by a signal is simply retried.
            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                ::close (fd);
                return std::nullopt;
            }

            if (n == 0)
                break;

            data.append (buffer, (std::size_t) n);

            if (data.size() > maxBytes)
            {
                ::close (fd);
                return std::nullopt;
            }
        }

        ::close (fd);
        return data;
    }


    std::optional<std::string> stringValue (plist_t dict, const char* key)
    {
        auto node = plist_dict_get_item (dict, key);

        if (node == nullptr || plist_get_node_type (node) != PLIST_STRING)
            return std::nullopt;

        char* text = nullptr;
        plist_get_string_val (node, &text);

        if (text == nullptr)
            return std::nullopt;

        std::string result (text);
        // plist_get_string_val hands back an allocated copy, which is freed once it has been
        // copied into the std::string.
        std::free (text);
        return result;
    }

    std::optional<std::int64_t> dateValue (plist_t dict, const char* key)
    {
        auto node = plist_dict_get_item (dict, key);

        if (node == nullptr || plist_get_node_type (node) != PLIST_DATE)
            return std::nullopt;

        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val (node, &seconds, &microseconds);
        // Microseconds are dropped. For example, a stored value of 0 seconds gives 978307200, and
        // 700000000 gives 1678307200.
        return propertyListEpoch + (std::int64_t) seconds;
    }

    // libplist recurses once per nesting level and copies every reference of a binary
    // list, so a crafted receipt could overflow the stack or run for ever: such lists
    // are refused before parsing, as the uninstaller refuses them in Info.plists.
    ReceiptInfo parseReceipt (const std::string& data)
    {
        if (! hlv::propertyListIsModest (data.data(), data.size()))
            return {};

        plist_t parsed = nullptr;
        // On malformed data, parsed stays null, and the check below catches that.
        plist_from_memory (data.data(), (uint32_t) data.size(), &parsed);
        PlistPtr root (parsed);

        // A root that is not a dictionary yields a ReceiptInfo whose fields all stay unset.
        if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
            return {};

        ReceiptInfo info;
        info.version = stringValue (root.get(), "PackageVersion");
        info.installPrefix = stringValue (root.get(), "InstallPrefixPath");
        info.installTime = dateValue (root.get(), "InstallDate");
        return info;
    }

    bool isRegularFile (const std::string& path)
    {
        struct stat st {};
        // stat follows symlinks, so a symlink to a regular file also counts as a receipt.
        return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
    }

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size()
            && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
}

bool isPlainIdentifier (const std::string& identifier)
{
    // With these values rejected, folder + "/" + identifier names an entry directly inside the
    // folder.
    return ! identifier.empty()
        && identifier != "."
        && identifier != ".."
        && identifier.find ('/') == std::string::npos;
}

ReceiptsDatabase::ReceiptsDatabase (std::string folderToUse)
    : folder (std::move (folderToUse))
{
}

std::string ReceiptsDatabase::pathOf (const std::string& identifier, const char* extension) const
{
    return folder + "/" + identifier + extension;
}

std::vector<std::string> ReceiptsDatabase::identifiers() const
{
    std::vector<std::string> result;
    const std::string extension = ".plist";

    // An unreadable folder yields an empty list, not an error.
    if (auto dir = ::opendir (folder.c_str()))
    {
        while (auto entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            if (! endsWith (name, extension))
                continue;

            const auto identifier = name.substr (0, name.size() - extension.size());

            // For example, the entry "com.x.app.plist" gives "com.x.app". An entry named just
            // ".plist" gives an empty identifier, and hasReceipt drops it, just as it drops a
            // folder named "a.plist".
            if (hasReceipt (identifier))
                result.push_back (identifier);
        }

        ::closedir (dir);
    }

    // readdir returns entries in no set order, so sorting makes the output deterministic.
    std::sort (result.begin(), result.end());
    return result;
}

bool ReceiptsDatabase::hasReceipt (const std::string& identifier) const
{
    return isPlainIdentifier (identifier) && isRegularFile (pathOf (identifier, ".plist"));
}

ReceiptInfo ReceiptsDatabase::info (const std::string& identifier) const
{
    if (! isPlainIdentifier (identifier))
        return {};

    const auto data = readRegularFile (pathOf (identifier, ".plist"), maxReceiptBytes);

    // An empty receipt file gives the same empty info as a missing one.
    if (! data || data->empty())
        return {};

    return parseReceipt (*data);
}

std::vector<std::string> ReceiptsDatabase::payloadPaths (const std::string& identifier) const
{
    std::vector<std::string> result;

    if (! isPlainIdentifier (identifier))
        return result;

    // A missing or oversized .paths file yields no payload paths, not an error.
    const auto data = readRegularFile (pathOf (identifier, ".paths"), maxPayloadListBytes);

    if (! data)
        return result;

    std::size_t start = 0;

    while (start < data->size())
    {
        auto end = data->find ('\n', start);

        if (end == std::string::npos)
            end = data->size();

        // Empty lines are skipped, including any after a trailing newline. For example, "a\n\nb\n"
        // gives a and b.
        if (end > start)
            result.push_back (decodePayloadLine (data->substr (start, end - start)));

        start = end + 1;
    }

    return result;
}

bool ReceiptsDatabase::forget (const std::string& identifier, std::string& error) const
{
    // forgetPackage has already checked hasReceipt, so the identifier is plain by this point. The
    // receipt is removed first, so if that fails nothing has changed.
    if (::unlink (pathOf (identifier, ".plist").c_str()) != 0)
    {
        error = std::strerror (errno);
        return false;
    }

    // A package without a payload list is still forgotten. Any other failure is reported after the
    // receipt has already been removed.
    if (::unlink (pathOf (identifier, ".paths").c_str()) != 0 && errno != ENOENT)
    {
        error = std::strerror (errno);
        return false;
    }

    return true;
}

std::string decodePayloadLine (const std::string& line)
{
    std::string result;
    result.reserve (line.size());

    for (std::size_t i = 0; i < line.size(); ++i)
    {
        // Only \\, \n and \r are decoded. A backslash before any other character, or at the end of
        // the line, is kept literally, so a\xb stays a\xb.
        if (line[i] == '\\' && i + 1 < line.size())
        {
            const char next = line[i + 1];

            if (next == '\\' || next == 'n' || next == 'r')
            {
                result.push_back (next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
                ++i;
                continue;
            }
        }

        result.push_back (line[i]);
    }

    return result;
}

std::string normalisedAbsolutePath (const std::string& path, const std::string& base)
{
    // Paths are worked out purely as text: no filesystem access happens and symlinks stay
    // unresolved.
    const auto full = (! path.empty() && path[0] == '/') ? path : base + "/" + path;

    std::vector<std::string> parts;
    std::size_t start = 0;

    while (start <= full.size())
    {
        auto end = full.find ('/', start);

        if (end == std::string::npos)
            end = full.size();

        const auto part = full.substr (start, end - start);

        // ".." never climbs above the root. For example, "/opt/./bin/../x" keeps opt and x and
        // gives "/opt/x", and "/../a" gives "/a".
        if (part == "..")
        {
            if (! parts.empty())
                parts.pop_back();
        }
        else if (! part.empty() && part != ".")
        {
            parts.push_back (part);
        }

        start = end + 1;
    }

    std::string result;

    for (const auto& part : parts)
        result += "/" + part;

    // An empty list of parts means the root, so "/.." gives "/".
    return result.empty() ? "/" : result;
}

std::string installLocation (const ReceiptInfo& info)
{
    // The leading slash is added whether or not the prefix already has one; normalising collapses
    // "//". So "opt" and "/opt" both lead to "/opt", and an absent prefix gives "/".
    return "/" + info.installPrefix.value_or (std::string());
}

} // namespace hlv::pkgutil
