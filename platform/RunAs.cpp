#include "platform/RunAs.h"

namespace hlv
{

juce::StringArray runAsArguments (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command)
{
   #if JUCE_MAC
    return sudoRunAs (uid, gid, command);
   #else
    return setprivRunAs (uid, gid, command);
   #endif
}

juce::StringArray sudoRunAs (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command)
{
    // "#" makes sudo take the number as an id, whether or not the user database knows it.
    juce::StringArray arguments { "/usr/bin/sudo", "-n", "-u", "#" + juce::String (uid), "-g", "#" + juce::String (gid), "--" };
    arguments.addArray (command);
    return arguments;
}

juce::StringArray setprivRunAs (juce::uint32 uid, juce::uint32 gid, const juce::StringArray& command)
{
    juce::StringArray arguments { "/usr/bin/setpriv", "--reuid=" + juce::String (uid), "--regid=" + juce::String (gid),
                                  "--clear-groups", "--" };
    arguments.addArray (command);
    return arguments;
}

} // namespace hlv
