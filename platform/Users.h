#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace hlv
{

/** A home folder that is searched, and the user and group that own it: whoever removes
    something inside it does so with their rights. */
struct Home
{
    juce::File folder;
    juce::String user;
    juce::uint32 uid = 0;
    juce::uint32 gid = 0;
};

/** An entry of the users' folder that is not taken for a home, and why. */
struct SkippedHome
{
    juce::String path;
    juce::String reason;
};

/** Whether this process runs with root's rights (effective user id 0). */
bool runningAsRoot();

/** The folder that holds the homes on a Mac: /Users. */
juce::File usersFolder();

/** Where a user's home lies: the password database's home folder when the database has the
    user, else the folder of that name in /Users. */
juce::File homeFolderOf (const juce::String& userName);

/** The user id that the password database gives the name, if it has the user. */
std::optional<juce::uint32> databaseUserId (const juce::String& userName);

/** The name the password database gives the user id, if it has the user. */
std::optional<juce::String> databaseUserName (juce::uint32 uid);

/** The home at `folder` for `user`, with the folder's owner (links followed); nothing when
    the folder cannot be examined or is not a folder. */
std::optional<Home> homeAt (const juce::File& folder, const juce::String& user);

/** Every home in the users' folder: each entry that is a real folder, neither a link nor
    "Shared", taken as the home of the user it is named after, in name order. Everything
    else is listed as skipped, with the reason. */
struct UsersFolderListing
{
    juce::Array<Home> homes;
    juce::Array<SkippedHome> skipped;
    bool listed = true;  // false when the folder could not be listed to its end
};

UsersFolderListing listHomes (const juce::File& folder);

} // namespace hlv
