#include "platform/PlistData.h"

#include <plist/plist.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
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

    // libplist builds and frees its trees recursively and expands every reference of a
    // binary list into a copy of its own. So a list nested a few ten thousand levels
    // deep overflows the stack, a binary list that holds itself never ends, and one
    // whose containers share each other exponentially often never ends in practice.
    // Real Info.plists are small and shallow: lists beyond these limits are refused
    // before the library sees them.
    constexpr std::uint64_t maxExpandedObjects = 200000;

    // Reads XML the way libplist 2.2's reader does, building nothing: the same rules for
    // where a tag ends (not at a '>' inside a quoted attribute), when it is empty (a '/'
    // right before its '>'), and what is skipped whole (comments, CDATA sections,
    // processing instructions, a DOCTYPE with its internal subset). Only <dict> and
    // <array> make a level, only their own closing tags end one, text elements hold no
    // tags and entities are not expanded. So the depth followed here is the depth of
    // the library's tree at every point of its reading. Where the library would stop
    // with an error the list is refused (the library would give nothing either); where
    // it would stop early and succeed, so does this.
    class XmlNestingCheck
    {
    public:
        XmlNestingCheck (const char* t, std::size_t n) : text (t), size (n) {}

        bool isModest()
        {
            // The library compares tag names as C strings. No real list holds a NUL, and
            // refusing those keeps this reading exactly the library's.
            if (std::memchr (text, 0, size) != nullptr)
                return false;

            int parentLevel = 0;           // containers from the top down to the one being filled
            bool haveTop = false, plistHasContent = false;
            std::vector<char> open;        // 'p' <plist>, 'd' <dict>, 'a' <array>

            for (;;)
            {
                skipSpace();

                if (pos >= size)
                    return true;

                if (text[pos] != '<' || ++pos >= size)
                    return false;

                if (text[pos] == '?')
                {
                    if (! skipPast ("?>", true))
                        return false;

                    continue;
                }

                if (text[pos] == '!')
                {
                    if (! skipDeclaration())
                        return false;

                    continue;
                }

                const auto tag = readTag();

                if (! tag.complete)
                    return false;

                const auto& name = tag.name;

                if (name == "plist")
                {
                    plistHasContent = false;

                    if (open.empty() && haveTop)
                        return true;    // a second <plist>: the library stops reading

                    if (tag.empty)
                        return false;

                    open.push_back ('p');
                    continue;
                }

                if (name == "/plist")
                {
                    if (! plistHasContent || open.empty() || open.back() != 'p')
                        return false;

                    open.pop_back();
                    continue;
                }

                plistHasContent = true;

                if (name == "dict" || name == "array")
                {
                    const int level = parentLevel + 1;

                    if (level > kMaxPlistNesting)
                        return false;

                    // The top container is filled even when it is empty; any other only when it is not.
                    if (! tag.empty || ! haveTop)
                        parentLevel = level;

                    if (! tag.empty)
                        open.push_back (name[0]);

                    haveTop = true;
                    continue;
                }

                if (isTextElement (name))
                {
                    if (! tag.empty && ! skipText (name))
                        return false;

                    if (! haveTop)
                        return true;    // the top is no container: the library reads no further

                    continue;
                }

                if (name.size() > 1 && name[0] == '/')
                {
                    const auto closed = name.substr (1);

                    if (open.empty() || ! ((closed == "dict" && open.back() == 'd') || (closed == "array" && open.back() == 'a')))
                        return false;

                    open.pop_back();

                    if (--parentLevel == 0)
                        return true;    // the top container is complete: the library reads no further

                    continue;
                }

                return false;           // a tag the library does not know
            }
        }

    private:
        const char* text;
        std::size_t size;
        std::size_t pos = 0;

        struct Tag
        {
            std::string_view name;
            bool empty = false;
            bool complete = false;
        };

        static bool isTextElement (std::string_view name)
        {
            for (auto* element : { "key", "string", "integer", "real", "true", "false", "data", "date" })
                if (name == element)
                    return true;

            return false;
        }

        bool matches (std::string_view what) const
        {
            return pos + what.size() <= size && std::string_view (text + pos, what.size()) == what;
        }

        void skipSpace()
        {
            while (pos < size && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
                ++pos;
        }

        void findChar (char c)
        {
            while (pos < size && text[pos] != c)
                ++pos;
        }

        // Past a quoted section: from its opening quote to its closing one.
        bool skipQuoted()
        {
            ++pos;
            findChar ('"');
            return pos < size;
        }

        // To the first of `chars`; with `quotes`, not one inside double quotes.
        void findAny (std::string_view chars, bool quotes)
        {
            while (pos < size)
            {
                if (quotes && text[pos] == '"' && ! skipQuoted())
                    return;

                if (chars.find (text[pos]) != std::string_view::npos)
                    return;

                ++pos;
            }
        }

        // To the start of `what`, or as near the end as it could start.
        void findString (std::string_view what, bool quotes)
        {
            while (pos + what.size() < size)
            {
                if (matches (what))
                    return;

                if (quotes && text[pos] == '"' && ! skipQuoted())
                    return;

                ++pos;
            }
        }

        bool skipPast (std::string_view what, bool quotes)
        {
            findString (what, quotes);

            if (! matches (what))
                return false;

            pos += what.size();
            return true;
        }

        // At the '!' of a comment or a DOCTYPE; any other declaration is an error.
        bool skipDeclaration()
        {
            if (size - pos > 3 && matches ("!--"))
            {
                pos += 3;
                return skipPast ("-->", false);
            }

            if (size - pos > 8 && matches ("!DOCTYPE"))
            {
                pos += 8;

                while (pos < size)
                {
                    findAny (" \t\r\n[>", true);

                    if (pos >= size)
                        return false;

                    if (text[pos] == '[')
                        return skipPast ("]>", true);

                    if (text[pos] == '>')
                    {
                        ++pos;
                        break;
                    }

                    skipSpace();
                }

                return true;
            }

            return false;
        }

        // Just after the '<' of an element or closing tag: its name, up to the '>' that ends it.
        Tag readTag()
        {
            Tag tag;
            const auto start = pos;
            findAny (" \r\n\t<>", false);

            if (pos >= size)
                return tag;

            auto length = pos - start;

            if (text[pos] != '>')
                findAny ("<>", true);

            if (pos >= size || text[pos] != '>')
                return tag;

            tag.empty = text[pos - 1] == '/';

            if (tag.empty && pos - start - 1 < length)
                length = pos - start - 1;

            ++pos;
            tag.name = std::string_view (text + start, length);
            tag.complete = true;
            return tag;
        }

        // The content of a text element and its closing tag: only comments and CDATA
        // sections may come before that tag.
        bool skipText (std::string_view name)
        {
            for (;;)
            {
                findChar ('<');

                if (pos >= size || ++pos >= size)
                    return false;

                if (text[pos] == '/')
                    break;

                if (text[pos] != '!' || ++pos + 1 >= size)
                    return false;

                if (text[pos] == '-' && text[pos + 1] == '-')
                {
                    pos += 2;

                    if (! skipPast ("-->", false))
                        return false;
                }
                else if (text[pos] == '[' && ++pos + 8 < size && matches ("CDATA["))
                {
                    pos += 6;

                    if (! skipPast ("]]>", false))
                        return false;
                }
                else
                {
                    return false;
                }
            }

            ++pos;

            if (pos + name.size() >= size || ! matches (name))
                return false;

            pos += name.size();
            skipSpace();

            if (pos >= size || text[pos] != '>')
                return false;

            ++pos;
            return true;
        }
    };

    // Walks the object graph of a binary list without building it: every reference is
    // followed, shared objects are counted once for every path that reaches them (as
    // the library would copy them) and at the depth of that path, and a cycle or any
    // count out of bounds fails.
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

            state.assign (numObjects, notMet);
            walked.assign (numObjects, {});
            std::uint64_t count = 0;
            int height = 0;
            return expand (top, 0, count, height);
        }

    private:
        const unsigned char* data;
        std::size_t size;
        unsigned offsetSize = 0, refSize = 0;
        std::uint64_t numObjects = 0, offsetTable = 0;

        enum State : unsigned char { notMet, beingWalked, done };

        struct Walked
        {
            std::uint64_t objects = 0;  // how many objects a done object expands to
            int height = 0;             // containers on its deepest path, itself included
        };

        std::vector<State> state;
        std::vector<Walked> walked;

        static std::uint64_t readBigEndian (const unsigned char* p, unsigned n)
        {
            std::uint64_t v = 0;

            for (unsigned i = 0; i < n; ++i)
                v = (v << 8) | p[i];

            return v;
        }

        // `level` is the number of containers above `object` on the path that reached it.
        bool expand (std::uint64_t object, int level, std::uint64_t& count, int& height)
        {
            if (object >= numObjects || state[object] == beingWalked)
                return false;   // out of range, or a container that holds itself

            if (state[object] == done)
            {
                // Met before, maybe higher up: here it nests as deep as it reaches below this level.
                count += walked[object].objects;
                height = walked[object].height;
                return level + height <= kMaxPlistNesting && count <= maxExpandedObjects;
            }

            std::vector<std::uint64_t> children;
            bool isContainer = false;

            if (! childrenOf (object, children, isContainer))
                return false;

            if (isContainer && level + 1 > kMaxPlistNesting)
                return false;

            state[object] = beingWalked;
            std::uint64_t own = 1;
            int below = 0;

            for (auto child : children)
            {
                int childHeight = 0;

                if (! expand (child, level + 1, own, childHeight))
                    return false;

                below = std::max (below, childHeight);
            }

            state[object] = done;
            walked[object] = { own, isContainer ? below + 1 : 0 };
            count += own;
            height = walked[object].height;
            return count <= maxExpandedObjects;
        }

        bool childrenOf (std::uint64_t object, std::vector<std::uint64_t>& children, bool& isContainer)
        {
            const auto offset = readBigEndian (data + offsetTable + object * offsetSize, offsetSize);

            if (offset < 8 || offset >= offsetTable)
                return false;

            const auto marker = data[offset];
            const auto type = marker >> 4;

            isContainer = type == 0xA || type == 0xB || type == 0xC || type == 0xD;

            if (! isContainer)
                return true;    // nothing to follow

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

    return XmlNestingCheck (text, numBytes).isModest();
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
