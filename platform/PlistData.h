#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

#if ! JUCE_MAC
/** The top-level CFBundleIdentifier string of an XML or binary property list held
    in memory; empty for anything else. Exposed for the fuzz target and the tests. */
juce::String bundleIdentifierFromPlistData (const void* data, size_t numBytes);
#endif

} // namespace hlv
