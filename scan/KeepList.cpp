#include "scan/KeepList.h"

#include <cstring>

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

bool matchesKeepList (const char* entryName, size_t numBytes)
{
    // Well-formed UTF-8 names are equal exactly when their bytes are.
    for (auto* name : keptNames)
        if (std::strlen (name) == numBytes && std::memcmp (name, entryName, numBytes) == 0)
            return true;

    // The suffix, read from the end: as long as the bytes met are ASCII, each is one
    // character of the name, compared as the text's own test compares it. A name whose
    // ending holds other characters is tested as text.
    const auto suffixLength = std::strlen (keptSuffix);

    if (numBytes < suffixLength)
        return false;

    for (size_t i = 1; i <= suffixLength; ++i)
    {
        const auto c = (unsigned char) entryName[numBytes - i];

        if (c >= 0x80)
            return matchesKeepList (juce::String::fromUTF8 (entryName, (int) numBytes));

        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c)
              != juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) keptSuffix[suffixLength - i]))
            return false;
    }

    return true;
}

} // namespace hlv
