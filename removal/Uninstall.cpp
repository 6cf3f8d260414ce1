#include "ui/MainComponent.h"
#include "removal/Scripts.h"
#include "scan/ProgramRun.h"
#include "scan/Receipts.h"

#include <algorithm>

namespace hlv
{

namespace
{
    const juce::String emDash (juce::String::charToString (0x2014));

    struct StepResult
    {
        bool started = false;
        juce::uint32 exitCode = 0;
        juce::String output;  // standard output and error, trimmed
    };

    /** Runs one program with its arguments and all it prints read as it comes, waiting up
        to `timeoutMs` for it to end. It is never killed: when the wait runs out, reading
        its output waits on until it ends. */
    StepResult runStep (const juce::StringArray& arguments, int timeoutMs)
    {
        const auto run = runProgram (arguments, timeoutMs, AtTimeLimit::waitOn);
        const auto output = juce::String::createStringFromData (run.output.getData(), (int) run.output.getSize());
        return { run.started, run.exitCode, output.trim() };
    }
}

void MainComponent::run()
{
    const auto writeScript = [this] (const juce::String& name, const juce::StringArray& commands)
    {
        auto script = writeScriptFile (juce::File ("/tmp"), name, commands);

        for (const auto& warning : readBackWarnings (script))
            appendLog (warning);

        return script;
    };

    juce::StringArray userCommands, adminCommands;
    juce::Array<Item> selected;  // copies: the rescan deletes the rows
    int numProblems = 0;
    WrittenScript adminScript;  // stays empty unless this run wrote the administrator script

    for (auto* row : productRows)
    {
        if (! row->tick.getToggleState())
            continue;

        for (const auto& item : row->product.items)
        {
            addRemovalCommand (item, userCommands, adminCommands);
            selected.add (item);
        }
    }

    if (selected.isEmpty())
    {
        appendLog ("Nothing selected.");
        return;
    }

    userCommands.add (removeCommand (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                         .getChildFile ("Library/Caches/AudioUnitCache")));

    // User domain: the user's own files, with the user's own rights.
    {
        const auto script = writeScript ("halvoren-uninstall-user.sh", userCommands);
        const auto step = script.written ? runStep ({ "/bin/sh", script.file.getFullPathName() }, userStepTimeoutMs)
                                         : StepResult();

        if (! step.started)
        {
            appendLog ("Could not run " + script.file.getFullPathName());
            ++numProblems;
        }
        else if (step.exitCode != 0 || step.output.isNotEmpty())
        {
            appendLog ("user-domain step: exit " + juce::String (step.exitCode)
                       + (step.output.isNotEmpty() ? "\n" + step.output : juce::String()));
            ++numProblems;
        }
    }

    // Administrator domain, behind the password prompt. Root runs a copy of the script that it
    // has checked against the digest of what this run wrote (see administratorCommand).
    if (! adminCommands.isEmpty())
    {
        const auto script = writeScript ("halvoren-uninstall.sh", adminCommands);
        StepResult step;

        if (script.written)
        {
            adminScript = script;
            step = runStep ({ "/usr/bin/osascript", "-e", administratorAppleScript (script.file, script.text) }, adminStepTimeoutMs);
        }

        if (! step.started)
        {
            appendLog ("Could not start the administrator step (osascript did not run).");
            ++numProblems;
        }
        else if (step.exitCode != 0)
        {
            if (step.output.contains ("-128") || step.output.containsIgnoreCase ("User canceled"))
                appendLog ("Cancelled at the password prompt " + emDash + " nothing in /Library was removed.");
            else
                appendLog ("Administrator step failed: " + step.output);

            ++numProblems;
        }
    }

    // Rescan; the lines of this run, and whatever the log held before, stay above the new status line.
    const auto earlierText = log.getText();
    rebuild();
    log.setText (earlierText + log.getText(), false);
    log.moveCaretToEnd();

    // A receipt whose forget failed may belong to no product any more; ask the package tool.
    const auto anyReceipt = std::any_of (selected.begin(), selected.end(), [] (const Item& i) { return i.kind == "Receipt"; });
    const auto receiptsLeft = anyReceipt ? companyReceipts() : juce::StringArray();
    const auto numRemaining = countRemaining (selected, inventory, receiptsLeft);

    for (const auto& line : verdictLines (selected.size(), numRemaining, numProblems, adminScript.file, adminScript.text))
        appendLog (line);
}

} // namespace hlv
