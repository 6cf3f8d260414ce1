// hlv-mockmac, run for real: what a command sees inside, where its writes land, its
// exit status, and that the host is left as it was.

#include "Fixture.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using hlv::fixture::MockMac;

namespace
{

using RunResult = hlv::test::ToolResult;

/** Runs args with its output collected; env entries (NAME=VALUE) are added to the child's environment. */
RunResult runProgram (const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    // The environment entries are added to the ToolRun before it is started.
    hlv::test::ToolRun run { args };

    // Splits at the first '=', so a value may itself contain '='.
    for (const auto& e : env)
        run.environment[e.substr (0, e.find ('='))] = e.substr (e.find ('=') + 1);

    return hlv::test::runTool (run);
}

// Entry names of one folder, sorted by the set.
std::set<std::string> namesIn (const fs::path& folder)
{
    std::set<std::string> names;

    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().string());

    return names;
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Mode 0755 lets the script run as a program through its #! line.
void writeExecutable (const fs::path& path, const std::string& script)
{
    std::ofstream (path) << script;
    fs::permissions (path, fs::perms (0755));
}

/** A work folder in the build tree with a fixture and a launcher folder of its own:
    a copy of hlv-mockmac beside two scripted stand-ins, so the tests see exactly which
    program answers at /usr/sbin/pkgutil and /usr/bin/osascript. */
class Launcher : public ::testing::Test
{
protected:
    // Builds a work folder holding a copy of the launcher beside two shell scripts that echo their
    // arguments, plus a fixture for user alice with one VST3 bundle.
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        work = fs::path (HLV_TEST_WORK) / (std::string (test->name()) + "-" + std::to_string (::getpid()));
        fs::remove_all (work);
        fs::create_directories (work / "launcher");

        // The launcher is copied so that the scripts lie beside it; the tests below show their
        // output answering at /usr/sbin/pkgutil and osascript, and a removed script makes setup
        // fail with 125.
        fs::copy_file (HLV_MOCKMAC_EXE, work / "launcher" / "hlv-mockmac");
        writeExecutable (work / "launcher" / "hlv-pkgutil", "#!/bin/sh\necho \"stand-in pkgutil $*\"\n");
        writeExecutable (work / "launcher" / "hlv-osascript", "#!/bin/sh\necho \"stand-in osascript $*\"\n");

        // Held by pointer because the fixture path is only known once SetUp has named the work
        // folder.
        mac = std::make_unique<MockMac> (work / "mac", "alice");
        mac->bundle ("/Library/Audio/Plug-Ins/VST3/Tidewell.vst3", "com.halvoren.tidewell.vst3");
    }

    void TearDown() override { fs::remove_all (work); }

    // Runs hlv-mockmac [options] <fixture> -- /bin/sh -c script; options go before the fixture
    // path.
    RunResult inside (const std::string& script, std::vector<std::string> options = {},
                const std::vector<std::string>& env = {})
    {
        std::vector<std::string> args { (work / "launcher" / "hlv-mockmac").string() };
        args.insert (args.end(), options.begin(), options.end());
        args.insert (args.end(), { (work / "mac").string(), "--", "/bin/sh", "-c", script });
        return runProgram (args, env);
    }

    fs::path work;
    std::unique_ptr<MockMac> mac;
};

TEST_F (Launcher, CommandSeesTheFixtureTheStandInsAndTheUsersHome)
{
    // HLV_PROBE reaches the command while NOT_PASSED, handed to the launcher the same way, must
    // arrive empty: the command gets a chosen environment, not the launcher's whole one.
    const auto run = inside ("ls /Library/Audio/Plug-Ins/VST3; /usr/sbin/pkgutil --pkgs; osascript -e x;"
                             " echo \"$HOME|$USER|$LOGNAME|$(pwd)|$HLV_PROBE|$NOT_PASSED\"; ls /var/db",
                             {}, { "HLV_PROBE=passed", "NOT_PASSED=leaked" });

    EXPECT_EQ (run.exitCode, 0);
    // HOME, USER, LOGNAME and the working folder all point at alice's home, and /var/db holds only
    // receipts.
    EXPECT_EQ (run.out, "Tidewell.vst3\n"
                           "stand-in pkgutil --pkgs\n"
                           "stand-in osascript -e x\n"
                           "/Users/alice|alice|alice|/Users/alice|passed|\n"
                           "receipts\n");
}

TEST_F (Launcher, SeveralUserFoldersNeedTheUserNamed)
{
    fs::create_directories (work / "mac/Users/bob");

    const auto bob = inside ("echo \"$HOME|$USER|$(pwd)\"; ls /Users", { "--user", "bob" });
    EXPECT_EQ (bob.exitCode, 0) << bob.err;
    EXPECT_EQ (bob.out, "/Users/bob|bob|/Users/bob\nalice\nbob\n");

    // 125 marks a launcher setup failure, kept apart from the command's own exit status.
    EXPECT_EQ (inside ("true", { "--user", "carol" }).exitCode, 125) << "no such user folder";
    EXPECT_EQ (inside ("true", { "--user" }).exitCode, 125) << "no name";
}

TEST_F (Launcher, WritesLandInTheFixtureAndNowhereElse)
{
    // The process id in the name makes a clash with another run's file unlikely.
    const auto marker = "hlv-mockmac-marker-" + std::to_string (::getpid());
    const bool hostHadTmpMarker = fs::exists ("/tmp/" + marker);
    const auto before = mac->snapshot();

    // Writes under fixture paths and /tmp must succeed, while writes to / and /usr/bin must fail;
    // the ! turns each failure into success.
    const auto run = inside ("echo made > /Library/made.txt && mkdir -p ~/Library/Prefs"
                             " && echo t > /tmp/" + marker +
                             " && ! touch /rootfile 2>/dev/null && ! touch /usr/bin/x 2>/dev/null");
    ASSERT_EQ (run.exitCode, 0);

    auto after = mac->snapshot();
    EXPECT_EQ (readFile (work / "mac/Library/made.txt"), "made\n");
    EXPECT_TRUE (fs::is_directory (work / "mac/Users/alice/Library/Prefs"));
    // mkdir -p made both ~/Library and ~/Library/Prefs, so both are dropped along with the new
    // file before comparing.
    after.erase ("/Library/made.txt");
    after.erase ("/Users/alice/Library/Prefs");
    after.erase ("/Users/alice/Library");
    EXPECT_EQ (after, before);

    // Without --tmp the command's /tmp is not the host's, so the marker must not reach the host.
    EXPECT_FALSE (hostHadTmpMarker);
    EXPECT_FALSE (fs::exists ("/tmp/" + marker));

    // The paths the command saw must not exist on the host; symlink_status counts a dangling link
    // too.
    for (const auto* path : { "/Library", "/Applications", "/Users", "/var/db/receipts",
                              "/usr/sbin/pkgutil", "/usr/bin/osascript", "/rootfile" })
        EXPECT_FALSE (fs::exists (fs::symlink_status (path))) << path;
}

TEST_F (Launcher, TmpFolderAndBindPathsAreTheHostsAndLeftClean)
{
    const auto tmp = work / "tmp";
    const auto shared = work / "shared";
    fs::create_directories (tmp);
    fs::create_directories (shared);

    const auto run = inside ("echo report > /tmp/report.txt && echo via-bind > '" + shared.string() + "/out.txt'"
                             " && ls -A /tmp/.X11-unix 2>/dev/null",
                             { "--tmp", tmp.string(), "--bind", shared.string() });
    // ls exits 2 when the folder is missing, so the expected status depends on whether the host
    // has an X socket folder.
    ASSERT_EQ (run.exitCode, fs::is_directory ("/tmp/.X11-unix") ? 0 : 2);

    // The X server's sockets are reachable...
    std::string hostSockets;

    if (fs::is_directory ("/tmp/.X11-unix"))
        for (const auto& name : namesIn ("/tmp/.X11-unix"))
            hostSockets += name + "\n";

    EXPECT_EQ (run.out, hostSockets);

    // ...but only what the command wrote is left in the host folder, no mount points.
    EXPECT_EQ (namesIn (tmp), std::set<std::string> { "report.txt" });
    // --tmp shares the host folder as /tmp, and --bind exposes a host folder at its own path.
    EXPECT_EQ (readFile (tmp / "report.txt"), "report\n");
    EXPECT_EQ (readFile (shared / "out.txt"), "via-bind\n");
}

TEST_F (Launcher, ExitStatusIsTheCommands)
{
    struct Case
    {
        std::vector<std::string> command;
        int status;
    };

    // Statuses follow the shell's rules: death by signal gives 128 plus the signal, a missing
    // program 127, a folder that cannot run 126.
    const std::vector<Case> cases {
        { { "/bin/true" }, 0 },
        { { "/bin/sh", "-c", "exit 3" }, 3 },
        { { "/bin/sh", "-c", "kill -TERM $$" }, 128 + SIGTERM },
        { { "/no/such/program" }, 127 },
        { { "/Library" }, 126 }, // a folder
    };

    for (const auto& c : cases)
    {
        // No --user is given; this fixture has only alice's home, so none is needed.
        std::vector<std::string> args { (work / "launcher" / "hlv-mockmac").string(), (work / "mac").string(), "--" };
        args.insert (args.end(), c.command.begin(), c.command.end());
        EXPECT_EQ (runProgram (args).exitCode, c.status) << c.command.back();
    }
}

// Each setup failure must exit 125 without starting the command; the ran file would exist had any
// case run the script.
TEST_F (Launcher, SetupFailuresExitWith125AndRunNothing)
{
    const auto ran = work / "ran";
    const auto script = "touch '" + ran.string() + "'";
    const auto launcher = (work / "launcher" / "hlv-mockmac").string();

    // The fixture folder does not exist.
    EXPECT_EQ (runProgram ({ launcher, (work / "missing").string(), "--", "/bin/sh", "-c", script }).exitCode, 125);
    // The "--" before the command is missing.
    EXPECT_EQ (runProgram ({ launcher, (work / "mac").string(), "/bin/true" }).exitCode, 125);

    fs::create_directories (work / "mac/Users/bob");
    EXPECT_EQ (runProgram ({ launcher, (work / "mac").string(), "--", "/bin/sh", "-c", script }).exitCode, 125)
        << "two user folders: HOME would be a guess";
    fs::remove (work / "mac/Users/bob");

    // A script the launcher needs is gone.
    fs::remove (work / "launcher/hlv-osascript");
    EXPECT_EQ (runProgram ({ launcher, (work / "mac").string(), "--", "/bin/sh", "-c", script }).exitCode, 125);

    EXPECT_FALSE (fs::exists (ran));
}

#ifdef HLV_SANITIZER_FAULT_EXE
// The sanitizer build: a program of ours stops at its first report, and a report made
// inside the mock Mac fails the launcher's run even when the program that made it was
// started by one that never looks at how it ended (as the scan runs the package tool).
TEST_F (Launcher, SanitizerReportsStopTheProgramAndFailTheRun)
{
    struct Case
    {
        const char* kind;
        const char* report;
    };

    // Each kind of fault makes a different sanitizer report, matched by its opening text.
    const std::vector<Case> cases {
        { "overflow", "AddressSanitizer: heap-buffer-overflow" },
        { "leak", "LeakSanitizer: detected memory leaks" },
        { "shift", "UndefinedBehaviorSanitizer: undefined-behavior" },
    };

    const fs::path fault = HLV_SANITIZER_FAULT_EXE;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);

        const auto direct = runProgram ({ fault.string(), c.kind });
        EXPECT_EQ (direct.exitCode, -1) << "expected an abort, not an exit status";
        EXPECT_NE (direct.err.find (c.report), std::string::npos) << direct.err;

        // The command hides the report and exits 0, so only the launcher can turn it into a
        // failure: it must end 128 + SIGABRT and show the report on its own error output; --bind
        // makes the fault program reachable at its host path.
        const auto nested = inside ("'" + fault.string() + "' " + c.kind + " >/dev/null 2>&1; exit 0",
                                    { "--bind", fault.parent_path().string() });
        EXPECT_EQ (nested.exitCode, 128 + SIGABRT);
        EXPECT_NE (nested.err.find (c.report), std::string::npos) << nested.err;
    }
}
#endif

} // namespace
