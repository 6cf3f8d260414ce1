/*
 * Decides which home folders a run searches. chooseHomes first branches on whether the process
 * runs as root. A non-root run gets only its own home and is refused --user and --all-users. Root
 * takes the named user's home, every home under the users folder, or the home of the user who ran
 * sudo, and records each candidate it passes over with a reason.
 */
#include "cli/Homes.h"

#include <unistd.h>

#include <limits>

namespace hlv::cli
{

namespace
{
    // The home of the user this process runs as, as the framework reports it.
    std::optional<Home> ownHome()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // The user name comes from the password database for the effective uid, falling back to
        // the home folder's own name.
        const auto name = databaseUserName ((juce::uint32) ::geteuid()).value_or (folder.getFileName());
        return homeAt (folder, name);
    }

    std::optional<juce::uint32> parseId (const juce::String& text)
    {
        // Ten digits can still overflow: "4294967296" passes this check and is then rejected by
        // the range check below.
        if (text.isEmpty() || text.length() > 10 || ! text.containsOnly ("0123456789"))
            return std::nullopt;

        const auto value = text.getLargeIntValue();

        if (value > (juce::int64) std::numeric_limits<juce::uint32>::max())
            return std::nullopt;

        return (juce::uint32) value;
    }

    // The user who ran sudo, when SUDO_USER and SUDO_UID agree on someone other than root.
    std::optional<Home> sudoUserHome (juce::Array<SkippedHome>& skipped)
    {
        const auto name = juce::SystemStats::getEnvironmentVariable ("SUDO_USER", {});
        const auto uidText = juce::SystemStats::getEnvironmentVariable ("SUDO_UID", {});

        if (name.isEmpty() || ! isPlainUserName (name))
            return std::nullopt;

        const auto uid = parseId (uidText);
        const auto folder = homeFolderOf (name);

        // Root that ran sudo is still root, with no one else's home to search.
        if (uid == juce::uint32 (0))
            return std::nullopt;

        // A SUDO_UID that is missing, not a number, or someone else's id skips the home with a
        // reason instead of guessing.
        if (! uid || userIdOf (name) != uid)
        {
            skipped.add ({ folder.getFullPathName(), "SUDO_USER (" + name + ") and SUDO_UID (" + uidText + ") are not the same user" });
            return std::nullopt;
        }

        auto home = homeAt (folder, name);

        if (! home)
            skipped.add ({ folder.getFullPathName(), "the home of " + name + " is not a folder" });

        return home;
    }
}

std::optional<juce::uint32> userIdOf (const juce::String& userName)
{
    if (const auto uid = databaseUserId (userName))
        return uid;

    // Without a database entry, the owner of the named home folder supplies the id.
    if (const auto home = homeAt (homeFolderOf (userName), userName))
        return home->uid;

    return std::nullopt;
}

HomeChoice chooseHomes (const Options& options)
{
    HomeChoice choice;

    if (! runningAsRoot())
    {
        if (options.hasUser || options.allUsers)
        {
            choice.error = juce::String (options.allUsers ? "--all-users" : "--user") + " needs root";
            choice.exitCode = 3;
            return choice;
        }

        if (const auto home = ownHome())
            choice.homes.add (*home);

        return choice;
    }

    if (options.hasUser)
    {
        const auto folder = homeFolderOf (options.user);

        if (const auto home = homeAt (folder, options.user))
            choice.homes.add (*home);
        else
        {
            choice.error = "no home folder for user '" + options.user + "': " + folder.getFullPathName() + " is not a folder";
            choice.exitCode = 2;
        }

        return choice;
    }

    if (options.allUsers)
    {
        auto listing = listHomes (usersFolder());
        choice.homes = listing.homes;
        choice.skipped = listing.skipped;

        // A partial listing still yields the homes it found; the skipped entry records that the
        // listing was cut short.
        if (! listing.listed)
            choice.skipped.add ({ usersFolder().getFullPathName(), "could not be listed to its end" });

        return choice;
    }

    // Under root with neither option, and outside sudo, no home is chosen and no error is set.
    if (const auto home = sudoUserHome (choice.skipped))
        choice.homes.add (*home);

    return choice;
}

} // namespace hlv::cli
