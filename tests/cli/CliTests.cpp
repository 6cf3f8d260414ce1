// The command line's pieces in-process: reading the options, choosing what to remove,
// the commands and rights of each removal, the sudo line, and the JSON text.

#include "cli/Options.h"
#include "cli/Plan.h"
#include "cli/Report.h"
#include "platform/RunAs.h"
#include "platform/Users.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hlv::cli
{
namespace
{

// Converts through UTF-8 into std::string, so EXPECT_EQ compares plain byte strings and prints
// readable differences when a case fails.
std::string utf8 (const juce::String& s) { return s.toStdString(); }

// Reads the bytes as UTF-8 using the explicit byte count rather than a terminator, so every byte
// of the std::string is taken, including newlines and other control characters.
juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

//==============================================================================
// The options as one line, so that a table can say what each command line gives.
std::string describe (const Options& o)
{
    // The command comes first, then the flags in one fixed order, then the names, so argument
    // order does not matter: { "--all", "--dry-run", "--json" } gives "remove json dry-run all".
    juce::StringArray words { o.command };

    if (o.json) words.add ("json");
    if (o.leftovers) words.add ("leftovers");
    if (o.dryRun) words.add ("dry-run");
    if (o.all) words.add ("all");
    if (o.help) words.add ("help");
    if (o.allUsers) words.add ("all-users");
    // Square brackets make blanks and empty values visible. For example, " Tape Echo " shows as
    // "name=[ Tape Echo ]", and a padded name cannot be confused with a trimmed one.
    if (o.hasUser) words.add ("user=[" + o.user + "]");

    for (const auto& n : o.names)
        words.add ("name=[" + n + "]");

    return utf8 (words.joinIntoString (" "));
}

// One table row: the command word, the words that follow it on the command line, and what parsing
// them must give.
struct OptionsCase
{
    std::string command;
    std::vector<std::string> args;
    std::string expected;  // describe() of the options, or "error: " and a piece of the message
};

class OptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P (OptionsTable, ReadsTheCommandLineExactly)
{
    const auto& c = GetParam();
    juce::StringArray args;

    for (const auto& a : c.args)
        args.add (fromUtf8 (a));

    // The command is passed separately from its arguments, so the arguments hold only what follows
    // the command word.
    const auto parsed = parseOptions (fromUtf8 (c.command), args);

    // An expected value starting with "error: " only requires the rest (substr(7) skips that
    // 7-character prefix) to appear somewhere in the error. Otherwise the error text is put before
    // the description, so any unexpected error makes the whole comparison fail.
    if (c.expected.rfind ("error: ", 0) == 0)
        EXPECT_NE (utf8 (parsed.error).find (c.expected.substr (7)), std::string::npos) << utf8 (parsed.error);
    else
        EXPECT_EQ (utf8 (parsed.error) + describe (parsed.options), c.expected);
}

// Worth noting: the word after "--user" is taken as the name even when it looks like an option
// ("--json"). A repeated name is kept only once, while a name differing only in case is kept. Each
// row's name is built from its index and from its command and first argument.
INSTANTIATE_TEST_SUITE_P (CommandLines, OptionsTable, ::testing::Values (
    OptionsCase { "list", {}, "list" },
    OptionsCase { "list", { "--json", "--leftovers", "--all-users" }, "list json leftovers all-users" },
    OptionsCase { "list", { "--user", "alice" }, "list user=[alice]" },
    OptionsCase { "list", { "--user=alice" }, "list user=[alice]" },
    OptionsCase { "list", { "--user", "--json" }, "list user=[--json]" },
    OptionsCase { "remove", { "--all", "--dry-run", "--json" }, "remove json dry-run all" },
    OptionsCase { "remove", { "--leftovers" }, "remove leftovers" },
    // Names exactly as given: blanks, quotes and case kept, each once, "--" ends the options.
    OptionsCase { "remove", { " Tape Echo ", "\"Reverb\"", "reverb", " Tape Echo " },
                  "remove name=[ Tape Echo ] name=[\"Reverb\"] name=[reverb]" },
    OptionsCase { "remove", { "--", "--json", "-" }, "remove name=[--json] name=[-]" },
    OptionsCase { "remove", { "--help" }, "remove help" },
    OptionsCase { "list", { "Tidewell" }, "error: list takes no product names" },
    OptionsCase { "list", { "--dry-run" }, "error: unknown option '--dry-run'" },
    OptionsCase { "list", { "--all" }, "error: unknown option '--all'" },
    OptionsCase { "list", { "--users" }, "error: unknown option '--users'" },
    OptionsCase { "remove", {}, "error: name the products to remove" },
    OptionsCase { "remove", { "--dry-run" }, "error: name the products to remove" },
    OptionsCase { "remove", { "--all", "Tidewell" }, "error: --all or product names, not both" },
    OptionsCase { "list", { "--user" }, "error: --user needs a user name" },
    OptionsCase { "list", { "--user", "" }, "error: '' is not a user name" },
    OptionsCase { "list", { "--user=" }, "error: '' is not a user name" },
    OptionsCase { "list", { "--user", "." }, "error: '.' is not a user name" },
    OptionsCase { "list", { "--user", ".." }, "error: '..' is not a user name" },
    OptionsCase { "list", { "--user", "../root" }, "error: is not a user name" },
    OptionsCase { "list", { "--user", "alice/" }, "error: is not a user name" },
    OptionsCase { "list", { "--user", "alice", "--user", "bob" }, "error: --user is given more than once" },
    OptionsCase { "list", { "--user", "alice", "--all-users" }, "error: --user NAME or --all-users, not both" }),
    [] (const auto& c) { return testsupport::caseName (c.index, c.param.command + " " + (c.param.args.empty() ? "" : c.param.args[0])); });

// argumentsFrom works like argc/argv. Its result is either the full list or nothing at all.
TEST (Arguments, AreTakenAsTheirUtf8BytesSayOrNotAtAll)
{
    const char* good[] = { "halvoren-uninstall", "remove", "R\xc3\xa9verb", "", " two  blanks " };
    const auto arguments = argumentsFrom (5, good);
    ASSERT_TRUE (arguments.has_value());
    // Five entries go in and four come out: the program name at index 0 is not included. The empty
    // argument and the blank-padded argument are kept unchanged.
    EXPECT_EQ (arguments->size(), 4);
    EXPECT_EQ ((*arguments)[1], juce::String::fromUTF8 ("R\xc3\xa9verb"));
    EXPECT_EQ ((*arguments)[2], juce::String());
    EXPECT_EQ ((*arguments)[3], " two  blanks ");

    const char* bad[] = { "halvoren-uninstall", "remove", "R\xe9verb" };
    // A single argument that is not well-formed UTF-8 makes the whole result empty, rather than
    // dropping or altering that one word.
    EXPECT_FALSE (argumentsFrom (3, bad).has_value());
}

//==============================================================================
Item bundle (const juce::String& path, bool needsAdmin) { return { juce::File (path), "VST3", needsAdmin, {} }; }
// Each Item is built from a file, a kind, a needs-admin flag and an identifier. A receipt has no
// file, only its identifier, and is marked as needing admin.
Item receipt (const juce::String& id) { return { {}, "Receipt", true, id }; }

TEST (Selection, NamesMatchIgnoringCaseAndUnknownOnesAreCalledOut)
{
    // Three products with ids 1 to 3, and one leftover receipt that belongs to no product.
    Inventory inventory;
    inventory.products.add ({ "Alpha", { bundle ("/Library/A.vst3", true) }, 1 });
    inventory.products.add ({ "Beta", { bundle ("/Library/B.vst3", true), receipt ("com.halvoren.beta") }, 2 });
    inventory.products.add ({ "Tape Echo", { bundle ("/Library/T.vst3", true) }, 3 });
    inventory.leftovers.add (receipt ("com.halvoren.gone"));

    // Builds "remove" options and flattens the resulting selection into one "|"-separated line:
    // product names, then one itemLine per item, then each unknown name. One string therefore
    // checks both content and order.
    const auto select = [&inventory] (juce::StringArray names, bool all, bool leftovers)
    {
        Options o;
        o.command = "remove";
        o.names = names;
        o.all = all;
        o.leftovers = leftovers;
        const auto s = selectItems (inventory, o);

        juce::StringArray text;

        for (const auto& p : s.products)
            text.add (p.name);

        for (const auto& i : s.items)
            text.add (itemLine (i));

        for (const auto& n : s.unknownNames)
            text.add ("unknown " + n);

        return utf8 (text.joinIntoString ("|"));
    };

    // Inventory order, each product once however often it is named; the leftovers last.
    EXPECT_EQ (select ({ "TAPE ECHO", "alpha", "Nope", "ALPHA" }, false, true),
               "Alpha|Tape Echo|VST3    /Library/A.vst3|VST3    /Library/T.vst3|Receipt  com.halvoren.gone|unknown Nope");
    // "Tape" does not select "Tape Echo": a name must match a whole product name, ignoring case,
    // not just its beginning.
    EXPECT_EQ (select ({ "Tape" }, false, false), "unknown Tape");
    // With all set, every product is taken, and its items follow in product order, so Beta's
    // receipt comes after Beta's bundle. Leftovers are not included unless their flag is also set.
    EXPECT_EQ (select ({}, true, false),
               "Alpha|Beta|Tape Echo|VST3    /Library/A.vst3|VST3    /Library/B.vst3|Receipt  com.halvoren.beta|VST3    /Library/T.vst3");
    // Leftovers alone give only the leftover items, with no product names.
    EXPECT_EQ (select ({}, false, true), "Receipt  com.halvoren.gone");
}

//==============================================================================
TEST (RunAs, WrapsTheCommandWithTheOwnersIdsAndNoShell)
{
    // The path contains a blank inside one element. The expected outputs keep it as a single word,
    // which is only correct if no shell splits the command.
    const juce::StringArray rm { "/bin/rm", "-rf", "--", "/Users/alice/x y" };

    // With setpriv, --reuid and --regid set the user and group ids, --clear-groups drops
    // supplementary groups, and "--" ends setpriv's own options before the wrapped command.
    EXPECT_EQ (setprivRunAs (501, 20, rm),
               juce::StringArray ({ "/usr/bin/setpriv", "--reuid=501", "--regid=20", "--clear-groups", "--",
                                    "/bin/rm", "-rf", "--", "/Users/alice/x y" }));
    // With sudo, -n forbids any password prompt, and "#501" and "#20" are sudo's form for numeric
    // ids, so no name lookup is involved.
    EXPECT_EQ (sudoRunAs (501, 20, rm),
               juce::StringArray ({ "/usr/bin/sudo", "-n", "-u", "#501", "-g", "#20", "--",
                                    "/bin/rm", "-rf", "--", "/Users/alice/x y" }));
   #if JUCE_MAC
    // runAsArguments gives the sudo form on macOS and the setpriv form everywhere else.
    EXPECT_EQ (runAsArguments (501, 20, rm), sudoRunAs (501, 20, rm));
   #else
    EXPECT_EQ (runAsArguments (501, 20, rm), setprivRunAs (501, 20, rm));
   #endif
}

// The password database of the machine the tests run on: root is in every one, at a home
// the platform fixes; a name it does not know lies in /Users.
TEST (UserDatabase, GivesAKnownUsersIdNameAndHomeAndUsersForTheRest)
{
    // Checks both directions of the lookup for root: name to id, and id to name.
    EXPECT_EQ (databaseUserId ("root"), std::optional<juce::uint32> (0));
    EXPECT_EQ (databaseUserName (0), std::optional<juce::String> ("root"));
   #if JUCE_MAC
    EXPECT_EQ (homeFolderOf ("root").getFullPathName(), "/var/root");
   #else
    EXPECT_EQ (homeFolderOf ("root").getFullPathName(), "/root");
   #endif

    EXPECT_EQ (databaseUserId ("hlv-no-such-user"), std::nullopt);
    EXPECT_EQ (homeFolderOf ("hlv-no-such-user").getFullPathName(), "/Users/hlv-no-such-user");
}

// Renders one step as: the runAs name, uid:gid, a "root-only" marker when needsRoot is set, then
// the command words.
std::string describe (const Step& s)
{
    return utf8 (s.runAs + " " + juce::String (s.uid) + ":" + juce::String (s.gid) + (s.needsRoot ? " root-only " : " ")
                 + s.arguments.joinIntoString (" "));
}

TEST (Plan, HomeItemsGoWithTheirOwnersRightsEverythingElseNeedsRoot)
{
    juce::Array<Home> homes;
    // "al" is a prefix of "alice", and "/Users/alice2" belongs to no home. The expected plans show
    // that items are assigned by whole home folder: A.vst3 goes to alice (502), and the alice2
    // item falls to root.
    homes.add ({ juce::File ("/Users/al"), "al", 501, 20 });
    homes.add ({ juce::File ("/Users/alice"), "alice", 502, 21 });
    const juce::Array<Item> items { bundle ("/Library/Audio/Plug-Ins/VST3/Sys.vst3", true),
                                    bundle ("/Users/alice/Library/Audio/Plug-Ins/VST3/A.vst3", false),
                                    bundle ("/Users/al/Library/Application Support/Halvoren/Al", false),
                                    bundle ("/Users/alice2/Library/X.vst3", true),
                                    receipt ("com.halvoren.a") };

    // Runs makePlan for the given runner and describes each step, keeping the order of the items.
    const auto plan = [&] (const Runner& runner)
    {
        std::vector<std::string> lines;

        for (const auto& step : makePlan (items, homes, runner))
            lines.push_back (describe (step));

        return lines;
    };

    // Gives the wrapped rm command that home items are expected to get when the runner is root.
    const auto runAs = [] (juce::uint32 uid, juce::uint32 gid, const juce::String& path)
    {
        return utf8 (runAsArguments (uid, gid, { "/bin/rm", "-rf", "--", path }).joinIntoString (" "));
    };

    // When the runner is root, system items, unmatched items and the receipt run as root without
    // wrapping, and the receipt becomes "pkgutil --forget". Each home item is wrapped with its
    // owner's uid and gid. When the runner is not root, every home item runs as al 501:20,
    // including the one in alice's home.
    EXPECT_EQ (plan ({ true, "root", 0, 0 }), (std::vector<std::string> {
        "root 0:0 root-only /bin/rm -rf -- /Library/Audio/Plug-Ins/VST3/Sys.vst3",
        "alice 502:21 " + runAs (502, 21, "/Users/alice/Library/Audio/Plug-Ins/VST3/A.vst3"),
        "al 501:20 " + runAs (501, 20, "/Users/al/Library/Application Support/Halvoren/Al"),
        "root 0:0 root-only /bin/rm -rf -- /Users/alice2/Library/X.vst3",
        "root 0:0 root-only /usr/sbin/pkgutil --forget com.halvoren.a" }));

    // Not root: the own home's items are started directly, with the user's own rights.
    EXPECT_EQ (plan ({ false, "al", 501, 20 }), (std::vector<std::string> {
        "root 0:0 root-only /bin/rm -rf -- /Library/Audio/Plug-Ins/VST3/Sys.vst3",
        "al 501:20 /bin/rm -rf -- /Users/alice/Library/Audio/Plug-Ins/VST3/A.vst3",
        "al 501:20 /bin/rm -rf -- /Users/al/Library/Application Support/Halvoren/Al",
        "root 0:0 root-only /bin/rm -rf -- /Users/alice2/Library/X.vst3",
        "root 0:0 root-only /usr/sbin/pkgutil --forget com.halvoren.a" }));
}

//==============================================================================
// The sudo line, minus "sudo", run by /bin/sh: every word must arrive as it was.
TEST (SudoLine, EveryWordReachesTheProgramExactly)
{
    // The words cover shell quoting, expansion and globbing, options, an empty word, control
    // characters, lone quotes and multi-byte UTF-8. Each one must come out byte for byte.
    const std::vector<std::string> words {
        "remove", "plain-word_1.2", "", "two words", "it's", "$HOME", "`id`", "$(id)", "a\"b", "back\\slash",
        "semi;colon", "pipe|and&", "new\nline", "car\rriage", "tab\tbed", "glob*?[ab]", "~root", "-n",
        "#hash", "a=b", "!bang", "{a,b}", "R\xc3\xa9verb \xf0\x9f\x8e\xb9", "'", "''", "\\'" };

    // The C++ literal is the format "%s\0". printf repeats the format for each argument, so every
    // word is printed followed by a NUL byte, and even an empty word can be seen in the output.
    juce::StringArray arguments { "%s\\0" };

    for (const auto& w : words)
        arguments.add (fromUtf8 (w));

    const auto line = sudoCommandLine ("/usr/bin/printf", arguments);
    ASSERT_TRUE (line.startsWith ("sudo /usr/bin/printf "));
    EXPECT_TRUE (line.contains (" remove plain-word_1.2 ")) << "plain words stay bare";

    juce::ChildProcess shell;
    juce::MemoryBlock out;
    // The command runs through a real /bin/sh with "sudo " removed, so the shell's parsing is
    // exercised without needing sudo.
    ASSERT_TRUE (shell.start (juce::StringArray { "/bin/sh", "-c", line.fromFirstOccurrenceOf ("sudo ", false, false) },
                              juce::ChildProcess::wantStdOut));
    char buffer[4096];

    // Reads until readProcessOutput returns zero or less, which collects all of printf's output.
    for (int n; (n = shell.readProcessOutput (buffer, sizeof (buffer))) > 0;)
        out.append (buffer, (size_t) n);

    std::string expected;

    for (const auto& w : words)
        expected += w + '\0';

    // Compares the raw bytes, including the NULs, against each word followed by a NUL.
    EXPECT_EQ (std::string (static_cast<const char*> (out.getData()), out.getSize()), expected);
}

//==============================================================================
TEST (Json, EscapesEveryControlCharacterAndKeepsNamesExact)
{
    // The path holds newline, carriage return, tab, other control bytes, DEL, a quote, a
    // backslash, a slash and multi-byte UTF-8 sequences.
    const std::string hostile = "/Library/Application Support/Halvoren/X/a\nb\rc\td\x01" "e\x1f" "f\x7f" "g\"h\\i/\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb9";

    Report report;
    report.command = "list";
    report.scanned = true;
    report.inventory.products.add ({ "N\"ame\n", { { juce::File (fromUtf8 (hostile)), "Data", true, {} } }, 7 });

    const auto text = jsonText (report).toStdString();

    // Newline is allowed because jsonText may put it between lines. Any other byte below 0x20 must
    // appear only in escaped form.
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_FALSE ((unsigned char) text[i] < 0x20 && text[i] != '\n') << "raw control byte " << (int) text[i] << " at " << i;

    EXPECT_NE (text.find ("\"path\": \"/Library/Application Support/Halvoren/X/a\\nb\\rc\\td\\u0001e\\u001ff\x7fg\\\"h\\\\i/"
                          "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb9\""), std::string::npos) << text;

    // Parsing the text back must give the exact original path and product name, which proves that
    // nothing was dropped or changed.
    const auto parsed = juce::JSON::parse (fromUtf8 (text));
    EXPECT_EQ (utf8 (parsed["products"][0]["items"][0]["path"].toString()), hostile);
    EXPECT_EQ (utf8 (parsed["products"][0]["name"].toString()), "N\"ame\n");
    // The text ends with a newline.
    EXPECT_EQ (text.back(), '\n');
}

} // namespace
} // namespace hlv::cli
