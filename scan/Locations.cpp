#include "scan/Locations.h"
#include "scan/Identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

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

    // A folder's identity on disk, whichever path or link leads to it.
    struct FolderId
    {
        dev_t device;
        ino_t inode;

        bool operator== (const FolderId& other) const noexcept
        {
            return device == other.device && inode == other.inode;
        }
    };

    bool folderIdOf (const juce::File& folder, FolderId& id)
    {
        struct stat info {};

        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return false;

        id = { info.st_dev, info.st_ino };
        return true;
    }

    // `inside` holds the folders from the walk's start down to `folder`: a folder among
    // them is not entered again, which is what ends a cycle of links.
    bool walkInto (const juce::File& folder, std::vector<FolderId>& inside,
                   const std::function<bool (const juce::DirectoryEntry&)>& visit)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                                juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::yes))
        {
            if (! visit (entry))
                return false;

            if (! entry.isDirectory())
                continue;

            FolderId id {};

            if (! folderIdOf (entry.getFile(), id)
                || std::find (inside.begin(), inside.end(), id) != inside.end())
                continue;

            inside.push_back (id);
            const auto goOn = walkInto (entry.getFile(), inside, visit);
            inside.pop_back();

            if (! goOn)
                return false;
        }

        return true;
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

void walkFolder (const juce::File& folder, const std::function<bool (const juce::DirectoryEntry&)>& visit)
{
    FolderId id {};

    if (! folderIdOf (folder, id))
        return;

    std::vector<FolderId> inside { id };
    walkInto (folder, inside, visit);
}

juce::int64 sizeOf (const juce::File& file)
{
    if (! file.isDirectory())
        return file.getSize();

    juce::int64 total = 0;

    // The entry's size comes from the same stat of the path (links followed) that
    // File::getSize makes; a folder adds nothing itself.
    walkFolder (file, [&total] (const juce::DirectoryEntry& entry)
    {
        if (! entry.isDirectory())
            total += entry.getFileSize();

        return true;
    });

    return total;
}

} // namespace hlv
