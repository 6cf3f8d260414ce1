#include "platform/PlistData.h"

#include <plist/plist.h>
#include <memory>

namespace hlv
{

namespace
{
    // No real Info.plist comes near this; a larger one is not a bundle's.
    constexpr std::size_t maxPlistBytes = 16 * 1024 * 1024;

    struct PlistDeleter
    {
        void operator() (plist_t p) const noexcept { plist_free (p); }
    };
}

std::string bundleIdentifierFromPlistData (const void* data, std::size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxPlistBytes)
        return {};

    plist_t parsed = nullptr;
    plist_from_memory (static_cast<const char*> (data), static_cast<uint32_t> (numBytes), &parsed);
    std::unique_ptr<void, PlistDeleter> root (parsed);

    if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
        return {};

    auto value = plist_dict_get_item (root.get(), "CFBundleIdentifier");

    if (value == nullptr || plist_get_node_type (value) != PLIST_STRING)
        return {};

    // plist_get_string_val() aborts on a string that holds a NUL (a binary list can
    // store one); read the stored bytes and their length instead. An identifier with
    // a NUL in it cannot be handed on exactly, so it counts as none.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr (value, &length);

    if (text == nullptr)
        return {};

    std::string result (text, static_cast<std::size_t> (length));

    if (result.find ('\0') != std::string::npos)
        return {};

    return result;
}

} // namespace hlv
