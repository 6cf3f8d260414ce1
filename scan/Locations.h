#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hlv
{

/** One plug-in folder to search: the bundle extension to look for (lower case, no dot),
    the format label that bundles found there get, and the folder itself. */
struct FormatDir
{
    juce::String extension;
    juce::String format;
    juce::File dir;
};

/** The seven plug-in folders, system ones first, then the user's, then AAX. */
juce::Array<FormatDir> formatDirs();

/** The maker's Application Support folders: the system-wide one, then the user's. */
juce::Array<juce::File> supportRoots();

/** The size in bytes of a file, or of every file below a folder (links followed, a link
    back into the folders being walked not entered). 0 for what cannot be examined. */
juce::int64 sizeOf (const juce::File& file);

/** Calls `visit` for every file and folder below `folder`, at any depth, in the order the
    file system lists them, a folder before its contents. Hidden entries are included and
    symbolic links are followed, but a link to a folder the walk is already inside (the
    folder itself or one that encloses it) is met as an entry and not entered, so cycles
    of links end. Folders that cannot be read contribute nothing. `visit` returns false to
    end the walk early. */
void walkFolder (const juce::File& folder, const std::function<bool (const juce::DirectoryEntry&)>& visit);

} // namespace hlv
