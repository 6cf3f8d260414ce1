// Reads a bundle's identifier from its information property list: through
// CoreFoundation's bundle services on macOS, through libplist everywhere else.

#include "scan/Identity.h"
#include "platform/PlistData.h"

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#else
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

    return juce::String::fromUTF8 (bundleIdentifierFromPlistData (data.getData(), data.getSize()).c_str());
}

#endif

} // namespace hlv
