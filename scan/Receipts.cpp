#include "scan/Receipts.h"
#include "scan/Identity.h"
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

    bool isInsideHome (const juce::File& file)
    {
        return file.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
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

juce::String toolOutput (const juce::File& program, const juce::StringArray& arguments, int timeoutMs)
{
    // Starting a path that is not there would only fail inside the child; ask first.
    if (! program.existsAsFile())
        return {};

    juce::StringArray commandLine { program.getFullPathName() };
    commandLine.addArray (arguments);

    const auto run = runProgram (commandLine, timeoutMs, AtTimeLimit::endIt);

    if (! run.finishedInTime)
        return {};

    return decodeToolOutput (run.output.getData(), run.output.getSize());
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

juce::StringArray bundlePathsFromFiles (const juce::String& output)
{
    juce::StringArray result;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto path = line.trim();

        if (path.isNotEmpty() && endsWithBundleSuffix (path))
            result.add (path);
    }

    return result;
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
    if (isInsideHome (file))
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
        const auto files = runPackageTool ({ "--files", id });
        const auto base = installBase (location);

        for (const auto& relativePath : bundlePathsFromFiles (files))
        {
            const auto path = payloadFile (base, relativePath).getFullPathName();

            if (seen.insert (path).second)
                result.add (path);
        }
    }

    return result;
}

} // namespace hlv
