#pragma once

// The text the test probes print an inventory in, and the reading of it back.
//
// One record a line, fields separated by tabs; inside a field a backslash, tab, line
// feed and carriage return are written \\, \t, \n and \r, so that any name reads back
// exactly. An item of the product above it is written
//
//   item <kind> <admin|user> <full path or empty> <package identifier or empty>
//
// This half is plain C++ (no JUCE), so that harnesses which only read the text need
// not link the program's code; InventoryPrint.h writes it.

#include <optional>
#include <string>
#include <vector>

namespace hlv::testsupport
{

struct InventoryItem
{
    std::string kind;
    bool needsAdmin = false;
    std::string path;   // empty for a receipt
    std::string pkgId;  // empty unless a receipt
};

/** A field with backslash, tab, line feed and carriage return escaped. */
std::string escapeField (const std::string& text);

/** Undoes escapeField; a lone backslash at the end stays as it is. */
std::string unescapeField (const std::string& field);

/** A line split at its tabs, every field unescaped; an empty last field is kept. */
std::vector<std::string> splitFields (const std::string& line);

/** The item in these fields (as splitFields gives them), or nothing when they are
    not an item line. */
std::optional<InventoryItem> parseItem (const std::vector<std::string>& fields);

} // namespace hlv::testsupport
