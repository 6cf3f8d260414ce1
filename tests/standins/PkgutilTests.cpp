// hlv-pkgutil run as a child process against a receipts folder built here.

#include "ToolRun.h"
#include "BinaryPlist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

namespace hlv::test
{
namespace
{
    // libplist dates count seconds from the property list epoch, so Unix time is shifted here:
    // 1704164645 - 978307200 = 725857445.
    constexpr std::int64_t propertyListEpoch = 978307200; // 2001-01-01 in Unix time

    // One receipt to write into the receipts folder; an empty optional leaves its key out of the
    // property list, and binary picks the binary encoding over XML.
    struct Receipt
    {
        std::string identifier;
        std::optional<std::string> version;
        std::optional<std::string> installPrefix;
        std::optional<std::int64_t> installTime;
        bool binary = false;
    };

    // Builds the receipt dictionary with libplist and serialises it; PackageFileName is always the
    // identifier plus ".pkg", e.g. com.halvoren.pkg.app gives com.halvoren.pkg.app.pkg.
    std::string receiptPlist (const Receipt& receipt)
    {
        plist_t dict = plist_new_dict();
        plist_dict_set_item (dict, "PackageIdentifier", plist_new_string (receipt.identifier.c_str()));
        plist_dict_set_item (dict, "PackageFileName", plist_new_string ((receipt.identifier + ".pkg").c_str()));

        if (receipt.version)
            plist_dict_set_item (dict, "PackageVersion", plist_new_string (receipt.version->c_str()));

        if (receipt.installPrefix)
            plist_dict_set_item (dict, "InstallPrefixPath", plist_new_string (receipt.installPrefix->c_str()));

        if (receipt.installTime)
            plist_dict_set_item (dict, "InstallDate", plist_new_date ((int32_t) (*receipt.installTime - propertyListEpoch), 0));

        // The serialisers allocate data; it is copied into result and released with the matching
        // free call before the dictionary itself is freed.
        char* data = nullptr;
        uint32_t length = 0;
        std::string result;

        if (receipt.binary)
        {
            plist_to_bin (dict, &data, &length);
            result.assign (data, length);
            plist_to_bin_free (data);
        }
        else
        {
            plist_to_xml (dict, &data, &length);
            result.assign (data, length);
            plist_to_xml_free (data);
        }

        // Freeing the dictionary also frees the items set into it above.
        plist_free (dict);
        return result;
    }

    using testsupport::binaryPlist;

    // { "PackageVersion": object 2 }, then whatever the caller puts from object 2 on.
    std::vector<std::string> dictHolding()
    {
        return { std::string ("\xD1\x01\x02", 3), "\x5E" "PackageVersion" };
    }

    // One owner as --file-info prints it: each block starts with a blank line and uid and gid are
    // always 0; mode is passed as the test expects it, e.g. 40755 for a 0755 folder, 100644 for a
    // 0644 file, 0 for a path that does not exist.
    std::string ownerBlock (const std::string& identifier, const std::string& version,
                            const std::string& installTime, const std::string& mode)
    {
        return "\npkgid: " + identifier + "\npkg-version: " + version + "\ninstall-time: " + installTime
             + "\nuid: 0\ngid: 0\nmode: " + mode + "\n";
    }

    // The stderr text the tool gives, with exit code 1, for any identifier that has no receipt.
    std::string noReceipt (const std::string& identifier)
    {
        return "No receipt for '" + identifier + "' found at '/'.\n";
    }

    class PkgutilTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Real files for --file-info's modes; the receipts below own some of them.
            std::filesystem::create_directories (root + "/Library/Halvoren");
            writeFile (root + "/Library/Halvoren/a.txt", "a");
            writeFile (root + "/Library/Halvoren/b.txt", "b");
            // c.txt is listed by no receipt, so --file-info on it prints no owner block.
            writeFile (root + "/Library/Halvoren/c.txt", "c");
            // A file name holding a line feed, owned by the odd receipt through its escaped
            // line\nfeed entry.
            writeFile (root + "/line\nfeed", "odd");
            ::chmod ((root + "/Library/Halvoren").c_str(), 0755);
            ::chmod ((root + "/Library/Halvoren/a.txt").c_str(), 0644);
            ::chmod ((root + "/Library/Halvoren/b.txt").c_str(), 0600);

            // Written as a binary list, so the tool's binary reader is exercised alongside the XML
            // ones.
            add ({ "com.halvoren.pkg.components", "2.1.0", "/Library/Audio/Plug-Ins/Components", 1704164645, true },
                 "Halvoren Verb.component\nHalvoren Verb.component/Contents\nHalvoren Verb.component/Contents/Info.plist\n");
            // Prefix "/" puts the payload at the root, so /Applications/Halvoren Hub.app resolves
            // to this receipt.
            add ({ "com.halvoren.pkg.app", "1.0", "/", 1600000000, false },
                 "Applications/Halvoren Hub.app\nApplications/Halvoren Hub.app/Contents\n");
            // No payload is given, so no .paths file is written and --files prints nothing with
            // exit code 0.
            add ({ "com.halvoren.pkg.presets", "3.0b2", "Library/Application Support/Halvoren", 1650000000, false }, std::nullopt);
            // Version, prefix and date all absent: --pkg-info prints an empty version and location
            // and install-time 0.
            add ({ "com.halvoren.pkg.bare", std::nullopt, std::nullopt, std::nullopt, false }, "Library\n");
            // The payload holds escaped entries and an empty line, checked against --files; its
            // prefix is the temporary root.
            add ({ "com.halvoren.pkg.odd", "1", root, 1700000000, true },
                 "plain\nback\\\\slash\nline\\nfeed\n\ncarriage\\rreturn\nunknown\\tescape\n");
            add ({ "com.halvoren.pkg.shared1", "1.1", root, 1700000001, false },
                 "Library\nLibrary/Halvoren\nLibrary/Halvoren/a.txt\nLibrary/Halvoren/gone.txt\n");
            // A prefix without its leading slash and with a trailing one, and a payload without a
            // final line feed; its owners must still resolve under root.
            add ({ "com.halvoren.pkg.shared2", "2.2", root.substr (1) + "/Library/", 1700000002, true },
                 "Halvoren\nHalvoren/b.txt");

            // Neither of these is a receipt.
            writeFile (db + "/com.halvoren.pkg.stray.paths", "Library\n");
            // A file without the .plist ending is left out of --pkgs.
            writeFile (db + "/notes.txt", "not a receipt\n");
            // A folder named like a receipt file is no receipt, so --files for
            // com.halvoren.pkg.folder reports none.
            std::filesystem::create_directories (db + "/com.halvoren.pkg.folder.plist");
        }

        // Writes <identifier>.plist and, only when a payload is given, <identifier>.paths, both
        // straight into db.
        void add (const Receipt& receipt, const std::optional<std::string>& payload)
        {
            writeFile (db + "/" + receipt.identifier + ".plist", receiptPlist (receipt));

            if (payload)
                writeFile (db + "/" + receipt.identifier + ".paths", *payload);
        }

        // Runs the tool with its binary as first argument; HLV_RECEIPTS_DB is always set to this
        // fixture's folder, replacing any value the caller passed.
        ToolResult pkgutil (std::vector<std::string> args, std::map<std::string, std::string> environment = {},
                            const std::string& workingFolder = {}) const
        {
            args.insert (args.begin(), HLV_PKGUTIL_BIN);
            environment["HLV_RECEIPTS_DB"] = db;
            return runTool ({ args, environment, workingFolder });
        }

        // Declared before db and root, whose initialisers read temp.path(); members are built in
        // declaration order, so moving temp below them would read an unbuilt folder.
        TemporaryFolder temp;
        const std::string db = temp.path() + "/receipts";
        const std::string root = temp.path() + "/root";
    };

    // One expected run: stdout, stderr and exit code, plus a working folder that only the relative
    // --file-info case sets.
    struct QueryCase
    {
        std::vector<std::string> args;
        std::string out;
        std::string err = {};
        int exitCode = 0;
        std::string workingFolder = {};
    };
}

TEST_F (PkgutilTest, AnswersQueriesAsTheMacPrintsThem)
{
    const auto halvoren = root + "/Library/Halvoren";

    // Each case runs against the fixture's receipts; error cases expect empty stdout, the
    // no-receipt message and exit code 1.
    const std::vector<QueryCase> cases {
        { { "--pkgs" },
          "com.halvoren.pkg.app\ncom.halvoren.pkg.bare\ncom.halvoren.pkg.components\ncom.halvoren.pkg.odd\n"
          "com.halvoren.pkg.presets\ncom.halvoren.pkg.shared1\ncom.halvoren.pkg.shared2\n" },

        // A binary receipt; the location drops the prefix's leading slash.
        { { "--pkg-info", "com.halvoren.pkg.components" },
          "package-id: com.halvoren.pkg.components\nversion: 2.1.0\nvolume: /\n"
          "location: Library/Audio/Plug-Ins/Components\ninstall-time: 1704164645\n" },
        // Installed at the root: an empty location, trailing blank kept.
        { { "--pkg-info", "com.halvoren.pkg.app" },
          "package-id: com.halvoren.pkg.app\nversion: 1.0\nvolume: /\nlocation: \ninstall-time: 1600000000\n" },
        { { "--pkg-info", "com.halvoren.pkg.presets" },
          "package-id: com.halvoren.pkg.presets\nversion: 3.0b2\nvolume: /\n"
          "location: Library/Application Support/Halvoren\ninstall-time: 1650000000\n" },
        { { "--pkg-info", "com.halvoren.pkg.bare" },
          "package-id: com.halvoren.pkg.bare\nversion: \nvolume: /\nlocation: \ninstall-time: 0\n" },

        { { "--files", "com.halvoren.pkg.components" },
          "Halvoren Verb.component\nHalvoren Verb.component/Contents\nHalvoren Verb.component/Contents/Info.plist\n" },
        // Escapes decoded and printed raw; an empty line is no path; unknown escapes stay.
        { { "--files", "com.halvoren.pkg.odd" },
          "plain\nback\\slash\nline\nfeed\ncarriage\rreturn\nunknown\\tescape\n" },
        { { "--files", "com.halvoren.pkg.shared2" }, "Halvoren\nHalvoren/b.txt\n" },
        { { "--files", "com.halvoren.pkg.presets" }, "" },

        // Two owners, one with a prefix stored without its leading slash.
        { { "--file-info", halvoren },
          "volume: /\npath: " + halvoren + "\n"
          + ownerBlock ("com.halvoren.pkg.shared1", "1.1", "1700000001", "40755")
          + ownerBlock ("com.halvoren.pkg.shared2", "2.2", "1700000002", "40755") },
        { { "--file-info", root + "//Library/./Halvoren/" },
          "volume: /\npath: " + root + "//Library/./Halvoren/\n"
          + ownerBlock ("com.halvoren.pkg.shared1", "1.1", "1700000001", "40755")
          + ownerBlock ("com.halvoren.pkg.shared2", "2.2", "1700000002", "40755") },
        { { "--file-info", halvoren + "/a.txt" },
          "volume: /\npath: " + halvoren + "/a.txt\n" + ownerBlock ("com.halvoren.pkg.shared1", "1.1", "1700000001", "100644") },
        { { "--file-info", halvoren + "/b.txt" },
          "volume: /\npath: " + halvoren + "/b.txt\n" + ownerBlock ("com.halvoren.pkg.shared2", "2.2", "1700000002", "100600") },
        { { "--file-info", halvoren + "/gone.txt" },
          "volume: /\npath: " + halvoren + "/gone.txt\n" + ownerBlock ("com.halvoren.pkg.shared1", "1.1", "1700000001", "0") },
        { { "--file-info", halvoren + "/c.txt" }, "volume: /\npath: " + halvoren + "/c.txt\n" },
        { { "--file-info", root + "/line\nfeed" },
          "volume: /\npath: " + root + "/line\nfeed\n" + ownerBlock ("com.halvoren.pkg.odd", "1", "1700000000", "100644") },
        { { "--file-info", "/Applications/Halvoren Hub.app" },
          "volume: /\npath: /Applications/Halvoren Hub.app\n" + ownerBlock ("com.halvoren.pkg.app", "1.0", "1600000000", "0") },
        { { "--file-info", "Library/Halvoren/a.txt" },
          "volume: /\npath: Library/Halvoren/a.txt\n" + ownerBlock ("com.halvoren.pkg.shared1", "1.1", "1700000001", "100644"),
          "", 0, root },

        { { "--pkg-info", "com.halvoren.pkg.none" }, "", noReceipt ("com.halvoren.pkg.none"), 1 },
        { { "--files", "com.halvoren.pkg.none" }, "", noReceipt ("com.halvoren.pkg.none"), 1 },
        { { "--forget", "com.halvoren.pkg.none" }, "", noReceipt ("com.halvoren.pkg.none"), 1 },
        { { "--pkg-info", "com.halvoren.pkg.stray" }, "", noReceipt ("com.halvoren.pkg.stray"), 1 },
        { { "--files", "com.halvoren.pkg.folder" }, "", noReceipt ("com.halvoren.pkg.folder"), 1 },
    };

    for (const auto& c : cases)
    {
        // Labels failures with the option and its argument, which is what tells the cases apart.
        SCOPED_TRACE (c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // No extra environment; the fixture adds HLV_RECEIPTS_DB itself.
        const auto result = pkgutil (c.args, {}, c.workingFolder);
        EXPECT_EQ (result.out, c.out);
        EXPECT_EQ (result.err, c.err);
        EXPECT_EQ (result.exitCode, c.exitCode);
    }
}

TEST_F (PkgutilTest, ForgetRemovesBothFilesOfTheReceiptOnly)
{
    // Forgetting shared1 must delete its .plist and .paths but leave shared2's receipt and the
    // installed files.
    const auto forgotten = pkgutil ({ "--forget", "com.halvoren.pkg.shared1" });
    EXPECT_EQ (forgotten.out, "Forgot package 'com.halvoren.pkg.shared1' on '/'.\n");
    EXPECT_EQ (forgotten.err, "");
    EXPECT_EQ (forgotten.exitCode, 0);

    EXPECT_FALSE (exists (db + "/com.halvoren.pkg.shared1.plist"));
    EXPECT_FALSE (exists (db + "/com.halvoren.pkg.shared1.paths"));
    EXPECT_TRUE (exists (db + "/com.halvoren.pkg.shared2.plist"));
    EXPECT_TRUE (exists (root + "/Library/Halvoren/a.txt")) << "forgetting must not touch the installed files";

    // The receipt is gone for every query: --pkg-info fails and --file-info on the shared folder
    // lists only shared2.
    EXPECT_EQ (pkgutil ({ "--pkg-info", "com.halvoren.pkg.shared1" }).err, noReceipt ("com.halvoren.pkg.shared1"));
    EXPECT_EQ (pkgutil ({ "--file-info", root + "/Library/Halvoren" }).out,
               "volume: /\npath: " + root + "/Library/Halvoren\n"
               + ownerBlock ("com.halvoren.pkg.shared2", "2.2", "1700000002", "40755"));

    // A second forget finds nothing and fails like any unknown identifier.
    const auto again = pkgutil ({ "--forget", "com.halvoren.pkg.shared1" });
    EXPECT_EQ (again.err, noReceipt ("com.halvoren.pkg.shared1"));
    EXPECT_EQ (again.exitCode, 1);

    // A receipt without a payload list is forgotten too.
    EXPECT_EQ (pkgutil ({ "--forget", "com.halvoren.pkg.presets" }).exitCode, 0);
    EXPECT_FALSE (exists (db + "/com.halvoren.pkg.presets.plist"));
}

TEST_F (PkgutilTest, IdentifiersNeverReachOutsideTheReceiptsFolder)
{
    // Builds a receipt in db and moves both files one folder up into temp.path(), so "../outside"
    // taken relative to db would reach them.
    add ({ "outside", "9", "/", 1, false }, "Library\n");
    std::filesystem::rename (db + "/outside.plist", temp.path() + "/outside.plist");
    std::filesystem::rename (db + "/outside.paths", temp.path() + "/outside.paths");

    // Each option that takes an identifier must treat "../outside" as unknown.
    for (const auto* option : { "--pkg-info", "--files", "--forget" })
    {
        SCOPED_TRACE (option);
        const auto result = pkgutil ({ option, "../outside" });
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (result.err, noReceipt ("../outside"));
        EXPECT_EQ (result.exitCode, 1);
    }

    // Both files still exist, so --forget removed nothing outside db.
    EXPECT_TRUE (exists (temp.path() + "/outside.plist"));
    EXPECT_TRUE (exists (temp.path() + "/outside.paths"));
}

TEST_F (PkgutilTest, CallLogGetsOneLinePerRunBeforeTheAnswer)
{
    const auto log = temp.path() + "/calls.log";
    // The log already holds a line, so the expected text shows that runs append rather than
    // replace.
    writeFile (log, "earlier run\n");
    const std::map<std::string, std::string> withLog { { "HLV_PKGUTIL_CALL_LOG", log } };

    const auto listed = pkgutil ({ "--pkgs" }, withLog);
    // The comparison run has no log variable and must add no line.
    EXPECT_EQ (listed.out, pkgutil ({ "--pkgs" }).out) << "logging must not change the answer";
    EXPECT_EQ (pkgutil ({ "--pkg-info", "com.halvoren.pkg.app" }, withLog).exitCode, 0);
    EXPECT_EQ (pkgutil ({ "--file-info", "/Applications/Halvoren Hub.app" }, withLog).exitCode, 0);
    EXPECT_EQ (pkgutil ({ "--files", "com.halvoren.pkg.none" }, withLog).exitCode, 1);
    // An unknown option is still logged: one line per run whatever its exit code.
    EXPECT_EQ (pkgutil ({ "--bogus" }, withLog).exitCode, 1);

    // Each line is the run's arguments joined by single spaces; a missing log reads as empty and
    // fails the comparison.
    EXPECT_EQ (readFile (log).value_or (""),
               "earlier run\n--pkgs\n--pkg-info com.halvoren.pkg.app\n--file-info /Applications/Halvoren Hub.app\n"
               "--files com.halvoren.pkg.none\n--bogus\n");
}

TEST_F (PkgutilTest, AnythingElseIsAUsageError)
{
    // Missing, extra, unknown or misordered arguments, and the --option=value form; each must fail
    // with exit code 1, text on stderr and nothing on stdout.
    const std::vector<std::vector<std::string>> cases {
        {}, { "--bogus" }, { "--pkg-info" }, { "--pkgs", "extra" }, { "--files", "a", "b" },
        { "com.halvoren.pkg.app", "--pkg-info" }, { "--pkg-info=com.halvoren.pkg.app" },
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.empty() ? std::string ("(no arguments)") : args[0]);
        const auto result = pkgutil (args);
        EXPECT_EQ (result.out, "");
        EXPECT_NE (result.err, "");
        EXPECT_EQ (result.exitCode, 1);
    }
}

// Receipts that are broken or built to hurt the parser: each reads as a receipt
// without fields, and the tool neither crashes nor hangs.
TEST (PkgutilHostileReceipts, ReadAsAbsentFields)
{
    struct HostileCase
    {
        const char* name;
        std::string contents;
        int stackKiB = 0; // run with this stack limit when not 0
    };

    std::string garbage;

    // 2048 bytes from a fixed pattern, not a property list.
    for (int i = 0; i < 2048; ++i)
        garbage.push_back ((char) (i * 37));

    auto cycle = dictHolding();
    cycle.push_back ("\xA1\x02"); // an array holding itself

    // Objects 2 to 59 are 58 arrays; since each holds the next twice, a walk that does not
    // remember visited objects reaches object 59 2^57 times.
    auto shared = dictHolding();

    for (int i = 2; i < 60; ++i) // each array holds the next one twice
        shared.push_back (i < 59 ? std::string ("\xA2") + (char) (i + 1) + (char) (i + 1) : std::string ("\xA0"));

    // 69000 nested arrays, well formed, so only the depth can make the parser fail.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const int levels = 69000;

    for (int i = 0; i < levels; ++i)
        deep += "<array>";

    for (int i = 0; i < levels; ++i)
        deep += "</array>";

    deep += "</plist>";

    const std::vector<HostileCase> cases {
        { "empty", "" },
        { "garbage", garbage },
        { "truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>PackageVersion</key><string>1." },
        { "an array, not a dictionary", "<plist version=\"1.0\"><array><string>1.0</string></array></plist>" },
        { "fields of the wrong type",
          "<plist version=\"1.0\"><dict><key>PackageVersion</key><integer>3</integer>"
          "<key>InstallPrefixPath</key><array/><key>InstallDate</key><string>yesterday</string></dict></plist>" },
        { "binary list holding itself", binaryPlist (cycle) },
        { "binary list sharing objects exponentially often", binaryPlist (shared) },
        { "XML nested deeper than the stack allows", deep, 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temp;
        // The hostile receipt's payload names one path so that --file-info can look it up; a good
        // receipt beside it checks that listing still works.
        writeFile (temp.path() + "/db/com.halvoren.hostile.plist", c.contents);
        writeFile (temp.path() + "/db/com.halvoren.hostile.paths", "hlv-no-such-folder\n");
        writeFile (temp.path() + "/db/com.halvoren.good.plist", receiptPlist ({ "com.halvoren.good", "1.0", "/", 5, true }));

        std::vector<std::string> args { HLV_PKGUTIL_BIN, "--pkg-info", "com.halvoren.hostile" };

        // With sh -c the first word after the script becomes $0 and the rest $@, so exec runs the
        // tool with its own arguments under the lowered stack limit and returns its exit code
        // unchanged.
        if (c.stackKiB != 0)
            args.insert (args.begin(), { "/bin/sh", "-c", "ulimit -s " + std::to_string (c.stackKiB) + " && exec \"$0\" \"$@\"" });

        const std::map<std::string, std::string> environment { { "HLV_RECEIPTS_DB", temp.path() + "/db" } };
        // The working folder is temp, where the core-file check below looks.
        const auto info = runTool ({ args, environment, temp.path() });
        // Every field reads as absent: empty version and location, install-time 0.
        EXPECT_EQ (info.out, "package-id: com.halvoren.hostile\nversion: \nvolume: /\nlocation: \ninstall-time: 0\n");
        EXPECT_EQ (info.err, "");
        EXPECT_EQ (info.exitCode, 0);
        EXPECT_FALSE (exists (temp.path() + "/core")) << "a crash while parsing left a core file";

        const auto listed = runTool ({ { HLV_PKGUTIL_BIN, "--pkgs" }, environment });
        // The hostile receipt is still listed, after com.halvoren.good as in name order.
        EXPECT_EQ (listed.out, "com.halvoren.good\ncom.halvoren.hostile\n");

        // Without a prefix the package lies at the root.
        const auto owners = runTool ({ { HLV_PKGUTIL_BIN, "--file-info", "/hlv-no-such-folder" }, environment });
        // The path does not exist, so the mode prints 0; version and time are empty and 0 as in
        // --pkg-info.
        EXPECT_EQ (owners.out, "volume: /\npath: /hlv-no-such-folder\n" + ownerBlock ("com.halvoren.hostile", "", "0", "0"));
    }
}

} // namespace hlv::test
