#pragma once

#include "scan/Records.h"

namespace hlv
{

/** Takes the inventory of the maker's installed products, sorted by product name. */
juce::Array<Found> scan();

} // namespace hlv
