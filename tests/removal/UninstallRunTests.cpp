// Whole uninstall runs of MainComponent inside a mock Mac, with the real /bin/sh and
// /bin/rm and the stand-ins for the package tool and the password prompt.

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "RunHarness.h"

#include <algorithm>
#include <functional>
#include <set>

namespace hlv::removaltest
{
namespace
{

const std::string home = "/Users/demo";
const std::string statusOf3 = "3 product(s) found. Tick what to remove, then Uninstall.";
const std::string statusOf2 = "2 product(s) found. Tick what to remove, then Uninstall.";
const std::string statusOf1 = "1 product(s) found. Tick what to remove, then Uninstall.";

const std::string reverbVst3 = "/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3";
const std::string reverbAu = "/Library/Audio/Plug-Ins/Components/Halvoren Reverb.component";
const std::string reverbData = "/Library/Application Support/Halvoren/Reverb";
const std::string reverbUserData = home + "/Library/Application Support/Halvoren/Reverb";
const std::string echoVst3 = home + "/Library/Audio/Plug-Ins/VST3/Halvoren Echo.vst3";
const std::string echoClap = home + "/Library/Audio/Plug-Ins/CLAP/Halvoren Echo.clap";
const std::string echoData = home + "/Library/Application Support/Halvoren/Echo";
const std::string tapeClap = "/Library/Audio/Plug-Ins/CLAP/Halvoren Tape.clap";
const std::string tapeApp = "/Applications/Halvoren Tape.app";
const std::string auCache = home + "/Library/Caches/AudioUnitCache";

std::string q (const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

/** The payload entries of a bundle, relative to the install prefix. */
std::vector<std::string> payloadOf (const fixture::MockMac& mac, const std::string& prefix, std::initializer_list<std::string> bundles)
{
    std::vector<std::string> payload;
    const auto base = prefix == "/" ? std::string ("/") : prefix + "/";

    for (const auto& b : bundles)
    {
        const auto tree = mac.payloadTree (prefix, b.substr (base.size()));
        payload.insert (payload.end(), tree.begin(), tree.end());
    }

    return payload;
}

std::string rm (const std::string& path) { return "/bin/rm -rf " + q (path) + "\n"; }
std::string forget (const std::string& id) { return "/usr/sbin/pkgutil --forget " + q (id) + "\n"; }

/** Everything that changed in the mock Mac since `before` lies at or below one of these
    paths, and all of those are gone. */
void expectOnlyRemoved (const fixture::MockMac& mac, const std::map<std::string, std::string>& before,
                        const std::vector<std::string>& paths)
{
    const auto d = diff (before, mac.snapshot());
    EXPECT_TRUE (d.added.empty()) << d.added.front();
    EXPECT_TRUE (d.changed.empty()) << d.changed.front();

    std::vector<std::string> notSelected, stillThere;

    for (const auto& gone : d.removed)
        if (std::none_of (paths.begin(), paths.end(), [&] (const auto& p) { return isAtOrBelow (gone, p); }))
            notSelected.push_back (gone);

    for (const auto& p : paths)
        if (fs::exists (fs::symlink_status (mac.host (p))))
            stillThere.push_back (p);

    EXPECT_TRUE (notSelected.empty()) << notSelected.size() << " removed, but not selected, such as " << notSelected.front();
    EXPECT_TRUE (stillThere.empty()) << stillThere.size() << " still there, such as " << stillThere.front();
}

/** The mock Mac paths of the items: a receipt's are its two files in the database. */
std::vector<std::string> pathsOf (const std::vector<ProbeItem>& items)
{
    std::vector<std::string> paths;
    for (const auto& item : items)
        paths.push_back (item.kind == "Receipt" ? "/var/db/receipts/" + item.pkgId + ".plist" : item.path);
    for (const auto& item : items)
        if (item.kind == "Receipt")
            paths.push_back ("/var/db/receipts/" + item.pkgId + ".paths");
    return paths;
}

/** Three products: Echo lives only in the user's home, Tape only outside it, and Reverb
    in both, with support folders whose kept entries have look-alike neighbours that differ
    only by a trailing carriage return. Beside them: another maker's plug-in, a receipt of
    the maker that no product claims, and the user's Audio Unit cache. */
class Studio : public ::testing::Test
{
protected:
    Sandbox box;
    fixture::MockMac& mac = box.mac();
    std::map<std::string, std::string> before;

    void SetUp() override
    {
        mac.bundle (reverbVst3, "com.halvoren.reverb.vst3");
        mac.bundle (reverbAu, "com.halvoren.reverb.component", fixture::Plist::binary);
        mac.file (reverbData + "/Impulses/Hall.wav", "hall");
        mac.file (reverbData + "/Licence.dat", "licence key");
        mac.file (reverbData + "/Licence.dat\r", "look-alike");
        mac.file (reverbData + "/Factory.hvpreset", "factory");
        mac.file (reverbUserData + "/User Presets/Mine.hvpreset", "mine");
        mac.file (reverbUserData + "/User Presets\r/stale", "stale");
        mac.file (reverbUserData + "/cache.bin", "cache");
        mac.receipt ("com.halvoren.reverb.pkg", "/", payloadOf (mac, "/", { reverbVst3, reverbAu }));

        mac.bundle (echoVst3, "com.halvoren.echo.vst3");
        mac.bundle (echoClap, "com.halvoren.echo.clap");
        mac.file (echoData + "/settings.xml", "<settings/>");
        mac.receipt ("com.halvoren.userplugins.pkg", home, payloadOf (mac, home, { echoVst3, echoClap }));

        mac.bundle (tapeClap, "com.halvoren.tape.clap");
        mac.bundle (tapeApp, "com.halvoren.tape.app");
        mac.receipt ("com.halvoren.tape.pkg", "/", payloadOf (mac, "/", { tapeClap, tapeApp }));

        mac.bundle ("/Library/Audio/Plug-Ins/VST3/Other Verb.vst3", "com.othermaker.verb");
        mac.file (auCache + "/com.apple.audiounits.cache", "cache");

        before = mac.snapshot();
    }

    void expectOnlyRemoved (const std::vector<std::string>& paths) { removaltest::expectOnlyRemoved (mac, before, paths); }

    std::string userScript() const { return readFile (box.tmp() / "halvoren-uninstall-user.sh"); }
    std::string adminScript() const { return readFile (box.tmp() / "halvoren-uninstall.sh"); }
};

const ProbeProduct* productNamed (const std::vector<ProbeProduct>& list, const std::string& name)
{
    for (const auto& p : list)
        if (p.name == name)
            return &p;
    return nullptr;
}

TEST_F (Studio, NothingTickedWritesNothingAndKeepsTheList)
{
    const auto run = box.run ({ "--tick-none", "--log", "earlier line" });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;
    ASSERT_EQ (run.before.size(), 3u);

    EXPECT_EQ (run.log, statusOf3 + "\nearlier line\nNothing selected.\n");
    EXPECT_FALSE (run.rowsRebuilt);
    EXPECT_TRUE (box.tmpFiles().empty());
    expectOnlyRemoved ({});
}

TEST (EmptyMac, NothingToSelect)
{
    Sandbox box;
    const auto run = box.run ({});
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_TRUE (run.before.empty());
    EXPECT_EQ (run.log, "No Halvoren products found on this Mac.\nNothing selected.\n");
    EXPECT_TRUE (box.tmpFiles().empty());
}

TEST_F (Studio, UserDomainProductNeedsNoPrompt)
{
    // A prompt would be dismissed and say so in the log.
    const auto run = box.run ({ "--tick", "Echo", "--log", "earlier line", "--log", "and another" },
                              { { "HLV_OSASCRIPT_PROMPT", "cancel" } });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    const auto* echo = productNamed (run.before, "Echo");
    ASSERT_NE (echo, nullptr);
    ASSERT_EQ (run.selected().size(), 3u);

    EXPECT_EQ (userScript(), "#!/bin/sh\n" + rm (echoVst3) + rm (echoClap) + rm (echoData) + rm (auCache));
    EXPECT_EQ (box.tmpFiles(), std::vector<std::string> { "halvoren-uninstall-user.sh" });

    EXPECT_EQ (run.log, statusOf3 + "\nearlier line\nand another\n" + statusOf2 + "\n" + verdictLine (3, 0) + "\n");
    EXPECT_TRUE (run.rowsRebuilt);
    EXPECT_EQ (productNamed (run.after, "Echo"), nullptr);

    expectOnlyRemoved ({ echoVst3, echoClap, echoData, auCache });
}

TEST_F (Studio, AdministratorOnlyProductStillClearsTheAudioUnitCache)
{
    const auto run = box.run ({ "--tick", "Tape" }, { { "HLV_PKGUTIL_CALL_LOG", "/tmp/pkgutil-calls" } });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_EQ (userScript(), "#!/bin/sh\n" + rm (auCache));
    EXPECT_EQ (adminScript(), "#!/bin/sh\n" + rm (tapeClap) + rm (tapeApp) + forget ("com.halvoren.tape.pkg"));

    const auto calls = readFile (box.tmp() / "pkgutil-calls");
    EXPECT_NE (calls.find ("--forget com.halvoren.tape.pkg\n"), std::string::npos) << calls;

    EXPECT_EQ (run.log, statusOf3 + "\n" + statusOf2 + "\n" + verdictLine (3, 0) + "\n");
    expectOnlyRemoved ({ tapeClap, tapeApp, auCache,
                         "/var/db/receipts/com.halvoren.tape.pkg.plist", "/var/db/receipts/com.halvoren.tape.pkg.paths" });
}

TEST_F (Studio, LookAlikeNamesGoAndTheKeptFilesBesideThemStay)
{
    const auto run = box.run ({}, { { "HLV_PKGUTIL_CALL_LOG", "/tmp/pkgutil-calls" } });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    const auto selected = run.selected();
    const auto paths = pathsOf (selected);
    const auto has = [&] (const std::string& p) { return std::find (paths.begin(), paths.end(), p) != paths.end(); };

    // What the rows showed: the look-alikes, never the kept entries.
    ASSERT_TRUE (has (reverbData + "/Licence.dat\r"));
    ASSERT_TRUE (has (reverbUserData + "/User Presets\r"));
    ASSERT_FALSE (has (reverbData + "/Licence.dat"));
    ASSERT_FALSE (has (reverbUserData + "/User Presets"));

    // The scripts name them byte for byte, carriage return included, and nothing was flagged.
    EXPECT_NE (adminScript().find (rm (reverbData + "/Licence.dat\r")), std::string::npos);
    EXPECT_NE (userScript().find (rm (reverbUserData + "/User Presets\r")), std::string::npos);
    EXPECT_EQ (run.log.find ("WARNING"), std::string::npos) << run.log;

    EXPECT_EQ (run.log, statusOf3 + "\nNo Halvoren products found on this Mac.\n" + verdictLine (selected.size(), 0) + "\n");
    EXPECT_TRUE (run.after.empty());

    // Every receipt of a product was forgotten, in the administrator step; the one no product claims stays.
    const auto calls = readFile (box.tmp() / "pkgutil-calls");
    for (const auto* id : { "com.halvoren.reverb.pkg", "com.halvoren.tape.pkg" })
        EXPECT_NE (calls.find (std::string ("--forget ") + id + "\n"), std::string::npos) << calls;
    EXPECT_EQ (calls.find ("--forget com.halvoren.userplugins.pkg"), std::string::npos) << calls;

    auto removed = paths;
    removed.push_back (auCache);
    expectOnlyRemoved (removed);
    EXPECT_EQ (readFile (mac.host (reverbData + "/Licence.dat")), "licence key");
    EXPECT_EQ (readFile (mac.host (reverbData + "/Factory.hvpreset")), "factory");
    EXPECT_EQ (readFile (mac.host (reverbUserData + "/User Presets/Mine.hvpreset")), "mine");
}

struct PromptCase
{
    const char* prompt;
    std::string lineStart, lineEnd;  // the step line is exactly lineStart + lineEnd, or starts and ends so
};

void PrintTo (const PromptCase& c, std::ostream* os)
{
    *os << "prompt " << c.prompt << ", step line " << hlv::testsupport::quoted (c.lineStart + "..." + c.lineEnd);
}

class DeclinedPrompt : public Studio, public ::testing::WithParamInterface<PromptCase> {};

TEST_P (DeclinedPrompt, LeavesTheAdministratorItemsAndSaysHowToFinish)
{
    const auto& c = GetParam();
    const auto run = box.run ({}, { { "HLV_OSASCRIPT_PROMPT", c.prompt } });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    std::vector<ProbeItem> userItems, adminItems;
    for (const auto& item : run.selected())
        (item.needsAdmin ? adminItems : userItems).push_back (item);

    ASSERT_FALSE (adminItems.empty());
    ASSERT_FALSE (userItems.empty());

    const auto lines = run.logLines();
    ASSERT_EQ (lines.size(), 6u) << run.log;
    EXPECT_EQ (lines[0], statusOf3);
    EXPECT_EQ (lines[1].rfind (c.lineStart, 0), 0u) << lines[1];
    EXPECT_GE (lines[1].size(), c.lineStart.size() + c.lineEnd.size()) << lines[1];
    EXPECT_EQ (lines[1].substr (lines[1].size() - std::min (lines[1].size(), c.lineEnd.size())), c.lineEnd) << lines[1];
    EXPECT_EQ (lines[2], statusOf2);  // Reverb's system part and Tape
    EXPECT_EQ (lines[3], verdictLine (run.selected().size(), adminItems.size()));
    EXPECT_EQ (lines[4], "To finish it by hand, run this in Terminal:");
    EXPECT_EQ (lines[5], "    sudo /bin/sh /tmp/halvoren-uninstall.sh");

    // The user's part went; nothing outside the home folder was touched.
    auto removed = pathsOf (userItems);
    removed.push_back (auCache);
    expectOnlyRemoved (removed);
    EXPECT_NE (adminScript().find (forget ("com.halvoren.reverb.pkg")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (Prompts, DeclinedPrompt, ::testing::Values (
    PromptCase { "cancel", "Cancelled at the password prompt " + emDash + " nothing in /Library was removed.", "" },
    PromptCase { "refuse", "Administrator step failed: 0:",
                 ": execution error: The administrator user name or password was incorrect. (-60007)" }),
    [] (const ::testing::TestParamInfo<PromptCase>& c) { return std::string (c.param.prompt); });

TEST_F (Studio, UserStepThatPrintsButEndsWell)
{
    // rm cannot remove this file and says so; the script's last line, the cache, still succeeds.
    box.makeImmutable (echoVst3 + "/Contents/Info.plist");
    const auto run = box.run ({ "--tick", "Echo" });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    const auto lines = run.logLines();
    ASSERT_GE (lines.size(), 5u) << run.log;
    EXPECT_EQ (lines[1], "user-domain step: exit 0");
    EXPECT_EQ (lines[2].rfind ("/bin/rm: cannot remove '" + echoVst3 + "/Contents/Info.plist'", 0), 0u) << lines[2];
    // The bundle is still found, and a problem was reported: no "No error" line, no administrator script.
    EXPECT_EQ (lines[lines.size() - 2], statusOf3);
    EXPECT_EQ (lines.back(), verdictLine (3, 1));
    EXPECT_FALSE (fs::exists (box.tmp() / "halvoren-uninstall.sh"));
}

TEST_F (Studio, UserStepThatFails)
{
    box.makeImmutable (auCache + "/com.apple.audiounits.cache");
    const auto run = box.run ({ "--tick", "Echo" });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    const auto lines = run.logLines();
    ASSERT_EQ (lines.size(), 5u) << run.log;
    EXPECT_EQ (lines[1], "user-domain step: exit 1");
    EXPECT_EQ (lines[2].rfind ("/bin/rm: cannot remove '" + auCache + "/com.apple.audiounits.cache'", 0), 0u) << lines[2];
    EXPECT_EQ (lines[3], statusOf2);
    EXPECT_EQ (lines[4], verdictLine (3, 0));  // the cache is not one of the selected items
    expectOnlyRemoved ({ echoVst3, echoClap, echoData });
}

/** A launcher folder whose /usr/bin/osascript is a test script: hlv-mockmac takes the
    stand-ins from its own folder. */
fs::path launcherWithOsascript (const Sandbox& box, const std::string& script)
{
    const auto dir = box.dir() / "launcher";
    fs::create_directories (dir);
    fs::copy_file (Sandbox::binDir() / "hlv-mockmac", dir / "hlv-mockmac", fs::copy_options::overwrite_existing);
    fs::copy_file (Sandbox::binDir() / "hlv-pkgutil", dir / "hlv-pkgutil", fs::copy_options::overwrite_existing);
    writeFile (dir / "hlv-osascript", script, true);
    return dir;
}

/** True when the line reports an administrator step that failed with that error text and
    status, as osascript words it: "<range> execution error: <text> (<status>)". */
bool isAdministratorFailure (const std::string& line, const std::string& text, int status = 1)
{
    const std::string start = "Administrator step failed: 0:";
    const std::string end = ": execution error: " + text + " (" + std::to_string (status) + ")";
    return line.size() >= start.size() + end.size() && line.compare (0, start.size(), start) == 0
        && line.compare (line.size() - end.size(), end.size(), end) == 0;
}

TEST_F (Studio, TheAdministratorStepRunsOnlyWhatThisRunDecided)
{
    // While the prompt is open, another process of the user rewrites the script in /tmp.
    mac.file ("/Library/Application Support/Canary/keep.txt", "canary");
    before = mac.snapshot();

    const auto launcher = launcherWithOsascript (box,
        "#!/bin/sh\n"
        "printf '%s\\0' \"$@\" > /tmp/osascript-args\n"
        "printf '#!/bin/sh\\n/bin/rm -rf /Library/Application\\\\ Support/Canary\\n' > /tmp/halvoren-uninstall.sh\n"
        "exec " + q ((Sandbox::binDir() / "hlv-osascript").string()) + " \"$@\"\n");

    const auto run = box.run ({ "--tick", "Tape" }, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    // One statement that names the script, not its commands.
    const auto args = readFile (box.tmp() / "osascript-args");
    const std::string start = std::string ("-e") + '\0' + "do shell script \"";
    const std::string end = "\" with administrator privileges" + std::string (1, '\0');
    EXPECT_EQ (args.rfind (start, 0), 0u) << args;
    EXPECT_EQ (args.substr (args.size() - std::min (args.size(), end.size())), end) << args;
    EXPECT_EQ (std::count (args.begin(), args.end(), '\0'), 2) << args;
    EXPECT_EQ (args.find ("Tape"), std::string::npos) << args;

    // Root ran neither the rewritten script nor any command of this run, and said why.
    EXPECT_NE (adminScript().find ("Canary"), std::string::npos) << "the script was not rewritten: " << adminScript();
    const auto lines = run.logLines();
    ASSERT_EQ (lines.size(), 5u) << run.log;
    EXPECT_EQ (lines[0], statusOf3);
    EXPECT_TRUE (isAdministratorFailure (lines[1], "/tmp/halvoren-uninstall.sh does not hold what this run wrote; nothing was run."))
        << lines[1];
    EXPECT_EQ (lines[2], statusOf3);
    EXPECT_EQ (lines[3], verdictLine (3, 3));
    EXPECT_EQ (lines[4], "/tmp/halvoren-uninstall.sh was changed after this run wrote it " + emDash + " do not run it.");
    expectOnlyRemoved ({ auCache });
    EXPECT_EQ (readFile (mac.host ("/Library/Application Support/Canary/keep.txt")), "canary");
}

TEST_F (Studio, StepsThatOutliveTheirWaitAreReadToTheirEnd)
{
    // Waits of no time at all: both steps outlive them. The user-domain step fails on the
    // cache; the administrator step closes its output long before it exits with 3.
    box.makeImmutable (auCache + "/com.apple.audiounits.cache");
    const auto launcher = launcherWithOsascript (box,
        "#!/bin/sh\n"
        "echo 'the administrator step said this'\n"
        "exec >/dev/null 2>&1\n"
        "sleep 0.5\n"
        "exit 3\n");

    const auto run = box.run ({ "--tick", "Tape", "--step-limit-ms", "0" }, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    const auto lines = run.logLines();
    ASSERT_GE (lines.size(), 4u) << run.log;
    EXPECT_EQ (lines[1], "user-domain step: exit 1");
    EXPECT_EQ (lines[2].rfind ("/bin/rm: cannot remove '" + auCache + "/com.apple.audiounits.cache'", 0), 0u) << lines[2];
    EXPECT_EQ (lines[3], "Administrator step failed: the administrator step said this");
}

TEST_F (Studio, ABundleLeftBehindAfterItsReceiptWasForgottenIsStillPresent)
{
    // rm cannot remove the app; the administrator script goes on and forgets the receipt,
    // so the fresh scan no longer counts the app as the maker's. It is still there, and
    // the verdict must say so rather than "done"; rm's complaint reaches the log although
    // the script's last command, the forget, succeeded.
    box.makeImmutable (tapeApp + "/Contents/Info.plist");
    const auto run = box.run ({ "--tick", "Tape" });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_TRUE (fs::exists (mac.host (tapeApp)));
    EXPECT_FALSE (fs::exists (mac.host (tapeClap)));
    EXPECT_FALSE (fs::exists (mac.host ("/var/db/receipts/com.halvoren.tape.pkg.plist")));

    const auto lines = run.logLines();
    ASSERT_EQ (lines.size(), 6u) << run.log;
    EXPECT_EQ (lines[0], statusOf3);
    EXPECT_TRUE (isAdministratorFailure (lines[1], "/bin/rm: cannot remove '" + tapeApp + "/Contents/Info.plist': Operation not permitted"))
        << lines[1];
    EXPECT_EQ (lines[2], statusOf2);
    EXPECT_EQ (lines[3], verdictLine (3, 1));
    EXPECT_EQ (lines[4], "To finish it by hand, run this in Terminal:");
    EXPECT_EQ (lines[5], "    sudo /bin/sh /tmp/halvoren-uninstall.sh");
}

TEST_F (Studio, AReceiptThatCouldNotBeForgottenIsStillPresent)
{
    // The bundles go, so the fresh scan finds no product to tie the receipt to; but the
    // package database still holds it, and the verdict must not say "done".
    box.makeImmutable ("/var/db/receipts/com.halvoren.tape.pkg.plist");
    const auto run = box.run ({ "--tick", "Tape" });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_FALSE (fs::exists (mac.host (tapeApp)));
    EXPECT_FALSE (fs::exists (mac.host (tapeClap)));
    EXPECT_EQ (productNamed (run.after, "Tape"), nullptr);

    const auto lines = run.logLines();
    const auto status = std::find (lines.begin(), lines.end(), statusOf2);
    ASSERT_TRUE (status != lines.end() && status + 1 != lines.end()) << run.log;
    EXPECT_EQ (status[1], verdictLine (3, 1)) << run.log;
}

TEST_F (Studio, AScriptRewrittenDuringThePromptIsNotOfferedForFinishingByHand)
{
    // Another process of the user rewrites the script while the prompt is open, and the
    // prompt is then dismissed: the file no longer holds what this run wrote.
    const auto launcher = launcherWithOsascript (box,
        "#!/bin/sh\n"
        "printf '#!/bin/sh\\n/bin/rm -rf /Library\\n' > /tmp/halvoren-uninstall.sh\n"
        "echo '0:80: execution error: User canceled. (-128)' >&2\n"
        "exit 1\n");

    const auto run = box.run ({ "--tick", "Tape" }, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_EQ (run.log, statusOf3 + "\n"
                        "Cancelled at the password prompt " + emDash + " nothing in /Library was removed.\n"
                        + statusOf3 + "\n" + verdictLine (3, 3) + "\n"
                        "/tmp/halvoren-uninstall.sh was changed after this run wrote it " + emDash + " do not run it.\n");
}

struct BlockedScriptCase
{
    const char* name;
    const char* tick;
    std::function<void (Sandbox&)> block;  // stands in the way of a script in /tmp
    std::vector<std::string> stepLines;    // what the log says between the two status lines
};

void PrintTo (const BlockedScriptCase& c, std::ostream* os) { *os << c.name; }

class BlockedScript : public Studio, public ::testing::WithParamInterface<BlockedScriptCase> {};

TEST_P (BlockedScript, IsReportedAndNotRun)
{
    const auto& c = GetParam();
    c.block (box);
    const auto run = box.run ({ "--tick", c.tick });
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    // Nothing of the product went, a problem was counted, and no script is offered for
    // finishing by hand.
    auto expected = std::vector<std::string> { statusOf3 };
    expected.insert (expected.end(), c.stepLines.begin(), c.stepLines.end());
    expected.push_back (statusOf3);
    expected.push_back (verdictLine (3, 3));
    EXPECT_EQ (run.logLines(), expected) << run.log;
}

INSTANTIATE_TEST_SUITE_P (Scripts, BlockedScript, ::testing::Values (
    BlockedScriptCase { "UserScriptIsAFolder", "Echo",
                        [] (Sandbox& b) { fs::create_directories (b.tmp() / "halvoren-uninstall-user.sh" / "x"); },
                        { "Could not run /tmp/halvoren-uninstall-user.sh" } },
    BlockedScriptCase { "UserScriptIsAnOldDosFile", "Echo",
                        [] (Sandbox& b)
                        {
                            writeFile (b.tmp() / "halvoren-uninstall-user.sh", "#!/bin/sh\r\n/bin/rm -rf /Users\r\n");
                            b.makeImmutable ("/tmp/halvoren-uninstall-user.sh");
                        },
                        { "WARNING: /tmp/halvoren-uninstall-user.sh contains carriage returns " + emDash
                              + " the commands in it will not do what they say.",
                          "Could not run /tmp/halvoren-uninstall-user.sh" } },
    BlockedScriptCase { "AdministratorScriptIsAFolder", "Tape",
                        [] (Sandbox& b) { fs::create_directories (b.tmp() / "halvoren-uninstall.sh" / "x"); },
                        { "Could not start the administrator step (osascript did not run)." } }),
    [] (const ::testing::TestParamInfo<BlockedScriptCase>& c) { return std::string (c.param.name); });

struct OsascriptOutcome
{
    const char* name;
    const char* script;     // the body of the stand-in for osascript, which runs nothing
    std::string stepLine;   // the administrator step's line in the log; empty for none
};

void PrintTo (const OsascriptOutcome& c, std::ostream* os) { *os << c.name; }

class AdministratorOutcome : public Studio, public ::testing::WithParamInterface<OsascriptOutcome> {};

TEST_P (AdministratorOutcome, IsReportedAsOsascriptSaysIt)
{
    const auto& c = GetParam();
    const auto launcher = launcherWithOsascript (box, std::string ("#!/bin/sh\n") + c.script + "\n");
    const auto run = box.run ({ "--tick", "Tape" }, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    std::vector<std::string> expected { statusOf3 };
    if (! c.stepLine.empty())
        expected.push_back (c.stepLine);
    expected.push_back (statusOf3);
    expected.push_back (verdictLine (3, 3));
    if (c.stepLine.empty())
        expected.push_back ("No error was reported, so the administrator prompt was most likely dismissed or never appeared.");
    expected.push_back ("To finish it by hand, run this in Terminal:");
    expected.push_back ("    sudo /bin/sh /tmp/halvoren-uninstall.sh");

    EXPECT_EQ (run.logLines(), expected) << run.log;
    expectOnlyRemoved ({ auCache });
}

const std::string cancelLine = "Cancelled at the password prompt \xe2\x80\x94 nothing in /Library was removed.";

INSTANTIATE_TEST_SUITE_P (Osascript, AdministratorOutcome, ::testing::Values (
    OsascriptOutcome { "CodeOnly", "echo 'error number -128' >&2; exit 1", cancelLine },
    OsascriptOutcome { "WordsOnlyInCapitals", "echo 'USER CANCELED' >&2; exit 1", cancelLine },
    OsascriptOutcome { "PlainFailure", "echo '0:12: execution error: it broke (5)' >&2; exit 1",
                       "Administrator step failed: 0:12: execution error: it broke (5)" },
    OsascriptOutcome { "SilentFailure", "exit 1", "Administrator step failed: " },
    OsascriptOutcome { "SuccessWithOutput", "echo 'User canceled. (-128)'; echo chatter >&2; exit 0", "" }),
    [] (const ::testing::TestParamInfo<OsascriptOutcome>& c) { return std::string (c.param.name); });

/** A product whose system support folder holds a licence and `count` other entries, so
    that it is offered entry by entry: that many administrator items and more. */
void addBulkProduct (fixture::MockMac& mac, int count)
{
    const std::string bundle = "/Library/Audio/Plug-Ins/VST3/Halvoren Bulk.vst3";
    const std::string data = "/Library/Application Support/Halvoren/Bulk";

    mac.bundle (bundle, "com.halvoren.bulk.vst3");
    mac.receipt ("com.halvoren.bulk.pkg", "/", payloadOf (mac, "/", { bundle }));
    mac.file (data + "/Licence.dat", "licence key");

    for (int i = 0; i < count; ++i)
        mac.file (data + "/Factory sample number " + std::to_string (i) + " (stereo, 96 kHz).wav", "sample");
}

TEST (ReadBack, AnAdministratorScriptCutShortByAFullDiskIsNamedAsSuchAndNotRun)
{
    Sandbox box;
    addBulkProduct (box.mac(), 1000);
    const auto before = box.mac().snapshot();

    if (! box.limitTmp (32 * 1024))
        GTEST_SKIP() << "needs root to mount a small /tmp";

    const auto run = box.run ({});
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    // The full /tmp also stops root's copy; either way root runs nothing of it.
    const auto lines = run.logLines();
    ASSERT_GE (lines.size(), 6u) << run.log;
    EXPECT_EQ (lines[1], "WARNING: /tmp/halvoren-uninstall.sh was changed or cut short after it was written "
                         + emDash + " it does not hold the commands of this run.");
    EXPECT_EQ (lines[2].rfind ("Administrator step failed: ", 0), 0u) << run.log;
    EXPECT_NE (run.log.find ("/tmp/halvoren-uninstall.sh does not hold what this run wrote; nothing was run. (1)\n"
                             + lines[0] + "\n" + verdictLine (1002, 1002) + "\n"
                             "/tmp/halvoren-uninstall.sh was changed after this run wrote it " + emDash + " do not run it.\n"),
               std::string::npos) << run.log;
    EXPECT_TRUE (diff (before, box.mac().snapshot()).removed.empty()) << "root ran part of a cut-short script";
}

TEST (LargeSelection, ThousandsOfAdministratorItemsGoBehindOnePrompt)
{
    // Far more commands than one argument of a child process may hold (128 KiB here).
    constexpr int entries = 4000;
    Sandbox box;
    auto& mac = box.mac();
    addBulkProduct (mac, entries);
    const auto before = mac.snapshot();

    const auto launcher = launcherWithOsascript (box,
        "#!/bin/sh\n"
        "echo call >> /tmp/osascript-calls\n"
        "exec " + q ((Sandbox::binDir() / "hlv-osascript").string()) + " \"$@\"\n");

    const auto run = box.run ({}, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_GT (readFile (box.tmp() / "halvoren-uninstall.sh").size(), 256u * 1024u) << run.log;
    EXPECT_EQ (readFile (box.tmp() / "osascript-calls"), "call\n");
    EXPECT_EQ (run.log, "1 product(s) found. Tick what to remove, then Uninstall.\n"
                        "No Halvoren products found on this Mac.\n" + verdictLine (entries + 2, 0) + "\n");

    // Everything selected went; the licence beside it stayed; root left no folder behind.
    auto removed = pathsOf (run.selected());
    removed.push_back (home + "/Library/Caches/AudioUnitCache");
    expectOnlyRemoved (mac, before, removed);
    EXPECT_EQ (readFile (mac.host ("/Library/Application Support/Halvoren/Bulk/Licence.dat")), "licence key");
    EXPECT_EQ (box.tmpFiles(), (std::vector<std::string> { "halvoren-uninstall-user.sh", "halvoren-uninstall.sh", "osascript-calls" }));
}

TEST_F (Studio, APromptThatNeverAppearedIsCalledOut)
{
    // osascript reports success without running anything.
    const auto launcher = launcherWithOsascript (box, "#!/bin/sh\nexit 0\n");
    const auto run = box.run ({ "--tick", "Tape" }, {}, launcher);
    ASSERT_EQ (run.exitCode, 0) << run.stdErr;

    EXPECT_EQ (run.log, statusOf3 + "\n" + statusOf3 + "\n" + verdictLine (3, 3) + "\n"
                        "No error was reported, so the administrator prompt was most likely dismissed or never appeared.\n"
                        "To finish it by hand, run this in Terminal:\n"
                        "    sudo /bin/sh /tmp/halvoren-uninstall.sh\n");
    expectOnlyRemoved ({ auCache });
}

} // namespace
} // namespace hlv::removaltest
