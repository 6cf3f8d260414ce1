#pragma once

// Reads the products out of what `halvoren-uninstall list --json` prints, in the probes'
// text form (InventoryPrint.h), so that the command line's list and the window's scan can
// be compared line for line.

#include <string>

namespace hlv::testsupport
{

/** The product and item lines of the JSON object's "products"; a line beginning with
    "not a list object" when the text is not such an object. */
std::string inventoryTextOfListJson (const std::string& json);

} // namespace hlv::testsupport
