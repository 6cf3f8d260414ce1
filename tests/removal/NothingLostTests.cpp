// Nothing lost: on generated mock Macs full of hostile names, an uninstall of a random
// selection removes exactly the selected items and leaves every other byte where it was,
// the kept support entries first of all (at any depth, below names made only of dots,
// with names that are not UTF-8, in folders the user cannot read); and its verdict
// agrees with a fresh scan.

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

    /** A name made only of dots, other than "." and "..". */
    std::string dots() { return std::string ((std::size_t) (3 + below (3)), '.'); }

    /** A name whose bytes are not well-formed UTF-8: Latin-1, a lone byte, an overlong
        "/", a surrogate, a sequence cut short, a value above U+10FFFF. */
    std::string notUtf8()
    {
        static const std::vector<std::string> names {
            "Caf\xe9", "\xff", "a\xc0\xaf" "b", "\xed\xa0\x80", "x\xe2\x82", "\xf4\x90\x80\x80.hvpreset", "\x80 presets",
        };
        return pick (names);
    }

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
    std::vector<std::string> kept;  // what must stay, with everything below it
    std::string ticks;
};

/** Adds to a product's support folder `dir` what the uninstaller cannot be sure of or must
    keep below the top: names made only of dots over kept entries, names that are not
    UTF-8, and, when the scan runs as a user that is not root, folders closed to that user.
    Its draws come from `h`, so that `g` makes the same mock Mac for a seed as before. */
void addHostileEntries (fixture::MockMac& mac, Generator& h, const std::string& dir, bool asUser, Generated& out)
{
    const auto absent = [&mac] (const std::string& path) { return ! fs::exists (fs::symlink_status (mac.host (path))); };

    if (h.chance (50))
    {
        const auto folder = dir + "/" + h.dots();

        if (absent (folder))
        {
            const auto kept = folder + (h.chance (50) ? "/User Presets" : "/Licence.dat");
            const auto inside = h.chance (50) ? "/mine " + h.entryName() : std::string();
            mac.file (kept + inside, h.content());
            out.kept.push_back (kept);

            if (h.chance (50))
                mac.file (folder + "/cache.bin", h.content());
        }
    }

    if (h.chance (30))
    {
        const auto folder = dir + "/" + h.dots();

        if (absent (folder))
            mac.file (folder + "/" + h.dots() + "/plain.bin", h.content());
    }

    if (h.chance (50))
    {
        const auto folder = h.chance (50) ? dir : dir + "/Deeper " + std::to_string (h.below (3));
        const auto path = folder + "/" + h.notUtf8();

        if (absent (path))
        {
            mac.file (path, h.content());
            out.kept.push_back (path);
        }
    }

    if (! asUser)
        return;

    // Root-owned and closed to others, as a licence service leaves them.
    if (h.chance (60))
    {
        const auto parent = h.chance (50) ? dir : dir + "/Nest";
        const auto folder = parent + "/" + (h.chance (50) ? std::string ("Licensing") : h.dots());
        const auto file = folder + (h.chance (50) ? "/Licence.dat" : "/state.bin");
        const auto mode = h.chance (50) ? fs::perms::owner_all : fs::perms::none;

        if (absent (folder))
        {
            mac.file (file, h.content());
            fs::permissions (mac.host (folder), mode);
            out.kept.push_back (folder);
        }
    }

    if (h.chance (15))
    {
        fs::permissions (mac.host (dir), fs::perms::owner_all);
        out.kept.push_back (dir);
    }
}

/** Fills the mock Mac with two to five products and some things that are no product. */
Generated generate (fixture::MockMac& mac, Generator& g, Generator& h, bool asUser)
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

            // A bundle of the product's whose name is not UTF-8, which its package lists.
            if (h.chance (20))
            {
                const auto odd = format.folder + "/Halvoren " + tag + " " + h.notUtf8() + "." + format.extension;

                if (! fs::exists (fs::symlink_status (mac.host (odd))))
                {
                    mac.bundle (odd, identifier);
                    const auto oddTree = mac.payloadTree (format.user ? home : "/", odd.substr (prefixLength));
                    payload.insert (payload.end(), oddTree.begin(), oddTree.end());
                    out.kept.push_back (odd);
                }
            }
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
                    {
                        mac.file (path + "/deep.hvpreset", g.content());  // its folder is split around it
                        out.kept.push_back (path + "/deep.hvpreset");
                    }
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

                out.kept.push_back (path);
            }

            addHostileEntries (mac, h, dir, asUser, out);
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

// A product's items, one line each, for a failure message.
std::string itemLines (const ProbeProduct& product)
{
    std::string text;

    for (const auto& item : product.items)
        text += "  " + item.kind + (item.needsAdmin ? " admin " : " user ") + item.path + " " + item.pkgId + "\n";

    return text;
}

/** Generates the mock Mac of `seed`, runs the uninstall of its ticks and checks the
    outcome. `asUser`: the scans reach files as the user nobody, and some folders are
    closed to that user; the steps of the removal still run as root. */
void expectNothingLost (unsigned seed, bool asUser)
{
    Sandbox box;
    auto& mac = box.mac();
    Generator g (seed), h (seed ^ 0x5eedf00du);
    const auto generated = generate (mac, g, h, asUser);
    const auto before = mac.snapshot();

    std::vector<std::string> args { "--ticks", generated.ticks };

    if (asUser)
    {
        args.insert (args.end(), { "--files-as", "65534" });
        fs::permissions (box.tmp(), fs::perms::all | fs::perms::sticky_bit);  // the scripts are written as that user
    }

    const auto run = box.run (args);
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

    // What is kept, and all below it, is never offered, so never touched.
    for (const auto& kept : generated.kept)
    {
        ASSERT_EQ (before.count (kept), 1u) << kept;

        // Paths that begin with `kept` lie together in the map; not all of them are below it.
        for (auto it = before.lower_bound (kept); it != before.end() && it->first.compare (0, kept.size(), kept) == 0; ++it)
        {
            if (isAtOrBelow (it->first, kept))
            {
                EXPECT_EQ (after.count (it->first) ? after.at (it->first) : "<gone>", it->second) << it->first;
            }
        }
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
        EXPECT_TRUE (sameItems (product, *found)) << product.name << "\nbefore:\n" << itemLines (product)
                                                  << "after:\n" << itemLines (*found) << "log:\n" << run.log;
    }
}

class NothingLost : public ::testing::TestWithParam<unsigned> {};

TEST_P (NothingLost, ExactlyTheSelectionGoes)
{
    expectNothingLost (GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P (Seeds, NothingLost, ::testing::Range (1u, 25u),
                          [] (const auto& c) { return "seed" + std::to_string (c.param); });

class NothingLostAsUser : public ::testing::TestWithParam<unsigned> {};

TEST_P (NothingLostAsUser, ExactlyTheSelectionGoes)
{
    expectNothingLost (GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P (Seeds, NothingLostAsUser, ::testing::Range (101u, 113u),
                          [] (const auto& c) { return "seed" + std::to_string (c.param); });

} // namespace
} // namespace hlv::removaltest
