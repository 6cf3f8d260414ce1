#pragma once

#include <cstddef>
#include <string>

namespace hlv
{

/** The top-level CFBundleIdentifier string of an XML or binary property list held in
    memory, as UTF-8; empty for anything else (not a property list, not a dictionary,
    no such key, not a string, damaged or hostile data). Plain C++ so that the fuzz
    target can build it without the framework. */
std::string bundleIdentifierFromPlistData (const void* data, std::size_t numBytes);

} // namespace hlv
