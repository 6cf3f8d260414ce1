#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** The maker's name, as it starts product file names and names the support folders. */
extern const juce::String kCompany;

/** The prefix of every bundle and package identifier of the maker's products. */
extern const juce::String kIdPrefix;

/** The only characters a product key holds. */
extern const juce::String kKeyAlphabet;

/** Lower case, with every character outside the key alphabet dropped. */
juce::String normalForm (const juce::String& text);

/** True for an identifier of one of the maker's products (prefix in any case, not excluded). */
bool isProductIdentifier (const juce::String& identifier);

/** The normal form of the first word after the prefix; empty without the prefix. */
juce::String productKey (const juce::String& identifier);

/** The bundle's file name without extension, with a leading "<maker> " removed. */
juce::String displayNameFor (const juce::File& bundle);

/** The CFBundleIdentifier a bundle folder's Info.plist declares, exactly as stored;
    empty when there is none or it is not a string. */
juce::String bundleIdentifier (const juce::File& bundle);

} // namespace hlv
