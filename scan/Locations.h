#pragma once

#include <juce_core/juce_core.h>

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

/** The plug-in folders of the system and of each home: the three system ones, then
    the three of each home in the order given, then AAX. */
juce::Array<FormatDir> formatDirs (const juce::Array<juce::File>& homes);

/** The maker's Application Support folders: the system-wide one, then the user's. */
juce::Array<juce::File> supportRoots();

/** The system-wide support folder, then that of each home in the order given. */
juce::Array<juce::File> supportRoots (const juce::Array<juce::File>& homes);

/** True when `file` lies inside `folder`, at any depth: File::isAChildOf's answer,
    read off the two paths' text. */
bool isInside (const juce::File& file, const juce::File& folder);

/** True when `file` lies inside one of `homes`, at any depth. */
bool isInsideAny (const juce::File& file, const juce::Array<juce::File>& homes);

/** The size in bytes of a file, or of every file below a folder, whatever its name:
    content reached by several paths counts once per path (links followed), but a link
    back into a folder the walk is inside is not entered. 0 for what cannot be examined. */
juce::int64 sizeOf (const juce::File& file);

} // namespace hlv
