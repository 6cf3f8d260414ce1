#include "scan/KeepList.h"

namespace hlv
{

namespace
{
    // Presets the user saved, in any case of the extension.
    const char* const keptSuffix = ".hvpreset";

    // The presets folder and the licence files, in exactly this case.
    const char* const keptNames[] = { "User Presets", "Licence.dat", "License.dat" };
}

bool matchesKeepList (const juce::String& entryName)
{
    if (entryName.endsWithIgnoreCase (keptSuffix))
        return true;

    for (auto* name : keptNames)
        if (entryName == name)
            return true;

    return false;
}

} // namespace hlv
