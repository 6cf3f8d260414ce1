// hlv-osascript run as a child process: the statement parser, the reports, and the
// choice between running directly, through pkexec and through sudo.

#include "ToolRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace hlv::test
{
namespace
{
    // Wraps the body verbatim, with no escaping, so callers pass text already written as the
    // inside of an AppleScript string literal; for example, R"(touch \q ran)" reaches the tool
    // with the backslash-q escape still in it.
    std::string admin (const std::string& literalBody)
    {
        return "do shell script \"" + literalBody + "\" with administrator privileges";
    }

    // Builds the argument vector as the binary followed by one "-e" and statement pair per
    // statement, in order; for two statements that is { binary, "-e", s1, "-e", s2 }.
    std::vector<std::string> osascriptArgs (const std::string& binary, const std::vector<std::string>& statements)
    {
        std::vector<std::string> args { binary };

        for (const auto& statement : statements)
        {
            args.push_back ("-e");
            args.push_back (statement);
        }

        return args;
    }

    // The source range osascript puts in front of every error: the whole script.
    std::string rangeOf (const std::vector<std::string>& statements)
    {
        // Counts bytes, so the result is only right for ASCII statements; the accented case
        // further down checks its range against a literal instead.
        std::size_t length = 0;

        for (const auto& statement : statements)
            length += statement.size();

        // The tool joins several -e statements with one line feed each, which adds
        // statements.size() - 1 characters; admin ("echo hi") is 16 + 9 + 30 = 55 characters,
        // giving "0:55:".
        return "0:" + std::to_string (length + statements.size() - 1) + ":";
    }

    // Tests put the source range and one blank in front of these two reports before comparing.
    const std::string canceled = "execution error: User canceled. (-128)\n";
    const std::string refused = "execution error: The administrator user name or password was incorrect. (-60007)\n";

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        // The size check comes first so compare is never given a start position past the end of
        // text.
        return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    class OsascriptTest : public ::testing::Test
    {
    protected:
        // Runs the tool with the temporary folder as its working directory, so "touch ran" in a
        // statement leaves its marker file there.
        ToolResult osascript (const std::vector<std::string>& statements, std::map<std::string, std::string> environment = {})
        {
            return runTool ({ osascriptArgs (HLV_OSASCRIPT_BIN, statements), environment, temp.path() });
        }

        // True once a statement's "touch ran" has been executed in the working directory.
        bool commandRan() const { return exists (temp.path() + "/ran"); }

        TemporaryFolder temp;
    };
}

TEST_F (OsascriptTest, RunsTheStatementAndHandsBackItsOutput)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> statements;
        std::string out;
    };

    // The expectations show the tool's output rules: line feeds in the command's output become
    // returns, one newline is added at the end, and escapes such as \t or \n inside the literal
    // become real characters before the shell sees them.
    const std::vector<Case> cases {
        { "plain", { admin ("echo hi") }, "hi\n" },
        { "white space around and between, keywords in any case",
          { "\n\t  Do SHELL  script\t\"echo hi\"   WITH administrator\tPrivileges \r\n\n" }, "hi\n" },
        { "no blank around the string", { "do shell script\"echo hi\"with administrator privileges" }, "hi\n" },
        { "quote, backslash and tab escapes", { admin (R"(printf '%s' 'A\tB\\tC \"q\"')") }, "A\tB\\tC \"q\"\n" },
        { "line feed and return escapes", { admin (R"(printf '%s' 'one\ntwo\rthree')") }, "one\rtwo\rthree\n" },
        { "a literal line feed in the string", { admin ("echo a\necho b") }, "a\rb\n" },
        { "several -e joined by line feeds", { "do shell script \"echo a", "echo b\" with administrator privileges" }, "a\rb\n" },
        { "an empty command", { admin ("") }, "\n" },
        { "as root, directly", { admin ("id -u") }, "0\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = osascript (c.statements);
        EXPECT_EQ (result.out, c.out);
        EXPECT_EQ (result.err, "");
        EXPECT_EQ (result.exitCode, 0);
    }
}

TEST_F (OsascriptTest, AnyOtherTextIsASyntaxErrorAndRunsNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> statements;
    };

    const std::vector<Case> cases {
        { "empty", { "" } },
        { "another command", { "display dialog \"touch ran\"" } },
        { "without administrator privileges", { "do shell script \"touch ran\"" } },
        { "privileges missing", { "do shell script \"touch ran\" with administrator" } },
        { "trailing words", { admin ("touch ran") + " and more" } },
        { "a second statement", { admin ("touch ran") + "\nbeep" } },
        { "a second -e", { admin ("touch ran"), "beep" } },
        { "line break before with", { "do shell script \"touch ran\"\nwith administrator privileges" } },
        { "unterminated string", { "do shell script \"touch ran with administrator privileges" } },
        { "backslash at the end", { "do shell script \"touch ran\\" } },
        { "unknown escape", { admin (R"(touch \q ran)") } },
        { "no string", { "do shell script touch with administrator privileges" } },
        { "words run together", { "doshell script \"touch ran\" with administrator privileges" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = osascript (c.statements);
        // Every syntax report starts with the range of the whole script; for "empty", the range is
        // "0:0:".
        const auto prefix = rangeOf (c.statements) + " syntax error: ";
        EXPECT_EQ (result.err.rfind (prefix, 0), 0u) << result.err;
        EXPECT_TRUE (endsWith (result.err, " (-2740)\n")) << result.err;
        // The suffix " (-2740)\n" is 9 characters, so a size greater than prefix + 10 means the
        // reason between the prefix and the suffix is at least 2 characters long.
        EXPECT_GT (result.err.size(), prefix.size() + 10) << "a reason belongs between the two";
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (result.exitCode, 1);
        // Each case tries to touch the marker, so an absent marker shows that a rejected script
        // never reached the shell.
        EXPECT_FALSE (commandRan());
    }

    // The range counts characters, not bytes.
    const auto accented = osascript ({ "do shell script \"touch ran\" with administrator privilèges" });
    // The statement is 57 characters but 58 bytes, because è takes two bytes in UTF-8; a byte
    // count would give "0:58:".
    EXPECT_EQ (accented.err.rfind ("0:57: syntax error: ", 0), 0u) << accented.err;
}

TEST_F (OsascriptTest, MisusedCommandLineIsAUsageError)
{
    // The four command lines are no arguments, a "-e" with no statement, a script file name, and
    // an unsupported -s option placed before an otherwise valid statement.
    for (const auto& args : std::vector<std::vector<std::string>> { {}, { "-e" }, { "script.scpt" }, { "-s", "o", "-e", admin ("touch ran") } })
    {
        std::vector<std::string> argv { HLV_OSASCRIPT_BIN };
        argv.insert (argv.end(), args.begin(), args.end());
        const auto result = runTool ({ argv, {}, temp.path() });
        EXPECT_EQ (result.out, "");
        EXPECT_NE (result.err, "");
        EXPECT_EQ (result.exitCode, 1);
    }

    // Checked once after all four runs, since any one of them touching the marker would leave it
    // in place.
    EXPECT_FALSE (commandRan());
}

TEST_F (OsascriptTest, PromptSettingPlaysTheAnswer)
{
    struct Case
    {
        std::optional<std::string> prompt;
        std::string out;
        std::string errAfterRange;
        int exitCode;
        bool runs;
    };

    const std::vector<Case> cases {
        { std::nullopt, "done\n", "", 0, true },
        { "allow", "done\n", "", 0, true },
        { "cancel", "", " " + canceled, 1, false },
        { "refuse", "", " " + refused, 1, false },
    };

    const std::vector<std::string> statements { admin ("touch ran && echo done") };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.prompt.value_or ("(not set)"));
        std::map<std::string, std::string> environment;

        // A case with no prompt value leaves the variable unset, which must behave like "allow".
        if (c.prompt)
            environment["HLV_OSASCRIPT_PROMPT"] = *c.prompt;

        const auto result = osascript (statements, environment);
        EXPECT_EQ (result.out, c.out);
        // An empty expected tail means no report at all; otherwise the report is the range
        // followed by the tail, which already begins with a blank.
        EXPECT_EQ (result.err, c.errAfterRange.empty() ? "" : rangeOf (statements) + c.errAfterRange);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (commandRan(), c.runs);
        // Removes the marker so that the next case's commandRan() reflects only its own run.
        std::remove ((temp.path() + "/ran").c_str());
    }

    // An unknown prompt value is rejected as an error and the command still does not run.
    const auto unknown = osascript (statements, { { "HLV_OSASCRIPT_PROMPT", "sometimes" } });
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_NE (unknown.err, "");
    EXPECT_FALSE (commandRan());

    // The script is compiled before anyone is asked for a password.
    const auto badSyntax = osascript ({ "do shell script \"touch ran\"" }, { { "HLV_OSASCRIPT_PROMPT", "cancel" } });
    EXPECT_NE (badSyntax.err.find (" syntax error: "), std::string::npos) << badSyntax.err;
}

TEST_F (OsascriptTest, FailingCommandReportsItsErrorTextAndStatus)
{
    struct Case
    {
        std::string command;
        std::string errAfterRange; // the whole report after "0:N:"
    };

    // The report takes the command's standard error as its message and ignores its standard
    // output; a command that writes nothing to standard error gets the stock non-zero-status
    // message, and the exit status goes in the parentheses.
    const std::vector<Case> cases {
        { "echo ignored; echo oops >&2; exit 3", " execution error: oops (3)\n" },
        { "exit 4", " execution error: The command exited with a non-zero status. (4)\n" },
        { R"(printf '  first\\nsecond \\n\\n' >&2; exit 2)", " execution error: first\nsecond (2)\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command);
        const auto statement = admin (c.command);
        const auto result = osascript ({ statement });
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (result.err, rangeOf ({ statement }) + c.errAfterRange);
        EXPECT_EQ (result.exitCode, 1);
    }

    const auto statement = admin ("/hlv-no-such-command");
    const auto notFound = osascript ({ statement });
    // The shell's own not-found wording can carry a prefix, so only the report's start and its
    // ending are checked.
    EXPECT_EQ (notFound.err.rfind (rangeOf ({ statement }) + " execution error: ", 0), 0u) << notFound.err;
    EXPECT_TRUE (endsWith (notFound.err, "/hlv-no-such-command: not found (127)\n")) << notFound.err;
    EXPECT_EQ (notFound.exitCode, 1);
}

TEST_F (OsascriptTest, OutputLineEndingsBecomeReturnsAndTheLastOneGoes)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { R"(printf 'a\\nb\\n\\n')", "a\rb\r\n" },
        { "printf x", "x\n" },
        { "true", "\n" },
        { R"(printf 'a\\r\\n')", "a\r\n" },
        { "echo warning >&2; echo ok", "ok\n" },
    };

    for (const auto& [command, out] : cases)
    {
        SCOPED_TRACE (command);
        const auto result = osascript ({ admin (command) });
        EXPECT_EQ (result.out, out);
        EXPECT_EQ (result.err, "");
        EXPECT_EQ (result.exitCode, 0);
    }
}

// Not root: the tool must ask for the password. These run it as the user nobody,
// built against fake pkexec and sudo programs that log their calls and answer the
// prompt as told, without changing user.
class OsascriptAsUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ::access (setpriv, X_OK) != 0)
            GTEST_SKIP() << "needs root and setpriv to run the tool as another user";

        ::chmod (temp.path().c_str(), 0777);

        // sh -c uses the argument after the script as $0, so this probes that nobody can execute
        // the fake-pkexec build and the fake pkexec program and can write the folder.
        const auto reachable = runTool ({ { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                            "/bin/sh", "-c", "test -x \"$0\" && test -x \"$1\" && test -w \"$2\"",
                                            HLV_OSASCRIPT_FAKE_PKEXEC_BIN, HLV_STANDINS_FAKE_DIR "/pkexec", temp.path() } });

        if (reachable.exitCode != 0)
            GTEST_SKIP() << "the user nobody cannot reach the build or the fake programs here";
    }

    ToolResult asNobody (const std::string& binary, const std::string& command,
                         const std::string& fakePrompt, std::map<std::string, std::string> environment = {})
    {
        auto args = osascriptArgs (binary, { admin (command) });
        // setpriv goes in front of the tool's own arguments, so the tool starts as uid and gid
        // 65534 with no supplementary groups.
        args.insert (args.begin(), { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--" });
        // These two variables tell the fake pkexec or sudo how to answer the prompt and where to
        // log its calls.
        environment["HLV_FAKE_PROMPT"] = fakePrompt;
        environment["HLV_FAKE_LOG"] = log;
        return runTool ({ args, environment, temp.path() });
    }

    std::string range (const std::string& command) const { return rangeOf ({ admin (command) }); }
    bool commandRan() const { return exists (temp.path() + "/ran"); }
    std::string logged() const { return readFile (log).value_or (""); }

    static constexpr const char* setpriv = "/usr/bin/setpriv";
    TemporaryFolder temp;
    // Initialised after temp because members are initialised in declaration order, so temp.path()
    // already exists here.
    const std::string log = temp.path() + "/prompt.log";
};

TEST_F (OsascriptAsUserTest, PkexecRunsTheShellAndItsAnswerDecides)
{
    const auto allowed = asNobody (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, "id -u", "allow");
    // The fake pkexec does not change user, so an allowed command still reports nobody's uid.
    EXPECT_EQ (allowed.out, "65534\n");
    EXPECT_EQ (allowed.err, "");
    EXPECT_EQ (allowed.exitCode, 0);
    // The log writes each argument in brackets; the check covers the program name and the /bin/sh
    // -c start, and the line below checks that the command comes last.
    EXPECT_EQ (logged().rfind ("pkexec [/bin/sh] [-c] [", 0), 0u) << logged();
    EXPECT_TRUE (endsWith (logged(), " [id -u]\n")) << logged();

    const std::string command = "touch ran";
    const auto dismissed = asNobody (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, command, "dismiss");
    EXPECT_EQ (dismissed.err, range (command) + " " + canceled);
    EXPECT_EQ (dismissed.exitCode, 1);
    EXPECT_FALSE (commandRan());

    const auto denied = asNobody (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, command, "deny");
    EXPECT_EQ (denied.out, "");
    EXPECT_EQ (denied.err, range (command) + " " + refused);
    EXPECT_EQ (denied.exitCode, 1);
    EXPECT_FALSE (commandRan());
}

TEST_F (OsascriptAsUserTest, CommandFailuresThroughPkexecAreNotPromptAnswers)
{
    // pkexec itself ends with 126 and 127 for a dismissed or refused prompt; a command
    // ending the same way must still be reported as the command's failure.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "/hlv-no-such-command", "/hlv-no-such-command: not found (127)\n" },
        { "exit 126", " execution error: The command exited with a non-zero status. (126)\n" },
        { "echo bad >&2; exit 1", " execution error: bad (1)\n" },
    };

    for (const auto& [command, errEnd] : cases)
    {
        SCOPED_TRACE (command);
        const auto result = asNobody (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, command, "allow");
        EXPECT_EQ (result.err.rfind (range (command) + " execution error: ", 0), 0u) << result.err;
        EXPECT_TRUE (endsWith (result.err, errEnd)) << result.err;
        // This text must not leak into the report, even when the command's status matches one that
        // pkexec uses itself.
        EXPECT_EQ (result.err.find ("hlv-osascript-authorised"), std::string::npos) << result.err;
        EXPECT_EQ (result.exitCode, 1);
    }
}

TEST_F (OsascriptAsUserTest, SudoWithAskpassStandsInWhenPkexecIsMissing)
{
    const auto allowed = asNobody (HLV_OSASCRIPT_FAKE_SUDO_BIN, "id -u", "allow");
    EXPECT_EQ (allowed.out, "65534\n");
    EXPECT_EQ (allowed.exitCode, 0);
    // The log shows sudo called with -A, so an askpass program answers the prompt instead of a
    // terminal.
    EXPECT_EQ (logged().rfind ("sudo [-A] [/bin/sh] [-c] [", 0), 0u) << logged();

    const std::string command = "touch ran";
    const auto denied = asNobody (HLV_OSASCRIPT_FAKE_SUDO_BIN, command, "deny");
    EXPECT_EQ (denied.err, range (command) + " " + refused);
    EXPECT_EQ (denied.exitCode, 1);
    EXPECT_FALSE (commandRan());

    // sudo's own failure status is 1 too.
    const std::string failing = "echo bad >&2; exit 1";
    const auto failed = asNobody (HLV_OSASCRIPT_FAKE_SUDO_BIN, failing, "allow");
    // An allowed command that fails with status 1 is reported with its own standard error, not as
    // a refused password.
    EXPECT_EQ (failed.err, range (failing) + " execution error: bad (1)\n");
}

TEST_F (OsascriptAsUserTest, PromptSettingAnswersBeforePkexecIsAsked)
{
    const std::string command = "touch ran";
    const auto result = asNobody (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, command, "allow", { { "HLV_OSASCRIPT_PROMPT", "cancel" } });
    EXPECT_EQ (result.err, range (command) + " " + canceled);
    EXPECT_FALSE (commandRan());
    // The fake pkexec writes the log only when called, so a missing log proves that the prompt
    // setting answered first.
    EXPECT_FALSE (exists (log)) << "pkexec was asked: " << logged();
}

TEST_F (OsascriptAsUserTest, RootRunsTheCommandWithoutAsking)
{
    // No setpriv here, so the tool runs as root; the fake is set to "deny", yet uid 0 and a
    // missing log show that it was never asked.
    const auto args = osascriptArgs (HLV_OSASCRIPT_FAKE_PKEXEC_BIN, { admin ("id -u") });
    const auto result = runTool ({ args, { { "HLV_FAKE_PROMPT", "deny" }, { "HLV_FAKE_LOG", log } }, temp.path() });
    EXPECT_EQ (result.out, "0\n");
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_FALSE (exists (log)) << "pkexec was asked: " << logged();
}

TEST_F (OsascriptAsUserTest, WithNothingToAskThroughTheRequestIsRefused)
{
    // Skipped where either program exists, so this case only runs on machines that have neither of
    // them.
    if (::access ("/usr/bin/pkexec", X_OK) == 0 || ::access ("/usr/bin/sudo", X_OK) == 0)
        GTEST_SKIP() << "this machine has pkexec or sudo";

    const std::string command = "touch ran";
    // Uses the plain build, not a fake one, so there is no prompt program to ask, and the request
    // must end as refused with the command not run.
    const auto result = asNobody (HLV_OSASCRIPT_BIN, command, "allow");
    EXPECT_EQ (result.err, range (command) + " " + refused);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_FALSE (commandRan());
}

} // namespace hlv::test
