// libFuzzer target: whatever bytes an Info.plist holds, reading its identifier must
// return (a string or nothing), never crash, hang or leak. And whatever the guard in
// front of libplist lets through, libplist reads no deeper than the guard's limit: a
// way past the guard shows here at the first level too many, long before an input is
// big enough to overflow the stack.
#include "platform/PlistData.h"

#include <plist/plist.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{
    // Containers on the deepest path of a parsed list, walked without recursion.
    int nestingOf (plist_t top)
    {
        int deepest = 0;
        std::vector<std::pair<plist_t, int>> pending { { top, 1 } };

        while (! pending.empty())
        {
            const auto [node, level] = pending.back();
            pending.pop_back();
            const auto type = plist_get_node_type (node);

            if (type != PLIST_ARRAY && type != PLIST_DICT)
                continue;

            deepest = std::max (deepest, level);

            if (type == PLIST_ARRAY)
            {
                for (uint32_t i = 0; i < plist_array_get_size (node); ++i)
                    pending.push_back ({ plist_array_get_item (node, i), level + 1 });

                continue;
            }

            plist_dict_iter iter = nullptr;
            plist_dict_new_iter (node, &iter);

            for (;;)
            {
                plist_t value = nullptr;
                plist_dict_next_item (node, iter, nullptr, &value);

                if (value == nullptr)
                    break;

                pending.push_back ({ value, level + 1 });
            }

            std::free (iter);
        }

        return deepest;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    hlv::bundleIdentifierFromPlistData (data, size);

    if (size > 0 && hlv::propertyListIsModest (data, size))
    {
        plist_t parsed = nullptr;
        plist_from_memory (reinterpret_cast<const char*> (data), static_cast<uint32_t> (size), &parsed);

        if (parsed != nullptr)
        {
            const auto nesting = nestingOf (parsed);
            plist_free (parsed);

            if (nesting > hlv::kMaxPlistNesting)
            {
                std::fprintf (stderr, "the guard let through a list nested %d levels deep\n", nesting);
                std::abort();
            }
        }
    }

    return 0;
}
