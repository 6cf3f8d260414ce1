/*
 * Looks users up in the password database and finds their home folders, and sorts the entries of a
 * users' folder into homes and skipped entries. Both lookups go through lookUp, which retries with
 * a larger buffer. The returned passwd's strings point into the caller's buffer, so each caller
 * keeps that buffer alive while it reads them. listHomes takes each home's owner from stat and
 * gives both lists in a fixed order.
 */
#include "platform/Users.h"
#include "scan/Listing.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace hlv
{

namespace
{
    // getpwnam_r and getpwuid_r fill a caller's buffer; this one grows until it fits.
    template <typename Lookup>
    std::optional<passwd> lookUp (std::vector<char>& buffer, Lookup&& lookup)
    {
        const auto suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system suggests no size, so the search then starts at 16384
        // bytes.
        buffer.resize (suggested > 0 ? (size_t) suggested : 16384);

        for (;;)
        {
            passwd entry {};
            passwd* found = nullptr;
            const auto error = lookup (&entry, buffer.data(), buffer.size(), &found);

            // ERANGE means the buffer was too small. Doubling stops at 1 MiB: from 16384, six
            // doublings reach 1048576, and an ERANGE at that size falls through and yields
            // nothing.
            if (error == ERANGE && buffer.size() < (1u << 20))
            {
                buffer.resize (buffer.size() * 2);
                continue;
            }

            // An unknown user gives error 0 with found left null, so both are checked.
            if (error != 0 || found == nullptr)
                return std::nullopt;

            return entry;
        }
    }

    std::optional<passwd> byName (std::vector<char>& buffer, const juce::String& userName)
    {
        return lookUp (buffer, [&userName] (passwd* entry, char* data, size_t size, passwd** found)
        {
            return ::getpwnam_r (userName.toRawUTF8(), entry, data, size, found);
        });
    }
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

juce::File usersFolder()
{
    return juce::File ("/Users");
}

juce::File homeFolderOf (const juce::String& userName)
{
    std::vector<char> buffer;

    // A home that is not an absolute path is ignored, and the folder of that name in /Users is
    // used instead.
    if (const auto entry = byName (buffer, userName); entry && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return juce::File (juce::String::fromUTF8 (entry->pw_dir));

    return usersFolder().getChildFile (userName);
}

std::optional<juce::uint32> databaseUserId (const juce::String& userName)
{
    std::vector<char> buffer;

    if (const auto entry = byName (buffer, userName))
        return (juce::uint32) entry->pw_uid;

    return std::nullopt;
}

std::optional<juce::String> databaseUserName (juce::uint32 uid)
{
    std::vector<char> buffer;
    const auto entry = lookUp (buffer, [uid] (passwd* e, char* data, size_t size, passwd** found)
    {
        return ::getpwuid_r ((uid_t) uid, e, data, size, found);
    });

    if (entry && entry->pw_name != nullptr)
        return juce::String::fromUTF8 (entry->pw_name);

    return std::nullopt;
}

std::optional<Home> homeAt (const juce::File& folder, const juce::String& user)
{
    struct stat info {};

    // stat follows links, so a linked folder reports its target's owner and type.
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return std::nullopt;

    return Home { folder, user, (juce::uint32) info.st_uid, (juce::uint32) info.st_gid };
}

UsersFolderListing listHomes (const juce::File& folder)
{
    UsersFolderListing listing;

    listing.listed = listFolder (folder, "*", [&listing] (const FolderEntry& entry)
    {
        const auto name = entry.getName();
        const auto skip = [&] (const juce::String& reason) { listing.skipped.add ({ entry.getFile().getFullPathName(), reason }); };

        // The checks run in order and the first that matches gives the reason, so a link to a
        // folder is skipped as a link.
        if (! entry.isExact())
            skip ("its name is not valid UTF-8");
        else if (entry.isLink())
            skip ("a symbolic link, not a home folder");
        else if (! entry.isFolder())
            skip ("not a folder");
        else if (name == "Shared")
            skip ("the shared folder, no user's home");
        else if (auto home = homeAt (entry.getFile(), name))
            listing.homes.add (*home);
        else
            skip ("cannot be examined");
    });

    // Sorted afterwards so that the result does not depend on the order in which the folder is
    // listed.
    std::sort (listing.homes.begin(), listing.homes.end(),
               [] (const Home& a, const Home& b) { return a.user < b.user; });
    std::sort (listing.skipped.begin(), listing.skipped.end(),
               [] (const SkippedHome& a, const SkippedHome& b) { return a.path < b.path; });
    return listing;
}

} // namespace hlv
