#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** True for the name of a support-folder entry that is never offered for removal: the
    user's own presets and the licence files. Only the entry's own name is tested. */
bool matchesKeepList (const juce::String& entryName);

/** The same test of a name given as its well-formed UTF-8 bytes, for walks that meet a
    great many names and make text of none. */
bool matchesKeepList (const char* entryName, size_t numBytes);

} // namespace hlv
