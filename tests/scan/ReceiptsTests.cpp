// The package-tool queries apart from the tool: reading its answers, and running a
// program the way the queries do.

#include "scan/Receipts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>
#include <sys/wait.h>

using juce::String;
using juce::StringArray;

namespace
{
    // Builds an expected list by decoding each literal as UTF-8, so expectations with non-ASCII
    // characters compare equal to the text the parsers return.
    StringArray list (std::initializer_list<const char*> items)
    {
        StringArray result;

        for (auto* s : items)
            result.add (String::fromUTF8 (s));

        return result;
    }

    // Runs a script through the same helper the queries use, without a time-limit argument, so a
    // test can feed chosen output to the parsers.
    String shellOutput (const String& script)
    {
        return hlv::toolOutput (juce::File ("/bin/sh"), { "-c", script });
    }
}

TEST (ReceiptList, KeepsTrimmedProductIdentifiersInOrder)
{
    const String output = "com.apple.pkg.Core\r\n"
                          "  com.halvoren.reverb.pkg \t\r\n"
                          "com.halvoren.uninstaller\n"
                          "com.halvoren.Uninstaller.agent\n"
                          "\n"
                          "com.other.reverb.pkg\n"
                          "COM.HALVOREN.Echo\rcom.halvoren.reverb.pkg\n"
                          "garbage \x01 line\n"
                          "com.halvoren";

    // Lines are trimmed of spaces, tabs and carriage returns, and a lone carriage return also ends
    // a line, which splits the Echo line in two. The company prefix matches in any case, but a
    // bare "com.halvoren" and the uninstaller's receipts in either case are dropped. Duplicates
    // stay, in order.
    EXPECT_EQ (hlv::receiptsFromList (output),
               list ({ "com.halvoren.reverb.pkg", "COM.HALVOREN.Echo", "com.halvoren.reverb.pkg" }));
    // Empty output gives an empty list, not one empty entry.
    EXPECT_TRUE (hlv::receiptsFromList ({}).isEmpty());
}

TEST (FileInfo, TakesPkgidLinesThatStartTheLine)
{
    const String output = "volume: /\n"
                          "path: /Library/Audio/Plug-Ins/VST3/Reverb.vst3\n"
                          "\n"
                          "pkgid: com.halvoren.reverb.vst3\n"
                          "pkg-version: 1.0.0\n"
                          "   pkgid: com.halvoren.indented\n"
                          "pkgid:com.halvoren.tight\r\n"
                          "PKGID: com.halvoren.uppercase\n"
                          "pkgid: com.other.thing\n"
                          "pkgid: com.halvoren.uninstaller\n"
                          "mode: 40755\n"
                          "pkgid: com.halvoren.a:b\n";

    // Only lines that begin with lowercase "pkgid:" count, so the indented and uppercase ones are
    // dropped. The space after the colon is optional, and the value keeps any later colon ("a:b").
    // The same company and uninstaller filter as the receipt list applies.
    EXPECT_EQ (hlv::ownersFromFileInfo (output),
               list ({ "com.halvoren.reverb.vst3", "com.halvoren.tight", "com.halvoren.a:b" }));

    // An unowned path, or the tool's complaint, names no package.
    EXPECT_TRUE (hlv::ownersFromFileInfo ("volume: /\npath: /x\n").isEmpty());
    EXPECT_TRUE (hlv::ownersFromFileInfo ("No receipt for 'x' found at '/'.\n").isEmpty());
}

TEST (PkgInfo, LastLocationLineWins)
{
    struct Case { const char* output; const char* location; };

    const Case cases[] = {
        { "package-id: x\nversion: 1\nvolume: /\nlocation: Library/Audio/Plug-Ins/Components\ninstall-time: 1\n",
          "Library/Audio/Plug-Ins/Components" },
        { "location: first\r\nlocation:  second \r\n", "second" },
        { "location: \n", "" },
        { "package-id: x\nvolume: /\n", "" },
        { "  location: indented\n", "" },
        { "Location: wrong case\n", "" },
        { "location: a: b\n", "a: b" },
        { "No receipt for 'x' found at '/'.\n", "" },
    };

    // The last "location:" line wins and its value is trimmed ("  second " gives "second"). The
    // key must start the line in lowercase, and a missing or blank value gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ (hlv::locationFromPkgInfo (c.output), String (c.location)) << c.output;
}

TEST (PackageFiles, TakesPathsEndingWithABundleSuffix)
{
    const String output = "Library\n"
                          "Library/Audio/Plug-Ins/VST3/Reverb.VST3\n"
                          "Library/Audio/Plug-Ins/VST3/Reverb.VST3/Contents\n"
                          "Library/Audio/Plug-Ins/VST3/Reverb.vst3/Contents/Info.plist\r\n"
                          "  Library/Audio/Plug-Ins/Components/Reverb.component  \r"
                          "Library/Audio/Plug-Ins/CLAP/Reverb.clap\n"
                          "Library/Application Support/Avid/Audio/Plug-Ins/Reverb.aaxplugin\n"
                          "Applications/Reverb.app\n"
                          "Applications/Reverb.app/Contents/Helpers/Helper.app\n"
                          "\n   \n"
                          ".vst3\n"
                          "Reverb.vst3.bak\n"
                          "Reverb.component.dSYM\n";

    // A trimmed line is kept only when it ends with .vst3, .component, .clap, .aaxplugin or .app
    // in any case. Bundle contents and ".bak" or ".dSYM" names fall out. A nested Helper.app and a
    // bare ".vst3" stay.
    EXPECT_EQ (hlv::bundlePathsFromFiles (output),
               list ({ "Library/Audio/Plug-Ins/VST3/Reverb.VST3",
                       "Library/Audio/Plug-Ins/Components/Reverb.component",
                       "Library/Audio/Plug-Ins/CLAP/Reverb.clap",
                       "Library/Application Support/Avid/Audio/Plug-Ins/Reverb.aaxplugin",
                       "Applications/Reverb.app",
                       "Applications/Reverb.app/Contents/Helpers/Helper.app",
                       ".vst3" }));
}

TEST (PackageFiles, ReadsTheToolsBytesAsItsText)
{
    // The payload list is read from the tool's bytes, without decoding it first: each
    // case gives what decoding and then reading the text would.
    struct Case { const char* name; std::string bytes; std::vector<const char*> paths; };

    using namespace std::string_literals;

    // Each case's expected paths are decoded as UTF-8 before comparison, so non-ASCII names
    // compare as text; the bytes are passed with their length because one case holds a NUL.
    const Case cases[] = {
        { "plain and mixed case", "A.vst3\nB.Component\nC.CLAP\nD.aaxPlugIn\nE.ApP\n",
          { "A.vst3", "B.Component", "C.CLAP", "D.aaxPlugIn", "E.ApP" } },
        { "blanks and control spaces around", "\t A.vst3 \x0b\x0c\r\n  \n\r\n", { "A.vst3" } },
        { "carriage returns alone, no final break", "A.clap\rB.app\r\rC.clap", { "A.clap", "B.app", "C.clap" } },
        { "a NUL byte empties its line only", "Bad\0.vst3\nGood.clap"s, { "Good.clap" } },
        { "malformed or cut-short UTF-8", "Bad\xff.app\nCut\xc3.app\xc3\nOk.app", { "Ok.app" } },
        { "non-ASCII names, trimmed", "R\xc3\xa9verb.component\r\n  Caf\xc3\xa9 .app\t\n", { "R\xc3\xa9verb.component", "Caf\xc3\xa9 .app" } },
        { "near misses", "app\n.ap\nA.app.bak\nA.app/Contents\nA.vst\nA.vst 3\n", {} },
        { "the suffix alone", ".app\n", { ".app" } },
    };

    for (const auto& c : cases)
    {
        StringArray expected;

        for (auto* path : c.paths)
            expected.add (String::fromUTF8 (path));

        // The byte overload must give exactly what decoding and then parsing gives. A NUL or
        // malformed UTF-8 drops only its own line, and vertical tab and form feed are trimmed like
        // spaces.
        EXPECT_EQ (hlv::bundlePathsFromFiles (c.bytes.data(), c.bytes.size()), expected) << c.name;
        EXPECT_EQ (hlv::bundlePathsFromFiles (hlv::decodeToolOutput (c.bytes.data(), c.bytes.size())), expected) << c.name;
    }
}

TEST (PackageFiles, BundlesLieBelowTheInstallLocation)
{
    struct Case { const char* location; const char* relative; const char* full; };

    const Case cases[] = {
        { "Library/Audio/Plug-Ins/Components", "Reverb.component", "/Library/Audio/Plug-Ins/Components/Reverb.component" },
        { "", "Library/Audio/Plug-Ins/VST3/Reverb.vst3", "/Library/Audio/Plug-Ins/VST3/Reverb.vst3" },
        { "/", "Applications/Reverb.app", "/Applications/Reverb.app" },
        { "/Applications", "Reverb.app", "/Applications/Reverb.app" },
        { "Users/demo/Library/Audio/Plug-Ins/CLAP", "Reverb.clap", "/Users/demo/Library/Audio/Plug-Ins/CLAP/Reverb.clap" },
        // A name that starts with a tilde is a name, not the home folder of whoever runs the scan.
        { "~Plug-Ins", "~Reverb.vst3", "/~Plug-Ins/~Reverb.vst3" },
        { "Library/Audio", "Plug-Ins/VST3/R\xc3\xa9verb.vst3", "/Library/Audio/Plug-Ins/VST3/R\xc3\xa9verb.vst3" },
    };

    // The location may have a leading slash or none, and empty means the root; results are always
    // absolute. A leading tilde stays a literal name.
    for (const auto& c : cases)
        EXPECT_EQ (hlv::payloadFile (hlv::installBase (String::fromUTF8 (c.location)), String::fromUTF8 (c.relative)).getFullPathName(),
                   String::fromUTF8 (c.full))
            << c.location << " + " << c.relative;
}

TEST (ToolOutput, BadBytesCostOnlyTheirOwnLine)
{
    const char bytes[] = "com.halvoren.one\n"
                         "com.halvoren.nul\0byte\n"
                         "com.halvoren.bad\xff\xfe utf8\r\n"
                         "com.halvoren.two\r"
                         "com.halvoren.three";

    // The NUL line and the bad-UTF-8 line are lost, while the lone carriage return still separates
    // "two" from "three", and the last line needs no break.
    EXPECT_EQ (hlv::receiptsFromList (hlv::decodeToolOutput (bytes, sizeof (bytes) - 1)),
               list ({ "com.halvoren.one", "com.halvoren.two", "com.halvoren.three" }));

    // Leading bytes that look like a UTF-16 byte-order mark do not turn the rest into UTF-16.
    const char marked[] = "\xff\xfe" "garbage\ncom.halvoren.four\n";
    // The marked first line is dropped as bad bytes; the next line still decodes as UTF-8.
    EXPECT_EQ (hlv::receiptsFromList (hlv::decodeToolOutput (marked, sizeof (marked) - 1)),
               list ({ "com.halvoren.four" }));

    const char nonAscii[] = "Applications/R\xc3\xa9verb.app\n";
    EXPECT_EQ (hlv::bundlePathsFromFiles (hlv::decodeToolOutput (nonAscii, sizeof (nonAscii) - 1)),
               list ({ "Applications/R\xc3\xa9verb.app" }));
}

TEST (ToolOutput, MissingOrFailingToolGivesNothing)
{
    // A path that does not exist, a program that fails silently and a folder in place of a program
    // all give no usable text; /bin/false is checked after trimming.
    EXPECT_TRUE (hlv::toolOutput (juce::File ("/nonexistent/pkgutil"), { "--pkgs" }).isEmpty());
    EXPECT_TRUE (hlv::toolOutput (juce::File ("/bin/false"), { "--pkgs" }).trim().isEmpty());
    EXPECT_TRUE (hlv::toolOutput (juce::File ("/"), { "--pkgs" }).isEmpty());

    // A tool that dies half-way gives what it wrote before.
    EXPECT_EQ (hlv::receiptsFromList (shellOutput ("echo com.halvoren.a; kill -9 $$; echo com.halvoren.b")),
               list ({ "com.halvoren.a" }));

    // On this machine the system's package tool is not there (outside a mock Mac): the
    // queries answer with nothing rather than fail.
    if (! juce::File (hlv::kPackageTool).exists())
    {
        // These checks run only where the package tool is absent.
        EXPECT_TRUE (hlv::companyReceipts().isEmpty());
        EXPECT_TRUE (hlv::packagePayloadBundles().isEmpty());
        EXPECT_TRUE (hlv::owningPackages (juce::File ("/Library/Audio/Plug-Ins/VST3/Reverb.vst3")).isEmpty());
    }
}

TEST (ToolOutput, ReadsBothStreamsAndPassesArgumentsWhole)
{
    // Arguments after "sh" become $1 onward, so each bracket pair shows one argument. Spaces,
    // quotes and "$HOME" arriving unchanged show each is passed as its own argument, not re-parsed
    // by a shell.
    const auto output = hlv::toolOutput (juce::File ("/bin/sh"),
                                         { "-c", "printf '[%s]' \"$@\"; echo; echo to-stderr >&2", "sh",
                                           "a b", "it's", "$HOME", "\"q\"" });

    // Standard error lands in the same text, after the standard output the script wrote first.
    EXPECT_EQ (StringArray::fromLines (output.trimEnd()), list ({ "[a b][it's][$HOME][\"q\"]", "to-stderr" }));
}

TEST (ToolOutput, ReadsAHugeListingToTheEnd)
{
    // 200000 receipt lines with carriage-return line ends, each line ~30 bytes.
    const auto output = shellOutput ("awk 'BEGIN { for (i = 0; i < 200000; ++i) printf \"com.halvoren.p%d.pkg\\r\\n\", i }'");
    const auto receipts = hlv::receiptsFromList (output);

    // About 6 MB in all; every line must be read, not only what one buffer holds.
    ASSERT_EQ (receipts.size(), 200000);
    EXPECT_EQ (receipts[0], "com.halvoren.p0.pkg");
    EXPECT_EQ (receipts[199999], "com.halvoren.p199999.pkg");
}

TEST (ToolOutput, LeavesNoChildBehind)
{
    for (int i = 0; i < 5; ++i)
        hlv::toolOutput (juce::File ("/bin/sh"), { "-c", "echo x" });

    // Every child has been waited for: none is left for this process to reap.
    int status = 0;
    // With WNOHANG, waitpid on -1 fails with ECHILD only when this process has no children left at
    // all, so all five shells were reaped.
    EXPECT_EQ (waitpid (-1, &status, WNOHANG), -1);
    EXPECT_EQ (errno, ECHILD);
}

TEST (ToolOutput, AToolThatNeverEndsIsCutOffWithNothingAndGone)
{
    // The tool writes its process number to $1 and, in the second case, that of a child
    // to $2 which holds the output open even after the tool itself is gone.
    struct Case { const char* name; const char* script; };

    const Case cases[] = {
        { "a tool that hangs", "echo com.halvoren.a; echo $$ > \"$1\"; exec sleep 1000" },
        { "a tool whose child keeps its output open",
          "echo com.halvoren.a; sleep 1000 & echo $! > \"$2\"; echo $$ > \"$1\"; exec sleep 1000" },
    };

    for (const auto& c : cases)
    {
        // Temporary files receive the process numbers the scripts write, and are removed when the
        // loop body ends.
        juce::TemporaryFile toolPid, childPid;
        // A limit of 1000 ms against a script that would sleep far longer.
        const auto output = hlv::toolOutput (juce::File ("/bin/sh"),
                                             { "-c", c.script, "sh", toolPid.getFile().getFullPathName(),
                                               childPid.getFile().getFullPathName() },
                                             1000);

        // Though the tool printed a receipt before hanging, a run that is cut off yields nothing.
        // A tool that dies on its own keeps its earlier output, as the kill -9 case above shows.
        EXPECT_TRUE (hlv::receiptsFromList (output).isEmpty()) << c.name;

        // Killed and reaped: not even a zombie is left.
        const auto pid = toolPid.getFile().loadFileAsString().trim().getIntValue();
        ASSERT_GT (pid, 0) << c.name;
        // Signal 0 only checks that the process exists; ESRCH means it was killed and reaped,
        // since an unreaped zombie would still be found.
        EXPECT_EQ (::kill (pid, 0), -1) << c.name;
        EXPECT_EQ (errno, ESRCH) << c.name;

        // Runs go on meanwhile, though the pipe given up on may still be being read.
        EXPECT_EQ (hlv::toolOutput (juce::File ("/bin/sh"), { "-c", "echo com.halvoren.b" }, 1000).trim(), "com.halvoren.b")
            << c.name;

        // In the second case the background sleep outlives the tool and holds the output open, so
        // the test kills it itself; a missing or unreadable number parses as 0 and is skipped.
        if (const auto child = childPid.getFile().loadFileAsString().trim().getIntValue(); child > 0)
            ::kill (child, SIGKILL);
    }
}
