#include "scan/Scan.h"

namespace hlv
{

juce::Array<Found> scan()
{
    return {};
}

} // namespace hlv
