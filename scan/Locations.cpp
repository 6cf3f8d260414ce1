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

    juce::File userLibrary()
    {
       #if JUCE_MAC
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
       #else
        return homeFolder().getChildFile ("Library");
       #endif
    }
}

juce::Array<FormatDir> formatDirs()
{
    const auto system = systemLibrary();
    const auto user = userLibrary();

    juce::Array<FormatDir> dirs;
    dirs.add ({ "vst3",      "VST3", system.getChildFile ("Audio/Plug-Ins/VST3") });
    dirs.add ({ "component", "AU",   system.getChildFile ("Audio/Plug-Ins/Components") });
    dirs.add ({ "clap",      "CLAP", system.getChildFile ("Audio/Plug-Ins/CLAP") });
    dirs.add ({ "vst3",      "VST3", user.getChildFile ("Audio/Plug-Ins/VST3") });
    dirs.add ({ "component", "AU",   user.getChildFile ("Audio/Plug-Ins/Components") });
    dirs.add ({ "clap",      "CLAP", user.getChildFile ("Audio/Plug-Ins/CLAP") });
    dirs.add ({ "aaxplugin", "AAX",  system.getChildFile ("Application Support/Avid/Audio/Plug-Ins") });
    return dirs;
}

juce::Array<juce::File> supportRoots()
{
    return { systemLibrary().getChildFile ("Application Support").getChildFile (kCompany),
             userLibrary().getChildFile ("Application Support").getChildFile (kCompany) };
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
