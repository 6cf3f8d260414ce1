#include "Receipts.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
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

    // Limits for the child that parses a receipt. A well-formed receipt parses in
    // well under a millisecond; the limits only stop inputs that would nest deeply
    // enough to overflow the stack or refer to shared objects until memory runs out.
    constexpr long parseCpuMicroseconds = 500 * 1000;
    constexpr rlim_t parseAddressSpaceBytes = 512 * 1024 * 1024;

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

    bool writeAll (int fd, const std::string& data)
    {
        std::size_t done = 0;

        while (done < data.size())
        {
            const auto n = ::write (fd, data.data() + done, data.size() - done);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            done += (std::size_t) n;
        }

        return true;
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
        return propertyListEpoch + (std::int64_t) seconds;
    }

    ReceiptInfo parseReceipt (const std::string& data)
    {
        plist_t parsed = nullptr;
        plist_from_memory (data.data(), (uint32_t) data.size(), &parsed);
        PlistPtr root (parsed);

        if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
            return {};

        ReceiptInfo info;
        info.version = stringValue (root.get(), "PackageVersion");
        info.installPrefix = stringValue (root.get(), "InstallPrefixPath");
        info.installTime = dateValue (root.get(), "InstallDate");
        return info;
    }

    // The parsed fields travel from the child to the parent as a presence byte
    // followed, when present, by a length and the bytes.
    void putField (std::string& out, const std::optional<std::string>& value)
    {
        out.push_back (value ? '1' : '0');

        if (value)
        {
            const auto size = (std::uint64_t) value->size();
            out.append (reinterpret_cast<const char*> (&size), sizeof (size));
            out += *value;
        }
    }

    bool getField (const std::string& in, std::size_t& pos, std::optional<std::string>& value)
    {
        if (pos >= in.size())
            return false;

        if (in[pos++] == '0')
        {
            value.reset();
            return true;
        }

        std::uint64_t size = 0;

        if (in.size() - pos < sizeof (size))
            return false;

        std::memcpy (&size, in.data() + pos, sizeof (size));
        pos += sizeof (size);

        if (in.size() - pos < size)
            return false;

        value = in.substr (pos, (std::size_t) size);
        pos += (std::size_t) size;
        return true;
    }

    std::string serialise (const ReceiptInfo& info)
    {
        std::string out;
        putField (out, info.version);
        putField (out, info.installPrefix);
        putField (out, info.installTime ? std::optional<std::string> (std::to_string (*info.installTime))
                                        : std::nullopt);
        return out;
    }

    ReceiptInfo deserialise (const std::string& in)
    {
        ReceiptInfo info;
        std::optional<std::string> time;
        std::size_t pos = 0;

        if (! getField (in, pos, info.version) || ! getField (in, pos, info.installPrefix)
            || ! getField (in, pos, time) || pos != in.size())
            return {};

        if (time)
        {
            try
            {
                info.installTime = (std::int64_t) std::stoll (*time);
            }
            catch (...)
            {
                return {};
            }
        }

        return info;
    }

    [[noreturn]] void parseInChildAndExit (int outputFd, const std::string& data)
    {
        // A crash here must not leave a core file behind in the caller's folder.
        const rlimit noCore { 0, 0 };
        ::setrlimit (RLIMIT_CORE, &noCore);

        const rlimit addressSpace { parseAddressSpaceBytes, parseAddressSpaceBytes };
        ::setrlimit (RLIMIT_AS, &addressSpace);

        std::signal (SIGPROF, SIG_DFL);
        itimerval timer {};
        timer.it_value.tv_sec = parseCpuMicroseconds / 1000000;
        timer.it_value.tv_usec = parseCpuMicroseconds % 1000000;
        ::setitimer (ITIMER_PROF, &timer, nullptr);

        const bool written = writeAll (outputFd, serialise (parseReceipt (data)));
        ::_exit (written ? 0 : 1);
    }

    // Parses in a forked child: libplist recurses once per nesting level and expands
    // shared references of binary lists into copies, so a crafted receipt can exhaust
    // the stack or run for ever. The child's result counts only when it finished cleanly.
    ReceiptInfo parseIsolated (const std::string& data)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return {};

        const pid_t child = ::fork();

        if (child < 0)
        {
            ::close (fds[0]);
            ::close (fds[1]);
            return {};
        }

        if (child == 0)
        {
            ::close (fds[0]);
            parseInChildAndExit (fds[1], data);
        }

        ::close (fds[1]);

        std::string result;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read (fds[0], buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            result.append (buffer, (std::size_t) n);
        }

        ::close (fds[0]);

        int status = 0;

        while (::waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                return {};

        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return {};

        return deserialise (result);
    }

    bool isRegularFile (const std::string& path)
    {
        struct stat st {};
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

    if (auto dir = ::opendir (folder.c_str()))
    {
        while (auto entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            if (! endsWith (name, extension))
                continue;

            const auto identifier = name.substr (0, name.size() - extension.size());

            if (hasReceipt (identifier))
                result.push_back (identifier);
        }

        ::closedir (dir);
    }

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

    if (! data || data->empty())
        return {};

    return parseIsolated (*data);
}

std::vector<std::string> ReceiptsDatabase::payloadPaths (const std::string& identifier) const
{
    std::vector<std::string> result;

    if (! isPlainIdentifier (identifier))
        return result;

    const auto data = readRegularFile (pathOf (identifier, ".paths"), maxPayloadListBytes);

    if (! data)
        return result;

    std::size_t start = 0;

    while (start < data->size())
    {
        auto end = data->find ('\n', start);

        if (end == std::string::npos)
            end = data->size();

        if (end > start)
            result.push_back (decodePayloadLine (data->substr (start, end - start)));

        start = end + 1;
    }

    return result;
}

bool ReceiptsDatabase::forget (const std::string& identifier, std::string& error) const
{
    if (::unlink (pathOf (identifier, ".plist").c_str()) != 0)
    {
        error = std::strerror (errno);
        return false;
    }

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
    const auto full = (! path.empty() && path[0] == '/') ? path : base + "/" + path;

    std::vector<std::string> parts;
    std::size_t start = 0;

    while (start <= full.size())
    {
        auto end = full.find ('/', start);

        if (end == std::string::npos)
            end = full.size();

        const auto part = full.substr (start, end - start);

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

    return result.empty() ? "/" : result;
}

std::string installLocation (const ReceiptInfo& info)
{
    return "/" + info.installPrefix.value_or (std::string());
}

} // namespace hlv::pkgutil
