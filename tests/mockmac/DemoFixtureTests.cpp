// The demo Mac (tools/demo/demo.fixture) holds what the demo promises: every Halvoren
// bundle is claimed by a Halvoren receipt, the decoys are not, and the support folders
// carry keep-list entries.

#include "Fixture.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string rather
// than an error.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Parses the file with libplist and copies the string stored under key at the top level; a file
// that does not parse or a missing key gives an empty string.
std::string plistString (const fs::path& path, const char* key)
{
    const auto bytes = readFile (path);
    plist_t root = nullptr;
    plist_from_memory (bytes.data(), static_cast<uint32_t> (bytes.size()), &root);
    std::string result;

    if (auto* node = root != nullptr ? plist_dict_get_item (root, key) : nullptr)
    {
        char* value = nullptr;
        plist_get_string_val (node, &value);

        if (value != nullptr)
            result = value;

        // libplist hands back a heap copy that the caller owns, so it is freed once copied into
        // result.
        std::free (value);
    }

    plist_free (root);
    return result;
}

/** Mac path -> the receipts whose install prefix joined with a payload entry names it. */
std::map<std::string, std::set<std::string>> payloadOwners (const fs::path& root)
{
    // Maps each full Mac path to every receipt identifier that lists it; one path may be claimed
    // by several receipts, hence a set per key.
    std::map<std::string, std::set<std::string>> owners;

    // Each receipt is a pair of files: NAME.plist holds the identifier and install prefix, and
    // NAME.paths beside it lists payload entries one per line, relative to that prefix.
    for (const auto& entry : fs::directory_iterator (root / "var/db/receipts"))
    {
        if (entry.path().extension() != ".plist")
            continue;

        const auto id = plistString (entry.path(), "PackageIdentifier");
        auto prefix = plistString (entry.path(), "InstallPrefixPath");

        // Makes the prefix end in a slash so joining needs no check:
        // "/Library/Audio/Plug-Ins/VST3" becomes ".../VST3/", and an empty prefix (missing key)
        // becomes "/"; testing empty first keeps back() off an empty string.
        if (prefix.empty() || prefix.back() != '/')
            prefix += "/";

        // The prefix is never empty here, so front() is valid; "Library" has become "Library/"
        // above and now becomes "/Library/".
        if (prefix.front() != '/')
            prefix = "/" + prefix;

        std::istringstream lines (readFile (fs::path (entry.path()).replace_extension (".paths")));

        // Prefix "/Library/Audio/Plug-Ins/VST3/" and line "A.vst3" give the key
        // "/Library/Audio/Plug-Ins/VST3/A.vst3".
        for (std::string line; std::getline (lines, line);)
            owners[prefix + line].insert (id);
    }

    return owners;
}

// True when any identifier in the set starts with the prefix; rfind at position 0 is a starts-with
// test.
bool ours (const std::set<std::string>& receipts)
{
    for (const auto& id : receipts)
        if (id.rfind ("com.halvoren.", 0) == 0)
            return true;

    return false;
}

TEST (DemoFixture, EveryHalvorenBundleIsClaimedByAHalvorenReceiptAndTheDecoysAreNot)
{
    // A folder per process keeps parallel runs apart, and remove_all clears what an aborted
    // earlier run left behind.
    const auto root = fs::path (HLV_TEST_WORK) / ("demo-" + std::to_string (::getpid()));
    fs::remove_all (root);
    const auto mac = hlv::fixture::build (root, readFile (HLV_DEMO_FIXTURE));
    const auto owners = payloadOwners (root);

    std::set<std::string> formats, claimed, unclaimed;

    for (auto it = fs::recursive_directory_iterator (root); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto info = it->path() / "Contents/Info.plist";

        if (! fs::exists (info))
            continue;

        // Any folder holding Contents/Info.plist counts as a bundle; not descending into it keeps
        // folders inside a bundle from being counted as bundles of their own.
        it.disable_recursion_pending();
        // Turns the host path back into the Mac path the receipts use, e.g. root/Library/X.vst3
        // becomes "/Library/X.vst3".
        const auto macPath = "/" + it->path().lexically_relative (root).string();
        const auto id = plistString (info, "CFBundleIdentifier");
        const bool inHome = macPath.rfind (mac.home() + "/", 0) == 0;

        // A bundle without the prefix is a decoy: a receipt of ours must not claim it, though a
        // foreign receipt may.
        if (id.rfind ("com.halvoren.", 0) != 0)
        {
            EXPECT_FALSE (owners.count (macPath) != 0 && ours (owners.at (macPath))) << macPath;
            continue;
        }

        if (owners.count (macPath) != 0 && ours (owners.at (macPath)))
        {
            claimed.insert (macPath);
            // Extension plus "user" or "system" records which plug-in formats were covered in
            // which location.
            formats.insert (it->path().extension().string() + (inHome ? " user" : " system"));
        }
        else
        {
            unclaimed.insert (macPath);
        }
    }

    // Exactly one of our bundles is expected to have no receipt.
    EXPECT_EQ (unclaimed, std::set<std::string> { "/Library/Audio/Plug-Ins/Components/Vesper.component" });
    EXPECT_EQ (formats, (std::set<std::string> { ".aaxplugin system", ".app system", ".clap system", ".clap user",
                                                 ".component system", ".component user", ".vst3 system", ".vst3 user" }));
    EXPECT_GE (claimed.size(), 10u);

    // mac.host maps a Mac path, with "~" for the user's home, to the file under the fixture root.
    for (const auto* kept : { "/Library/Application Support/Halvoren/Korvan/Licence.dat",
                              "/Library/Application Support/Halvoren/Tidewell/Presets/Long Hall.hvpreset",
                              "~/Library/Application Support/Halvoren/Korvan/User Presets/Glass Pad.hvpreset",
                              "~/Library/Application Support/Halvoren/Emberline/Licence.dat" })
        EXPECT_TRUE (fs::is_regular_file (mac.host (kept))) << kept;

    fs::remove_all (root);
}

} // namespace
