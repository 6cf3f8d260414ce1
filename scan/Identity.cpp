/*
 * Turns the maker's identifiers and bundle names into comparable product keys and display names,
 * with a fixed exclusion list. The prefix is matched in any case.
 */
#include "scan/Identity.h"

namespace hlv
{

const juce::String kCompany { "Halvoren" };
const juce::String kIdPrefix { "com.halvoren." };
const juce::String kKeyAlphabet { "abcdefghijklmnopqrstuvwxyz0123456789" };

namespace
{
    // Identifiers of the maker's that carry the prefix but are never products, in lower case.
    const char* const excludedIdentifiers[] = { "com.halvoren.uninstaller", "com.halvoren.licensing" };
}

juce::String normalForm (const juce::String& text)
{
    return text.toLowerCase().retainCharacters (kKeyAlphabet);
}

bool isProductIdentifier (const juce::String& identifier)
{
    if (! identifier.startsWithIgnoreCase (kIdPrefix))
        return false;

    const auto lower = identifier.toLowerCase();

    for (auto* excluded : excludedIdentifiers)
    {
        const juce::String ex (excluded);

        // A match on the whole identifier or on a dot-led extension excludes it. For example,
        // "com.halvoren.licensing.helper" is excluded, but "com.halvoren.licensingx" is not.
        if (lower == ex || lower.startsWith (ex + "."))
            return false;
    }

    return true;
}

juce::String productKey (const juce::String& identifier)
{
    if (! identifier.startsWithIgnoreCase (kIdPrefix))
        return {};

    // For example, "com.halvoren.Vox-Tone.vst3" gives "Vox-Tone" and then "voxtone".
    return normalForm (identifier.substring (kIdPrefix.length()).upToFirstOccurrenceOf (".", false, false));
}

juce::String displayNameFor (const juce::File& bundle)
{
    const auto base = bundle.getFileNameWithoutExtension();

    // "Halvoren Vox" gives "Vox", but "HalvorenVox" stays unchanged.
    if (base.startsWithIgnoreCase (kCompany + " "))
        return base.substring (kCompany.length() + 1).trim();

    return base;
}

} // namespace hlv
