#include "scan/Listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace hlv
{

namespace
{
    // The length of the well-formed UTF-8 sequence that `s` starts, or 0 when it starts
    // none. `s` lies before `end`.
    size_t sequenceLength (const unsigned char* s, const unsigned char* end) noexcept
    {
        const auto lead = *s;

        if (lead < 0x80)
            return 1;

        // The number of continuation bytes, and the range the first of them must lie in
        // so that the form is the shortest one, no surrogate and at most U+10FFFF.
        size_t more = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       more = 1;
        else if (lead == 0xe0)                  { more = 2; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec)  more = 2;
        else if (lead == 0xed)                  { more = 2; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef)  more = 2;
        else if (lead == 0xf0)                  { more = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  more = 3;
        else if (lead == 0xf4)                  { more = 3; high = 0x8f; }
        else                                    return 0;

        if ((size_t) (end - s) <= more || s[1] < low || s[1] > high)
            return 0;

        for (size_t i = 2; i <= more; ++i)
            if ((s[i] & 0xc0) != 0x80)
                return 0;

        return more + 1;
    }

    // The bytes as text. The framework's decoder reads past the end of a malformed
    // sequence, so every byte that starts none is given to it as U+FFFD instead; such a
    // text stands in for the name but never names it.
    juce::String textOf (const std::string& bytes)
    {
        if (isWellFormedUtf8 (bytes.data(), bytes.size()))
            return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

        const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
        const auto* const end = s + bytes.size();
        std::string safe;

        while (s < end)
        {
            if (const auto n = sequenceLength (s, end); n > 0)
            {
                safe.append (reinterpret_cast<const char*> (s), n);
                s += n;
            }
            else
            {
                safe += "\xef\xbf\xbd";
                ++s;
            }
        }

        return juce::String::fromUTF8 (safe.data(), (int) safe.size());
    }
}

bool isWellFormedUtf8 (const char* bytes, size_t numBytes) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    const auto* const end = s + numBytes;

    while (s < end)
    {
        const auto n = sequenceLength (s, end);

        if (n == 0)
            return false;

        s += n;
    }

    return true;
}

namespace
{
    const char* rawPath (const juce::File& file)
    {
        return file.getFullPathName().toRawUTF8();
    }

    bool isDotOrDotDot (const char* name) noexcept
    {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    }

    std::string childPath (const std::string& parent, const char* name)
    {
        auto path = parent;

        if (path.empty() || path.back() != '/')
            path += '/';

        return path += name;
    }

    // A folder's identity on disk, whichever path or link leads to it.
    struct FolderId
    {
        dev_t device;
        ino_t inode;

        bool operator== (const FolderId& other) const noexcept
        {
            return device == other.device && inode == other.inode;
        }
    };

    struct FolderIdHash
    {
        size_t operator() (const FolderId& id) const noexcept
        {
            return std::hash<unsigned long long>() ((unsigned long long) id.inode * 31u + (unsigned long long) id.device);
        }
    };

    int openFolderAt (int parentFd, const char* path)
    {
        // O_NONBLOCK: should a path turn into a FIFO between two looks, opening it
        // must not wait for a writer.
        return ::openat (parentFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    }
}

//==============================================================================
FolderEntry::FolderEntry (const std::string& parent, bool exactParent, int fd, const char* entryName) noexcept
    : parentPath (parent), parentExact (exactParent), folderFd (fd), name (entryName)
{
}

juce::String FolderEntry::getName() const
{
    return textOf (name);
}

juce::File FolderEntry::getFile() const
{
    // Not File's constructor or getChildFile: they would read a leading "~" as a home
    // folder and "." or ".." components as steps.
    return juce::File::createFileWithoutCheckingPath (textOf (childPath (parentPath, name)));
}

juce::File childFile (const juce::File& folder, const std::string& name)
{
    return juce::File::createFileWithoutCheckingPath (textOf (childPath (rawPath (folder), name.c_str())));
}

bool FolderEntry::isExact() const noexcept
{
    return parentExact && isWellFormedUtf8 (name, std::strlen (name));
}

juce::int64 FolderEntry::getSize() const
{
    if (folder)
        return 0;

    if (! statted)
    {
        statted = true;

        if (::fstatat (folderFd, name, &info, 0) != 0)
            info.st_size = 0;
    }

    return (juce::int64) info.st_size;
}

//==============================================================================
// Reads one open folder at a time: what is an entry, and what kind of entry.
class FolderReader
{
public:
    // Takes over `fd`. `path` is the folder's path as bytes.
    FolderReader (int fd, const std::string& folderPath, bool folderExact)
        : path (folderPath), exact (folderExact), dir (fd >= 0 ? ::fdopendir (fd) : nullptr)
    {
        if (dir == nullptr && fd >= 0)
            ::close (fd);
    }

    ~FolderReader()
    {
        if (dir != nullptr)
            ::closedir (dir);
    }

    int fd() const noexcept { return ::dirfd (dir); }

    // Calls `use` with each entry in turn; `use` returns false to stop. False when the
    // folder could not be read to its end.
    template <typename Use>
    bool forEach (Use&& use)
    {
        if (dir == nullptr)
            return false;

        for (;;)
        {
            errno = 0;
            const auto* raw = ::readdir (dir);

            if (raw == nullptr)
                return errno == 0;

            if (isDotOrDotDot (raw->d_name))
                continue;

            FolderEntry entry (path, exact, fd(), raw->d_name);
            learnKind (entry, raw->d_type);

            if (! use (entry))
                return true;
        }
    }

    // The entry as a folder of its own, opened for reading; -1 when it cannot be.
    int openChild (const FolderEntry& entry) const { return openFolderAt (fd(), entry.name); }

    std::string childPathOf (const FolderEntry& entry) const { return childPath (path, entry.name); }

private:
    // The listing names the kind of most entries; a link, or a file system that does
    // not say, needs a look at the entry itself.
    void learnKind (FolderEntry& entry, unsigned char type) const
    {
        if (type == DT_UNKNOWN)
        {
            struct stat own {};

            if (::fstatat (fd(), entry.name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            {
                entry.folder = true;
                return;
            }

            if (! S_ISLNK (own.st_mode))
            {
                entry.folder = S_ISDIR (own.st_mode);
                entry.info = own;
                entry.statted = true;
                return;
            }

            type = DT_LNK;
        }

        if (type == DT_DIR)
        {
            entry.folder = true;
        }
        else if (type == DT_LNK)
        {
            entry.link = true;
            entry.statted = true;

            if (::fstatat (fd(), entry.name, &entry.info, 0) == 0)
                entry.folder = S_ISDIR (entry.info.st_mode);
            else
                entry.info.st_size = 0;  // a link to nothing, or to what cannot be examined
        }
    }

    std::string path;
    bool exact;
    DIR* dir;
};

//==============================================================================
bool listFolder (const juce::File& folder, const juce::String& wildcard,
                 const std::function<void (const FolderEntry&)>& visit)
{
    FolderReader reader (openFolderAt (AT_FDCWD, rawPath (folder)), rawPath (folder), true);
    const auto everything = wildcard == "*";

    return reader.forEach ([&] (const FolderEntry& entry)
    {
        if (everything || entry.getName().matchesWildcard (wildcard, true))
            visit (entry);

        return true;
    });
}

namespace
{
    class Walk
    {
    public:
        using Visit = std::function<Step (const FolderEntry&)>;
        using Leave = std::function<void (const FolderEntry&, const WalkOutcome&)>;

        Walk (Revisits r, const Visit& v, const Leave& l) : revisits (r), visit (v), leave (l) {}

        WalkOutcome run (const juce::File& folder)
        {
            const auto fd = openFolderAt (AT_FDCWD, rawPath (folder));

            if (! enter (fd))
            {
                if (fd >= 0)
                    ::close (fd);

                outcome.complete = false;
                return outcome;
            }

            FolderReader reader (fd, rawPath (folder), true);
            walk (reader);
            return outcome;
        }

    private:
        // Whether the folder open at `fd` is one to walk now; if so, it is noted as
        // entered. A folder the walk is inside is never entered again (a cycle of links).
        bool enter (int fd)
        {
            struct stat info {};

            if (fd < 0 || ::fstat (fd, &info) != 0)
                return false;

            const FolderId id { info.st_dev, info.st_ino };

            if (std::find (inside.begin(), inside.end(), id) != inside.end())
            {
                outcome.cycle = true;
                return false;
            }

            if (revisits == Revisits::never && ! entered.insert (id).second)
            {
                outcome.metAgain = true;
                return false;
            }

            inside.push_back (id);
            return true;
        }

        // Walks the folder that `reader` holds, which enter() has accepted. False once the
        // visitor has asked to stop.
        bool walk (FolderReader& reader)
        {
            const auto atTop = inside.size() == 1 && leave != nullptr;

            const auto listedToEnd = reader.forEach ([this, &reader, atTop] (const FolderEntry& entry)
            {
                if (! atTop)
                    return meet (reader, entry);

                // What is found from here down is this entry's; then it joins the rest.
                const auto before = outcome;
                outcome = {};
                const auto goOn = meet (reader, entry);

                if (goOn)
                    leave (entry, outcome);

                outcome.complete = outcome.complete && before.complete;
                outcome.stopped = outcome.stopped || before.stopped;
                outcome.metAgain = outcome.metAgain || before.metAgain;
                outcome.cycle = outcome.cycle || before.cycle;
                return goOn;
            });

            if (! listedToEnd)
                outcome.complete = false;

            inside.pop_back();
            return ! outcome.stopped;
        }

        // The visitor's turn, then the entry's contents. False once the walk is to end.
        bool meet (const FolderReader& reader, const FolderEntry& entry)
        {
            const auto step = visit (entry);

            if (step == Step::stop)
            {
                outcome.stopped = true;
                return false;
            }

            if (step == Step::enter && entry.isFolder())
                enterAndWalk (reader, entry);

            return ! outcome.stopped;
        }

        void enterAndWalk (const FolderReader& parent, const FolderEntry& entry)
        {
            const auto fd = parent.openChild (entry);

            if (fd < 0)
            {
                outcome.complete = false;
                return;
            }

            if (! enter (fd))
            {
                ::close (fd);
                return;
            }

            // A reader that cannot read the folder makes walk() note it as incomplete.
            FolderReader reader (fd, parent.childPathOf (entry), entry.isExact());
            walk (reader);
        }

        const Revisits revisits;
        const Visit& visit;
        const Leave& leave;
        std::vector<FolderId> inside;                        // the folders from the start down to the one being listed
        std::unordered_set<FolderId, FolderIdHash> entered;  // every folder entered (Revisits::never only)
        WalkOutcome outcome;
    };
}

WalkOutcome walkFolder (const juce::File& folder, Revisits revisits,
                        const std::function<bool (const FolderEntry&)>& visit)
{
    const Walk::Visit stepOf = [&visit] (const FolderEntry& entry) { return visit (entry) ? Step::enter : Step::stop; };
    return Walk (revisits, stepOf, nullptr).run (folder);
}

WalkOutcome walkFolder (const juce::File& folder, Revisits revisits,
                        const std::function<Step (const FolderEntry&)>& visit,
                        const std::function<void (const FolderEntry&, const WalkOutcome&)>& leave)
{
    return Walk (revisits, visit, leave).run (folder);
}

} // namespace hlv
