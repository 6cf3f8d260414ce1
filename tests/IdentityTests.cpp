/*
 * Tests the identifier rules and display names. isProductIdentifier accepts identifiers that start
 * with the maker's prefix in any letter case, and productKey makes a lower-case key from the
 * component after that prefix. displayNameFor takes a bundle's file name without its extension and
 * without a leading maker's name followed by blanks. Each table row has a PrintTo so gtest shows
 * it readably on failure, and each instance is named from its index and input.
 */
#include <gtest/gtest.h>
#include "scan/Identity.h"
#include "CaseNames.h"

using namespace hlv;

namespace
{
struct IdCase { const char* identifier; bool isProduct; const char* key; };

void PrintTo (const IdCase& c, std::ostream* os)
{
    *os << hlv::testsupport::quoted (c.identifier) << (c.isProduct ? " is a product, key " : " is none, key ")
        << hlv::testsupport::quoted (c.key);
}

class IdentifierRules : public ::testing::TestWithParam<IdCase> {};

TEST_P (IdentifierRules, ProductTestAndKey)
{
    const auto& c = GetParam();
    const auto id = juce::String::fromUTF8 (c.identifier);
    EXPECT_EQ (isProductIdentifier (id), c.isProduct) << c.identifier;
    EXPECT_EQ (productKey (id), juce::String::fromUTF8 (c.key)) << c.identifier;
}

// The key is the text after the prefix up to the next dot, lower-cased, with '-', '_', blanks and
// the é dropped: "Tape-Echo_2" gives "tapeecho2". A leading blank means no prefix, so no product
// and no key. Excluded names still give their key.
INSTANTIATE_TEST_SUITE_P (Table, IdentifierRules, ::testing::Values (
    IdCase { "COM.HALVOREN.Reverb",                   true,  "reverb" },
    IdCase { "com.halvoren.Reverb.vst3",              true,  "reverb" },
    IdCase { "COM.HALVOREN.Tape-Echo_2.component",    true,  "tapeecho2" },
    IdCase { "com.halvoren.R\xc3\xa9-verb",           true,  "rverb" },
    IdCase { "com.halvoren.",                         true,  "" },
    IdCase { "com.halvoren..x",                       true,  "" },
    IdCase { "com.halvoren",                          false, "" },
    IdCase { "com.other.reverb",                      false, "" },
    IdCase { "",                                      false, "" },
    IdCase { " com.halvoren.reverb",                  false, "" },
    // Excluded identifiers, in any case and with a further word; not when letters follow directly.
    IdCase { "com.halvoren.uninstaller",              false, "uninstaller" },
    IdCase { "com.halvoren.Uninstaller",              false, "uninstaller" },
    IdCase { "COM.HALVOREN.UNINSTALLER.agent",        false, "uninstaller" },
    IdCase { "com.halvoren.uninstallers",             true,  "uninstallers" },
    IdCase { "com.halvoren.Licensing",                false, "licensing" },
    IdCase { "com.halvoren.licensing.helper",         false, "licensing" },
    IdCase { "com.halvoren.licensingtool",            true,  "licensingtool" },
    IdCase { "com.halvoren.Synth 9 Pro.app",          true,  "synth9pro" }),
    [] (const auto& c) { return hlv::testsupport::caseName (c.index, c.param.identifier); });

struct NameCase { const char* fileName; const char* displayName; };

void PrintTo (const NameCase& c, std::ostream* os)
{
    *os << hlv::testsupport::quoted (c.fileName) << " shows as " << hlv::testsupport::quoted (c.displayName);
}

class DisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P (DisplayNames, StripsTheMakersNameOnlyBeforeABlank)
{
    const auto& c = GetParam();
    // The bundle is never created, so the display name must come from the path alone.
    const auto bundle = juce::File ("/Library/Audio/Plug-Ins/VST3").getChildFile (juce::String::fromUTF8 (c.fileName));
    EXPECT_EQ (displayNameFor (bundle), juce::String::fromUTF8 (c.displayName)) << c.fileName;
}

// Rows two and one show the maker's name is dropped in any letter case, along with every blank
// after it. "HalvorenReverb" and "Halvoren" stay whole because no blank follows, and "Halvoren
// .vst3" leaves nothing. Only the last extension goes, as "Verb 2.0" shows.
INSTANTIATE_TEST_SUITE_P (Table, DisplayNames, ::testing::Values (
    NameCase { "Halvoren Reverb.vst3",          "Reverb" },
    NameCase { "HALVOREN  Tape Echo.component", "Tape Echo" },
    NameCase { "Reverb.clap",                   "Reverb" },
    NameCase { "HalvorenReverb.app",            "HalvorenReverb" },
    NameCase { "Halvoren.app",                  "Halvoren" },
    NameCase { "Halvoren .vst3",                "" },
    NameCase { " Reverb .vst3",                 " Reverb " },
    NameCase { "halvoren Verb 2.0.vst3",        "Verb 2.0" }),
    [] (const auto& c) { return hlv::testsupport::caseName (c.index, c.param.fileName); });

TEST (DisplayNames, EmptyFileGivesEmptyName)
{
    EXPECT_EQ (displayNameFor (juce::File()), juce::String());
}

TEST (ProductKeys, NeverHoldUpperCaseOrForeignCharacters)
{
    // Mixed case, a non-ASCII letter and a tab all still give a key made only of kKeyAlphabet
    // characters.
    for (auto id : { "com.halvoren.ABC-def_GHI.x", "COM.HALVOREN.\xc3\x84pfel9", "com.halvoren.a b\tc" })
    {
        const auto key = productKey (juce::String::fromUTF8 (id));
        EXPECT_TRUE (key.containsOnly (kKeyAlphabet)) << id;
    }
}
} // namespace
