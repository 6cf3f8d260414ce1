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

/** False for a property list that would crash or hang libplist: XML nested deeper
    than a real list ever is, a binary list that holds itself, or one whose shared
    objects expand past what any real list holds. True for everything else, including
    data that is no property list at all (the parser rejects that by itself). */
bool propertyListIsModest (const void* data, std::size_t numBytes);

} // namespace hlv
