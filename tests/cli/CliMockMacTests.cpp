// halvoren-uninstall run for real inside mock Macs, with the stand-in package tool and the
// real /bin/rm: what it lists, what it removes and with whose rights, what it leaves
// alone, its JSON against the README's field table, its exit codes and the README's
// examples for management tools.

#include "Fixture.h"
#include "ToolRun.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using hlv::fixture::MockMac;

namespace
{

// Both folders are bound into the mock Mac by launcher(), so host paths built from them, such as
// program and the examples folder, name the same files inside it.
const fs::path binDir = HLV_BIN_DIR;
const fs::path sourceDir = HLV_SOURCE_DIR;
const std::string program = (binDir / "halvoren-uninstall").string();
// Spliced into expected verdict strings, so they compare byte for byte with the program's UTF-8
// output.
const std::string emDash = "\xe2\x80\x94";

// These ids are used for the home folders' owners and for setpriv's --reuid and --regid, and they
// appear verbatim in expected output such as "--reuid=2002 --regid=20" and "(as demo: uid 2002,
// gid 20)". Changing one means changing those strings too.
constexpr unsigned demoUid = 2002;
constexpr unsigned aliceUid = 2001;
constexpr unsigned staffGid = 20;

// What the tests' mock Macs hold. Tidewell is installed system-wide, Ember for demo only;
// both keep a licence or presets in their support folders. Oldverb is what an earlier
// version left: a support folder and a receipt that no product claims.
const std::string studio = R"(
user demo
bundle /Library/Audio/Plug-Ins/VST3/Tidewell.vst3 com.halvoren.tidewell.vst3
bundle /Library/Audio/Plug-Ins/CLAP/Tidewell.clap com.halvoren.tidewell.clap
file "/Library/Application Support/Halvoren/Tidewell/Impulses/Hall.wav" "RIFF hall"
file "/Library/Application Support/Halvoren/Tidewell/Licence.dat" "TIDEWELL-LICENCE"
file "~/Library/Application Support/Halvoren/Tidewell/settings.json" "{}"
receipt com.halvoren.tidewell /
    tree Library/Audio/Plug-Ins/VST3/Tidewell.vst3
    tree Library/Audio/Plug-Ins/CLAP/Tidewell.clap
end

bundle ~/Library/Audio/Plug-Ins/VST3/Ember.vst3 com.halvoren.ember.vst3
bundle ~/Library/Audio/Plug-Ins/Components/Ember.component com.halvoren.ember.component
file "/Library/Application Support/Halvoren/Ember/Factory/Warm.wav" "RIFF warm"
file "/Library/Application Support/Halvoren/Ember/Licence.dat" "EMBER-LICENCE"
file "~/Library/Application Support/Halvoren/Ember/settings.json" "{}"
file "~/Library/Application Support/Halvoren/Ember/User Presets/Mine.hvpreset" "<preset/>"
receipt com.halvoren.ember /Users/demo
    tree Library/Audio/Plug-Ins/VST3/Ember.vst3
    tree Library/Audio/Plug-Ins/Components/Ember.component
end

file "/Library/Application Support/Halvoren/Oldverb/Cache/c.bin" "cache"
receipt com.halvoren.oldverb /
end

bundle "/Library/Audio/Plug-Ins/VST3/Brightwater Echo.vst3" com.brightwater.echo.vst3
receipt com.brightwater.echo /
    tree "Library/Audio/Plug-Ins/VST3/Brightwater Echo.vst3"
end
)";

// A second user, alice, with Ember installed in her home too.
const std::string aliceEmber = R"(
bundle /Users/alice/Library/Audio/Plug-Ins/VST3/Ember.vst3 com.halvoren.ember.vst3
file "/Users/alice/Library/Application Support/Halvoren/Ember/settings.json" "{}"
receipt com.halvoren.ember.alice /Users/alice
    tree Library/Audio/Plug-Ins/VST3/Ember.vst3
end
)";

// The result of one process run inside the mock Mac. exitCode starts at -1 and is overwritten by
// inside() from the tool run.
struct CliRun
{
    int exitCode = -1;
    std::string out, err;

    // The string is built from the raw bytes with an explicit length, so non-ASCII bytes in paths
    // reach the parser unchanged. Output that is not JSON does not give an object, which record()
    // in the README test asserts against.
    juce::var json() const { return juce::JSON::parse (juce::String::fromUTF8 (out.data(), (int) out.size())); }
};

/** How one run is started inside the mock Mac. */
struct As
{
    // When empty, no setpriv step is added and the command runs with the launcher's own rights;
    // the tests treat that case as root.
    std::optional<unsigned> uid;                 // run as this user (and group staffGid), not as root
    std::string homeUser = "demo";               // the mock Mac's HOME user (it may have several)
    std::vector<std::string> env;                // NAME=VALUE set inside the mock Mac
};

// asUser and withEnv each build an As with one aspect set and the rest left at its default, so a
// run never combines another uid with extra environment variables.
As asUser (std::optional<unsigned> uid, const std::string& homeUser = "demo")
{
    As as;
    as.uid = uid;
    as.homeUser = homeUser;
    return as;
}

// The strings are placed after /usr/bin/env as they are, so an option such as "-u SUDO_UID" works
// too: it unsets the variable instead of setting it.
As withEnv (const std::vector<std::string>& env)
{
    As as;
    as.env = env;
    return as;
}

// If the file cannot be opened, the iterator range is empty and the result is "". Binary mode
// keeps every byte, including \r and NUL.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Splits on '\n' with getline, so a trailing newline gives no empty last element, while an empty
// line in the middle does: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in (text);

    for (std::string line; std::getline (in, line);)
        result.push_back (line);

    return result;
}

// One string per element, in array order. A value that is not an array gives an empty vector, and
// an element without the property gives "". Booleans come out as "1" or "0", which the needsRoot
// check in WhoseHomesAreSearched relies on.
std::vector<std::string> strings (const juce::var& array, const char* property)
{
    std::vector<std::string> result;

    if (const auto* a = array.getArray())
        for (const auto& v : *a)
            result.push_back (v[property].toString().toStdString());

    return result;
}

std::vector<std::string> sorted (std::vector<std::string> v)
{
    std::sort (v.begin(), v.end());
    return v;
}

// The item lines of a JSON item array, as "kind path-or-pkgId".
std::vector<std::string> itemsOf (const juce::var& items)
{
    // For a Receipt the identifier is pkgId. For every other kind it is path. Example:
    // {"kind":"VST3","path":"/Library/Audio/Plug-Ins/VST3/Tidewell.vst3"} gives "VST3
    // /Library/Audio/Plug-Ins/VST3/Tidewell.vst3".
    std::vector<std::string> result;

    if (const auto* a = items.getArray())
        for (const auto& i : *a)
            result.push_back ((i["kind"].toString() + " "
                               + (i["kind"] == juce::var ("Receipt") ? i["pkgId"].toString() : i["path"].toString())).toStdString());

    return result;
}

// A plain prefix is not enough: the next character must be '/'. So "/Users/demo/x" lies below
// "/Users/demo" but "/Users/demo2" does not, and the path itself counts as at.
bool isAtOrBelow (const std::string& path, const std::string& ancestor)
{
    return path == ancestor || (path.size() > ancestor.size() && path.compare (0, ancestor.size(), ancestor) == 0
                                && path[ancestor.size()] == '/');
}

// Each test gets its own temporary base holding the mock Mac (base/mac) and a tmp folder
// (base/tmp) that the mock Mac uses as /tmp. Call build() before any run, since launcher() and
// snapshot() dereference mac.
class CliMac : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/hlv-cli-test-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        base = pattern;
        fs::create_directory (base / "tmp");
        // World-writable with the sticky bit, like /tmp, so runs demoted by setpriv can still
        // write there. Files written to /tmp inside (pkgutil-calls.log, out) are read back from
        // base/tmp.
        fs::permissions (base / "tmp", fs::perms::all | fs::perms::sticky_bit);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code form keeps teardown from throwing when part of the tree cannot be
        // removed.
        fs::remove_all (base, ignored);
    }

    /** Builds the mock Mac from a description; every home in it is then owned by the user
        of its name (alice, demo) or left to root. */
    void build (const std::string& description)
    {
        // Homes are chowned after the build, so every test starts from homes owned by their users.
        // A test that needs root-owned files inside a home calls chownTree again afterwards.
        mac = std::make_unique<MockMac> (hlv::fixture::build (base / "mac", description));

        // symlink_status does not follow links, so a name such as /Users/admin that links to
        // another home is left as it is rather than chowned through.
        for (const auto& [user, uid] : { std::pair<std::string, unsigned> { "demo", demoUid }, { "alice", aliceUid } })
            if (fs::is_directory (fs::symlink_status (mac->host ("/Users/" + user))))
                chownTree ("/Users/" + user, uid, staffGid);
    }

    /** Gives a Mac path and everything below it to uid and gid, links themselves included. */
    void chownTree (const std::string& macPath, unsigned uid, unsigned gid)
    {
        const auto top = mac->host (macPath);
        // lchown changes a link itself, never its target. That is why a link alice owns into
        // /Library does not hand the system folder to her. An ASSERT failure here returns from
        // chownTree only, not from the test.
        ASSERT_EQ (::lchown (top.c_str(), uid, gid), 0) << top;

        // A file or a link at the top has nothing below it to walk.
        if (! fs::is_directory (fs::symlink_status (top)))
            return;

        // recursive_directory_iterator does not descend through directory links by default, so
        // each link inside is chowned but never what it points to.
        for (const auto& e : fs::recursive_directory_iterator (top))
            ASSERT_EQ (::lchown (e.path().c_str(), uid, gid), 0) << e.path();
    }

    std::vector<std::string> launcher (const As& as = {}) const
    {
        // The argument order matters: mockmac options, the Mac root, "--", then optional env, then
        // optional setpriv, then the command. Example: cli({"list"}, asUser(2002)) ends in "--
        // /usr/bin/setpriv --reuid=2002 --regid=20 --clear-groups <program> list". env comes
        // before setpriv, so variables it sets pass through the user switch.
        std::vector<std::string> args { (binDir / "hlv-mockmac").string(), "--tmp", (base / "tmp").string(),
                                        "--bind", binDir.string(), "--bind", sourceDir.string() };

        // HOME inside the mock Mac belongs to this user. The program under test may search other
        // homes too, as --all-users shows.
        args.insert (args.end(), { "--user", as.homeUser });
        args.insert (args.end(), { mac->root().string(), "--" });

        if (! as.env.empty())
        {
            args.push_back ("/usr/bin/env");
            args.insert (args.end(), as.env.begin(), as.env.end());
        }

        if (as.uid)
            args.insert (args.end(), { "/usr/bin/setpriv", "--reuid=" + std::to_string (*as.uid),
                                       "--regid=" + std::to_string (staffGid), "--clear-groups" });

        return args;
    }

    /** Runs a command inside the mock Mac. */
    CliRun inside (const std::vector<std::string>& command, const As& as = {}) const
    {
        // runTool is given no environment of its own here; variables inside the mock Mac come only
        // through the env step in launcher().
        auto args = launcher (as);
        args.insert (args.end(), command.begin(), command.end());
        const auto ran = hlv::test::runTool ({ args });
        return { ran.exitCode, ran.out, ran.err };
    }

    /** Runs halvoren-uninstall with these arguments inside the mock Mac. */
    CliRun cli (const std::vector<std::string>& arguments, const As& as = {}) const
    {
        // The program path is a host path under binDir, valid inside because binDir is bound at
        // the same place.
        std::vector<std::string> command { program };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return inside (command, as);
    }

    // A map from Mac path to a state string. Tests compare two of these before and after a run to
    // tell what was removed, changed or added.
    std::map<std::string, std::string> snapshot() const { return mac->snapshot(); }

    /** The Mac paths that are gone between two snapshots. */
    static std::vector<std::string> gone (const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after)
    {
        // A path present before and absent after. Nothing here reports paths that appeared;
        // changedExactly checks those.
        std::vector<std::string> result;

        for (const auto& [path, state] : before)
            if (after.count (path) == 0)
                result.push_back (path);

        return result;
    }

    /** True when every path that is gone lies at or below one of `removed`, and every one
        of `removed` is gone; nothing else changed or appeared. */
    static ::testing::AssertionResult changedExactly (const std::map<std::string, std::string>& before,
                                                      const std::map<std::string, std::string>& after,
                                                      const std::vector<std::string>& removed)
    {
        // Any path in after that was not in before, or whose state differs, fails at once.
        // Example: removed = {"/Library/Application Support/Halvoren/Oldverb"}. The folder and its
        // Cache/c.bin are both gone and both lie at or below it, so this passes. If Licence.dat
        // had also gone, the result would be " was removed".
        for (const auto& [path, state] : after)
        {
            const auto it = before.find (path);

            if (it == before.end())
                return ::testing::AssertionFailure() << path << " appeared";

            if (it->second != state)
                return ::testing::AssertionFailure() << path << " changed";
        }

        for (const auto& path : gone (before, after))
            if (std::none_of (removed.begin(), removed.end(), [&path] (const auto& r) { return isAtOrBelow (path, r); }))
                return ::testing::AssertionFailure() << path << " was removed";

        // Every listed path must itself be gone, so a removal list naming something that stayed
        // fails even when nothing else changed.
        for (const auto& r : removed)
            if (after.count (r) != 0)
                return ::testing::AssertionFailure() << r << " is still there";

        return ::testing::AssertionSuccess();
    }

    fs::path base;
    std::unique_ptr<MockMac> mac;
};

//==============================================================================
TEST_F (CliMac, ListShowsWhatTheWindowShows)
{
    // The studio Mac: Tidewell system-wide, Ember in demo's home, Oldverb's leftovers, and a
    // bundle from another vendor.
    build (studio);

    // The window's scan, as root with demo's home.
    const auto probe = inside ({ (binDir / "hlv-scan-probe").string() });
    // hlv-scan-probe prints one tab-separated line per product or item. Product lines carry the
    // name and byte count in fields 1 and 2. Item lines carry the kind in field 1, the path in
    // field 3 and a receipt's package id in field 4.
    ASSERT_EQ (probe.exitCode, 0) << probe.err;

    const auto human = cli ({ "list", "--user", "demo" });
    ASSERT_EQ (human.exitCode, 0) << human.err;
    EXPECT_EQ (human.err, "");

    // Product lines with the window's size text, and the window's item lines.
    std::vector<std::string> expected { "Homes searched: /Users/demo (demo)", "" };

    for (const auto& line : lines (probe.out))
    {
        std::vector<std::string> f;
        std::istringstream fields (line);

        for (std::string field; std::getline (fields, field, '\t');)
            f.push_back (field);

        if (f[0] == "product")
            expected.push_back (f[1] + " (" + juce::File::descriptionOfSizeInBytes (std::stoll (f[2])).toStdString() + ")");
        else if (f[1] == "Receipt")
            expected.push_back ("    Receipt  " + f[4]);
        else
            expected.push_back ("    " + juce::String (f[1]).paddedRight (' ', 8).toStdString() + f[3]);
    }

    EXPECT_EQ (lines (human.out), expected);
    // Without this bound, an empty probe output would still pass the comparison with only the
    // header lines.
    ASSERT_GE (expected.size(), 10u) << "both products with their items";
}

TEST_F (CliMac, LeftoversAfterADismissedPromptAreListedAndRemovedAndKeptFilesStay)
{
    build (studio);

    // The window removes Ember; its password prompt is dismissed, so only demo's own
    // files go. The bundles are gone, the system data and the receipt stay behind.
    auto probe = inside ({ "/usr/bin/env", "HLV_OSASCRIPT_PROMPT=cancel", (binDir / "hlv-uninstall-probe").string(),
                           "--tick", "Ember" });
    // The probe succeeds even though the prompt is cancelled. Only what demo could remove alone is
    // gone, as the next check confirms.
    ASSERT_EQ (probe.exitCode, 0) << probe.err;
    ASSERT_FALSE (fs::exists (mac->host ("~/Library/Audio/Plug-Ins/VST3/Ember.vst3")));

    const auto listed = cli ({ "list", "--leftovers", "--user", "demo", "--json" });
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    const auto json = listed.json();

    // With its bundles gone, Ember is no longer a product. Its system data and receipt move to the
    // leftovers together with Oldverb's.
    EXPECT_EQ (strings (json["products"], "name"), std::vector<std::string> { "Tidewell" });
    EXPECT_EQ (sorted (itemsOf (json["leftovers"]["items"])),
               (std::vector<std::string> { "Data /Library/Application Support/Halvoren/Ember/Factory",
                                           "Data /Library/Application Support/Halvoren/Oldverb",
                                           "Receipt com.halvoren.ember",
                                           "Receipt com.halvoren.oldverb" }));
    // Receipts add no bytes, so the total is the two leftover files' contents: "RIFF warm" is 9
    // bytes and "cache" is 5, giving 14.
    EXPECT_EQ ((juce::int64) json["leftovers"]["totalBytes"], (juce::int64) std::string ("RIFF warm" "cache").size());

    const auto before = snapshot();
    const auto removed = cli ({ "remove", "--leftovers", "--user", "demo" });
    EXPECT_EQ (removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_EQ (removed.err, "");
    // Four items are the two Data folders and the two receipts.
    EXPECT_NE (removed.out.find ("4 item(s) selected, nothing left " + emDash + " done."), std::string::npos) << removed.out;

    // A receipt's removal is seen on disk as its .plist and .paths pair under /var/db/receipts.
    EXPECT_TRUE (changedExactly (before, snapshot(),
                                 { "/Library/Application Support/Halvoren/Ember/Factory",
                                   "/Library/Application Support/Halvoren/Oldverb",
                                   "/var/db/receipts/com.halvoren.ember.plist", "/var/db/receipts/com.halvoren.ember.paths",
                                   "/var/db/receipts/com.halvoren.oldverb.plist", "/var/db/receipts/com.halvoren.oldverb.paths" }));
    // The licence and user presets are never listed as items, so a removal of everything listed
    // leaves them.
    EXPECT_TRUE (fs::exists (mac->host ("/Library/Application Support/Halvoren/Ember/Licence.dat")));
    EXPECT_TRUE (fs::exists (mac->host ("~/Library/Application Support/Halvoren/Ember/User Presets/Mine.hvpreset")));

    // And with nothing left over, there is nothing to remove.
    const auto again = cli ({ "remove", "--leftovers", "--user", "demo" });
    EXPECT_EQ (again.exitCode, 0);
    EXPECT_NE (again.out.find ("Nothing selected."), std::string::npos) << again.out;
    // In human output, the empty leftover list follows a blank line as "No leftovers.".
    EXPECT_NE (cli ({ "list", "--leftovers", "--user", "demo" }).out.find ("\n\nNo leftovers.\n"), std::string::npos);
}

// Every bundle gone (dragged to the Trash): no product is found, yet what the installers
// left is, and is removed around the kept entries.
TEST_F (CliMac, LeftoversAreFoundWhenNoProductIs)
{
    // No bundle at all: only a system cache, a home settings file, kept user presets and a
    // receipt.
    build (R"(
user demo
file "/Library/Application Support/Halvoren/Oldverb/Cache/c.bin" "cache"
file "~/Library/Application Support/Halvoren/Oldverb/settings.json" "{}"
file "~/Library/Application Support/Halvoren/Oldverb/User Presets/Mine.hvpreset" "<preset/>"
receipt com.halvoren.oldverb /
end
)");
    const auto json = cli ({ "list", "--leftovers", "--user", "demo", "--json" }).json();
    EXPECT_EQ (json["products"].size(), 0);
    // The home item is settings.json rather than its folder, because the folder also holds kept
    // presets. Items come in the order system data, home data, receipt.
    EXPECT_EQ (itemsOf (json["leftovers"]["items"]),
               (std::vector<std::string> { "Data /Library/Application Support/Halvoren/Oldverb",
                                           "Data /Users/demo/Library/Application Support/Halvoren/Oldverb/settings.json",
                                           "Receipt com.halvoren.oldverb" }));

    const auto before = snapshot();
    const auto removed = cli ({ "remove", "--leftovers", "--user", "demo" });
    EXPECT_EQ (removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_TRUE (changedExactly (before, snapshot(),
                                 { "/Library/Application Support/Halvoren/Oldverb",
                                   "/Users/demo/Library/Application Support/Halvoren/Oldverb/settings.json",
                                   "/var/db/receipts/com.halvoren.oldverb.plist", "/var/db/receipts/com.halvoren.oldverb.paths" }));
}

TEST_F (CliMac, DryRunShowsThePlanAndChangesNothing)
{
    build (studio);
    const auto before = snapshot();

    // --dry-run as root still builds the full plan, as JSON.
    const auto asRoot = cli ({ "remove", "--all", "--leftovers", "--dry-run", "--user", "demo", "--json" });
    EXPECT_EQ (asRoot.exitCode, 0) << asRoot.err;
    EXPECT_EQ (asRoot.err, "");

    const auto json = asRoot.json();
    // A dry run reports no remaining list at all (void, not empty) and an empty removed list.
    EXPECT_TRUE ((bool) json["dryRun"]);
    EXPECT_TRUE (json["remaining"].isVoid());
    EXPECT_EQ (json["removed"].size(), 0);

    // Every item with the rights it would be removed with: demo's files as demo, through
    // the run-as wrapper, the rest as root.
    std::map<std::string, std::string> rights;

    // Each plan step is keyed by its item line and mapped to "runAs argv0". Example: demo's Ember
    // VST3 becomes "demo /usr/bin/setpriv" because it runs through the setpriv wrapper; Tidewell's
    // VST3 becomes "root /bin/rm".
    for (const auto& step : *json["plan"].getArray())
        rights[itemsOf (juce::Array<juce::var> { step["item"] })[0]]
            = (step["runAs"].toString() + " " + step["arguments"][0].toString()).toStdString();

    EXPECT_EQ (rights["VST3 /Users/demo/Library/Audio/Plug-Ins/VST3/Ember.vst3"], "demo /usr/bin/setpriv");
    EXPECT_EQ (rights["Data /Users/demo/Library/Application Support/Halvoren/Ember/settings.json"], "demo /usr/bin/setpriv");
    EXPECT_EQ (rights["VST3 /Library/Audio/Plug-Ins/VST3/Tidewell.vst3"], "root /bin/rm");
    EXPECT_EQ (rights["Receipt com.halvoren.oldverb"], "root /usr/sbin/pkgutil");
    // Keys are distinct item lines, so twelve entries mean twelve different items across both
    // products and the leftovers.
    EXPECT_EQ (rights.size(), 12u);

    // Not root, the plan is shown all the same, with what would need root.
    const auto asDemo = cli ({ "remove", "--all", "--dry-run" }, asUser (demoUid));
    // A dry run as a plain user exits 0, while the same removal for real exits 3 (see below). The
    // plan marks which steps would need root.
    EXPECT_EQ (asDemo.exitCode, 0) << asDemo.err;
    EXPECT_NE (asDemo.out.find ("Dry run, nothing was removed."), std::string::npos) << asDemo.out;
    EXPECT_NE (asDemo.out.find ("    VST3    /Library/Audio/Plug-Ins/VST3/Tidewell.vst3  (as root)"), std::string::npos);
    EXPECT_NE (asDemo.out.find ("    AU      /Users/demo/Library/Audio/Plug-Ins/Components/Ember.component  (as demo: uid 2002, gid 20)"),
               std::string::npos) << asDemo.out;

    EXPECT_EQ (before, snapshot());
}

TEST_F (CliMac, AnUnknownNameOrAMissingRootChangesNothing)
{
    build (studio);
    const auto before = snapshot();

    const auto unknown = cli ({ "remove", "Tidewell", "Nope", "--user", "demo" });
    // One unknown name stops the whole removal with exit 2, even though Tidewell is known, and the
    // message lists the products found.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_EQ (unknown.err, "halvoren-uninstall: no product named 'Nope'; nothing was removed.\n"
                            "The products found are:\n    Ember\n    Tidewell\n");

    const auto notRoot = cli ({ "remove", "tidewell", "--user=demo" }, asUser (demoUid));
    // Exit 3 means root is needed. The suggested command repeats the arguments exactly as given,
    // here the --user=demo form.
    EXPECT_EQ (notRoot.exitCode, 3);
    EXPECT_EQ (notRoot.err, "halvoren-uninstall: --user needs root. Run:\n    sudo " + program + " remove tidewell --user=demo\n");

    const auto needsRoot = cli ({ "remove", "tidewell" }, asUser (demoUid));
    EXPECT_EQ (needsRoot.exitCode, 3);
    // Tidewell has five items (two bundles, Impulses, demo's support folder, the receipt). Four of
    // them need root, which is the "4" above. The first nine characters, four spaces and "sudo ",
    // are cut off below, so the shell runs the suggested command directly as root. SUDO_USER and
    // SUDO_UID are set as sudo would set them.
    const auto sudoLine = "    sudo " + program + " remove tidewell\n";
    EXPECT_EQ (needsRoot.err, "halvoren-uninstall: removing 4 of these items needs root (they lie outside your home "
                              "folder, or are receipts); nothing was removed. Run:\n" + sudoLine);

    EXPECT_EQ (before, snapshot());

    // The command it gives does the job: run as root by sudo for demo, it removes demo's
    // file and the system's.
    const auto sudo = inside ({ "/bin/sh", "-c", sudoLine.substr (9) },
                              withEnv ({ "SUDO_USER=demo", "SUDO_UID=" + std::to_string (demoUid) }));
    EXPECT_EQ (sudo.exitCode, 0) << sudo.out << sudo.err;
    EXPECT_NE (sudo.out.find ("Homes searched: /Users/demo (demo)"), std::string::npos) << sudo.out;
    // demo's whole Tidewell support folder goes, since it holds only settings.json. The system
    // licence stays.
    EXPECT_TRUE (changedExactly (before, snapshot(),
                                 { "/Library/Audio/Plug-Ins/VST3/Tidewell.vst3", "/Library/Audio/Plug-Ins/CLAP/Tidewell.clap",
                                   "/Library/Application Support/Halvoren/Tidewell/Impulses",
                                   "/Users/demo/Library/Application Support/Halvoren/Tidewell",
                                   "/var/db/receipts/com.halvoren.tidewell.plist", "/var/db/receipts/com.halvoren.tidewell.paths" }));
}

TEST_F (CliMac, WhoseHomesAreSearched)
{
    // A shared folder, a plain file and a link under /Users: none is a home, and each must be
    // skipped with its own reason.
    build (studio + aliceEmber);
    mac->folder ("/Users/Shared/Stuff");
    mac->file ("/Users/.localized");
    mac->symlink ("/Users/admin", "/Users/alice");

    // Every home: one scan, so Ember is one product with the bundles of both homes.
    const auto all = cli ({ "list", "--all-users", "--json" }, withEnv ({ "HLV_PKGUTIL_CALL_LOG=/tmp/pkgutil-calls.log" }));
    // The package tool logs its calls to /tmp inside the mock Mac, read back below from base/tmp.
    ASSERT_EQ (all.exitCode, 0) << all.err;
    auto json = all.json();

    // The package database is asked about the system's bundles only: a bundle in any of
    // the homes, not only HOME's, is taken as its user's own.
    const auto fileQueries = [] (const std::string& log)
    {
        // Keeps only "--file-info " queries and drops that 12-character prefix, leaving the
        // queried path.
        std::vector<std::string> queries;

        for (const auto& line : lines (log))
            if (line.rfind ("--file-info ", 0) == 0)
                queries.push_back (line.substr (12));

        return queries;
    };

    const auto queried = fileQueries (readFile (base / "tmp" / "pkgutil-calls.log"));
    EXPECT_FALSE (queried.empty());

    for (const auto& path : queried)
        EXPECT_FALSE (isAtOrBelow (path, "/Users")) << path;

    // Homes come sorted by path, alice before demo, each with its owner's uid and gid.
    EXPECT_EQ (strings (json["homesSearched"], "path"), (std::vector<std::string> { "/Users/alice", "/Users/demo" }));
    EXPECT_EQ ((int) json["homesSearched"][0]["uid"], (int) aliceUid);
    EXPECT_EQ ((int) json["homesSearched"][1]["gid"], (int) staffGid);
    EXPECT_FALSE ((bool) json["noHomeSearched"]);
    EXPECT_EQ (strings (json["skipped"], "path"), (std::vector<std::string> { "/Users/.localized", "/Users/Shared", "/Users/admin" }));
    EXPECT_EQ (strings (json["products"], "name"), (std::vector<std::string> { "Ember", "Tidewell" }));
    // Items come grouped by kind, then sorted by path within a kind. The home field is "" for
    // system items, and needsRoot is set only for the system data and the receipts.
    EXPECT_EQ (itemsOf (json["products"][0]["items"]),
               (std::vector<std::string> { "VST3 /Users/alice/Library/Audio/Plug-Ins/VST3/Ember.vst3",
                                           "VST3 /Users/demo/Library/Audio/Plug-Ins/VST3/Ember.vst3",
                                           "AU /Users/demo/Library/Audio/Plug-Ins/Components/Ember.component",
                                           "Data /Library/Application Support/Halvoren/Ember/Factory",
                                           "Data /Users/alice/Library/Application Support/Halvoren/Ember",
                                           "Data /Users/demo/Library/Application Support/Halvoren/Ember/settings.json",
                                           "Receipt com.halvoren.ember",
                                           "Receipt com.halvoren.ember.alice" }));
    EXPECT_EQ (strings (json["products"][0]["items"], "home"),
               (std::vector<std::string> { "/Users/alice", "/Users/demo", "/Users/demo", "", "/Users/alice", "/Users/demo", "", "" }));
    EXPECT_EQ (strings (json["products"][0]["items"], "needsRoot"),
               (std::vector<std::string> { "0", "0", "0", "1", "0", "0", "1", "1" }));

    const auto humanAll = cli ({ "list", "--all-users" });
    EXPECT_NE (humanAll.out.find ("Homes searched: /Users/alice (alice), /Users/demo (demo)\n"
                                  "Skipped /Users/.localized: not a folder\n"
                                  "Skipped /Users/Shared: the shared folder, no user's home\n"
                                  "Skipped /Users/admin: a symbolic link, not a home folder\n"), std::string::npos) << humanAll.out;

    // One user: only that home.
    json = cli ({ "list", "--user", "alice", "--json" }).json();
    // For alice alone, Ember has five items: her VST3, the system Factory data, her support folder
    // and both receipts.
    EXPECT_EQ (strings (json["homesSearched"], "path"), std::vector<std::string> { "/Users/alice" });
    EXPECT_EQ (itemsOf (json["products"][0]["items"])[0], "VST3 /Users/alice/Library/Audio/Plug-Ins/VST3/Ember.vst3");
    EXPECT_EQ (json["products"][0]["items"].size(), 5);

    // Under sudo: the home of the user who ran it, when SUDO_USER and SUDO_UID agree;
    // otherwise no home, and it says why.
    struct SudoCase
    {
        std::vector<std::string> env;
        std::vector<std::string> homes, skipped;  // paths; skipped as "path: reason"
    };

    const auto alice = std::to_string (aliceUid);
    // 4294967296 + 2001 = 4294969297. Truncated to 32 bits this would be alice's id, so it must be
    // refused as a different number.
    const auto wrapped = std::to_string (4294967296ull + aliceUid);
    const auto notSameUser = [] (const std::string& uid)
    {
        return "/Users/alice: SUDO_USER (alice) and SUDO_UID (" + uid + ") are not the same user";
    };

    // Each case sets or unsets the sudo variables and expects which homes are searched and which
    // are skipped with a reason. env -u in the third case removes SUDO_UID, so the reason shows an
    // empty uid. The root and "../alice" cases search no home and skip nothing. c.env.back()
    // labels each failure.
    for (const auto& c : { SudoCase { { "SUDO_USER=alice", "SUDO_UID=" + alice }, { "/Users/alice" }, {} },
                           SudoCase { { "SUDO_USER=alice", "SUDO_UID=" + std::to_string (demoUid) }, {},
                                      { notSameUser (std::to_string (demoUid)) } },
                           SudoCase { { "-u", "SUDO_UID", "SUDO_USER=alice" }, {}, { notSameUser ("") } },
                           SudoCase { { "SUDO_USER=alice", "SUDO_UID=" + alice + "x" }, {}, { notSameUser (alice + "x") } },
                           // 2^32 + alice's id: not her id cut down to 32 bits.
                           SudoCase { { "SUDO_USER=alice", "SUDO_UID=" + wrapped }, {}, { notSameUser (wrapped) } },
                           SudoCase { { "SUDO_USER=root", "SUDO_UID=0" }, {}, {} },
                           SudoCase { { "SUDO_USER=../alice", "SUDO_UID=" + alice }, {}, {} } })
    {
        json = cli ({ "list", "--json" }, withEnv (c.env)).json();
        std::vector<std::string> skipped;

        if (const auto* a = json["skipped"].getArray())
            for (const auto& s : *a)
                skipped.push_back ((s["path"].toString() + ": " + s["reason"].toString()).toStdString());

        EXPECT_EQ (strings (json["homesSearched"], "path"), c.homes) << c.env.back();
        EXPECT_EQ (skipped, c.skipped) << c.env.back();
        EXPECT_EQ ((bool) json["noHomeSearched"], c.homes.empty()) << c.env.back();
        // Ember lives only in homes, so when no home is searched, Tidewell is the only product.
        EXPECT_EQ (strings (json["products"], "name"),
                   (c.homes.empty() ? std::vector<std::string> { "Tidewell" } : std::vector<std::string> { "Ember", "Tidewell" }));
    }

    // Root with no user named: the system locations only, and it says so.
    const auto system = cli ({ "list" });
    // As root with no user named, the human output opens with this notice.
    EXPECT_EQ (lines (system.out)[0], "No home folder was searched: only the system locations.");
    EXPECT_TRUE ((bool) cli ({ "list", "--json" }).json()["noHomeSearched"]);

    // Not root: the user's own home, whatever the fixture's HOME user is.
    json = cli ({ "list", "--json" }, asUser (aliceUid, "alice")).json();
    // Run as alice with HOME set to her, only her home is searched, without --user.
    EXPECT_EQ (strings (json["homesSearched"], "path"), std::vector<std::string> { "/Users/alice" });

    // Removing from every home: each home's files with its owner's rights.
    const auto before = snapshot();
    // As root over every home, each home's files are removed with its owner's rights, through
    // setpriv.
    const auto removed = cli ({ "remove", "ember", "--all-users" });
    EXPECT_EQ (removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_TRUE (changedExactly (before, snapshot(),
                                 { "/Users/demo/Library/Audio/Plug-Ins/VST3/Ember.vst3",
                                   "/Users/alice/Library/Audio/Plug-Ins/VST3/Ember.vst3",
                                   "/Users/demo/Library/Audio/Plug-Ins/Components/Ember.component",
                                   "/Library/Application Support/Halvoren/Ember/Factory",
                                   "/Users/alice/Library/Application Support/Halvoren/Ember",
                                   "/Users/demo/Library/Application Support/Halvoren/Ember/settings.json",
                                   "/var/db/receipts/com.halvoren.ember.plist", "/var/db/receipts/com.halvoren.ember.paths",
                                   "/var/db/receipts/com.halvoren.ember.alice.plist", "/var/db/receipts/com.halvoren.ember.alice.paths" }));
}

TEST_F (CliMac, HomeItemsAreRemovedWithTheOwnersRightsOnly)
{
    // Adds alice's home, a system folder she must not reach, and a root-owned file inside demo's
    // Tidewell support folder.
    build (studio + R"(
folder /Users/alice
folder "/Library/Application Support/Victim/Tidewell"
file "/Library/Application Support/Victim/Tidewell/precious.txt" "system data"
file "~/Library/Application Support/Halvoren/Tidewell/Cache/root.bin" "root's"
)");
    // Inside demo's support folder, a folder and file of root's that demo may not remove.
    chownTree ("~/Library/Application Support/Halvoren/Tidewell/Cache", 0, 0);
    // alice's support root is a link she made into the system's Library.
    fs::create_directories (mac->host ("/Users/alice/Library/Application Support"));
    // Her Halvoren support folder is a link into /Library/Application Support/Victim, which holds
    // a Tidewell folder, so her Tidewell item resolves into system data.
    mac->symlink ("/Users/alice/Library/Application Support/Halvoren", "/Library/Application Support/Victim");
    chownTree ("/Users/alice", aliceUid, staffGid);

    const auto before = snapshot();
    const auto run = cli ({ "remove", "Tidewell", "--all-users", "--json" });
    // Exit 1: the run went through but something is still present. The JSON on standard output
    // carries the details, and standard error stays empty.
    EXPECT_EQ (run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ (run.err, "");
    const auto json = run.json();

    // As root, /bin/rm would have followed alice's link into /Library; as alice it may not.
    EXPECT_EQ (readFile (mac->host ("/Library/Application Support/Victim/Tidewell/precious.txt")), "system data");
    EXPECT_EQ (readFile (mac->host ("~/Library/Application Support/Halvoren/Tidewell/Cache/root.bin")), "root's");

    // Both home support folders remain: alice's because it lies through the link, demo's because
    // root's Cache is inside it.
    EXPECT_EQ (itemsOf (json["remaining"]),
               (std::vector<std::string> { "Data /Users/alice/Library/Application Support/Halvoren/Tidewell",
                                           "Data /Users/demo/Library/Application Support/Halvoren/Tidewell" }));
    // Six items: two bundles, Impulses, the two home folders and the receipt. Two remain.
    EXPECT_EQ (json["verdict"].toString().toStdString(), "6 item(s) selected, 2 STILL PRESENT " + emDash + " the removal did not complete.");
    ASSERT_EQ (json["problems"].size(), 2);

    // The arguments follow the shape "setpriv --reuid --regid --clear-groups -- /bin/rm -rf --
    // path", so index 1 is the uid and index 8 is the path. The failing rm shows up as exitCode
    // and output.
    const auto alice = json["problems"][0];
    EXPECT_EQ (alice["arguments"][0].toString(), "/usr/bin/setpriv");
    EXPECT_EQ (alice["arguments"][1].toString(), "--reuid=" + juce::String (aliceUid));
    EXPECT_EQ (alice["arguments"][8].toString(), "/Users/alice/Library/Application Support/Halvoren/Tidewell");
    EXPECT_NE ((int) alice["exitCode"], 0);
    EXPECT_TRUE (alice["output"].toString().contains ("Permission denied")) << alice["output"].toString();

    // What demo could remove went; what only root could reach is all that stays of hers.
    EXPECT_TRUE (changedExactly (before, snapshot(),
                                 { "/Library/Audio/Plug-Ins/VST3/Tidewell.vst3", "/Library/Audio/Plug-Ins/CLAP/Tidewell.clap",
                                   "/Library/Application Support/Halvoren/Tidewell/Impulses",
                                   "/Users/demo/Library/Application Support/Halvoren/Tidewell/settings.json",
                                   "/var/db/receipts/com.halvoren.tidewell.plist", "/var/db/receipts/com.halvoren.tidewell.paths" }));
}

// Names that would break a line-by-line or a lax reading come out exact in the JSON, and
// are removed exactly.
TEST_F (CliMac, HostileNamesAreExactInTheJsonAndInTheRemoval)
{
    build (studio);
    // Names with newline, carriage return, tab and other control characters, a DEL byte, a quote
    // and backslash, non-ASCII bytes, shell syntax, and a leading dash that could read as an
    // option.
    const std::vector<std::string> names { "line\nfeed", "carriage\rreturn", "tab\there", "controls\x01\x1f", "delete\x7f",
                                           "quote\" back\\slash", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x8e\xb9 keys",
                                           "separator\xe2\x80\xa8", "it's $(id) `id`", "-n" };
    // Each file is created directly in Tidewell's system support folder, beside the kept
    // Licence.dat, so each is listed as an item of its own.
    const std::string folder = "/Library/Application Support/Halvoren/Tidewell/";

    for (const auto& name : names)
        mac->file (folder + name, "x");

    const auto run = cli ({ "list", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The JSON is written to a host file for python3 to read.
    std::ofstream (base / "list.json", std::ios::binary) << run.out;

    // A strict reader: no raw control character inside a string, nothing lax accepted.
    const auto strict = hlv::test::runTool ({ { "/usr/bin/python3", "-c",
        "import json, sys\n"
        "doc = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'), strict=True)\n"
        "for p in doc['products']:\n"
        "    for i in p['items']:\n"
        "        sys.stdout.buffer.write(i['path'].encode('utf-8') + b'\\0')\n",
        (base / "list.json").string() } });
    ASSERT_EQ (strict.exitCode, 0) << strict.err;

    std::set<std::string> paths;

    // Splits the output at each NUL. A trailing piece without a NUL would be dropped, but the
    // script ends every path with one.
    for (size_t start = 0, end; (end = strict.out.find ('\0', start)) != std::string::npos; start = end + 1)
        paths.insert (strict.out.substr (start, end - start));

    for (const auto& name : names)
        EXPECT_EQ (paths.count (folder + name), 1u) << name;

    const auto before = snapshot();
    const auto removed = cli ({ "remove", "Tidewell" });
    EXPECT_EQ (removed.exitCode, 0) << removed.out << removed.err;
    // Each odd file is removed as its own item. Impulses goes as a folder, and Licence.dat stays.
    std::vector<std::string> expected { "/Library/Audio/Plug-Ins/VST3/Tidewell.vst3", "/Library/Audio/Plug-Ins/CLAP/Tidewell.clap",
                                        folder + "Impulses",
                                        "/var/db/receipts/com.halvoren.tidewell.plist", "/var/db/receipts/com.halvoren.tidewell.paths" };

    for (const auto& name : names)
        expected.push_back (folder + name);

    EXPECT_TRUE (changedExactly (before, snapshot(), expected));
}

//==============================================================================
// The README's tables of JSON fields, as paths ("products[].items[].kind") with the
// outputs that hold them. A field of type "item" or "array of items" stands for the
// fields of the item table below it as well.
struct DocumentedField
{
    // A dotted path with "[]" for arrays, for example "products[].items[].kind", and the outputs
    // that are documented to hold it.
    std::string path;
    std::set<std::string> commands;  // "list", "remove", "error"
};

std::vector<DocumentedField> readmeJsonFields()
{
    std::vector<DocumentedField> fields, withItems;
    std::vector<std::string> itemFields;
    std::vector<std::pair<DocumentedField, std::string>> rows;  // a field and its type
    std::string table;
    // Matches a row such as "| `products[].items` | array of items | list, remove |": group 1 is
    // the path, group 2 the type and group 3 the comma-separated outputs.
    const std::regex fieldRow (R"(^\| `([A-Za-z\[\]\.]+)` \| ([^|]+?) \| ([a-z, ]+) \|)");
    const std::regex itemRow (R"(^\| `([A-Za-z]+)` \| ([^|]+?) \|)");

    for (const auto& line : lines (readFile (sourceDir / "README.md")))
    {
        std::smatch m;

        // The header line picks the table. substr(2, 4) of "| JSON field |" is "JSON", and of "|
        // Item field |" is "Item".
        if (line.rfind ("| JSON field |", 0) == 0 || line.rfind ("| Item field |", 0) == 0)
            table = line.substr (2, 4);
        else if (line.rfind ("|", 0) != 0)
            table.clear();
        else if (table == "JSON" && std::regex_search (line, m, fieldRow))
        {
            DocumentedField field { m[1], {} };
            std::istringstream in (m[3].str());

            // Splits "list, remove" on commas and trims the leading spaces, giving "list" and
            // "remove".
            for (std::string command; std::getline (in, command, ',');)
                field.commands.insert (command.substr (command.find_first_not_of (' ')));

            rows.push_back ({ field, m[2] });
        }
        else if (table == "Item" && std::regex_search (line, m, itemRow))
            itemFields.push_back (m[1]);
    }

    // Expansion runs after the whole file is read, so item fields count even when their table
    // follows the JSON table. An "array of items" field at P adds "P[].f" for each item field f; a
    // type starting with "item" adds "P.f". The item fields inherit P's outputs.
    for (const auto& [field, type] : rows)
    {
        fields.push_back (field);
        const auto inner = type.find ("array of items") != std::string::npos ? field.path + "[]."
                         : type.rfind ("item", 0) == 0 ? field.path + "." : std::string();

        if (! inner.empty())
            for (const auto& f : itemFields)
                fields.push_back ({ inner + f, field.commands });
    }

    return fields;
}

// Every path in a JSON value, arrays written "[]".
void collectPaths (const juce::var& value, const std::string& prefix, std::set<std::string>& out)
{
    // Example: {"products":[{"name":"x"}]} yields "products" and "products[].name". An array adds
    // no path of its own beyond its property name, and scalar elements add nothing.
    if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const auto path = prefix + (prefix.empty() ? "" : ".") + property.name.toString().toStdString();
            out.insert (path);
            collectPaths (property.value, path, out);
        }
    }
    else if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
            collectPaths (element, prefix + "[]", out);
    }
}

TEST_F (CliMac, JsonHoldsExactlyTheFieldsTheReadmeLists)
{
    // Alice's Ember, a shared folder to skip and a root-owned cache that demo cannot remove give
    // the runs below skipped entries, a problem and items that remain.
    build (studio + aliceEmber);
    mac->folder ("/Users/Shared");
    mac->file ("~/Library/Application Support/Halvoren/Ember/Cache/root.bin", "root's");
    chownTree ("~/Library/Application Support/Halvoren/Ember/Cache", 0, 0);

    const auto fields = readmeJsonFields();
    // Guards against the regexes matching nothing, which would make the comparisons below pass
    // trivially.
    ASSERT_GE (fields.size(), 50u) << "the README's tables of JSON fields";

    std::map<std::string, std::set<std::string>> seen;
    // Paths are gathered per output kind. The JSON's own exitCode must match the process's. An
    // ASSERT failure here returns only from the lambda.
    const auto record = [&seen] (const std::string& kind, const CliRun& run)
    {
        const auto json = run.json();
        ASSERT_TRUE (json.isObject()) << run.out;
        EXPECT_EQ ((int) json["exitCode"], run.exitCode);
        collectPaths (json, "", seen[kind]);
    };

    record ("list", cli ({ "list", "--json", "--leftovers", "--all-users" }));
    record ("error", cli ({ "remove", "--json" }));
    const auto unknownCommand = cli ({ "uninstall", "--json" });
    // An unknown command gives an error document with no command field. A known command with a
    // usage error names the command.
    EXPECT_TRUE (unknownCommand.json()["command"].isVoid()) << unknownCommand.out;
    EXPECT_EQ (cli ({ "remove", "--json" }).json()["command"].toString(), "remove");
    record ("error", unknownCommand);
    record ("error", cli ({ "list", "--json", "--user", "nobody-here" }));

    // A removal with something of everything: a plan, items removed and left, a problem.
    const auto remove = cli ({ "remove", "--all", "--leftovers", "--all-users", "--json" });
    ASSERT_EQ (remove.exitCode, 1) << remove.out;
    record ("remove", remove);
    EXPECT_GT (remove.json()["removed"].size(), 0);
    EXPECT_GT (remove.json()["remaining"].size(), 0);

    // Both directions are checked: each documented path appears in exactly the outputs listed for
    // it, and each path seen is documented somewhere.
    for (const auto& field : fields)
        for (const auto& command : { "list", "remove", "error" })
            EXPECT_EQ (seen[command].count (field.path), field.commands.count (command))
                << field.path << (field.commands.count (command) ? " is missing from " : " is not documented for ") << command;

    for (const auto& [command, paths] : seen)
        for (const auto& path : paths)
            EXPECT_TRUE (std::any_of (fields.begin(), fields.end(), [&] (const auto& f) { return f.path == path; }))
                << path << " (" << command << ") is not in the README";
}

//==============================================================================
struct ExitCase
{
    // One parameterised run: arguments, an optional uid (root when empty), the expected exit code
    // and a piece that standard output must contain.
    std::string name;
    std::vector<std::string> args;
    std::optional<unsigned> uid;
    int exitCode;
    std::string stdoutHas;  // a piece of standard output, or ""
};

// The fixture is reused with parameters, so each case builds its own mock Mac in SetUp and the
// test body.
class ExitCodes : public CliMac, public ::testing::WithParamInterface<ExitCase> {};

TEST_P (ExitCodes, SayHowTheRunEnded)
{
    const auto& c = GetParam();
    // Adds Stillmark, whose home cache becomes root's below, and "Gone", a home leftover of demo's
    // with no receipt.
    build (studio + R"(
bundle /Library/Audio/Plug-Ins/CLAP/Stillmark.clap com.halvoren.stillmark.clap
file "~/Library/Application Support/Halvoren/Stillmark/Cache/root.bin" "root's"
receipt com.halvoren.stillmark /
    tree Library/Audio/Plug-Ins/CLAP/Stillmark.clap
end
file "~/Library/Application Support/Halvoren/Gone/cache.bin" "old"
)");
    // No system leftovers here: demo's own is the only one. Stillmark's cache is root's.
    fs::remove_all (mac->host ("/Library/Application Support/Halvoren/Oldverb"));
    // With Oldverb's system leftovers removed, demo's "Gone" folder is the only leftover, so demo
    // can remove all leftovers without root.
    fs::remove (mac->host ("/var/db/receipts/com.halvoren.oldverb.plist"));
    fs::remove (mac->host ("/var/db/receipts/com.halvoren.oldverb.paths"));
    chownTree ("~/Library/Application Support/Halvoren/Stillmark/Cache", 0, 0);

    const auto before = snapshot();
    const auto run = cli (c.args, asUser (c.uid));

    EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE (run.out.find (c.stdoutHas), std::string::npos) << run.out;

    // Only usage errors and the needs-root message go to standard error, and then nothing
    // is changed.
    if (c.exitCode >= 2)
    {
        EXPECT_NE (run.err, "");
        EXPECT_EQ (before, snapshot());
    }
    else
    {
        EXPECT_EQ (run.err, "");
    }
}

// Each case's name becomes its test name through the lambda. In SomethingRemains, Stillmark's
// three items are its CLAP bundle, demo's support folder and its receipt; the folder stays.
INSTANTIATE_TEST_SUITE_P (Runs, ExitCodes, ::testing::Values (
    ExitCase { "ListAsRoot", { "list" }, {}, 0, "Tidewell (" },
    ExitCase { "ListAsUser", { "list", "--leftovers" }, demoUid, 0, "    Data    /Users/demo/Library/Application Support/Halvoren/Gone\n" },
    ExitCase { "Version", { "--version" }, {}, 0, "halvoren-uninstall 1.1.0\n" },
    ExitCase { "Help", { "--help" }, {}, 0, "halvoren-uninstall remove (--all | NAME...) [--leftovers] [--dry-run] [--json]" },
    ExitCase { "HelpOfACommand", { "remove", "--help" }, {}, 0, "halvoren-uninstall list [--json]" },
    ExitCase { "RemovedAll", { "remove", "TIDEWELL", "ember", "--user", "demo" }, {}, 0, "nothing left " + emDash + " done." },
    ExitCase { "UserRemovesOwnLeftovers", { "remove", "--leftovers" }, demoUid, 0, "1 item(s) selected, nothing left" },
    ExitCase { "SomethingRemains", { "remove", "stillmark", "--user", "demo" }, {}, 1,
               "Failed: /usr/bin/setpriv --reuid=2002 --regid=20 --clear-groups -- /bin/rm -rf -- "
               "'/Users/demo/Library/Application Support/Halvoren/Stillmark' (exit 1)\n"
               "    /bin/rm: cannot remove '/Users/demo/Library/Application Support/Halvoren/Stillmark/Cache/root.bin': "
               "Permission denied\n"
               "3 item(s) selected, 1 STILL PRESENT " + emDash + " the removal did not complete.\n"
               "Still present:\n    Data    /Users/demo/Library/Application Support/Halvoren/Stillmark\n" },
    ExitCase { "NoCommand", {}, {}, 2, "" },
    ExitCase { "UnknownCommand", { "uninstall" }, {}, 2, "" },
    ExitCase { "NothingNamed", { "remove" }, {}, 2, "" },
    ExitCase { "UnknownOption", { "list", "--everything" }, {}, 2, "" },
    ExitCase { "BadUserName", { "list", "--user", "../alice" }, {}, 2, "" },
    ExitCase { "NoSuchUser", { "list", "--user", "ghost" }, {}, 2, "" },
    ExitCase { "UnknownProduct", { "remove", "Reverb", "--user", "demo" }, {}, 2, "" },
    ExitCase { "NotUtf8", { "remove", "Tidew\xe9ll" }, {}, 2, "" },
    ExitCase { "NeedsRoot", { "remove", "Ember" }, demoUid, 3, "" },
    ExitCase { "AllUsersNeedsRoot", { "list", "--all-users" }, demoUid, 3, "" }),
    [] (const auto& c) { return c.param.name; });

// script runs the command on a pseudo-terminal. The progress lines reach the terminal, which
// script captures, while the redirected standard output holds only the result.
TEST_F (CliMac, ProgressGoesToATerminalOnly)
{
    build (studio);

    // script(1) gives the command a terminal; standard output goes to a file.
    const auto run = inside ({ "/usr/bin/script", "-qec", program + " remove Tidewell --user demo > /tmp/out", "/dev/null" });
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE (run.out.find ("halvoren-uninstall: scanning"), std::string::npos) << run.out;
    // "1 of 5" counts Tidewell's five items, the same set that needs-root counted four of.
    EXPECT_NE (run.out.find ("halvoren-uninstall: removing 1 of 5: VST3    /Library/Audio/Plug-Ins/VST3/Tidewell.vst3"),
               std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("halvoren-uninstall: scanning again"), std::string::npos) << run.out;
    // /tmp/out inside the mock Mac is base/tmp/out on the host.
    EXPECT_NE (readFile (base / "tmp" / "out").find ("nothing left"), std::string::npos);
}

//==============================================================================
TEST_F (CliMac, ManagementToolExamplesWork)
{
    // The management examples run as root against both homes, each told which binary to run
    // through HALVOREN_UNINSTALL.
    build (studio + aliceEmber);
    const auto examples = sourceDir / "cli" / "examples";
    const auto tool = "HALVOREN_UNINSTALL=" + program;

    // The README shows them as they are.
    for (const auto* name : { "jamf-inventory.sh", "munki-uninstall.sh" })
        EXPECT_NE (readFile (sourceDir / "README.md").find ("```sh\n" + readFile (examples / name) + "```"), std::string::npos) << name;

    // Jamf: an extension attribute, run as root, for every user of the Mac.
    const auto inventory = inside ({ "/bin/sh", (examples / "jamf-inventory.sh").string() }, withEnv ({ tool }));
    EXPECT_EQ (inventory.exitCode, 0) << inventory.err;
    // The inventory names every product found across all users, sorted and comma-separated.
    EXPECT_EQ (inventory.out, "<result>Ember, Tidewell</result>\n");

    // Munki: the uninstall script of Tidewell, run as root.
    const auto before = snapshot();
    const auto uninstall = inside ({ "/bin/sh", (examples / "munki-uninstall.sh").string() }, withEnv ({ tool }));
    EXPECT_EQ (uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    EXPECT_FALSE (fs::exists (mac->host ("/Library/Audio/Plug-Ins/VST3/Tidewell.vst3")));
    EXPECT_FALSE (fs::exists (mac->host ("~/Library/Application Support/Halvoren/Tidewell")));
    // The uninstall leaves kept files such as the system licence in place.
    EXPECT_TRUE (fs::exists (mac->host ("/Library/Application Support/Halvoren/Tidewell/Licence.dat")));

    // Run again, nothing is left: the inventory says so, and the uninstall fails, as Munki
    // expects of a product that is not there.
    EXPECT_EQ (inside ({ "/bin/sh", (examples / "jamf-inventory.sh").string() }, withEnv ({ tool })).out,
               "<result>Ember</result>\n");
    // With Tidewell gone, the uninstall script must exit non-zero.
    EXPECT_NE (inside ({ "/bin/sh", (examples / "munki-uninstall.sh").string() }, withEnv ({ tool })).exitCode, 0);
}

} // namespace
