// Nothing lost: on generated mock Macs full of hostile names, an uninstall of a random
// selection removes exactly the selected items and leaves every other byte where it was,
// the kept support entries first of all; and its verdict agrees with a fresh scan.

#include <gtest/gtest.h>

#include "RunHarness.h"

#include <algorithm>
#include <random>
#include <set>

namespace hlv::removaltest
{
namespace
{

const std::string home = "/Users/demo";

class Generator
{
public:
    explicit Generator (unsigned seed) : rng (seed) {}

    int below (int n) { return (int) (rng() % (unsigned) n); }
    bool chance (int percent) { return below (100) < percent; }

    template <typename T>
    const T& pick (const std::vector<T>& v) { return v[(std::size_t) below ((int) v.size())]; }

    /** Characters that carry no letter or digit, so they never change a name's product key. */
    std::string decoration()
    {
        static const std::vector<std::string> parts {
            " ", "'", "\"", "$", "${", "`", "``", "\\", "\n", "\r", "\r\n", "\t", ";", "&", "|", "*", "?",
            "(", ")", "#", "!", "-", "--", "\xc3\xa9", "\xe2\x80\x94", "\xe6\x97\xa5", "'\\''", "$(", "~",
        };
        std::string out;
        for (int i = below (4); i > 0; --i)
            out += pick (parts);
        return out;
    }

    /** The tag with some letters in upper case and decorations in between. */
    std::string dressed (const std::string& tag)
    {
        std::string out = chance (30) ? "-" : "";
        out += decoration();

        for (const char c : tag)
        {
            out += chance (25) ? (char) std::toupper ((unsigned char) c) : c;
            if (chance (10))
                out += decoration();
        }

        return out + decoration();
    }

    /** A file or folder name for a support entry: anything but '/', never empty or "." or "..". */
    std::string entryName()
    {
        static const std::vector<std::string> names {
            "Impulses", "settings.xml", "Licence.dat\r", "License.dat ", "licence.dat", "User Presets\r",
            "user presets", "-rf", "--", "it's", "$HOME", "`id`", "a\nb", "\r", " ", "preset.txt", "PRESET.txt",
            "R\xc3\xa9glages", "x.hvpreset.bak", "* ?", "\\", "\"q\"",
        };
        auto name = pick (names);
        if (chance (30))
            name += decoration();
        return name;
    }

    std::string keptName()
    {
        static const std::vector<std::string> names { "Factory.hvpreset", "MINE.HVPRESET", "a\nb.hvpreset", "'$`.hvpreset",
                                                      "Licence.dat", "License.dat", "User Presets" };
        return pick (names);
    }

    /** The tag as the first word of a bundle identifier: case and separators vary, the key does not. */
    std::string identifierWord (const std::string& tag)
    {
        std::string out;
        for (const char c : tag)
        {
            out += chance (20) ? (char) std::toupper ((unsigned char) c) : c;
            if (chance (10))
                out += chance (50) ? "-" : "_";
        }
        return out;
    }

    std::string content() { return "bytes " + std::to_string (rng()); }

private:
    std::mt19937 rng;
};

struct Format
{
    std::string folder;  // Mac path of the plug-in folder
    std::string extension;
    bool user;
};

const std::vector<Format> formats {
    { "/Library/Audio/Plug-Ins/VST3", "vst3", false },
    { "/Library/Audio/Plug-Ins/Components", "component", false },
    { "/Library/Audio/Plug-Ins/CLAP", "clap", false },
    { "/Library/Application Support/Avid/Audio/Plug-Ins", "aaxplugin", false },
    { "/Applications", "app", false },
    { home + "/Library/Audio/Plug-Ins/VST3", "vst3", true },
    { home + "/Library/Audio/Plug-Ins/Components", "component", true },
    { home + "/Library/Audio/Plug-Ins/CLAP", "clap", true },
};

const std::vector<std::string> tags { "alpha", "bravo", "cobalt", "delta", "ember", "fjord", "granite" };

struct Generated
{
    std::vector<std::string> keptTopLevel;  // kept entries directly inside a product's support folder
    std::string ticks;
};

/** Fills the mock Mac with two to five products and some things that are no product. */
Generated generate (fixture::MockMac& mac, Generator& g)
{
    Generated out;
    auto pool = tags;
    const auto numProducts = 2 + g.below (4);

    for (int p = 0; p < numProducts; ++p)
    {
        const auto index = (std::size_t) g.below ((int) pool.size());
        const auto tag = pool[index];
        pool.erase (pool.begin() + (long) index);

        std::vector<std::string> systemPayload, userPayload;
        std::vector<Format> chosen;

        for (const auto& format : formats)
            if (g.chance (35))
                chosen.push_back (format);

        if (chosen.empty())
            chosen.push_back (g.pick (formats));

        for (const auto& format : chosen)
        {
            // Names of one product differ in case and decoration only.
            const auto path = format.folder + "/" + (g.chance (80) ? "Halvoren " : "") + g.dressed (tag) + "." + format.extension;
            const auto identifier = "com.halvoren." + g.identifierWord (tag) + "." + format.extension;

            try
            {
                mac.bundle (path, identifier, g.chance (50) ? fixture::Plist::xml : fixture::Plist::binary, 200 + (std::size_t) g.below (3000));
            }
            catch (const std::exception&)
            {
                continue;  // the same name twice
            }

            auto& payload = format.user ? userPayload : systemPayload;
            const auto prefixLength = format.user ? home.size() + 1 : 1;
            const auto tree = mac.payloadTree (format.user ? home : "/", path.substr (prefixLength));
            payload.insert (payload.end(), tree.begin(), tree.end());
        }

        if (! systemPayload.empty())
            mac.receipt ("com.halvoren." + tag + ".pkg", "/", systemPayload);

        if (! userPayload.empty())
            mac.receipt ("com.halvoren." + tag + (g.chance (50) ? ".user.pkg" : "user.pkg"), home, userPayload);

        for (const auto& root : { std::string ("/Library/Application Support/Halvoren"), home + "/Library/Application Support/Halvoren" })
        {
            if (! g.chance (60))
                continue;

            const auto dir = root + "/" + g.dressed (tag);

            try
            {
                mac.folder (dir);
            }
            catch (const std::exception&)
            {
                continue;
            }

            for (int e = g.below (5); e > 0; --e)
            {
                const auto name = g.entryName();
                if (name == "." || name == "..")
                    continue;

                const auto path = dir + "/" + name;
                const auto existing = fs::symlink_status (mac.host (path));

                if (g.chance (30))
                {
                    if (fs::exists (existing) && ! fs::is_directory (existing))
                        continue;

                    mac.file (path + "/inner " + g.entryName(), g.content());
                    if (g.chance (30))
                        mac.file (path + "/deep.hvpreset", g.content());  // goes with its folder
                }
                else if (! fs::exists (existing))
                {
                    mac.file (path, g.content());
                }
            }

            for (int k = g.below (3); k > 0; --k)
            {
                const auto name = g.keptName();
                const auto path = dir + "/" + name;

                if (fs::exists (fs::symlink_status (mac.host (path))))
                    continue;

                if (name == "User Presets")
                    mac.file (path + "/Mine " + g.entryName(), g.content());
                else
                    mac.file (path, g.content());

                out.keptTopLevel.push_back (path);
            }
        }
    }

    // Things that are no product and must stay.
    mac.bundle ("/Library/Audio/Plug-Ins/VST3/Other " + g.dressed ("verb") + ".vst3", "com.othermaker.verb");
    mac.bundle ("/Library/Audio/Plug-Ins/VST3/Halvoren Ghost.vst3", "com.halvoren.ghost.vst3");  // no receipt
    mac.file ("/Library/Application Support/Halvoren/Readme " + g.entryName(), g.content());
    mac.file ("/Library/Application Support/Halvoren/zz Unclaimed " + g.decoration() + "/Licence.dat", g.content());
    mac.file (home + "/Library/Caches/AudioUnitCache/com.apple.audiounits.cache", g.content());

    for (int i = 0; i < 8; ++i)
        out.ticks += g.chance (50) ? '1' : '0';

    return out;
}

bool heldBy (const ProbeItem& wanted, const std::vector<ProbeProduct>& inventory)
{
    for (const auto& product : inventory)
        for (const auto& item : product.items)
            if (wanted.kind == "Receipt" ? (item.kind == "Receipt" && item.pkgId == wanted.pkgId)
                                         : (! item.path.empty() && item.path == wanted.path))
                return true;
    return false;
}

bool sameItems (const ProbeProduct& a, const ProbeProduct& b)
{
    if (a.items.size() != b.items.size())
        return false;

    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (a.items[i].kind != b.items[i].kind || a.items[i].path != b.items[i].path || a.items[i].pkgId != b.items[i].pkgId
            || a.items[i].needsAdmin != b.items[i].needsAdmin)
            return false;

    return true;
}

class NothingLost : public ::testing::TestWithParam<unsigned> {};

TEST_P (NothingLost, ExactlyTheSelectionGoes)
{
    Sandbox box;
    auto& mac = box.mac();
    Generator g (GetParam());
    const auto generated = generate (mac, g);
    const auto before = mac.snapshot();

    const auto run = box.run ({ "--ticks", generated.ticks });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;
    ASSERT_FALSE (run.before.empty()) << "the scan found no product; the generator should always make some";

    const auto selected = run.selected();
    const auto lines = run.logLines();
    ASSERT_FALSE (lines.empty());

    if (selected.empty())
    {
        EXPECT_EQ (lines.back(), "Nothing selected.");
        EXPECT_TRUE (box.tmpFiles().empty());
        const auto d = diff (before, mac.snapshot());
        EXPECT_TRUE (d.removed.empty() && d.added.empty() && d.changed.empty());
        return;
    }

    // Exactly the selected items are gone, and the Audio Unit cache, which every run clears.
    std::vector<std::string> gone { home + "/Library/Caches/AudioUnitCache" };

    for (const auto& item : selected)
    {
        if (item.kind == "Receipt")
        {
            gone.push_back ("/var/db/receipts/" + item.pkgId + ".plist");
            gone.push_back ("/var/db/receipts/" + item.pkgId + ".paths");
        }
        else
        {
            gone.push_back (item.path);
        }
    }

    const auto after = mac.snapshot();
    const auto d = diff (before, after);
    EXPECT_TRUE (d.added.empty()) << d.added.front();
    EXPECT_TRUE (d.changed.empty()) << d.changed.front();

    for (const auto& path : d.removed)
        EXPECT_TRUE (std::any_of (gone.begin(), gone.end(), [&] (const auto& g2) { return isAtOrBelow (path, g2); }))
            << "lost although not selected: " << path;

    for (const auto& path : gone)
        EXPECT_EQ (after.count (path), 0u) << "selected but still there: " << path;

    // The kept entries at the top of a support folder are never offered, so never touched.
    for (const auto& kept : generated.keptTopLevel)
    {
        ASSERT_EQ (before.count (kept), 1u) << kept;
        EXPECT_EQ (after.count (kept) ? after.at (kept) : "<gone>", before.at (kept)) << kept;
    }

    // The verdict is what the fresh scan says, and with every step allowed, nothing is left.
    std::size_t remaining = 0;
    for (const auto& item : selected)
        remaining += heldBy (item, run.after) ? 1 : 0;

    EXPECT_EQ (remaining, 0u);
    EXPECT_EQ (lines.back(), verdictLine (selected.size(), remaining)) << run.log;
    EXPECT_EQ (run.log.find ("WARNING"), std::string::npos) << run.log;
    EXPECT_EQ (run.log.find ("step"), std::string::npos) << run.log;

    // The products left alone are found again as they were.
    for (const auto& product : run.before)
    {
        if (product.ticked)
            continue;

        const auto found = std::find_if (run.after.begin(), run.after.end(), [&] (const auto& p) { return p.name == product.name; });
        ASSERT_NE (found, run.after.end()) << "lost product: " << product.name;
        EXPECT_TRUE (sameItems (product, *found)) << product.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Seeds, NothingLost, ::testing::Range (1u, 25u),
                          [] (const auto& c) { return "seed" + std::to_string (c.param); });

} // namespace
} // namespace hlv::removaltest
