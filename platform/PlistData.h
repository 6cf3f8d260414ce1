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

/** The deepest nesting of dictionaries and arrays, the top one included, that a
    property list may have to be read: far beyond any real Info.plist, far below what
    would exhaust the stack of libplist's recursive walks. */
constexpr int kMaxPlistNesting = 256;

/** False for a property list that would crash or hang libplist: one that libplist would
    read as nested deeper than kMaxPlistNesting (shared objects of a binary list count at
    every place they are reached), a binary list that holds itself, or one whose shared
    objects expand past what any real list holds. Also false for some XML that libplist
    would refuse anyway. True for everything else, including data that is no property
    list at all (the parser rejects that by itself). */
bool propertyListIsModest (const void* data, std::size_t numBytes);

} // namespace hlv
