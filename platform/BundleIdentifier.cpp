// Reads a bundle's identifier from its information property list: through
// CoreFoundation's bundle services on macOS, through libplist everywhere else.

#include "scan/Identity.h"
#include "platform/PlistData.h"

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#else
 #include <plist/plist.h>
 #include <sys/stat.h>
#endif

namespace hlv
{

#if JUCE_MAC

juce::String bundleIdentifier (const juce::File& bundle)
{
    const auto path = bundle.getFullPathName().toRawUTF8();
    const auto numBytes = (CFIndex) std::strlen (path);

    auto url = CFURLCreateFromFileSystemRepresentation (kCFAllocatorDefault, (const UInt8*) path, numBytes, true);

    if (url == nullptr)
        return {};

    auto info = CFBundleCopyInfoDictionaryInDirectory (url);

    if (info == nullptr)
    {
        CFRelease (url);
        return {};
    }

    juce::String result;
    auto value = CFDictionaryGetValue (info, kCFBundleIdentifierKey);

    if (value != nullptr && CFGetTypeID (value) == CFStringGetTypeID())
        result = juce::String::fromCFString ((CFStringRef) value);

    CFRelease (info);
    CFRelease (url);
    return result;
}

#else

namespace
{
    // No real Info.plist comes near this; a larger file is not a bundle's.
    constexpr juce::int64 maxInfoPlistBytes = 16 * 1024 * 1024;

    // The child of `dir` called `name`, matched the way a case-insensitive Mac volume
    // matches it: the exact name if it is there, else the first entry equal to it
    // without regard to case.
    juce::File childIgnoringCase (const juce::File& dir, const juce::String& name)
    {
        const auto exact = dir.getChildFile (name);

        if (exact.exists())
            return exact;

        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getFileName().equalsIgnoreCase (name))
                return entry.getFile();

        return {};
    }

    // Only a regular file is read: a FIFO or device posing as Info.plist would block or never end.
    bool isRegularFile (const juce::File& f)
    {
        struct stat st {};
        return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
    }

    juce::File infoPlistOf (const juce::File& bundle)
    {
        const auto contents = childIgnoringCase (bundle, "Contents");

        if (contents.isDirectory())
        {
            const auto plist = childIgnoringCase (contents, "Info.plist");

            if (isRegularFile (plist))
                return plist;
        }

        const auto flat = childIgnoringCase (bundle, "Info.plist");
        return isRegularFile (flat) ? flat : juce::File();
    }

    struct PlistDeleter
    {
        void operator() (plist_t p) const noexcept { plist_free (p); }
    };
}

juce::String bundleIdentifierFromPlistData (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > (size_t) maxInfoPlistBytes)
        return {};

    plist_t parsed = nullptr;
    plist_from_memory (static_cast<const char*> (data), (uint32_t) numBytes, &parsed);
    std::unique_ptr<void, PlistDeleter> root (parsed);

    if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
        return {};

    auto value = plist_dict_get_item (root.get(), "CFBundleIdentifier");

    if (value == nullptr || plist_get_node_type (value) != PLIST_STRING)
        return {};

    char* text = nullptr;
    plist_get_string_val (value, &text);

    if (text == nullptr)
        return {};

    auto result = juce::String::fromUTF8 (text);
    std::free (text);
    return result;
}

juce::String bundleIdentifier (const juce::File& bundle)
{
    if (! bundle.isDirectory())
        return {};

    const auto plist = infoPlistOf (bundle);

    if (plist == juce::File() || plist.getSize() > maxInfoPlistBytes)
        return {};

    juce::MemoryBlock data;

    if (! plist.loadFileAsData (data))
        return {};

    return bundleIdentifierFromPlistData (data.getData(), data.getSize());
}

#endif

} // namespace hlv
