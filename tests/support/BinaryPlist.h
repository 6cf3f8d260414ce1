#pragma once

// Builds binary property lists byte by byte, for lists no writer would make (objects
// that hold themselves, objects shared over and over) and that a reader must refuse.

#include <cstdint>
#include <string>
#include <vector>

namespace hlv::testsupport
{

/** A binary property list from already encoded objects; object 0 is the top one,
    offsets are two bytes and object references `refSize` bytes (the objects must be
    encoded with references of that size). */
inline std::string binaryPlist (const std::vector<std::string>& objects, char refSize = 1)
{
    std::string out = "bplist00", offsets;

    for (const auto& object : objects)
    {
        offsets.push_back ((char) (out.size() >> 8));
        offsets.push_back ((char) (out.size() & 0xff));
        out += object;
    }

    const auto tableOffset = (std::uint64_t) out.size();
    out += offsets;

    const auto bigEndian64 = [] (std::uint64_t v)
    {
        std::string bytes;

        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back ((char) ((v >> shift) & 0xff));

        return bytes;
    };

    return out + std::string (6, '\0') + '\x02' + refSize + bigEndian64 (objects.size()) + bigEndian64 (0) + bigEndian64 (tableOffset);
}

} // namespace hlv::testsupport
