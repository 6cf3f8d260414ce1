// The removal's text building blocks: quoting for /bin/sh, the script file, the check of
// what was written, the AppleScript text of the administrator step and the verdict.

#include <gtest/gtest.h>

#include "removal/Scripts.h"
#include "CaseNames.h"
#include "ui/MainComponent.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#if HLV_HAVE_APPLESCRIPT_PARSER
 #include "AppleScript.h"
#endif

#ifdef __linux__
 #include <linux/fs.h>
 #include <sched.h>
 #include <sys/ioctl.h>
 #include <sys/mount.h>
#endif

namespace hlv
{
namespace
{

// Gives the UTF-8 bytes of a JUCE string, the form in which these tests compare shell output with
// the expected texts.
std::string utf8 (const juce::String& s) { return s.toStdString(); }

// Reads the bytes as UTF-8 with their length given, so every byte of a text, control characters
// included, reaches the JUCE string.
juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// The outcome of one runShell call: how the shell ended and everything it wrote to its two output
// streams.
struct ShellRun
{
    // Also stays -1 when the pipe cannot be made, since runShell then returns before forking.
    int status = -1;  // exit status, or -1 when it did not exit
    std::string out, err;
};

/** Runs `/bin/sh -c script` and collects its standard output, standard error and status. */
ShellRun runShell (const juce::String& script)
{
    ShellRun result;
    // Standard error is collected through this file and read only after the child has exited, so
    // the parent drains a single pipe.
    juce::TemporaryFile errFile;
    int fds[2];

    // fds[0] is the read end the parent drains; fds[1] is the write end that becomes the child's
    // standard output.
    if (pipe (fds) != 0)
        return result;

    // Made before fork, so the child works only on these prepared buffers.
    const auto scriptBytes = utf8 (script);
    const auto errPath = utf8 (errFile.getFile().getFullPathName());
    const auto pid = fork();

    if (pid == 0)
    {
        // The child opens the error file itself, truncated and with owner-only permissions 0600.
        const int errFd = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fds[1], STDOUT_FILENO);
        dup2 (errFd, STDERR_FILENO);
        // Both original pipe descriptors are closed once duplicated, so the only write end left in
        // the child is its standard output, which the shell's own children inherit.
        close (fds[0]);
        close (fds[1]);
        // sh -c takes the whole script as one argument; "sh" is what the script sees as $0.
        execl ("/bin/sh", "sh", "-c", scriptBytes.c_str(), (char*) nullptr);
        // Reached only when exec fails; _exit avoids running the parent's exit handlers and stream
        // flushes a second time in the forked copy, and 127 is the shell's status for a command
        // that could not run.
        _exit (127);
    }

    // The parent closes its own write end so that read returns 0 once the child and anything it
    // started have closed theirs.
    close (fds[1]);
    char buffer[4096];

    // Reads in chunks of up to 4096 bytes until end of file or an error.
    for (ssize_t n; (n = read (fds[0], buffer, sizeof (buffer))) > 0;)
        result.out.append (buffer, (size_t) n);

    close (fds[0]);
    int status = 0;
    // Waiting only after the pipe is drained keeps the child from blocking on a full pipe while
    // the parent waits for it.
    waitpid (pid, &status, 0);
    // A child ended by a signal reports -1, the same value as a run that never started.
    result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // Read after waitpid, so the file holds everything the shell wrote to standard error.
    result.err = utf8 (errFile.getFile().loadFileAsString());
    return result;
}

/** What `/bin/sh -c script` prints on standard output. */
std::string shellOutput (const juce::String& script) { return runShell (script).out; }

// Names a file system may hold, and which a careless quoting would break or turn into code.
const std::vector<std::string> hostileTexts {
    "",
    "'",
    "''",
    "plain",
    "two words",
    "it's",
    "$HOME and ${PATH} and $(echo x)",
    "`echo pwned`",
    "double \"quotes\" here",
    "back\\slash\\",
    "semi;colon && pipe | amp & done",
    "-rf",
    "--",
    "line\nfeed",
    "carriage\rreturn",
    "trailing newline\n",
    "\r\n",
    "tab\there",
    "glob * ? [a-z]",
    "# not a comment",
    "R\xc3\xa9verb \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac",
    "'\"'\"\\'\\\"$`",
};

// Every text is wrapped in single quotes, and each single quote inside becomes a close, an escaped
// quote and a reopen: "it's" gives 'it' + \' + 's' = 'it'\''s', and a lone quote gives '' + \' +
// ''. Dollar signs and double quotes need nothing inside the quotes.
TEST (ShellQuote, KnownForms)
{
    EXPECT_EQ (MainComponent::shellQuote (""), "''");
    EXPECT_EQ (MainComponent::shellQuote ("'"), "''\\'''");
    EXPECT_EQ (MainComponent::shellQuote ("it's"), "'it'\\''s'");
    EXPECT_EQ (MainComponent::shellQuote ("a b $c \"d\""), "'a b $c \"d\"'");
}

// printf '%s' prints its argument untouched and the output comes straight from the pipe, so any
// expansion, word splitting or lost trailing newline in the quoted word shows up as a mismatch.
TEST (ShellQuote, TheShellReadsBackExactlyTheText)
{
    for (const auto& text : hostileTexts)
    {
        const auto word = MainComponent::shellQuote (fromUtf8 (text));
        EXPECT_EQ (shellOutput ("printf '%s' " + word), text) << "quoted as " << utf8 (word);
    }
}

// Each hostile text becomes a file name under /x/ inside a remove command; any carriage return it
// holds must land inside the single quotes, where the shell reads it as part of the word.
TEST (ShellQuote, AWordNeverHoldsACarriageReturnOutsideItsQuotes)
{
    for (const auto& text : hostileTexts)
        EXPECT_FALSE (hasCarriageReturnOutsideSingleQuotes (removeCommand (juce::File ("/x/" + fromUtf8 (text)))))
            << text;
}

// Both command kinds call their tool by absolute path and quote the single argument with
// shellQuote; the o'brien identifier shows the quote splice inside a command.
TEST (Commands, Forms)
{
    EXPECT_EQ (removeCommand (juce::File ("/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3")),
               "/bin/rm -rf '/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3'");
    EXPECT_EQ (forgetCommand ("com.halvoren.reverb.pkg"), "/usr/sbin/pkgutil --forget 'com.halvoren.reverb.pkg'");
    EXPECT_EQ (forgetCommand ("com.halvoren.o'brien"), "/usr/sbin/pkgutil --forget 'com.halvoren.o'\\''brien'");
}

// The layout is the shebang, a line feed, the commands joined by line feeds, and one final line
// feed; with no commands that leaves an empty line after the shebang.
TEST (ScriptText, Layout)
{
    EXPECT_EQ (scriptText ({}), "#!/bin/sh\n\n");
    EXPECT_EQ (scriptText ({ "a", "b" }), "#!/bin/sh\na\nb\n");
}

// One scanner case: a script text and whether /bin/sh would meet a carriage return outside single
// quotes in it.
struct CrCase
{
    const char* text;
    bool expected;
};

// GoogleTest's printing hook, so a failing case shows its text quoted and its expected result in
// words.
void PrintTo (const CrCase& c, std::ostream* os)
{
    *os << hlv::testsupport::quoted (c.text) << (c.expected ? ": a carriage return outside quotes" : ": none outside quotes");
}

class CarriageReturnScan : public ::testing::TestWithParam<CrCase> {};

// Only a section that the shell would really open with a single quote shelters a carriage return;
// double quotes, backslashes and comments do not.
TEST_P (CarriageReturnScan, FollowsTheShellsQuoting)
{
    EXPECT_EQ (hasCarriageReturnOutsideSingleQuotes (GetParam().text), GetParam().expected) << GetParam().text;
}

// The cases fix where a single quote really opens a quoted section: not after a backslash, not
// inside double quotes, not in a comment. A # starts a comment only at the start of a word, which
// includes right after ;, & or <, so in echo a;#'\r' the carriage return is bare, while in echo
// a#'b\rc' the # belongs to the word and the quotes open. Test names come from each case's index
// and text.
INSTANTIATE_TEST_SUITE_P (Cases, CarriageReturnScan, ::testing::Values (
    CrCase { "#!/bin/sh\n/bin/rm -rf '/a/b'\n", false },
    CrCase { "/bin/rm -rf '/a/Licence.dat\r'\n", false },               // part of a name: harmless
    CrCase { "/bin/rm -rf '/a/it'\\''s\r'\n", false },                   // after an escaped quote, still quoted
    CrCase { "/bin/rm -rf /a/b\r\n", true },                             // a DOS line end
    CrCase { "/bin/rm -rf '/a/b'\r\n", true },                           // right after the word
    CrCase { "/bin/rm -rf '/a/it'\\''s'\r\n", true },
    CrCase { "echo \"a\rb\"\n", true },                                  // double quotes are no shelter here
    CrCase { "echo \"a\\\rb\"\n", true },                                // nor is a backslash inside them
    CrCase { "echo \"it's\" /a\r\n", true },                             // a quote inside double quotes opens nothing
    CrCase { "echo \\'a\rb\n", true },                                   // an escaped quote opens nothing
    CrCase { "# it's a comment\n/bin/rm -rf /a\r\n", true },             // a quote in a comment opens nothing
    CrCase { "#!/bin/sh\r\n", true },                                    // a carriage return in a comment
    CrCase { "echo a#'b\rc'\n", false },                                 // # inside a word is no comment
    CrCase { "#!/bin/sh\n# it's mine\n/bin/rm -rf /a\r\n", true },         // a comment right after a comment
    CrCase { "echo a;#'\r'\n", true },                                   // after an operator a word starts: a comment
    CrCase { "echo a&#'\r'\n", true },
    CrCase { "echo a <#'\r'\n", true },
    CrCase { "echo \\\r\n", true }),
    [] (const auto& c) { return hlv::testsupport::caseName (c.index, c.param.text); });

// Each test gets a fresh folder: the temporary file's path is used as a directory name, and
// TearDown removes it with everything in it.
class ScriptFile : public ::testing::Test
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Loads raw bytes rather than text, so the comparisons see exactly what is on disk, carriage
    // returns and a cut-off end included.
    std::string bytesOf (const juce::File& f) const
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        return mb.toString().toStdString();
    }
};

// The names carry a carriage return and a line feed inside their quotes; the file must hold them
// byte for byte, with no stray carriage return flagged since both sit inside quotes, and changed
// false because the file reads back as scriptText.
TEST_F (ScriptFile, WritesExactlyTheCommandsBytes)
{
    const juce::StringArray commands { removeCommand (juce::File (fromUtf8 ("/Library/Application Support/Halvoren/Reverb/Licence.dat\r"))),
                                       removeCommand (juce::File (fromUtf8 ("/Users/demo/R\xc3\xa9verb\nLine"))),
                                       forgetCommand ("com.halvoren.reverb") };

    const auto result = writeScriptFile (folder, "halvoren-uninstall.sh", commands);

    EXPECT_TRUE (result.written);
    EXPECT_FALSE (result.changed);
    EXPECT_FALSE (result.strayCarriageReturn);
    EXPECT_EQ (result.file, folder.getChildFile ("halvoren-uninstall.sh"));
    EXPECT_EQ (result.text, scriptText (commands));
    EXPECT_EQ (bytesOf (result.file),
               "#!/bin/sh\n"
               "/bin/rm -rf '/Library/Application Support/Halvoren/Reverb/Licence.dat\r'\n"
               "/bin/rm -rf '/Users/demo/R\xc3\xa9verb\nLine'\n"
               "/usr/sbin/pkgutil --forget 'com.halvoren.reverb'\n");
}

TEST_F (ScriptFile, TheWrittenScriptRemovesOnlyTheNamedFile)
{
    // A name that differs from a kept file only by a trailing carriage return: the script must
    // name the one shown, not its neighbour.
    const auto kept = folder.getChildFile ("Licence.dat");
    const auto shown = folder.getChildFile ("Licence.dat\r");
    ASSERT_TRUE (kept.replaceWithText ("licence"));
    ASSERT_TRUE (shown.replaceWithText ("stale"));

    const auto result = writeScriptFile (folder, "s.sh", { removeCommand (shown) });
    ASSERT_TRUE (result.written);
    // Runs the written file with /bin/sh and expects no output; the checks after it show that only
    // the name ending in a carriage return went away and the neighbour kept its content.
    EXPECT_EQ (shellOutput ("/bin/sh " + MainComponent::shellQuote (result.file.getFullPathName())), "");

    EXPECT_FALSE (shown.exists());
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_EQ (kept.loadFileAsString(), "licence");
}

// A shorter second write must leave nothing of the longer first script behind; the file holds only
// the new bytes.
TEST_F (ScriptFile, ASecondWriteReplacesTheFirst)
{
    writeScriptFile (folder, "s.sh", { "first one", "longer line" });
    const auto result = writeScriptFile (folder, "s.sh", { "second" });
    EXPECT_TRUE (result.written);
    EXPECT_EQ (bytesOf (result.file), "#!/bin/sh\nsecond\n");
}

// A carriage return after the closing quote is outside quotes, so the write succeeds but is
// flagged; changed stays false because the file still reads back as the text given.
TEST_F (ScriptFile, AStrayCarriageReturnInTheCommandsIsFlagged)
{
    const auto result = writeScriptFile (folder, "s.sh", { "/bin/rm -rf '/a'\r" });
    EXPECT_TRUE (result.written);
    EXPECT_TRUE (result.strayCarriageReturn);
    EXPECT_FALSE (result.changed);
}

#ifdef __linux__
/** Sets or clears the immutable flag, which stops even root from replacing the file. */
bool setImmutable (const juce::File& f, bool on)
{
    // Opened read-only: the flag ioctls need a descriptor, not write access. Setting the flag also
    // needs the privilege to change it and a file system that keeps it; either one missing makes
    // this return false.
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;

    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and every other
    // attribute is kept.
    bool ok = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

    if (ok)
    {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    ::close (fd);
    return ok;
}

// An immutable old script stands for one the write cannot replace. The write reports not written
// and unchanged, and the stray carriage return flag reflects the old bytes still on disk: the
// first old text has a bare CR LF line end, the second has its carriage return only inside quotes.
TEST_F (ScriptFile, AFileThatCannotBeReplacedStaysAndIsCheckedForCarriageReturns)
{
    struct Case
    {
        const char* oldText;
        bool strayCarriageReturn;
    };

    for (const auto& c : { Case { "#!/bin/sh\n/bin/rm -rf /Library\r\n", true },
                           Case { "#!/bin/sh\n/bin/rm -rf '/a\r'\n", false } })
    {
        const auto old = folder.getChildFile ("s.sh");
        ASSERT_TRUE (old.replaceWithText (c.oldText, false, false, nullptr));

        // Skipped where the flag cannot be set, as without the privilege or on a file system that
        // lacks it.
        if (! setImmutable (old, true))
            GTEST_SKIP() << "the file system here has no immutable flag";

        const auto result = writeScriptFile (folder, "s.sh", { "/bin/rm -rf '/b'" });
        // Cleared right after the write and before the checks, so a failing check never leaves a
        // file that TearDown cannot delete.
        setImmutable (old, false);

        EXPECT_FALSE (result.written);
        EXPECT_FALSE (result.changed);  // nothing was written that could have changed
        EXPECT_EQ (result.strayCarriageReturn, c.strayCarriageReturn) << c.oldText;
        EXPECT_EQ (bytesOf (old), c.oldText);
    }
}

// Needs root: unshare gives a private mount namespace, the recursive private remount keeps mounts
// from propagating out of it, and the 16k tmpfs over the test folder is then seen only by this
// process.
TEST_F (ScriptFile, AWriteCutShortByAFullDiskIsCaught)
{
    // The framework reports the write as done even when the disk filled up part way.
    if (geteuid() != 0 || unshare (CLONE_NEWNS) != 0
        || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "needs root to mount a small file system";

    // A thousand commands of roughly 65 bytes each make a script of about 65 KB, around four times
    // the 16k file system, so the write must stop part way.
    juce::StringArray commands;
    for (int i = 0; i < 1000; ++i)
        commands.add (removeCommand (juce::File ("/Library/Application Support/Halvoren/Bulk/entry " + juce::String (i))));

    const auto result = writeScriptFile (folder, "s.sh", commands);
    // Read before the unmount, since afterwards the folder shows the file system underneath again.
    const auto onDisk = bytesOf (result.file);
    umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);

    ASSERT_TRUE (result.written) << "the write failed openly; nothing to catch";
    // First confirms the file really was cut short; what is under test is that changed is then
    // true and readBackWarnings gives only the changed-script line.
    ASSERT_LT (onDisk.size(), (std::size_t) result.text.getNumBytesAsUTF8());
    EXPECT_TRUE (result.changed);
    EXPECT_FALSE (result.strayCarriageReturn);
    EXPECT_EQ (readBackWarnings (result), juce::StringArray { changedScriptWarning (result.file) });
}

#endif

// A directory at the script's name must make the write fail without the directory or its contents
// being removed.
TEST_F (ScriptFile, AFolderInTheWayFailsTheWrite)
{
    const auto blocked = folder.getChildFile ("s.sh");
    ASSERT_TRUE (blocked.getChildFile ("inside").create());

    const auto result = writeScriptFile (folder, "s.sh", { "x" });
    EXPECT_FALSE (result.written);
    EXPECT_FALSE (result.changed);
    EXPECT_FALSE (result.strayCarriageReturn);
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
}

// Fixes both warning texts byte for byte, then the order readBackWarnings lists them in: the
// carriage return line before the changed line when both apply, and nothing when neither does.
TEST (Warning, Texts)
{
    const juce::File script ("/tmp/halvoren-uninstall.sh");
    const auto crLine = fromUtf8 ("WARNING: /tmp/halvoren-uninstall.sh contains carriage returns \xe2\x80\x94 "
                                  "the commands in it will not do what they say.");
    const auto changedLine = fromUtf8 ("WARNING: /tmp/halvoren-uninstall.sh was changed or cut short after it was written "
                                       "\xe2\x80\x94 it does not hold the commands of this run.");

    EXPECT_EQ (carriageReturnWarning (script), crLine);
    EXPECT_EQ (changedScriptWarning (script), changedLine);

    // Each cause has its own line; a file that reads back as written gets none.
    struct Case
    {
        bool changed, strayCarriageReturn;
        juce::StringArray expected;
    };

    for (const auto& c : { Case { false, false, {} },
                           Case { true, false, { changedLine } },
                           Case { false, true, { crLine } },
                           Case { true, true, { crLine, changedLine } } })
    {
        // Only the file and the two flags vary here; written is set true in every case.
        WrittenScript written;
        written.file = script;
        written.written = true;
        written.changed = c.changed;
        written.strayCarriageReturn = c.strayCarriageReturn;
        EXPECT_EQ (readBackWarnings (written), c.expected) << c.changed << c.strayCarriageReturn;
    }
}

/** The administrator step's text run as root would run it (here with this process's rights),
    on a script written into a fresh folder. */
class AdministratorCommand : public ::testing::Test
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder, log;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        ASSERT_TRUE (folder.createDirectory());
        log = folder.getChildFile ("log");
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Builds a command that appends a word to the log; which words reached the log afterwards, and
    // in what order, shows which commands ran.
    juce::String appendToLog (const juce::String& word) const
    {
        return "echo " + word + " >> " + MainComponent::shellQuote (log.getFullPathName());
    }

    /** The private folders that the step makes for its copy, as they stand now. */
    static juce::StringArray privateFolders()
    {
        // Lists the entries of the real /tmp that match the step's private-folder pattern;
        // comparing the list before and after the cases shows whether every run removed its copy.
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/tmp"), false, "halvoren-root.*",
                                                                juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        return names;
    }
};

// Each case checks the exit status, the log and standard error. A command writing to standard
// error fails the run even when it exits 0, a failure before the last command does not stop the
// ones after it, and the last command's nonzero status passes on as it is, as (exit 3) gives 3.
TEST_F (AdministratorCommand, RunsEveryCommandAndFailsWhenAnyOfThemFailed)
{
    struct Case
    {
        const char* what;
        juce::StringArray commands;
        int status;
        std::string log, errHolds;
    };

    const Case cases[] {
        { "all succeed", { appendToLog ("a"), appendToLog ("b") }, 0, "a\nb\n", "" },
        { "output alone is no failure", { "echo Forgot package", appendToLog ("a") }, 0, "a\n", "" },
        { "a failure before the last command", { appendToLog ("a"), "/bin/rm " + MainComponent::shellQuote (folder.getFullPathName()),
                                                 appendToLog ("b") }, 1, "a\nb\n", utf8 (folder.getFullPathName()) },
        { "a warning is a failure", { "echo careful >&2", appendToLog ("a") }, 1, "a\n", "careful" },
        { "the last command fails silently", { appendToLog ("a"), "false" }, 1, "a\n", "" },
        { "its status passes on", { appendToLog ("a"), "(exit 3)" }, 3, "a\n", "" },
    };

    // Taken before any case runs, so leftovers from any of them show in the final comparison.
    const auto foldersBefore = privateFolders();

    for (const auto& c : cases)
    {
        log.deleteFile();
        const auto script = writeScriptFile (folder, "s.sh", c.commands);
        ASSERT_TRUE (script.written);

        // The step's shell text runs here with this process's rights instead of through an
        // administrator prompt; it gets both the file and the text that was written, against which
        // the file is checked.
        const auto run = runShell (administratorCommand (script.file, script.text));
        EXPECT_EQ (run.status, c.status) << c.what << "\n" << run.err;
        EXPECT_EQ (utf8 (log.loadFileAsString()), c.log) << c.what;
        // An empty errHolds is found at position 0 of any string, so for those cases the stricter
        // check below is what requires standard error to be empty.
        EXPECT_NE (run.err.find (c.errHolds), std::string::npos) << c.what << "\n" << run.err;

        if (c.errHolds.empty())
        {
            EXPECT_EQ (run.err, "") << c.what;
        }
    }

    EXPECT_EQ (privateFolders(), foldersBefore) << "the private copies must be removed";
}

// After the write, each case changes the file in its own way; the step must then run none of the
// commands, fail, and name the file in its error.
TEST_F (AdministratorCommand, RunsNothingUnlessTheScriptHoldsExactlyWhatWasWritten)
{
    const juce::StringArray commands { appendToLog ("a"), appendToLog ("b") };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&, const juce::String&)> tamper;
    };

    // Writes the bytes anew in place of the file with their length given, so a text one byte
    // shorter than the original is written exactly.
    const auto replaceWith = [] (const juce::File& f, const juce::String& text)
    {
        f.deleteRecursively();
        f.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    // The cases give different content, the text less its last character, extra text appended, no
    // file, and a directory in its place. The cut-short file loses only its final line feed, so it
    // would still run both commands; only the comparison with the written text stops it.
    const Case cases[] {
        { "rewritten", [&] (auto& f, auto&) { replaceWith (f, scriptText ({ appendToLog ("evil") })); } },
        { "cut short", [&] (auto& f, auto& text) { replaceWith (f, text.dropLastCharacters (1)); } },
        { "lengthened", [&] (auto& f, auto& text) { replaceWith (f, text + appendToLog ("evil") + "\n"); } },
        { "removed", [] (auto& f, auto&) { f.deleteFile(); } },
        { "a folder now", [] (auto& f, auto&) { f.deleteFile(); f.createDirectory(); } },
    };

    const auto foldersBefore = privateFolders();

    for (const auto& c : cases)
    {
        log.deleteFile();
        const auto script = writeScriptFile (folder, "s.sh", commands);
        ASSERT_TRUE (script.written);
        c.tamper (script.file, script.text);

        const auto run = runShell (administratorCommand (script.file, script.text));
        EXPECT_NE (run.status, 0) << c.what;
        EXPECT_FALSE (log.exists()) << c.what << ": something ran";
        EXPECT_NE (run.err.find (utf8 (script.file.getFullPathName()) + " does not hold what this run wrote; nothing was run."),
                   std::string::npos) << c.what << "\n" << run.err;
        // Removed after each case, so the next writeScriptFile never finds a tampered file or a
        // directory in its way.
        script.file.deleteRecursively();
    }

    EXPECT_EQ (privateFolders(), foldersBefore) << "the private copies must be removed";
}

// The first two checks fix the digests of set inputs; the third compares with shasum over the same
// non-ASCII bytes followed by a carriage return and line feed, showing the digest is taken of the
// UTF-8 encoding.
TEST (Sha256, KnownDigests)
{
    EXPECT_EQ (sha256Hex (""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (sha256Hex ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Of the UTF-8 bytes, as shasum reads them from the file.
    EXPECT_EQ (utf8 (sha256Hex (fromUtf8 ("\xc3\xa9\r\n"))),
               shellOutput ("printf '\\303\\251\\r\\n' | /usr/bin/shasum -a 256 | /usr/bin/cut -d ' ' -f 1 | /usr/bin/tr -d '\\n'"));
}

#if HLV_HAVE_APPLESCRIPT_PARSER
// Each hostile text is escaped into a do shell script statement; the AppleScript parser must read
// back the exact command, and the statement must stay on one line, so no raw line feed or carriage
// return is left in it.
TEST (AdministratorAppleScript, OsascriptReadsBackExactlyTheTextItCarries)
{
    for (const auto& text : hostileTexts)
    {
        const auto statement = "do shell script \"" + appleScriptEscaped (fromUtf8 (text)) + "\" with administrator privileges";
        const auto parsed = osascript::parseAdministratorShellScript (utf8 (statement));
        EXPECT_TRUE (parsed.isValid()) << parsed.syntaxError << "\n" << utf8 (statement);
        EXPECT_EQ (parsed.command, text);
        EXPECT_FALSE (statement.containsAnyOf ("\r\n")) << "one line, whatever the text holds";
    }
}

// The script's file name carries each hostile text; the AppleScript statement built for that file
// is parsed, and its command run through /bin/sh must append to the log exactly once.
TEST_F (AdministratorCommand, ThroughOsascriptItRunsTheScriptWhateverItsPath)
{
    const juce::StringArray commands { appendToLog ("ran") };

    for (const auto& text : hostileTexts)
    {
        log.deleteFile();
        const auto script = writeScriptFile (folder, fromUtf8 ("s" + text + ".sh"), commands);
        ASSERT_TRUE (script.written) << text;

        const auto parsed = osascript::parseAdministratorShellScript (utf8 (administratorAppleScript (script.file, script.text)));
        ASSERT_TRUE (parsed.isValid()) << parsed.syntaxError;

        const auto run = runShell (fromUtf8 (parsed.command));
        EXPECT_EQ (run.status, 0) << text << "\n" << run.err;
        EXPECT_EQ (utf8 (log.loadFileAsString()), "ran\n") << text;
        script.file.deleteFile();
    }
}
#endif

// Scripts on disk that match the text, differ in content, lack the final line feed, carry an extra
// line or are a directory, plus a path that does not exist, show how verdictLines picks the lines
// after the first.
TEST (Verdict, Lines)
{
    juce::TemporaryFile tf, tfChanged, tfCut, tfLonger, tfFolder;
    const juce::String text ("#!/bin/sh\n/bin/rm -rf '/Library/x'\n");
    const auto existing = tf.getFile();
    const auto changed = tfChanged.getFile();
    const auto cut = tfCut.getFile();
    const auto longer = tfLonger.getFile();
    const auto folderInstead = tfFolder.getFile();
    ASSERT_TRUE (existing.replaceWithText (text, false, false, "\n"));
    ASSERT_TRUE (changed.replaceWithText ("#!/bin/sh\n/bin/rm -rf '/Library/y'\n", false, false, "\n"));
    ASSERT_TRUE (cut.replaceWithText ("#!/bin/sh\n/bin/rm -rf '/Library/x'", false, false, "\n"));
    ASSERT_TRUE (longer.replaceWithText (text + "/bin/rm -rf /\n", false, false, "\n"));
    ASSERT_TRUE (folderInstead.createDirectory());
    const auto gone = existing.getSiblingFile ("no-such-script.sh");
    const auto dash = juce::String::charToString (0x2014);
    const auto finish = [] (const juce::File& f) { return "To finish it by hand, run this in Terminal:\n    sudo /bin/sh " + f.getFullPathName(); };
    const auto doNotRun = [&] (const juce::File& f) { return f.getFullPathName() + " was changed after this run wrote it " + dash + " do not run it."; };

    struct Case
    {
        int selected, remaining, problems;
        juce::File script;
        juce::StringArray expected;
    };

    // Nothing remaining gives only the done line, whatever the problem count or the script. With
    // items remaining: no problems adds the prompt line; a script matching the text adds the sudo
    // instruction; a changed, shortened, longer or directory script adds the do-not-run line; a
    // missing or empty script adds no instruction.
    const Case cases[] {
        { 3, 0, 0, existing, { "3 item(s) selected, nothing left " + dash + " done." } },
        { 3, 0, 2, existing, { "3 item(s) selected, nothing left " + dash + " done." } },
        { 4, 2, 0, existing, { "4 item(s) selected, 2 STILL PRESENT " + dash + " the removal did not complete.",
                               "No error was reported, so the administrator prompt was most likely dismissed or never appeared.",
                               finish (existing) } },
        { 4, 1, 1, existing, { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.",
                               finish (existing) } },
        { 4, 1, 0, {},       { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.",
                               "No error was reported, so the administrator prompt was most likely dismissed or never appeared." } },
        { 4, 1, 1, gone,     { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete." } },
        { 4, 1, 1, changed,  { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.", doNotRun (changed) } },
        { 4, 1, 1, cut,      { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.", doNotRun (cut) } },
        { 4, 1, 1, longer,   { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.", doNotRun (longer) } },
        { 4, 1, 1, folderInstead, { "4 item(s) selected, 1 STILL PRESENT " + dash + " the removal did not complete.", doNotRun (folderInstead) } },
        { 4, 0, 1, changed,  { "4 item(s) selected, nothing left " + dash + " done." } },
    };

    // Joining with | turns each case's lines into one string, so a mismatch shows whole in the
    // failure message.
    for (const auto& c : cases)
        EXPECT_EQ (verdictLines (c.selected, c.remaining, c.problems, c.script, text).joinIntoString ("|"),
                   c.expected.joinIntoString ("|"))
            << c.selected << "/" << c.remaining << "/" << c.problems << " " << c.script.getFullPathName();
}

// An item needs administrator rights when it is a receipt or its path does not start with /Users/;
// an empty path gives a default juce::File.
Item item (const juce::String& kind, const juce::String& path, const juce::String& pkgId = {})
{
    Item i;
    i.kind = kind;
    i.file = path.isEmpty() ? juce::File() : juce::File (path);
    i.needsAdmin = kind == "Receipt" || ! path.startsWith ("/Users/");
    i.pkgId = pkgId;
    return i;
}

// Of the seven selected items four count as remaining: the VST3 path, the same path under another
// kind, the receipt still in the inventory, and the user's AU. The CLAP path, the forgotten
// receipt and the differently cased path do not.
TEST (CountRemaining, ByPathOrPackageIdentifier)
{
    Found a;
    a.name = "Reverb";
    a.items.add (item ("VST3", "/Library/Audio/Plug-Ins/VST3/Reverb.vst3"));
    a.items.add (item ("Receipt", {}, "com.halvoren.reverb"));

    Found b;
    b.name = "Echo";
    b.items.add (item ("AU", "/Users/demo/Library/Audio/Plug-Ins/Components/Echo.component"));

    const juce::Array<Found> inventory { a, b };

    juce::Array<Item> selected {
        item ("VST3", "/Library/Audio/Plug-Ins/VST3/Reverb.vst3"),                        // held
        item ("AU", "/Library/Audio/Plug-Ins/VST3/Reverb.vst3"),                          // a path is a path, whatever the kind
        item ("CLAP", "/Library/Audio/Plug-Ins/CLAP/Reverb.clap"),                        // gone
        item ("Receipt", {}, "com.halvoren.reverb"),                                      // held
        item ("Receipt", {}, "com.halvoren.echo"),                                        // forgotten
        item ("Data", "/Library/Audio/Plug-Ins/VST3/reverb.vst3"),                        // paths compare with case
        item ("AU", "/Users/demo/Library/Audio/Plug-Ins/Components/Echo.component"),      // held
    };

    EXPECT_EQ (countRemaining (selected, inventory, {}), 4);
    EXPECT_EQ (countRemaining (selected, {}, {}), 0);

    // A receipt is not held by a file item, nor a file by a receipt.
    Found onlyReceipt;
    onlyReceipt.items.add (item ("Receipt", {}, "/Library/x"));
    // Receipts match by package identifier and files by path, not across: a file path equal to a
    // receipt's identifier is not held by it, so both items here count as gone.
    EXPECT_EQ (countRemaining ({ item ("Data", "/Library/x"), item ("Receipt", {}, "com.halvoren.reverb") }, { onlyReceipt }, {}), 0);
}

// The third argument lists identifiers the package tool still knows. reverb is listed, tape is
// listed and held yet counts once, Delay misses its lowercase listing, echo is gone, and a file
// whose path equals a listed string is no receipt: 2 in all.
TEST (CountRemaining, AReceiptThePackageToolStillListsRemains)
{
    // Its bundles are gone, so the fresh scan ties the receipt to no product; the forget
    // failed, so the package database still holds it.
    const juce::Array<Item> selected {
        item ("Receipt", {}, "com.halvoren.reverb"),     // still listed
        item ("Receipt", {}, "com.halvoren.echo"),       // forgotten
        item ("Receipt", {}, "com.halvoren.tape"),       // listed and held: counts once
        item ("Receipt", {}, "com.halvoren.Delay"),      // identifiers compare with case
        item ("Data", "/nonexistent/com.halvoren.echo"), // a file is no receipt
    };

    Found tape;
    tape.items.add (item ("Receipt", {}, "com.halvoren.tape"));

    EXPECT_EQ (countRemaining (selected, { tape }, { "com.halvoren.tape", "com.halvoren.reverb", "com.halvoren.delay",
                                                     "/nonexistent/com.halvoren.echo" }), 2);
}

TEST (CountRemaining, AFileStillOnDiskRemainsEvenWhenTheScanNoLongerListsIt)
{
    // After its receipt is forgotten, a bundle that rm could not remove is no longer
    // the maker's to the scan; the verdict must still not say "done".
    juce::TemporaryFile temp;
    const auto dir = temp.getFile();
    // A real directory and a symbolic link whose target does not exist stand for bundles that rm
    // left behind.
    ASSERT_TRUE (dir.getChildFile ("Tape.app/Contents").createDirectory());
    ASSERT_TRUE (dir.getChildFile ("Gone.vst3").createSymbolicLink (dir.getChildFile ("Link.vst3"), true));

    const juce::Array<Item> selected {
        item ("App", dir.getChildFile ("Tape.app").getFullPathName()),          // left behind
        item ("VST3", dir.getChildFile ("Link.vst3").getFullPathName()),        // a dangling link left behind
        item ("VST3", dir.getChildFile ("Removed.vst3").getFullPathName()),     // gone
        item ("Receipt", {}, "com.halvoren.tape"),                              // forgotten
    };

    // With an empty inventory and no package list the count comes from the disk alone: the
    // directory and the dangling link remain, the missing bundle and the forgotten receipt do not.
    EXPECT_EQ (countRemaining (selected, {}, {}), 2);
    dir.deleteRecursively();
}

// Items needing administrator rights go to the admin list and the rest to the user list, in the
// order given; a receipt goes to the admin list as a pkgutil forget command even when it is marked
// as not needing administrator rights.
TEST (AddRemovalCommand, EachItemGoesToTheDomainThatMayRemoveIt)
{
    juce::StringArray user, admin;

    auto receiptMarkedUser = item ("Receipt", {}, "com.halvoren.odd");
    receiptMarkedUser.needsAdmin = false;

    addRemovalCommand (item ("VST3", "/Library/Audio/Plug-Ins/VST3/A.vst3"), user, admin);
    addRemovalCommand (item ("AU", "/Users/demo/Library/Audio/Plug-Ins/Components/B.component"), user, admin);
    addRemovalCommand (receiptMarkedUser, user, admin);
    addRemovalCommand (item ("Receipt", {}, "com.halvoren.a"), user, admin);
    addRemovalCommand (item ("Data", "/Users/demo/Library/Application Support/Halvoren/B"), user, admin);

    EXPECT_EQ (user, juce::StringArray ({ "/bin/rm -rf '/Users/demo/Library/Audio/Plug-Ins/Components/B.component'",
                                          "/bin/rm -rf '/Users/demo/Library/Application Support/Halvoren/B'" }));
    EXPECT_EQ (admin, juce::StringArray ({ "/bin/rm -rf '/Library/Audio/Plug-Ins/VST3/A.vst3'",
                                           "/usr/sbin/pkgutil --forget 'com.halvoren.odd'",
                                           "/usr/sbin/pkgutil --forget 'com.halvoren.a'" }));
}

} // namespace
} // namespace hlv
