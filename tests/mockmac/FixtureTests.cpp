// The fixture builder: what it writes reads back as a Mac would hold it, hostile names
// survive the description format, and snapshots notice every change.

#include "Fixture.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace hlv::fixture;

namespace
{

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Lets unique_ptr release a libplist tree with plist_free; plist_t is a void pointer, hence
// unique_ptr<void>.
struct PlistDeleter
{
    void operator() (void* p) const { plist_free (static_cast<plist_t> (p)); }
};

using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Returns an empty PlistPtr when parsing fails, which callers check with ASSERT_NE before reading
// keys.
PlistPtr readPlist (const fs::path& path)
{
    const auto bytes = readFile (path);
    plist_t root = nullptr;
    plist_from_memory (bytes.data(), static_cast<uint32_t> (bytes.size()), &root);
    return PlistPtr (root);
}

// Gives "<missing>" for an absent key or a value that is not a string, so a wrong file shows as a
// failed comparison instead of a crash or a false match with an empty string.
std::string stringValue (const PlistPtr& dict, const char* key)
{
    auto* node = plist_dict_get_item (dict.get(), key);

    if (node == nullptr || plist_get_node_type (node) != PLIST_STRING)
        return "<missing>";

    char* value = nullptr;
    plist_get_string_val (node, &value);
    std::string result = value;
    std::free (value);
    return result;
}

// Gives each test its own fixture root, named by test and process id, removed before and after the
// test.
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path (HLV_TEST_WORK) / (std::string ("fixture-") + test->name() + "-" + std::to_string (::getpid()));
        // Clearing first keeps files from an aborted run from being mistaken for what this test
        // built.
        fs::remove_all (root);
    }

    void TearDown() override { fs::remove_all (root); }

    fs::path root;
};

TEST_F (Fixture, BundlesReadBackWithLibplistInBothFormats)
{
    // The user name decides where "~" lands: "~/Library" becomes root/Users/alice/Library.
    MockMac mac (root, "alice");
    // The format argument picks XML or binary Info.plist, and the number is checked below as the
    // executable's size in bytes.
    mac.bundle ("/Library/Audio/Plug-Ins/VST3/Tide well.vst3", "com.halvoren.tidewell.vst3", Plist::xml, 1234);
    mac.bundle ("~/Library/Audio/Plug-Ins/CLAP/Ember.clap", "com.halvoren.ember.clap", Plist::binary, 7);

    struct Case
    {
        fs::path bundle;
        std::string header, identifier, executable;
        std::uintmax_t size;
    };

    // The executable is named after the bundle without its extension, blanks kept: "Tide
    // well.vst3" holds Contents/MacOS/Tide well.
    for (const auto& c : { Case { root / "Library/Audio/Plug-Ins/VST3/Tide well.vst3", "<?xml",
                                  "com.halvoren.tidewell.vst3", "Tide well", 1234 },
                           Case { root / "Users/alice/Library/Audio/Plug-Ins/CLAP/Ember.clap", "bplist00",
                                  "com.halvoren.ember.clap", "Ember", 7 } })
    {
        const auto infoPlist = c.bundle / "Contents/Info.plist";
        // Comparing the first bytes proves the requested format was written, not just something
        // libplist can read: XML begins "<?xml", binary "bplist00".
        EXPECT_EQ (readFile (infoPlist).substr (0, c.header.size()), c.header);

        const auto dict = readPlist (infoPlist);
        ASSERT_NE (dict, nullptr) << infoPlist;
        EXPECT_EQ (stringValue (dict, "CFBundleIdentifier"), c.identifier);
        EXPECT_EQ (stringValue (dict, "CFBundleExecutable"), c.executable);

        const auto binary = c.bundle / "Contents/MacOS" / c.executable;
        EXPECT_EQ (fs::file_size (binary), c.size);
        // The executable must carry the owner's execute bit, as a real bundle binary would.
        EXPECT_NE (fs::status (binary).permissions() & fs::perms::owner_exec, fs::perms::none);
    }

    // host() gives the host path while home() gives the Mac view of the same folder.
    EXPECT_EQ (mac.host ("~/Library"), root / "Users/alice/Library");
    EXPECT_EQ (mac.home(), "/Users/alice");
}

TEST_F (Fixture, ReceiptsAreInTheStandInsFormat)
{
    MockMac mac (root);
    // Arguments are identifier, install prefix, payload entries, version and an optional plist
    // format.
    mac.receipt ("com.halvoren.a", "/Library/Audio/Plug-Ins/VST3", { "A.vst3", "A.vst3/Contents" }, "1.2.3");
    mac.receipt ("com.halvoren.b", "/", { "x\\y", "line\nfeed", "carriage\rreturn" }, "2.0", Plist::binary);

    const auto folder = root / "var/db/receipts";
    // One payload entry per line, each ending in a line feed, the last included.
    EXPECT_EQ (readFile (folder / "com.halvoren.a.paths"), "A.vst3\nA.vst3/Contents\n");
    // Backslash, line feed and carriage return are escaped as \\, \n and \r so each entry stays on
    // one line: the name x\y is written as x\\y.
    EXPECT_EQ (readFile (folder / "com.halvoren.b.paths"), "x\\\\y\nline\\nfeed\ncarriage\\rreturn\n");
    EXPECT_EQ (readFile (folder / "com.halvoren.b.plist").substr (0, 8), "bplist00");

    const auto a = readPlist (folder / "com.halvoren.a.plist");
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (stringValue (a, "PackageIdentifier"), "com.halvoren.a");
    EXPECT_EQ (stringValue (a, "PackageVersion"), "1.2.3");
    EXPECT_EQ (stringValue (a, "InstallPrefixPath"), "/Library/Audio/Plug-Ins/VST3");
    // The package file name is the identifier with ".pkg" added.
    EXPECT_EQ (stringValue (a, "PackageFileName"), "com.halvoren.a.pkg");
    // InstallDate must be a real date node, not a string holding a date.
    auto* date = plist_dict_get_item (a.get(), "InstallDate");
    ASSERT_NE (date, nullptr);
    EXPECT_EQ (plist_get_node_type (date), PLIST_DATE);

    // A receipt written in binary format reads back the same as an XML one.
    EXPECT_EQ (stringValue (readPlist (folder / "com.halvoren.b.plist"), "PackageVersion"), "2.0");
}

TEST_F (Fixture, HostileNamesRoundTripThroughTheDescription)
{
    struct Case
    {
        std::string name;      // a file name in /Library/Audio/Plug-Ins/VST3
        std::string pathsLine; // its payload line in the receipt
    };

    // Each name tries one hazard of the description format: blanks, shell quotes and expansions,
    // bytes above ASCII, line breaks, a leading dash, backslash and tab, a leading "#"; in the
    // paths line only line feed, carriage return and backslash are escaped, and the tab stays as
    // it is.
    const std::vector<Case> cases {
        { "Tide well.vst3", "Library/Audio/Plug-Ins/VST3/Tide well.vst3" },
        { "Q\"uote 'n' $HOME `id`.vst3", "Library/Audio/Plug-Ins/VST3/Q\"uote 'n' $HOME `id`.vst3" },
        { "\xC3\x98rsted \xE6\x97\xA5\xE6\x9C\xAC.vst3", "Library/Audio/Plug-Ins/VST3/\xC3\x98rsted \xE6\x97\xA5\xE6\x9C\xAC.vst3" },
        { "Line\nFeed.vst3", "Library/Audio/Plug-Ins/VST3/Line\\nFeed.vst3" },
        { "Carriage\rReturn.vst3", "Library/Audio/Plug-Ins/VST3/Carriage\\rReturn.vst3" },
        { "-rf .vst3", "Library/Audio/Plug-Ins/VST3/-rf .vst3" },
        { "back\\slash\ttab.vst3", "Library/Audio/Plug-Ins/VST3/back\\\\slash\ttab.vst3" },
        { "#not a comment", "Library/Audio/Plug-Ins/VST3/#not a comment" },
    };

    // "user" must be the first statement; a quoted name with bytes above ASCII becomes the home
    // folder's name.
    std::string description = "user \"j\xC3\xB6rg\"\n";
    std::string expectedPaths;

    // quoteWord makes each path and content a single word of the description that parses back to
    // the same bytes.
    for (size_t i = 0; i < cases.size(); ++i)
        description += "file " + quoteWord ("/Library/Audio/Plug-Ins/VST3/" + cases[i].name) + " "
                     + quoteWord ("content " + cases[i].name) + "\n";

    // A receipt block: identifier and install prefix on its first line, one indented payload entry
    // per line, closed by "end".
    description += "receipt com.halvoren.hostile /\n";

    for (const auto& c : cases)
    {
        description += "  " + quoteWord ("Library/Audio/Plug-Ins/VST3/" + c.name) + "\n";
        expectedPaths += c.pathsLine + "\n";
    }

    // Also covers a comment line, a text block whose lines up to the closing "EOT" are taken with
    // their leading blanks, and a link whose target has a blank.
    description += "end\n"
                   "# a comment, then a text block and a link with a blank in its target\n"
                   "file ~/notes.txt <<EOT\n"
                   "  first \"line\"\n"
                   "EOT\n"
                   "symlink \"/Library/Audio/Plug-Ins/VST3/link\" \"../Tide well.vst3\"\n";

    const auto mac = build (root, description);
    EXPECT_EQ (mac.user(), "j\xC3\xB6rg");

    for (const auto& c : cases)
    {
        const auto path = root / "Library/Audio/Plug-Ins/VST3" / c.name;
        EXPECT_EQ (readFile (path), "content " + c.name) << c.pathsLine;
    }

    // One entry per case plus the link proves no name was split into several files or dropped.
    EXPECT_EQ (std::distance (fs::directory_iterator (root / "Library/Audio/Plug-Ins/VST3"), {}),
               static_cast<long> (cases.size() + 1));
    EXPECT_EQ (readFile (root / "var/db/receipts/com.halvoren.hostile.paths"), expectedPaths);
    EXPECT_EQ (readFile (root / "Users/j\xC3\xB6rg/notes.txt"), "  first \"line\"\n");
    // The link keeps its relative target as written, not resolved.
    EXPECT_EQ (fs::read_symlink (root / "Library/Audio/Plug-Ins/VST3/link"), "../Tide well.vst3");
}

TEST_F (Fixture, TreeListsABundleWithItsContents)
{
    const auto mac = build (root, "bundle /Library/Audio/Plug-Ins/Components/K.component com.halvoren.k\n"
                                  "receipt com.halvoren.k /Library/Audio/Plug-Ins\n"
                                  "  tree Components/K.component\n"
                                  "  Components\n"
                                  "end\n");

    // "tree" expands in place to the bundle and each entry below it, parents before children; the
    // plain "Components" line after it keeps its position at the end.
    EXPECT_EQ (readFile (root / "var/db/receipts/com.halvoren.k.paths"),
               "Components/K.component\n"
               "Components/K.component/Contents\n"
               "Components/K.component/Contents/Info.plist\n"
               "Components/K.component/Contents/MacOS\n"
               "Components/K.component/Contents/MacOS/K\n"
               "Components\n");
}

// Each bad description must throw runtime_error, and the message must contain the line number and
// the reason.
TEST_F (Fixture, MalformedDescriptionsNameTheLine)
{
    struct Case
    {
        std::string description;
        std::string error;
    };

    const std::vector<Case> cases {
        { "folder /Library/A\nfrobnicate /x\n", "line 2: unknown statement" },
        { "file \"/Library/unclosed\n", "line 1: a quoted word is not closed" },
        { "file \"/Library/x\\q\"\n", "line 1: unknown escape" },
        { "folder /Library\nuser bob\n", "line 2: \"user\" must be the first statement" },
        { "file Library/relative\n", "line 1: not an absolute Mac path" },
        { "file /Library/../../escape\n", "line 1: \"..\" in a Mac path" },
        { "receipt com.halvoren.x /\n  A\n", "line 2: receipt com.halvoren.x has no \"end\"" },
        { "receipt com.halvoren.x /\n  tree Missing.vst3\nend\n", "line 2: nothing to list" },
        { "file /Library/t <<END\nno end\n", "line 1: no line \"END\" ends the text" },
        { "bundle /Library/B.vst3 com.halvoren.b size lots\n", "line 1: not a size" },
        // A link in the fixture could point anywhere on the host: never write through one.
        { "symlink /Library/out /tmp\nfile /Library/out/evil\n", "line 2: a link lies on the way" },
    };

    for (const auto& c : cases)
    {
        // Clearing between cases keeps a tree half built by the previous case from affecting the
        // next.
        fs::remove_all (root);

        try
        {
            build (root, c.description);
            // Reached only when build returned, i.e. the bad description was accepted.
            ADD_FAILURE() << "accepted: " << c.description;
        }
        catch (const std::runtime_error& e)
        {
            // A substring match, so the message may carry more context around the expected text.
            EXPECT_NE (std::string (e.what()).find (c.error), std::string::npos)
                << "got: " << e.what() << "\nwanted: " << c.error;
        }
    }
}

TEST_F (Fixture, SnapshotNoticesEveryKindOfChange)
{
    MockMac mac (root);
    mac.bundle ("/Library/Audio/Plug-Ins/VST3/A.vst3", "com.halvoren.a");
    mac.file ("/Library/Application Support/Halvoren/Licence.dat", "key");
    mac.symlink ("/Library/Audio/Plug-Ins/VST3/Alias.vst3", "A.vst3");
    // A snapshot maps each Mac path to a description of its entry; two snapshots with no change in
    // between must be equal.
    const auto before = mac.snapshot();

    ASSERT_EQ (mac.snapshot(), before);
    // A link is recorded by its target text.
    EXPECT_EQ (before.at ("/Library/Audio/Plug-Ins/VST3/Alias.vst3"), "symlink -> A.vst3");
    // A MockMac made without a user name still has a home folder at /Users/demo.
    EXPECT_EQ (before.count ("/Users/demo"), 1u);

    const auto binary = root / "Library/Audio/Plug-Ins/VST3/A.vst3/Contents/MacOS/A";
    const auto licence = root / "Library/Application Support/Halvoren/Licence.dat";
    const auto alias = root / "Library/Audio/Plug-Ins/VST3/Alias.vst3";

    // Each change comes with its undo and the one path it should alter.
    struct Change
    {
        const char* what;
        std::function<void()> make, undo;
        const char* changedPath;
    };

    // The untouched bytes are kept so both the one-byte change and its undo start from the same
    // content.
    const std::string original = readFile (binary);
    // Flipping the low bit of byte 500 keeps the size unchanged, so only the content can reveal it
    // (this needs the default executable to be longer than 500 bytes); "mode" touches only
    // permissions, 0755 to 0644.
    const std::vector<Change> changes {
        { "one byte", [&] { auto b = original; b[500] ^= 1; std::ofstream (binary, std::ios::binary) << b; },
          [&] { std::ofstream (binary, std::ios::binary) << original; }, "/Library/Audio/Plug-Ins/VST3/A.vst3/Contents/MacOS/A" },
        { "removed file", [&] { fs::remove (licence); },
          [&] { mac.file ("/Library/Application Support/Halvoren/Licence.dat", "key"); },
          "/Library/Application Support/Halvoren/Licence.dat" },
        { "link target", [&] { fs::remove (alias); fs::create_symlink ("B.vst3", alias); },
          [&] { fs::remove (alias); fs::create_symlink ("A.vst3", alias); }, "/Library/Audio/Plug-Ins/VST3/Alias.vst3" },
        { "mode", [&] { fs::permissions (binary, fs::perms (0644)); },
          [&] { fs::permissions (binary, fs::perms (0755)); }, "/Library/Audio/Plug-Ins/VST3/A.vst3/Contents/MacOS/A" },
    };

    for (const auto& change : changes)
    {
        // Each change is undone before the next, so every change is compared with the same before.
        change.make();
        auto after = mac.snapshot();
        EXPECT_NE (after, before) << change.what;

        // Exactly the changed entry differs.
        auto expected = before;
        // Erasing the changed path from both maps and comparing the rest proves nothing else
        // moved; for the removed file the path is already absent from after, and the erase does
        // nothing.
        expected.erase (change.changedPath);
        after.erase (change.changedPath);
        EXPECT_EQ (after, expected) << change.what;

        change.undo();
        // The undo must bring back the exact snapshot, e.g. the recreated licence file with the
        // same content and mode.
        EXPECT_EQ (mac.snapshot(), before) << change.what;
    }
}

} // namespace
