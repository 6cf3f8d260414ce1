#include "scan/Receipts.h"
#include "scan/Identity.h"
#include "scan/Locations.h"
#include "scan/ProgramRun.h"

#include <unordered_set>

namespace hlv
{

const juce::String kPackageTool { "/usr/sbin/pkgutil" };

namespace
{
    // The endings that mark a listed path as a bundle.
    const char* const bundleSuffixes[] = { ".vst3", ".component", ".clap", ".aaxplugin", ".app" };

    juce::String runPackageTool (const juce::StringArray& arguments)
    {
        return toolOutput (juce::File (kPackageTool), arguments);
    }

    bool endsWithBundleSuffix (const juce::String& path)
    {
        for (auto* suffix : bundleSuffixes)
            if (path.endsWithIgnoreCase (suffix))
                return true;

        return false;
    }
}

juce::String decodeToolOutput (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto* const end = bytes + numBytes;
    juce::MemoryOutputStream text (numBytes + 1);

    while (bytes < end)
    {
        const auto* lineEnd = bytes;

        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;

        const auto length = (size_t) (lineEnd - bytes);

        if (length > 0 && std::memchr (bytes, 0, length) == nullptr
            && juce::CharPointer_UTF8::isValidString (bytes, (int) length))
            text.write (bytes, length);

        text.writeByte ('\n');

        if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            ++lineEnd;

        bytes = lineEnd + 1;
    }

    return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getDataSize());
}

namespace
{
    // What the program wrote, as bytes; nothing when toolOutput would give nothing.
    juce::MemoryBlock toolBytes (const juce::File& program, const juce::StringArray& arguments, int timeoutMs)
    {
        // Starting a path that is not there would only fail inside the child; ask first.
        if (! program.existsAsFile())
            return {};

        juce::StringArray commandLine { program.getFullPathName() };
        commandLine.addArray (arguments);

        auto run = runProgram (commandLine, timeoutMs, AtTimeLimit::endIt);

        if (! run.finishedInTime)
            return {};

        return std::move (run.output);
    }

    // The bundle suffix test of one line, `line` being its bytes up to the line break:
    // trimmed as text, does it end with a bundle suffix? `fromTool`: the bytes are the
    // tool's, not yet decoded, and a line that decodeToolOutput would empty (a NUL byte,
    // malformed UTF-8) is passed over.
    void addIfBundlePathText (const char* line, size_t length, bool fromTool, juce::StringArray& result)
    {
        if (std::memchr (line, 0, length) != nullptr)
            return;

        if (fromTool && ! juce::CharPointer_UTF8::isValidString (line, (int) length))
            return;

        if (const auto path = juce::String::fromUTF8 (line, (int) length).trim(); path.isNotEmpty() && endsWithBundleSuffix (path))
            result.add (path);
    }

    // The same test, quicker: a payload list runs to hundreds of thousands of lines, and
    // nearly all of them are told apart from a bundle by their last few bytes. The end of
    // a line is read with the framework's own character tests, and as long as the bytes
    // met are ASCII, each of them is one character of the text: a difference from every
    // suffix there means no bundle. Every other line is read as text.
    class BundleLineTest
    {
    public:
        BundleLineTest()
        {
            for (size_t s = 0; s < numSuffixes; ++s)
            {
                lengths[s] = std::strlen (bundleSuffixes[s]);
                jassert (lengths[s] <= maxSuffixLength);

                // Kept from the end backwards, as the lines are read.
                for (size_t i = 0; i < lengths[s]; ++i)
                    suffixes[s][i] = lower (bundleSuffixes[s][lengths[s] - 1 - i]);
            }
        }

        void addIfBundlePath (const char* line, size_t length, bool fromTool, juce::StringArray& result) const
        {
            auto* end = line + length;

            while (end > line && isAscii (end[-1]) && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) end[-1]))
                --end;

            const auto available = (size_t) (end - line);
            juce::juce_wchar tail[maxSuffixLength];  // the lower-case forms of the last bytes, made as needed
            size_t lowered = 0;

            for (size_t s = 0; s < numSuffixes; ++s)
            {
                if (lengths[s] > available)
                    continue;

                for (size_t i = 0;; ++i)
                {
                    if (i == lengths[s] || ! isAscii (end[-1 - (std::ptrdiff_t) i]))
                    {
                        addIfBundlePathText (line, length, fromTool, result);
                        return;
                    }

                    for (; lowered <= i; ++lowered)
                        tail[lowered] = lower (end[-1 - (std::ptrdiff_t) lowered]);

                    if (tail[i] != suffixes[s][i])
                        break;
                }
            }
        }

    private:
        static bool isAscii (char c) noexcept { return (unsigned char) c < 0x80; }
        static juce::juce_wchar lower (char c) noexcept { return juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c); }

        static constexpr size_t numSuffixes = std::size (bundleSuffixes);
        static constexpr size_t maxSuffixLength = 16;

        size_t lengths[numSuffixes];
        juce::juce_wchar suffixes[numSuffixes][maxSuffixLength];
    };
}

juce::String toolOutput (const juce::File& program, const juce::StringArray& arguments, int timeoutMs)
{
    const auto bytes = toolBytes (program, arguments, timeoutMs);
    return decodeToolOutput (bytes.getData(), bytes.getSize());
}

juce::StringArray receiptsFromList (const juce::String& output)
{
    juce::StringArray result;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto id = line.trim();

        if (isProductIdentifier (id))
            result.add (id);
    }

    return result;
}

juce::StringArray ownersFromFileInfo (const juce::String& output)
{
    juce::StringArray result;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (! line.startsWith ("pkgid:"))
            continue;

        const auto id = line.fromFirstOccurrenceOf (":", false, false).trim();

        if (isProductIdentifier (id))
            result.add (id);
    }

    return result;
}

juce::String locationFromPkgInfo (const juce::String& output)
{
    juce::String location;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("location:"))
            location = line.fromFirstOccurrenceOf (":", false, false).trim();

    return location;
}

namespace
{
    juce::StringArray bundlePathsFromLines (const char* bytes, size_t numBytes, bool fromTool)
    {
        const auto* const end = bytes + numBytes;
        const BundleLineTest test;
        juce::StringArray result;

        // Lines end at "\n", "\r" or "\r\n", in text and in decodeToolOutput alike.
        while (bytes < end)
        {
            const auto* lineEnd = static_cast<const char*> (std::memchr (bytes, '\n', (size_t) (end - bytes)));

            if (lineEnd == nullptr)
                lineEnd = end;

            if (const auto* carriageReturn = static_cast<const char*> (std::memchr (bytes, '\r', (size_t) (lineEnd - bytes))))
                lineEnd = carriageReturn;

            test.addIfBundlePath (bytes, (size_t) (lineEnd - bytes), fromTool, result);

            if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
                ++lineEnd;

            bytes = lineEnd + 1;
        }

        return result;
    }
}

juce::StringArray bundlePathsFromFiles (const juce::String& output)
{
    return bundlePathsFromLines (output.toRawUTF8(), output.getNumBytesAsUTF8(), false);
}

juce::StringArray bundlePathsFromFiles (const void* data, size_t numBytes)
{
    return bundlePathsFromLines (static_cast<const char*> (data), numBytes, true);
}

juce::File payloadFile (const juce::File& base, const juce::String& relativePath)
{
    // getChildFile would take "~name" for the home folder.
    return base.getChildFile (relativePath.startsWithChar ('~') ? "./" + relativePath : relativePath);
}

juce::File installBase (const juce::String& location)
{
    return payloadFile (juce::File ("/"), location);
}

juce::StringArray companyReceipts()
{
    return receiptsFromList (runPackageTool ({ "--pkgs" }));
}

juce::StringArray owningPackages (const juce::File& file)
{
    return owningPackages (file, { juce::File::getSpecialLocation (juce::File::userHomeDirectory) });
}

juce::StringArray owningPackages (const juce::File& file, const juce::Array<juce::File>& homes)
{
    if (isInsideAny (file, homes))
        return {};

    return ownersFromFileInfo (runPackageTool ({ "--file-info", file.getFullPathName() }));
}

juce::StringArray packagePayloadBundles()
{
    juce::StringArray result;
    std::unordered_set<juce::String> seen;

    for (const auto& id : companyReceipts())
    {
        const auto location = locationFromPkgInfo (runPackageTool ({ "--pkg-info", id }));
        const auto files = toolBytes (juce::File (kPackageTool), { "--files", id }, kPackageToolTimeoutMs);
        const auto base = installBase (location);

        for (const auto& relativePath : bundlePathsFromFiles (files.getData(), files.getSize()))
        {
            const auto path = payloadFile (base, relativePath).getFullPathName();

            if (seen.insert (path).second)
                result.add (path);
        }
    }

    return result;
}

} // namespace hlv
