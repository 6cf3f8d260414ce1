#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** The arguments that start `command` (its program's absolute path first) with the rights
    of user `uid` and group `gid` and no other groups, from a process that runs as root:
    no shell, no prompt. The platform decides the wrapper (sudoRunAs on macOS, setprivRunAs
    elsewhere). */
juce::StringArray runAsArguments (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command);

/** /usr/bin/sudo -n -u #UID -g #GID -- COMMAND... */
juce::StringArray sudoRunAs (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command);

/** /usr/bin/setpriv --reuid=UID --regid=GID --clear-groups -- COMMAND... */
juce::StringArray setprivRunAs (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command);

} // namespace hlv
