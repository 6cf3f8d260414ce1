// libFuzzer target: whatever bytes an Info.plist holds, reading its identifier must
// return (a string or nothing), never crash, hang or leak.
#include "platform/PlistData.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto id = hlv::bundleIdentifierFromPlistData (data, size);
    return id.size() > size ? 1 : 0;
}
