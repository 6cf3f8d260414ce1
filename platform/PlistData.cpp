#include "platform/PlistData.h"

#include <plist/plist.h>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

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

    // libplist parses nested containers recursively and expands every reference of a
    // binary list into a copy of its own. So a list nested a few ten thousand levels
    // deep overflows the stack, a binary list that holds itself never ends, and one
    // whose containers share each other exponentially often never ends in practice.
    // Real Info.plists are small and shallow: lists beyond these limits are refused
    // before the library sees them.
    constexpr int maxNesting = 256;
    constexpr std::uint64_t maxExpandedObjects = 200000;

    bool xmlNestingIsModest (const char* text, std::size_t size)
    {
        auto find = [&] (std::size_t from, const char* what) -> std::size_t
        {
            const std::string_view haystack (text, size);
            const auto at = haystack.find (what, from);
            return at == std::string_view::npos ? size : at;
        };

        int depth = 0;

        for (std::size_t i = 0; i < size; ++i)
        {
            if (text[i] != '<' || i + 1 >= size)
                continue;

            const char next = text[i + 1];

            if (next == '!' && i + 3 < size && text[i + 2] == '-' && text[i + 3] == '-')
                i = find (i + 4, "-->");
            else if (next == '!' && i + 8 < size && std::string_view (text + i, 9) == "<![CDATA[")
                i = find (i + 9, "]]>");
            else if (next == '?' || next == '!')
                i = find (i + 2, ">");
            else if (next == '/')
                --depth;
            else
            {
                const auto end = find (i + 1, ">");

                if (end < size && text[end - 1] != '/' && ++depth > maxNesting)
                    return false;

                i = end;
            }
        }

        return true;
    }

    // Walks the object graph of a binary list without building it: every reference is
    // followed, shared objects are counted once for every path that reaches them (as
    // the library would copy them), and a cycle or any count out of bounds fails.
    class BinaryPlistCheck
    {
    public:
        BinaryPlistCheck (const unsigned char* d, std::size_t n) : data (d), size (n) {}

        bool isModest()
        {
            if (size < 8 + 32)
                return false;

            const auto* trailer = data + size - 32;
            offsetSize = trailer[6];
            refSize = trailer[7];
            numObjects = readBigEndian (trailer + 8, 8);
            const auto top = readBigEndian (trailer + 16, 8);
            offsetTable = readBigEndian (trailer + 24, 8);

            if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8
                || numObjects == 0 || numObjects > size || top >= numObjects
                || offsetTable < 8 || offsetTable > size - 32
                || numObjects > (size - 32 - offsetTable) / offsetSize)
                return false;

            state.assign (numObjects, 0);
            expanded.assign (numObjects, 0);
            std::uint64_t count = 0;
            return expand (top, 0, count);
        }

    private:
        const unsigned char* data;
        std::size_t size;
        unsigned offsetSize = 0, refSize = 0;
        std::uint64_t numObjects = 0, offsetTable = 0;
        std::vector<unsigned char> state;        // 0 not met, 1 being walked, 2 done
        std::vector<std::uint64_t> expanded;     // objects a done object stands for

        static std::uint64_t readBigEndian (const unsigned char* p, unsigned n)
        {
            std::uint64_t v = 0;

            for (unsigned i = 0; i < n; ++i)
                v = (v << 8) | p[i];

            return v;
        }

        bool expand (std::uint64_t object, int depth, std::uint64_t& count)
        {
            if (object >= numObjects || depth > maxNesting)
                return false;

            if (state[object] == 1)
                return false;   // a container that holds itself

            if (state[object] == 2)
            {
                count += expanded[object];
                return count <= maxExpandedObjects;
            }

            state[object] = 1;
            std::uint64_t own = 1;
            std::vector<std::uint64_t> children;

            if (! childrenOf (object, children))
                return false;

            for (auto child : children)
                if (! expand (child, depth + 1, own))
                    return false;

            state[object] = 2;
            expanded[object] = own;
            count += own;
            return count <= maxExpandedObjects;
        }

        bool childrenOf (std::uint64_t object, std::vector<std::uint64_t>& children)
        {
            const auto offset = readBigEndian (data + offsetTable + object * offsetSize, offsetSize);

            if (offset < 8 || offset >= offsetTable)
                return false;

            const auto marker = data[offset];
            const auto type = marker >> 4;

            if (type != 0xA && type != 0xB && type != 0xC && type != 0xD)
                return true;    // not a container: nothing to follow

            std::uint64_t length = marker & 0x0f;
            auto pos = offset + 1;

            if (length == 0x0f)
            {
                if (pos >= offsetTable || (data[pos] >> 4) != 0x1)
                    return false;

                const unsigned bytes = 1u << (data[pos] & 0x0f);

                if (bytes > 8 || pos + 1 + bytes > offsetTable)
                    return false;

                length = readBigEndian (data + pos + 1, bytes);
                pos += 1 + bytes;
            }

            const auto numRefs = type == 0xD ? 2 * length : length;

            if (length > numObjects * 2 || numRefs > (offsetTable - pos) / refSize)
                return false;

            for (std::uint64_t i = 0; i < numRefs; ++i)
                children.push_back (readBigEndian (data + pos + i * refSize, refSize));

            return true;
        }
    };

}

bool propertyListIsModest (const void* data, std::size_t numBytes)
{
    if (data == nullptr)
        return true;

    const auto* text = static_cast<const char*> (data);

    if (numBytes >= 8 && std::string_view (text, 8) == "bplist00")
        return BinaryPlistCheck (reinterpret_cast<const unsigned char*> (text), numBytes).isModest();

    return xmlNestingIsModest (text, numBytes);
}

std::string bundleIdentifierFromPlistData (const void* data, std::size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxPlistBytes)
        return {};

    if (! propertyListIsModest (data, numBytes))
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
