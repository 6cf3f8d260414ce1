#pragma once

#include "cli/Options.h"
#include "platform/Users.h"

namespace hlv::cli
{

/** Whose homes a run searches, and what it passed over. */
struct HomeChoice
{
    juce::Array<Home> homes;           // none, one or several
    juce::Array<SkippedHome> skipped;  // what was not taken for a home, and why
    juce::String error;                // when the run cannot go on
    int exitCode = 0;                  // with an error: 2 wrong usage, 3 needs root
};

/** The homes for this run. Not root: the user's own. Root: the home of --user NAME, or
    every home in /Users with --all-users; else, under sudo, the home of the user who ran
    sudo (SUDO_USER, when SUDO_UID is that user's); else none. */
HomeChoice chooseHomes (const Options& options);

/** The user id of a user name: the password database's, else the owner of the folder that
    homeFolderOf names. */
std::optional<juce::uint32> userIdOf (const juce::String& userName);

} // namespace hlv::cli
