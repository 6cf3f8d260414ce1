/*
 * Turns the command-line arguments into a run of list or remove and an exit status. runCommandLine
 * registers the commands with a juce::ConsoleApplication, and each command word builds a Run. Its
 * execute parses the options, chooses homes and scans. For remove it then selects items, plans
 * steps, runs each step as a program and scans again to sort the items into removed and remaining.
 * Every path through a Run ends in finish, which prints the report as JSON or text and returns its
 * exit code, so usage errors and needs-root refusals still produce a report.
 */
#include "cli/Commands.h"
#include "cli/Report.h"
#include "removal/Scripts.h"
#include "scan/ProgramRun.h"
#include "scan/Receipts.h"

#include <cstdio>
#include <unistd.h>

namespace hlv::cli
{

namespace
{
    const juce::String programName { "halvoren-uninstall" };

    // How long one removal command is waited for before the run only reads on until it
    // ends: a command is never killed half way through a folder.
    constexpr int commandWaitMs = 60000;

    // Writes the raw UTF-8 bytes and flushes at once, so progress and errors on standard error and
    // the report on standard output appear in the order they were written.
    void write (std::FILE* stream, const juce::String& text)
    {
        std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stream);
        std::fflush (stream);
    }

    // Progress while scanning and removing, on standard error, only for a person watching.
    class Progress
    {
    public:
        void say (const juce::String& text) const
        {
            if (enabled)
                write (stderr, programName + ": " + text + "\n");
        }

    private:
        // Decided once, when the Progress is built; isatty returns 1 only for a terminal, so piped
        // or redirected runs stay silent.
        const bool enabled = ::isatty (STDERR_FILENO) == 1;
    };

    // The program's own path, for the sudo command that repeats the run.
    juce::String programPath()
    {
       #if JUCE_LINUX
        // On Linux the /proc/self/exe link gives the running binary itself; when it does not
        // resolve to a file, the framework's executable location is used instead.
        if (const auto self = juce::File ("/proc/self/exe").getLinkedTarget(); self.existsAsFile())
            return self.getFullPathName();
       #endif
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    }

    Runner thisProcess()
    {
        Runner runner;
        runner.root = runningAsRoot();
        runner.uid = (juce::uint32) ::geteuid();
        runner.gid = (juce::uint32) ::getegid();
        // The name comes from the password database, falling back to the login name when the
        // database has no entry for the uid.
        runner.user = databaseUserName (runner.uid).value_or (juce::SystemStats::getLogonName());
        return runner;
    }

    juce::Array<juce::File> foldersOf (const juce::Array<Home>& homes)
    {
        juce::Array<juce::File> folders;

        for (const auto& h : homes)
            folders.add (h.folder);

        return folders;
    }

    class Run
    {
    public:
        Run (const juce::String& command, const juce::StringArray& arguments)
            : commandArguments (arguments)
        {
            report.command = command;
            // Read from the raw arguments so that a usage error found before option parsing still
            // honours --json; execute overwrites it with the parsed value.
            json = arguments.contains ("--json");
        }

        int usageError (const juce::String& message)
        {
            report.exitCode = 2;
            report.error = message;
            write (stderr, programName + ": " + message + "\nRun '" + programName + " --help' for the commands.\n");
            return finish();
        }

        int execute (const juce::String& helpText)
        {
            // rest() drops the command word, so the parser sees only the options and names.
            const auto parsed = parseOptions (report.command, rest());

            if (parsed.error.isNotEmpty())
                return usageError (parsed.error);

            if (parsed.options.help)
            {
                write (stdout, helpText);
                return 0;
            }

            options = parsed.options;
            json = options.json;
            report.homes = chooseHomes (options);

            // Exit code 2 is a usage problem with --user, and 3 means --user or --all-users was
            // asked for without root.
            if (report.homes.exitCode == 2)
                return usageError (report.homes.error);

            if (report.homes.exitCode == 3)
                return needsRoot (report.homes.error);

            request.homes = foldersOf (report.homes.homes);
            request.leftovers = report.leftoversAsked = options.leftovers;

            progress.say ("scanning");
            report.inventory = scan (request);
            report.scanned = true;

            // A list run ends after the scan; only remove goes on to select, plan and run.
            return report.command == "remove" ? remove() : finish();
        }

    private:
        juce::StringArray rest() const
        {
            juce::StringArray r (commandArguments);
            r.remove (0);
            return r;
        }

        int remove()
        {
            const auto selection = selectItems (report.inventory, options);

            // Any unknown name stops the whole run before planning, and the message lists the
            // products that were found so the user can retype the name.
            if (! selection.unknownNames.isEmpty())
            {
                juce::StringArray message { "no product named " + quotedNames (selection.unknownNames) + "; nothing was removed." };

                if (report.inventory.products.isEmpty())
                    message.add ("No Halvoren products were found.");
                else
                    message.add ("The products found are:");

                for (const auto& found : report.inventory.products)
                    message.add ("    " + found.name);

                report.exitCode = 2;
                report.error = message.joinIntoString ("\n");
                write (stderr, programName + ": " + report.error + "\n");
                return finish();
            }

            const auto runner = thisProcess();
            report.dryRun = options.dryRun;
            report.plan = makePlan (selection.items, report.homes.homes, runner);
            report.planned = true;

            // An empty plan or a dry run prints the plan and stops without running a step, with
            // the report's exit code left at its default.
            if (report.plan.isEmpty() || options.dryRun)
                return finish();

            const auto forRoot = std::count_if (report.plan.begin(), report.plan.end(), [] (const Step& s) { return s.needsRoot; });

            // The run is refused as a whole if even one step needs root, so a non-root run never
            // removes only part of the selection.
            if (! runner.root && forRoot > 0)
                return needsRoot ("removing " + juce::String ((int) forRoot)
                                  + " of these items needs root (they lie outside your home folder, or are receipts); nothing was removed");

            for (int i = 0; i < report.plan.size(); ++i)
            {
                const auto& step = report.plan.getReference (i);
                progress.say ("removing " + juce::String (i + 1) + " of " + juce::String (report.plan.size()) + ": "
                              + itemLine (step.item));

                const auto ran = runProgram (step.arguments, commandWaitMs, AtTimeLimit::waitOn);

                // A failed or unstarted step is recorded, with -1 as its exit code when it never
                // started, and the loop goes on with the next step.
                if (! ran.started || ran.exitCode != 0)
                {
                    const auto output = juce::String::createStringFromData (ran.output.getData(), (int) ran.output.getSize());
                    report.problems.add ({ step.arguments, ran.started, ran.started ? (int) ran.exitCode : -1, output.trim() });
                }
            }

            progress.say ("scanning again");
            const auto after = scan (request);

            // Leftovers are added as one extra Found with an empty name, so selected leftover
            // items are checked against the second scan as well.
            juce::Array<Found> found (after.products);
            found.add ({ {}, after.leftovers, after.leftoverBytes });

            const auto anyReceipt = std::any_of (selection.items.begin(), selection.items.end(),
                                                 [] (const Item& i) { return i.kind == "Receipt"; });
            // The system's receipt list is read only when some selected item is a receipt.
            const auto listedReceipts = anyReceipt ? companyReceipts() : juce::StringArray();

            // Each item is judged alone: for example, with 3 items of which one is still found, 2
            // go to removed and 1 to remaining, and the exit code becomes 1.
            for (const auto& item : selection.items)
                (remainingItems ({ item }, found, listedReceipts).isEmpty() ? report.removed : report.remaining).add (item);

            report.ran = true;
            report.verdict = verdictLine (selection.items.size(), report.remaining.size());
            report.exitCode = report.remaining.isEmpty() ? 0 : 1;
            return finish();
        }

        int needsRoot (const juce::String& why)
        {
            report.exitCode = 3;
            // The sudo line repeats the original arguments exactly, command word first, with the
            // resolved program path.
            report.error = why + ". Run:\n    " + sudoCommandLine (programPath(), commandArguments);
            write (stderr, programName + ": " + report.error + "\n");
            return finish();
        }

        int finish()
        {
            write (stdout, json ? jsonText (report) : humanText (report));
            return report.exitCode;
        }

        static juce::String quotedNames (const juce::StringArray& names)
        {
            juce::StringArray quoted;

            for (const auto& n : names)
                quoted.add ("'" + n + "'");

            return quoted.joinIntoString (", ");
        }

        const juce::StringArray commandArguments;  // as given, the command word first
        bool json = false;
        Options options;
        ScanRequest request;
        Report report;
        Progress progress;
    };

    juce::String helpText (const juce::ConsoleApplication& app)
    {
        juce::String text = programName + " " + kVersion + ": lists and removes what the Halvoren installers put on this Mac.\n\n";

        for (const auto& c : app.getCommands())
            text << "  " << programName << " " << c.argumentDescription << "\n      " << c.shortDescription << "\n";

        text << "\nExit status: 0 nothing selected remains, 1 something does, 2 wrong usage or an unknown product, 3 needs root.\n";
        return text;
    }
}

int runCommandLine (const juce::StringArray& arguments)
{
    // The ArgumentList starts empty and is filled below with the arguments unchanged.
    juce::ArgumentList argumentList (programName, juce::StringArray());

    // Exactly as given: ArgumentList's own parsing would trim and unquote names.
    for (const auto& a : arguments)
        argumentList.arguments.add ({ a });

    int status = 0;
    juce::ConsoleApplication app;
    juce::String help;

    const auto runCommand = [&] (const juce::String& command)
    {
        // status and help are captured by reference; help is filled in after all commands are
        // added, so every command sees the finished text.
        return [&, command] (const juce::ArgumentList&) { status = Run (command, arguments).execute (help); };
    };

    app.addCommand ({ "list", "list [--json] [--leftovers] [--user NAME | --all-users]",
                      "Lists the products, their items and sizes, and with --leftovers what no product claims.", {},
                      runCommand ("list") });
    app.addCommand ({ "remove", "remove (--all | NAME...) [--leftovers] [--dry-run] [--json] [--user NAME | --all-users]",
                      "Removes the products named (or all), and with --leftovers what no product claims; then scans again.", {},
                      runCommand ("remove") });
    app.addCommand ({ "--help", "--help", "Prints this help.", {},
                      [&] (const juce::ArgumentList&) { write (stdout, help); } });
    app.addCommand ({ "--version", "--version", "Prints the version.", {},
                      [] (const juce::ArgumentList&) { write (stdout, programName + " " + kVersion + "\n"); } });
    help = helpText (app);

    // When the first argument is not one of the registered words, a Run with no command reports
    // the usage error.
    if (app.findCommand (argumentList, true) == nullptr)
    {
        // Not a command word: the JSON's command stays null.
        const auto first = arguments.isEmpty() ? juce::String() : arguments[0];
        return Run ({}, arguments)
                   .usageError (first.isEmpty() ? juce::String ("no command given")
                                                : "unknown command '" + first + "'");
    }

    // A non-zero result from the framework itself wins; otherwise the status the command stored is
    // returned, which stays 0 for --help and --version.
    const auto failed = app.findAndRunCommand (argumentList, true);
    return failed != 0 ? failed : status;
}

} // namespace hlv::cli
