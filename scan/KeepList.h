#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** True for the name of a support-folder entry that is never offered for removal: the
    user's own presets and the licence files. Only the entry's own name is tested. */
bool matchesKeepList (const juce::String& entryName);

} // namespace hlv
