#include "scan/Locations.h"
#include "scan/Identity.h"
#include "scan/Listing.h"

namespace hlv
{

namespace
{
    juce::File homeFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    juce::File systemLibrary()
    {
       #if JUCE_MAC
        return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
       #else
        return juce::File ("/Library");
       #endif
    }

    // A home's Library folder: for the current user, the folder the framework reports as
    // the user's application data on macOS.
    juce::File libraryOf (const juce::File& home)
    {
        return home.getChildFile ("Library");
    }
}

juce::Array<FormatDir> formatDirs()
{
    return formatDirs ({ homeFolder() });
}

juce::Array<FormatDir> formatDirs (const juce::Array<juce::File>& homes)
{
    const auto system = systemLibrary();

    juce::Array<FormatDir> dirs;
    dirs.add ({ "vst3",      "VST3", system.getChildFile ("Audio/Plug-Ins/VST3") });
    dirs.add ({ "component", "AU",   system.getChildFile ("Audio/Plug-Ins/Components") });
    dirs.add ({ "clap",      "CLAP", system.getChildFile ("Audio/Plug-Ins/CLAP") });

    for (const auto& home : homes)
    {
        const auto user = libraryOf (home);
        dirs.add ({ "vst3",      "VST3", user.getChildFile ("Audio/Plug-Ins/VST3") });
        dirs.add ({ "component", "AU",   user.getChildFile ("Audio/Plug-Ins/Components") });
        dirs.add ({ "clap",      "CLAP", user.getChildFile ("Audio/Plug-Ins/CLAP") });
    }

    dirs.add ({ "aaxplugin", "AAX",  system.getChildFile ("Application Support/Avid/Audio/Plug-Ins") });
    return dirs;
}

juce::Array<juce::File> supportRoots()
{
    return supportRoots ({ homeFolder() });
}

juce::Array<juce::File> supportRoots (const juce::Array<juce::File>& homes)
{
    juce::Array<juce::File> roots { systemLibrary().getChildFile ("Application Support").getChildFile (kCompany) };

    for (const auto& home : homes)
        roots.add (libraryOf (home).getChildFile ("Application Support").getChildFile (kCompany));

    return roots;
}

namespace
{
    // File::isAChildOf, read straight off the text. The framework steps up from the path
    // to its text before the last separator ("/" when that is the first character, the
    // whole text when there is none), and on up from there, comparing each step with the
    // folder's text as the platform compares names. Only the step with as many characters
    // as the folder's text can be equal to it, so that one is compared alone, without
    // making the text of every step on the way.
    bool isBelow (const juce::String& path, const juce::String& folder)
    {
        if (folder.isEmpty())
            return false;

        if (folder == "/")
            return path.startsWithChar ('/');

        const auto count = folder.length();
        auto p = path.getCharPointer();
        const auto f = folder.getCharPointer();

        const auto difference = juce::File::areFileNamesCaseSensitive()
                                    ? juce::CharacterFunctions::compareUpTo (p, f, count)
                                    : juce::CharacterFunctions::compareIgnoreCaseUpTo (p, f, count);

        if (difference != 0)
            return false;

        p += count;
        return *p == '/' || (*p == 0 && ! path.containsChar ('/'));
    }
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    return isBelow (file.getFullPathName(), folder.getFullPathName());
}

bool isInsideAny (const juce::File& file, const juce::Array<juce::File>& homes)
{
    for (const auto& home : homes)
        if (isInside (file, home))
            return true;

    return false;
}

juce::int64 sizeOf (const juce::File& file)
{
    if (! file.isDirectory())
        return file.getSize();

    juce::int64 total = 0;

    walkFolder (file, Revisits::everyPath, [&total] (const FolderEntry& entry)
    {
        total += entry.getSize();
        return true;
    });

    return total;
}

} // namespace hlv
