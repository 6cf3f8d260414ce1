#pragma once

// Writes an inventory in the probes' text form (see InventoryText.h):
//
//   product <name> <totalBytes>
//   item ...                       (one a line, for each item of the product above)

#include "InventoryText.h"
#include "scan/Records.h"

#include <ostream>

namespace hlv::testsupport
{

/** escapeField for a JUCE string, as UTF-8. */
std::string escapeField (const juce::String& text);

/** The item lines of one product. */
void printItems (std::ostream& out, const hlv::Found& found);

/** A product line and its item lines for every product. */
void printInventory (std::ostream& out, const juce::Array<hlv::Found>& inventory);

} // namespace hlv::testsupport
