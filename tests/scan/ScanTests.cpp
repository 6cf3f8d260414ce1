// Whole scans: each case builds a mock Mac, runs hlv-scan-probe inside it with the
// stand-in package tool, and reads back the inventory and the tool's call log.

#include "Fixture.h"
#include "InventoryText.h"
#include "ListJson.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;
using hlv::fixture::MockMac;

namespace
{
    const std::string binDir = HLV_BIN_DIR;
    const std::string home = "/Users/demo";
    const std::string vst3 = "/Library/Audio/Plug-Ins/VST3/";
    const std::string au = "/Library/Audio/Plug-Ins/Components/";
    const std::string clap = "/Library/Audio/Plug-Ins/CLAP/";
    const std::string aax = "/Library/Application Support/Avid/Audio/Plug-Ins/";
    const std::string apps = "/Applications/";
    const std::string support = "/Library/Application Support/Halvoren/";
    const std::string userVst3 = "~/Library/Audio/Plug-Ins/VST3/";
    const std::string userClap = "~/Library/Audio/Plug-Ins/CLAP/";
    const std::string userSupport = "~/Library/Application Support/Halvoren/";

    using ScannedItem = hlv::testsupport::InventoryItem;

    struct ScannedProduct
    {
        std::string name;
        long long totalBytes = 0;
        std::vector<ScannedItem> items;
    };

    struct ScanRun
    {
        int exitCode = -1;
        std::string output;
        std::vector<ScannedProduct> products;
        std::vector<std::string> toolRuns;  // the stand-in's call log, one run a line
        std::vector<std::string> payload;   // with --payload: the bundles the packages list

        const ScannedProduct* product (const std::string& name) const
        {
            for (const auto& p : products)
                if (p.name == name)
                    return &p;

            return nullptr;
        }

        // One line per product and item, in the scan's order, except that support items
        // that follow each other within one root are sorted: the file system decides
        // their order. So the order of bundles, support items of the system root, of the
        // user's root, and receipts is checked as it comes.
        std::string text() const
        {
            std::string out;

            for (const auto& p : products)
            {
                out += p.name + "\n";

                // (run, line): a bundle or receipt is a run of its own, support items of one
                // root in a row share one, and sorting leaves the runs in their order.
                std::vector<std::pair<int, std::string>> lines;
                int run = 0;
                std::string runRoot;

                for (const auto& item : p.items)
                {
                    const std::string root = item.kind != "Data" ? ""
                                           : item.path.rfind (home + "/", 0) == 0 ? "user" : "system";

                    if (root.empty() || root != runRoot)
                        ++run;

                    runRoot = root;
                    lines.push_back ({ run, "  " + item.kind + " " + (item.needsAdmin ? "admin " : "user ")
                                                + (item.kind == "Receipt" ? item.pkgId : item.path) + "\n" });
                }

                std::sort (lines.begin(), lines.end());

                for (const auto& l : lines)
                    out += l.second;
            }

            return out;
        }

        long count (const std::string& prefix) const
        {
            return std::count_if (toolRuns.begin(), toolRuns.end(),
                                  [&] (const std::string& r) { return r.rfind (prefix, 0) == 0; });
        }
    };

    class ScanTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char pattern[] = "/tmp/hlv-scan-test-XXXXXX";
            ASSERT_NE (mkdtemp (pattern), nullptr);
            base = pattern;
            fs::create_directory (base / "tmp");
            fs::permissions (base / "tmp", fs::perms::all | fs::perms::sticky_bit);
            mac = std::make_unique<MockMac> (base / "mac");
        }

        void TearDown() override
        {
            for (auto& p : fs::recursive_directory_iterator (base, fs::directory_options::skip_permission_denied))
                if (! fs::is_symlink (p.symlink_status()))
                    fs::permissions (p.path(), fs::perms::owner_all, fs::perm_options::add);

            fs::remove_all (base);
        }

        // A bundle that the package pkgId installed. A package's install location is the
        // deepest folder that holds everything it installed.
        void installed (const std::string& macPath, const std::string& bundleId, const std::string& pkgId)
        {
            mac->bundle (macPath, bundleId);
            packages[pkgId].push_back (macPath);
        }

        // A receipt of pkgId that lists macPath (and all below it) without a bundle being put there.
        void listed (const std::string& pkgId, const std::string& macPath)
        {
            packages[pkgId].push_back (macPath);
        }

        static std::string absolute (const std::string& macPath)
        {
            return macPath.rfind ("~/", 0) == 0 ? home + macPath.substr (1) : macPath;
        }

        void writeReceipts()
        {
            for (const auto& [id, paths] : packages)
            {
                // The common parent folder of everything listed.
                auto prefix = fs::path (absolute (paths.front())).parent_path();

                for (const auto& p : paths)
                    while (absolute (p).rfind (prefix.string() == "/" ? "/" : prefix.string() + "/", 0) != 0)
                        prefix = prefix.parent_path();

                std::vector<std::string> payload;

                for (const auto& p : paths)
                {
                    const auto full = absolute (p);
                    const auto folder = fs::path (full).parent_path().string();
                    const auto name = fs::path (full).filename().string();
                    const auto rebase = folder.size() > prefix.string().size()
                                            ? folder.substr (prefix.string().size() + (prefix.string() == "/" ? 0 : 1)) + "/"
                                            : std::string();

                    if (fs::exists (fs::symlink_status (mac->host (full))))
                        for (const auto& entry : mac->payloadTree (folder, name))
                            payload.push_back (rebase + entry);
                    else
                        payload.push_back (rebase + name);
                }

                mac->receipt (id, prefix.string(), payload);
            }

            packages.clear();
        }

        // Runs one scan in the mock Mac. `wrapper` goes in front of the probe (to run it as
        // another user, say), `probeArgs` after it.
        ScanRun scan (const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& probeArgs = {})
        {
            writeReceipts();
            fs::remove (base / "tmp" / "pkgutil-calls.log");

            juce::StringArray launcher { "/usr/bin/env", "-u", "HLV_RECEIPTS_DB",
                                         "HLV_PKGUTIL_CALL_LOG=/tmp/pkgutil-calls.log",
                                         binDir + "/hlv-mockmac", "--tmp", (base / "tmp").string(),
                                         "--bind", binDir, mac->root().string(), "--" };

            for (const auto& w : wrapper)
                launcher.add (w);

            auto args = launcher;
            args.add (binDir + "/hlv-scan-probe");

            for (const auto& a : probeArgs)
                args.add (a);

            ScanRun run;
            std::tie (run.exitCode, run.output) = outputOf (args);

            std::istringstream lines (run.output);

            for (std::string line; std::getline (lines, line);)
            {
                const auto fields = hlv::testsupport::splitFields (line);

                if (fields.size() == 2 && fields[0] == "payload")
                    run.payload.push_back (fields[1]);
                else if (fields.size() == 3 && fields[0] == "product")
                    run.products.push_back ({ fields[1], std::stoll (fields[2]), {} });
                else if (auto item = hlv::testsupport::parseItem (fields); item && ! run.products.empty())
                    run.products.back().items.push_back (*item);
                else
                    ADD_FAILURE() << "unexpected probe line: " << line;
            }

            std::ifstream log (base / "tmp" / "pkgutil-calls.log");

            for (std::string line; std::getline (log, line);)
                run.toolRuns.push_back (line);

            // The command line's list, run as the same user on the same mock Mac, shows
            // exactly what the window's scan shows. As root it searches the home named.
            if (probeArgs.empty())
            {
                auto list = launcher;
                list.addArray ({ binDir + "/halvoren-uninstall", "list", "--json" });

                if (wrapper.empty())
                    list.addArray ({ "--user", "demo" });

                const auto [listExit, listOutput] = outputOf (list);
                EXPECT_EQ (listExit, 0) << listOutput;
                EXPECT_EQ (hlv::testsupport::inventoryTextOfListJson (listOutput), run.output)
                    << "halvoren-uninstall list disagrees with the window's scan";
            }

            return run;
        }

        // Runs a program and returns its exit status and standard output.
        static std::pair<int, std::string> outputOf (const juce::StringArray& args)
        {
            juce::ChildProcess child;

            if (! child.start (args, juce::ChildProcess::wantStdOut))
                return { -1, {} };

            juce::MemoryOutputStream bytes;
            char buffer[4096];

            for (int n; (n = child.readProcessOutput (buffer, sizeof (buffer))) > 0;)
                bytes.write (buffer, (size_t) n);

            child.waitForProcessToFinish (60000);
            return { (int) child.getExitCode(), bytes.toString().toStdString() };
        }

        // The size of everything below a Mac path, each file once (no links in these trees).
        long long hostSize (const std::string& macPath) const
        {
            const auto p = mac->host (macPath);

            if (! fs::is_directory (p))
                return (long long) fs::file_size (p);

            long long total = 0;

            for (const auto& e : fs::recursive_directory_iterator (p))
                if (e.is_regular_file())
                    total += (long long) e.file_size();

            return total;
        }

        fs::path base;
        std::unique_ptr<MockMac> mac;
        std::map<std::string, std::vector<std::string>> packages;
    };
}

TEST_F (ScanTest, GroupsByDisplayNameNamesAndSorts)
{
    // Named by the first bundle, renamed once by the first that carries the maker's name.
    installed (vst3 + "FooBar.vst3", "com.halvoren.foobar.vst3", "com.halvoren.foobar.vst3.pkg");
    installed (au + "Halvoren Foo Bar.component", "com.halvoren.foobar.component", "com.halvoren.foobar.au.pkg");
    installed (clap + "Halvoren FOO-BAR.clap", "com.halvoren.foobar.clap", "com.halvoren.foobar.clap.pkg");

    // Named from the maker's prefix at once; a later exact name does not rename it.
    installed (au + "Halvoren Tape Echo.component", "com.halvoren.tapeecho.component", "com.halvoren.tapeecho.pkg");
    listed ("com.halvoren.tapeecho.pkg", userVst3 + "TapeEcho.vst3");
    mac->bundle (userVst3 + "TapeEcho.vst3", "com.halvoren.tapeecho.vst3");

    // Names that differ in case, blanks or punctuation only form one group ...
    installed (vst3 + "Delay-Line.vst3", "com.halvoren.delay.vst3", "com.halvoren.delay.pkg");
    installed (clap + "delay line.clap", "com.halvoren.delay.clap", "com.halvoren.delay.pkg");

    // ... names of other normal forms form two, even with one product key.
    installed (vst3 + "Halvoren Reverb.vst3", "com.halvoren.reverb.vst3", "com.halvoren.reverb.pkg");
    installed (au + "Reverb Pro.component", "com.halvoren.reverb.component", "com.halvoren.reverb.pkg");

    // Sorted without regard to case; an underscore sorts after the letters.
    installed (vst3 + "beta.vst3", "com.halvoren.beta.vst3", "com.halvoren.beta.pkg");
    installed (aax + "Alpha.aaxplugin", "com.halvoren.alpha.aax", "com.halvoren.alpha.pkg");
    installed (apps + "gamma.app", "com.halvoren.gamma", "com.halvoren.gamma.pkg");
    installed (vst3 + "_under.vst3", "com.halvoren.under.vst3", "com.halvoren.under.pkg");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Alpha\n"
               "  AAX admin /Library/Application Support/Avid/Audio/Plug-Ins/Alpha.aaxplugin\n"
               "  Receipt admin com.halvoren.alpha.pkg\n"
               "beta\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/beta.vst3\n"
               "  Receipt admin com.halvoren.beta.pkg\n"
               "Delay-Line\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Delay-Line.vst3\n"
               "  CLAP admin /Library/Audio/Plug-Ins/CLAP/delay line.clap\n"
               "  Receipt admin com.halvoren.delay.pkg\n"
               "Foo Bar\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/FooBar.vst3\n"
               "  AU admin /Library/Audio/Plug-Ins/Components/Halvoren Foo Bar.component\n"
               "  CLAP admin /Library/Audio/Plug-Ins/CLAP/Halvoren FOO-BAR.clap\n"
               "  Receipt admin com.halvoren.foobar.au.pkg\n"
               "  Receipt admin com.halvoren.foobar.clap.pkg\n"
               "  Receipt admin com.halvoren.foobar.vst3.pkg\n"
               "gamma\n"
               "  App admin /Applications/gamma.app\n"
               "  Receipt admin com.halvoren.gamma.pkg\n"
               "Reverb\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3\n"
               "  Receipt admin com.halvoren.reverb.pkg\n"
               "Reverb Pro\n"
               "  AU admin /Library/Audio/Plug-Ins/Components/Reverb Pro.component\n"
               "Tape Echo\n"
               "  AU admin /Library/Audio/Plug-Ins/Components/Halvoren Tape Echo.component\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/TapeEcho.vst3\n"
               "  Receipt admin com.halvoren.tapeecho.pkg\n"
               "_under\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/_under.vst3\n"
               "  Receipt admin com.halvoren.under.pkg\n");
}

TEST_F (ScanTest, CountsOnlyTheMakersInstalledBundles)
{
    installed (vst3 + "Kept.vst3", "com.halvoren.kept.vst3", "com.halvoren.kept.pkg");
    installed (vst3 + "Upper.VST3", "com.halvoren.upper.vst3", "com.halvoren.upper.pkg");   // wildcard ignores case
    mac->bundle (au + "Binary.component", "com.halvoren.binary.component", hlv::fixture::Plist::binary);
    listed ("com.halvoren.binary.pkg", au + "Binary.component");

    // Left out: no package put it there, neither by ownership nor in a payload list.
    mac->bundle (vst3 + "Stray.vst3", "com.halvoren.stray.vst3");
    mac->bundle (userClap + "StrayUser.clap", "com.halvoren.strayuser.clap");
    // Left out: another maker's identifier, the uninstaller itself, no identifier at all,
    // a plain file named like a bundle, a bundle in a sub-folder, the wrong extension.
    installed (vst3 + "Other.vst3", "com.other.reverb.vst3", "com.halvoren.other.pkg");
    installed (apps + "Halvoren Uninstaller.app", "com.halvoren.uninstaller", "com.halvoren.uninstaller.pkg");
    mac->bundleWithInfoPlist (clap + "NoId.clap", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                  "<key>CFBundleIdentifier</key><integer>7</integer></dict></plist>");
    listed ("com.halvoren.noid.pkg", clap + "NoId.clap");
    mac->file (vst3 + "Fake.vst3", "not a bundle");
    listed ("com.halvoren.fake.pkg", vst3 + "Fake.vst3");
    installed (vst3 + "Sub/Deep.vst3", "com.halvoren.deep.vst3", "com.halvoren.deep.pkg");
    installed (clap + "Wrong.vst3", "com.halvoren.wrong.vst3", "com.halvoren.wrong.pkg");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Binary\n"
               "  AU admin /Library/Audio/Plug-Ins/Components/Binary.component\n"
               "  Receipt admin com.halvoren.binary.pkg\n"
               "Kept\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Kept.vst3\n"
               "  Receipt admin com.halvoren.kept.pkg\n"
               "Upper\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Upper.VST3\n"
               "  Receipt admin com.halvoren.upper.pkg\n");
}

TEST_F (ScanTest, UserDomainPassesThroughThePayloadListOnly)
{
    // A package installed into the user's Library: the system's database does not own
    // files in the home folder, so these are accepted through the payload list.
    installed (userVst3 + "Halvoren Ember.vst3", "com.halvoren.ember.vst3", "com.halvoren.ember.pkg");
    installed (userClap + "Halvoren Ember.clap", "com.halvoren.ember.clap", "com.halvoren.ember.pkg");
    installed (apps + "Ember.app", "com.halvoren.ember", "com.halvoren.ember.app.pkg");
    mac->folder (support + "Ember/Factory");
    mac->file (userSupport + "Ember/settings.xml", "<settings/>");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Ember\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Halvoren Ember.vst3\n"
               "  CLAP user /Users/demo/Library/Audio/Plug-Ins/CLAP/Halvoren Ember.clap\n"
               "  App admin /Applications/Ember.app\n"
               "  Data admin /Library/Application Support/Halvoren/Ember\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Ember\n"
               "  Receipt admin com.halvoren.ember.app.pkg\n"
               "  Receipt admin com.halvoren.ember.pkg\n");

    // Only the application outside the home folder was asked about.
    EXPECT_EQ (run.count ("--file-info"), 1);
    EXPECT_EQ (run.count ("--file-info /Applications/Ember.app"), 1);
}

TEST_F (ScanTest, FallbackKeyIsTheLongestUnclaimedPrefix)
{
    // A group whose only key, foobarpro, meets no support folder and no receipt.
    installed (userVst3 + "FooBarPro.vst3", "com.halvoren.foobarpro.vst3", "com.halvoren.suite.pkg");
    mac->folder (support + "Foo");
    mac->folder (support + "FooBar");
    mac->receipt ("com.halvoren.foobar.content", "/", {});
    mac->folder (support + "Suite Extras");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "FooBarPro\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/FooBarPro.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/FooBar\n"
               "  Receipt admin com.halvoren.foobar.content\n");
}

TEST_F (ScanTest, FallbackSkipsOtherGroupsKeysAndPrefersFoldersOnTies)
{
    // FooBar holds the key foobar, so FooBarPro may not fall back to it: it takes foo.
    installed (userVst3 + "FooBarPro.vst3", "com.halvoren.foobarpro.vst3", "com.halvoren.suite.pkg");
    installed (vst3 + "FooBar.vst3", "com.halvoren.foobar.vst3", "com.halvoren.foobar.pkg");
    mac->folder (support + "Foo");
    mac->folder (support + "FooBar");

    // Keys fooxyz and fooyzz: the folder key foox and the receipt key fooy are equally
    // long, and folders come first.
    installed (userVst3 + "Twin.vst3", "com.halvoren.fooxyz.vst3", "com.halvoren.suite.pkg");
    installed (userClap + "Twin.clap", "com.halvoren.fooyzz.clap", "com.halvoren.suite.pkg");
    mac->folder (support + "Foox");
    mac->receipt ("com.halvoren.fooy.pkg", "/", {});

    // A group that meets a folder already takes no fallback, even a longer one.
    installed (userVst3 + "Wave Shaper.vst3", "com.halvoren.waveshaperx.vst3", "com.halvoren.suite.pkg");
    mac->folder (support + "WaveShaperX");
    mac->folder (support + "WaveShaper");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "FooBar\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/FooBar.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/FooBar\n"
               "  Receipt admin com.halvoren.foobar.pkg\n"
               "FooBarPro\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/FooBarPro.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Foo\n"
               "Twin\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Twin.vst3\n"
               "  CLAP user /Users/demo/Library/Audio/Plug-Ins/CLAP/Twin.clap\n"
               "  Data admin /Library/Application Support/Halvoren/Foox\n"
               "Wave Shaper\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Wave Shaper.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/WaveShaperX\n");
}

TEST_F (ScanTest, SharedKeysGoToTheFirstGroupInNameOrder)
{
    installed (vst3 + "Beta.vst3", "com.halvoren.shared.vst3", "com.halvoren.shared.pkg");
    installed (clap + "Alpha.clap", "com.halvoren.shared.clap", "com.halvoren.shared.pkg");
    mac->folder (support + "Shared");
    mac->folder (userSupport + "shared");

    // A folder that holds only kept entries is claimed all the same: neither group gets
    // anything of it.
    installed (vst3 + "Delta.vst3", "com.halvoren.twin.vst3", "com.halvoren.twin.pkg");
    installed (clap + "Gamma.clap", "com.halvoren.twin.clap", "com.halvoren.twin.pkg");
    mac->file (support + "Twin/Licence.dat", "licence");
    mac->file (support + "Twin/User Presets/mine.txt", "mine");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Alpha\n"
               "  CLAP admin /Library/Audio/Plug-Ins/CLAP/Alpha.clap\n"
               "  Data admin /Library/Application Support/Halvoren/Shared\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/shared\n"
               "  Receipt admin com.halvoren.shared.pkg\n"
               "Beta\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Beta.vst3\n"
               "Delta\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Delta.vst3\n"
               "  Receipt admin com.halvoren.twin.pkg\n"
               "Gamma\n"
               "  CLAP admin /Library/Audio/Plug-Ins/CLAP/Gamma.clap\n");
}

TEST_F (ScanTest, KeepListSplitsSupportFoldersAroundWhatIsKept)
{
    installed (vst3 + "Keeper.vst3", "com.halvoren.keeper.vst3", "com.halvoren.keeper.pkg");
    // Split: the licence stays, the rest is offered entry by entry.
    mac->file (support + "Keeper/Licence.dat", "licence");
    mac->file (support + "Keeper/Settings.xml", "<s/>");
    mac->file (support + "Keeper/Samples/kick.wav", "RIFF");
    // Nothing but kept entries: no item at all.
    mac->file (userSupport + "Keeper/License.dat", "licence");
    mac->file (userSupport + "Keeper/Mine.HVPRESET", "preset");
    mac->folder (userSupport + "Keeper/User Presets");

    installed (vst3 + "Plain.vst3", "com.halvoren.plain.vst3", "com.halvoren.plain.pkg");
    mac->folder (support + "Plain");                               // empty: offered whole
    mac->file (userSupport + "Plain/user presets/x.txt", "x");     // exact names match in their case only
    mac->file (userSupport + "Plain/LICENCE.DAT", "x");

    // A kept entry deep down: every folder on the way to it is split too, so no item
    // offered for removal holds it.
    installed (vst3 + "Deep.vst3", "com.halvoren.deep.vst3", "com.halvoren.deep.pkg");
    mac->file (support + "Deep/top.txt", "t");
    mac->file (support + "Deep/Presets/Factory/Warm.hvpreset", "factory");
    mac->file (support + "Deep/Presets/Factory/readme.txt", "r");
    mac->file (support + "Deep/Presets/Other/a.txt", "a");
    mac->file (support + "Deep/Presets/notes.txt", "n");
    mac->file (support + "Deep/Impulses/hall.wav", "h");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Deep\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Deep.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Deep/Impulses\n"
               "  Data admin /Library/Application Support/Halvoren/Deep/Presets/Factory/readme.txt\n"
               "  Data admin /Library/Application Support/Halvoren/Deep/Presets/Other\n"
               "  Data admin /Library/Application Support/Halvoren/Deep/Presets/notes.txt\n"
               "  Data admin /Library/Application Support/Halvoren/Deep/top.txt\n"
               "  Receipt admin com.halvoren.deep.pkg\n"
               "Keeper\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Keeper.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Keeper/Samples\n"
               "  Data admin /Library/Application Support/Halvoren/Keeper/Settings.xml\n"
               "  Receipt admin com.halvoren.keeper.pkg\n"
               "Plain\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Plain.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Plain\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Plain\n"
               "  Receipt admin com.halvoren.plain.pkg\n");

    // Totals count bundles and offered support items, never kept entries or receipts.
    const auto* keeper = run.product ("Keeper");
    ASSERT_NE (keeper, nullptr);
    EXPECT_EQ (keeper->totalBytes, hostSize (vst3 + "Keeper.vst3") + hostSize (support + "Keeper/Samples")
                                       + hostSize (support + "Keeper/Settings.xml"));
    EXPECT_EQ (keeper->totalBytes, hostSize (vst3 + "Keeper.vst3") + 8);

    const auto* deep = run.product ("Deep");
    ASSERT_NE (deep, nullptr);
    EXPECT_EQ (deep->totalBytes, hostSize (vst3 + "Deep.vst3") + 5);

    const auto* plain = run.product ("Plain");
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->totalBytes, hostSize (vst3 + "Plain.vst3") + 2);
}

TEST_F (ScanTest, LinksInSupportFolders)
{
    installed (vst3 + "Loop.vst3", "com.halvoren.loop.vst3", "com.halvoren.loop.pkg");
    mac->file (support + "Loop/data.bin", std::string (100, 'x'));
    mac->symlink (support + "Loop/again", ".");                       // a cycle: walked once
    mac->symlink (support + "Loop/up", "/Library/Application Support/Halvoren/Loop");

    // A support folder that is a link, holding a kept entry where it points: the link is
    // offered as itself, so removing it cannot reach into the target.
    installed (vst3 + "Linked.vst3", "com.halvoren.linked.vst3", "com.halvoren.linked.pkg");
    mac->file ("/Library/Elsewhere/Linked/Mine.hvpreset", "preset");
    mac->file ("/Library/Elsewhere/Linked/cache.bin", std::string (10, 'c'));
    mac->symlink (support + "Linked", "/Library/Elsewhere/Linked");

    // Folders that link to each other, offered whole: sizes count a file once for every
    // path that reaches it. a/data: a, b-a, b-c-a, c-a, c-b-a; so five times each.
    installed (vst3 + "Mesh.vst3", "com.halvoren.mesh.vst3", "com.halvoren.mesh.pkg");
    mac->file (support + "Mesh/a/data", std::string (1, 'a'));
    mac->file (support + "Mesh/b/data", std::string (10, 'b'));
    mac->file (support + "Mesh/c/data", std::string (100, 'c'));
    for (const auto* from : { "a", "b", "c" })
        for (const auto* to : { "a", "b", "c" })
            if (std::string (from) != to)
                mac->symlink (support + "Mesh/" + from + "/to-" + to, std::string ("../") + to);

    // A link inside a split folder is offered as itself too.
    installed (vst3 + "Split.vst3", "com.halvoren.split.vst3", "com.halvoren.split.pkg");
    mac->file (support + "Split/Licence.dat", "licence");
    mac->symlink (support + "Split/Presets", "/Library/Elsewhere/Linked");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Linked\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Linked.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Linked\n"
               "  Receipt admin com.halvoren.linked.pkg\n"
               "Loop\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Loop.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Loop\n"
               "  Receipt admin com.halvoren.loop.pkg\n"
               "Mesh\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Mesh.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Mesh\n"
               "  Receipt admin com.halvoren.mesh.pkg\n"
               "Split\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Split.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Split/Presets\n"
               "  Receipt admin com.halvoren.split.pkg\n");

    ASSERT_NE (run.product ("Loop"), nullptr);
    EXPECT_EQ (run.product ("Loop")->totalBytes, hostSize (vst3 + "Loop.vst3") + 100);
    ASSERT_NE (run.product ("Linked"), nullptr);
    EXPECT_EQ (run.product ("Linked")->totalBytes, hostSize (vst3 + "Linked.vst3") + 16);
    ASSERT_NE (run.product ("Mesh"), nullptr);
    EXPECT_EQ (run.product ("Mesh")->totalBytes, hostSize (vst3 + "Mesh.vst3") + 5 * (1 + 10 + 100));
}

TEST_F (ScanTest, AsksThePackageToolOncePerBundleAndForThePayloadOnce)
{
    // Three system bundles with owning packages, two user bundles that need the payload
    // list, and a receipt with nothing installed.
    installed (vst3 + "One.vst3", "com.halvoren.one.vst3", "com.halvoren.one.pkg");
    installed (au + "One.component", "com.halvoren.one.component", "com.halvoren.one.pkg");
    installed (apps + "Two.app", "com.halvoren.two", "com.halvoren.two.pkg");
    installed (userVst3 + "Three.vst3", "com.halvoren.three.vst3", "com.halvoren.three.pkg");
    installed (userClap + "Three.clap", "com.halvoren.three.clap", "com.halvoren.three.pkg");
    mac->receipt ("com.halvoren.orphan.pkg", "/", {});
    mac->receipt ("com.other.thing.pkg", "/", {});

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.products.size(), 3u) << run.text();

    // One query per bundle outside the home folder; the payload list once (one receipts
    // list, two queries per receipt of the maker's); one receipts list for the receipts.
    EXPECT_EQ (run.count ("--file-info "), 3);
    EXPECT_EQ (run.count ("--pkgs"), 2);
    EXPECT_EQ (run.count ("--pkg-info "), 4);
    EXPECT_EQ (run.count ("--files "), 4);
    EXPECT_EQ (run.toolRuns.size(), 13u);

    // Each --pkg-info comes right before the --files of the same receipt.
    for (std::size_t i = 0; i + 1 < run.toolRuns.size(); ++i)
    {
        if (run.toolRuns[i].rfind ("--pkg-info ", 0) == 0)
        {
            EXPECT_EQ (run.toolRuns[i + 1], "--files " + run.toolRuns[i].substr (11));
        }
    }
}

TEST_F (ScanTest, NoPayloadListWhenEveryBundleHasAnOwner)
{
    installed (vst3 + "One.vst3", "com.halvoren.one.vst3", "com.halvoren.one.pkg");
    installed (apps + "Two.app", "com.halvoren.two", "com.halvoren.two.pkg");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.products.size(), 2u);
    EXPECT_EQ (run.toolRuns, (std::vector<std::string> { "--file-info /Library/Audio/Plug-Ins/VST3/One.vst3",
                                                          "--file-info /Applications/Two.app",
                                                          "--pkgs" }));
}

TEST_F (ScanTest, AnEmptyPayloadListIsFetchedOnce)
{
    // Two user-domain bundles need the payload list; with no receipt of the maker's it is
    // one receipts list and empty, and it is not fetched again for the second bundle.
    mac->bundle (userVst3 + "One.vst3", "com.halvoren.one.vst3");
    mac->bundle (userClap + "Two.clap", "com.halvoren.two.clap");
    mac->receipt ("com.other.thing.pkg", "/", { "Users/demo/Library/Audio/Plug-Ins/VST3/One.vst3" });

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.products.empty()) << run.text();
    EXPECT_EQ (run.toolRuns, (std::vector<std::string> { "--pkgs" }));
}

TEST_F (ScanTest, PayloadListNamesEachBundleOnce)
{
    // Two receipts that list one bundle give one entry; a path that differs in case only
    // is another entry. Paths come in the order first met, below each install location.
    mac->receipt ("com.halvoren.a.pkg", "/", { "Library/Audio/Plug-Ins/VST3/Shared.vst3",
                                               "Library/Audio/Plug-Ins/VST3/Shared.vst3/Contents/Info.plist",
                                               "Library/Audio/Plug-Ins/CLAP/Only.clap" });
    mac->receipt ("com.halvoren.b.pkg", "/Library/Audio/Plug-Ins", { "VST3/Shared.vst3", "VST3/SHARED.vst3" });
    mac->receipt ("com.halvoren.c.pkg", "/", { "Library/Audio/Plug-Ins/CLAP/Only.clap" });

    const auto run = scan ({}, { "--payload" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.payload, (std::vector<std::string> { "/Library/Audio/Plug-Ins/VST3/Shared.vst3",
                                                        "/Library/Audio/Plug-Ins/CLAP/Only.clap",
                                                        "/Library/Audio/Plug-Ins/VST3/SHARED.vst3" }));
}

TEST_F (ScanTest, NothingFoundAsksForNoReceipts)
{
    mac->folder (support + "Orphan");
    mac->receipt ("com.halvoren.orphan.pkg", "/", {});
    mac->bundle (vst3 + "Other.vst3", "com.other.thing");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.products.empty()) << run.text();
    EXPECT_TRUE (run.toolRuns.empty());
}

TEST_F (ScanTest, HostileReceiptDatabase)
{
    // A receipt whose property list is garbage: no install location, so its paths are
    // taken below "/".
    installed (vst3 + "Rooted.vst3", "com.halvoren.rooted.vst3", "com.halvoren.rooted.pkg");
    installed (userVst3 + "Rooted.vst3", "com.halvoren.rooted.vst3", "com.halvoren.rooted.user.pkg");
    writeReceipts();
    const auto db = mac->root() / "var/db/receipts";
    std::ofstream (db / "com.halvoren.rooted.user.pkg.plist", std::ios::trunc) << "\xff\xfe garbage \0 not a plist";
    std::ofstream (db / "com.halvoren.rooted.user.pkg.paths", std::ios::trunc)
        << "Users/demo/Library/Audio/Plug-Ins/VST3/Rooted.vst3\n";

    // A payload list with carriage returns, blank and garbage lines and a huge number of
    // entries, the one bundle in the middle.
    std::string huge;
    for (int i = 0; i < 50000; ++i)
        huge += "Library/Audio/Plug-Ins/CLAP/Huge.clap/Contents/Resources/r" + std::to_string (i) + "\n";
    huge += "\r\n   \n\x01\x02\x03\xff\n" "Library/Audio/Plug-Ins/CLAP/Huge.clap\r\n";
    for (int i = 0; i < 50000; ++i)
        huge += "Library/Other/f" + std::to_string (i) + ".txt\n";
    mac->bundle (userClap + "Huge.clap", "com.halvoren.huge.clap");
    mac->receipt ("com.halvoren.huge.pkg", home, {});
    std::ofstream (db / "com.halvoren.huge.pkg.paths", std::ios::trunc) << huge;

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Huge\n"
               "  CLAP user /Users/demo/Library/Audio/Plug-Ins/CLAP/Huge.clap\n"
               "  Receipt admin com.halvoren.huge.pkg\n"
               "Rooted\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Rooted.vst3\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Rooted.vst3\n"
               "  Receipt admin com.halvoren.rooted.pkg\n"
               "  Receipt admin com.halvoren.rooted.user.pkg\n");
}

TEST_F (ScanTest, LinksInsideSplitSupportFolders)
{
    // A sub-folder of a split folder is offered whole when nothing kept lies below it,
    // links followed, as a walk of that sub-folder alone finds. A link back up reaches
    // the licence beside it: that sub-folder is split, its link offered as itself.
    installed (vst3 + "Up.vst3", "com.halvoren.up.vst3", "com.halvoren.up.pkg");
    mac->file (support + "Up/Licence.dat", "licence");
    mac->file (support + "Up/A/data.bin", std::string (100, 'a'));
    mac->symlink (support + "Up/A/up", "..");

    // Two sub-folders that link to each other, whichever is listed first: each is offered
    // whole and counts both files, once each.
    installed (vst3 + "Cross.vst3", "com.halvoren.cross.vst3", "com.halvoren.cross.pkg");
    mac->file (support + "Cross/Licence.dat", "licence");
    mac->file (support + "Cross/X/x.bin", std::string (10, 'x'));
    mac->file (support + "Cross/Y/y.bin", std::string (1000, 'y'));
    mac->symlink (support + "Cross/X/to-y", "../Y");
    mac->symlink (support + "Cross/Y/to-x", "../X");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Cross\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Cross.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Cross/X\n"
               "  Data admin /Library/Application Support/Halvoren/Cross/Y\n"
               "  Receipt admin com.halvoren.cross.pkg\n"
               "Up\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Up.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Up/A/data.bin\n"
               "  Data admin /Library/Application Support/Halvoren/Up/A/up\n"
               "  Receipt admin com.halvoren.up.pkg\n");

    ASSERT_NE (run.product ("Cross"), nullptr);
    EXPECT_EQ (run.product ("Cross")->totalBytes, hostSize (vst3 + "Cross.vst3") + 2 * (10 + 1000));
    // The link up measures what it reaches: the licence and data.bin, the way back up not again.
    ASSERT_NE (run.product ("Up"), nullptr);
    EXPECT_EQ (run.product ("Up")->totalBytes, hostSize (vst3 + "Up.vst3") + 100 + (7 + 100));
}

TEST_F (ScanTest, NamesMadeOfDotsAreSeen)
{
    // "..." and "...." are names like any other: what is kept below them stays, and what
    // lies below them counts in the sizes.
    installed (vst3 + "Dots.vst3", "com.halvoren.dots.vst3", "com.halvoren.dots.pkg");
    mac->file (vst3 + "Dots.vst3/Contents/.../blob", std::string (50, 'b'));
    mac->file (support + "Dots/.../User Presets/mine.txt", "mine");
    mac->file (support + "Dots/..../Licence.dat", "licence");
    mac->file (support + "Dots/..../cache.bin", std::string (7, 'c'));
    mac->file (support + "Dots/settings.xml", "<s/>");
    mac->file (userSupport + "Dots/...../data.bin", std::string (100, 'd'));
    mac->file (userSupport + "Dots/top.bin", std::string (3, 't'));

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Dots\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Dots.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Dots/..../cache.bin\n"
               "  Data admin /Library/Application Support/Halvoren/Dots/settings.xml\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Dots\n"
               "  Receipt admin com.halvoren.dots.pkg\n");

    ASSERT_NE (run.product ("Dots"), nullptr);
    EXPECT_EQ (run.product ("Dots")->totalBytes, hostSize (vst3 + "Dots.vst3") + 7 + 4 + 103);
}

TEST_F (ScanTest, NamesThatAreNotUtf8AreNeverOffered)
{
    // A path whose bytes are not well-formed UTF-8 cannot be written exactly into a
    // removal command: no bundle, support folder or entry with one is offered, and a
    // support folder that holds one, at any depth, is split around it like a kept entry.
    installed (vst3 + "Mixed.vst3", "com.halvoren.mixed.vst3", "com.halvoren.mixed.pkg");
    installed (au + "Mixed\xff.component", "com.halvoren.mixed.component", "com.halvoren.mixed.pkg");
    installed (clap + "Mixed\xc0\xaf.clap", "com.halvoren.mixed.clap", "com.halvoren.mixed.pkg");
    mac->file (support + "Mixed/Caf\xe9.txt", "latin-1");
    mac->file (support + "Mixed/ok.txt", "ok");
    mac->file (support + "Mixed/sub/fine.txt", "fine");
    mac->file (support + "Mixed/sub/deeper/\xed\xa0\x80", "surrogate");
    mac->file (support + "Mixed/sub/deeper/\xe2\x82", "cut short");
    mac->file (support + "Mixed/sub/R\xc3\xa9glages/a.txt", "well-formed");
    mac->file (userSupport + "Mixed\xc0\xaf/data.bin", "overlong slash");
    mac->file (userSupport + "Mixed\xf4\x90\x80\x80/data.bin", "above U+10FFFF");

    const auto run = scan();
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Mixed\n"
               "  VST3 admin /Library/Audio/Plug-Ins/VST3/Mixed.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Mixed/ok.txt\n"
               "  Data admin /Library/Application Support/Halvoren/Mixed/sub/R\xc3\xa9glages\n"
               "  Data admin /Library/Application Support/Halvoren/Mixed/sub/fine.txt\n"
               "  Receipt admin com.halvoren.mixed.pkg\n");
}

TEST_F (ScanTest, UnreadableFoldersAsAnotherUser)
{
    // Root reads everything, so the probe runs as nobody here. A folder that cannot be
    // listed may hold kept entries, so it is never offered, and every folder around it is
    // split: Ember's user support folder cannot be listed at all; Locked's holds folders
    // that cannot be listed or entered at several depths. The unreadable user CLAP folder
    // hides its bundle.
    installed (userVst3 + "Ember.vst3", "com.halvoren.ember.vst3", "com.halvoren.ember.pkg");
    installed (userClap + "Hidden.clap", "com.halvoren.hidden.clap", "com.halvoren.hidden.pkg");
    mac->file (userSupport + "Ember/Licence.dat", "licence");
    mac->file (userSupport + "Ember/cache.bin", "cccc");

    installed (userVst3 + "Locked.vst3", "com.halvoren.locked.vst3", "com.halvoren.locked.pkg");
    mac->file (userSupport + "Locked/settings.xml", "<s/>");
    mac->file (userSupport + "Locked/Licensing/state.bin", "state");
    mac->file (userSupport + "Locked/Deep/other.txt", "other");
    mac->file (userSupport + "Locked/Deep/inner/a.txt", "a");
    mac->file (userSupport + "Locked/Deep/inner/vault/Mine.hvpreset", "preset");
    mac->file (userSupport + "Locked/Peek/listed.txt", "listed");        // names readable, so offered ...
    mac->file (userSupport + "Locked/Peek/sub/Licence.dat", "licence");  // ... but sub cannot be entered
    mac->file (support + "Locked/Open/readme.txt", "readme");
    writeReceipts();
    fs::permissions (mac->host (userSupport + "Ember"), fs::perms::none);
    fs::permissions (mac->host (userClap), fs::perms::none);
    fs::permissions (mac->host (userSupport + "Locked/Licensing"), fs::perms::owner_all);
    fs::permissions (mac->host (userSupport + "Locked/Deep/inner/vault"), fs::perms::none);
    fs::permissions (mac->host (userSupport + "Locked/Peek"),
                     fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto run = scan ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    EXPECT_EQ (run.text(),
               "Ember\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Ember.vst3\n"
               "  Receipt admin com.halvoren.ember.pkg\n"
               "Locked\n"
               "  VST3 user /Users/demo/Library/Audio/Plug-Ins/VST3/Locked.vst3\n"
               "  Data admin /Library/Application Support/Halvoren/Locked\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Locked/Deep/inner/a.txt\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Locked/Deep/other.txt\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Locked/Peek/listed.txt\n"
               "  Data user /Users/demo/Library/Application Support/Halvoren/Locked/settings.xml\n"
               "  Receipt admin com.halvoren.locked.pkg\n");
    ASSERT_NE (run.product ("Ember"), nullptr);
    EXPECT_EQ (run.product ("Ember")->totalBytes, hostSize (userVst3 + "Ember.vst3"));
    ASSERT_NE (run.product ("Locked"), nullptr);
    // listed.txt cannot be examined, so it measures 0.
    EXPECT_EQ (run.product ("Locked")->totalBytes, hostSize (userVst3 + "Locked.vst3") + 6 + 1 + 5 + 4);
}
