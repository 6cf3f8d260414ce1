// hlv-uninstall-probe: makes the main view (which scans), sets the tick boxes, presses
// Uninstall through MainComponent::run and prints what the tests need to judge the run.
//
// Arguments:
//   --tick NAME    tick only the products named so (repeatable); without it every row
//                  stays ticked as the scan left it
//   --tick-none    untick every row
//   --ticks BITS   tick row i (in list order) when BITS[i] is '1', untick every other row
//   --log TEXT     append TEXT to the log before the run (repeatable)
//   --step-limit-ms N   wait only N ms for each step before reading on until it ends
//   --files-as ID  reach files as user and group ID (the file-system identity of this
//                  thread), so that the scans see what that user sees; the programs the
//                  run starts are still root, as an accepted password prompt would make
//                  the administrator step
//
// Output in the probes' text form (tests/support/InventoryText.h), one record per line,
// fields separated by tabs, every field escaped (\\ \t \n \r):
//   before  <product name>  <ticked 0|1>      a row before the run
//   item    <kind>  <admin|user>  <path>  <pkgId>         an item of the row above
//   after   <product name>                    a product of the inventory after the run
//   item    ...                               (the same, for the product above)
//   rows-rebuilt <0|1>                        1 when no row made before the run is left
//   log     <the log's whole text>

#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/MainComponent.h"
#include "InventoryPrint.h"

#include <iostream>
#include <string>

#include <sys/fsuid.h>

using hlv::testsupport::escapeField;
using hlv::testsupport::printItems;

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    juce::StringArray toTick, logLines;
    juce::String tickBits;
    bool tickSome = false, tickByBits = false;
    int stepLimitMs = -1;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));

        if (arg == "--tick-none")
            tickSome = true;
        else if (arg == "--tick" && i + 1 < argc)
        {
            tickSome = true;
            toTick.add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
        }
        else if (arg == "--ticks" && i + 1 < argc)
        {
            tickByBits = true;
            tickBits = argv[++i];
        }
        else if (arg == "--log" && i + 1 < argc)
            logLines.add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
        else if (arg == "--step-limit-ms" && i + 1 < argc)
            stepLimitMs = juce::String (argv[++i]).getIntValue();
        else if (arg == "--files-as" && i + 1 < argc)
        {
            // The file-system identity belongs to this thread, which runs the scans; a
            // child process takes its parent's effective identity again when it starts.
            const auto id = (unsigned) std::stoul (argv[++i]);
            ::setfsgid (id);
            ::setfsuid (id);

            if ((unsigned) ::setfsuid ((uid_t) -1) != id || (unsigned) ::setfsgid ((gid_t) -1) != id)
            {
                std::cerr << "hlv-uninstall-probe: cannot reach files as " << id << '\n';
                return 2;
            }
        }
        else
        {
            std::cerr << "hlv-uninstall-probe: unknown argument " << argv[i] << '\n';
            return 2;
        }
    }

    int exitCode = 0;
    {
        hlv::MainComponent main;

        for (int i = 0; i < main.productRows.size(); ++i)
        {
            auto* row = main.productRows[i];

            if (tickByBits)
                row->tick.setToggleState (i < tickBits.length() && tickBits[i] == '1', juce::dontSendNotification);
            else if (tickSome)
                row->tick.setToggleState (toTick.contains (row->product.name), juce::dontSendNotification);

            std::cout << "before\t" << escapeField (row->product.name) << '\t' << (row->tick.getToggleState() ? 1 : 0) << '\n';
            printItems (std::cout, row->product);
        }

        for (const auto& line : logLines)
            main.appendLog (line);

        for (auto* row : main.productRows)
            row->getProperties().set ("probe-old-row", true);

        if (stepLimitMs >= 0)
            main.userStepTimeoutMs = main.adminStepTimeoutMs = stepLimitMs;

        main.run();

        for (const auto& found : main.inventory)
        {
            std::cout << "after\t" << escapeField (found.name) << '\n';
            printItems (std::cout, found);
        }

        // A rebuild replaces every row; rows made before the run carry the mark set above.
        bool oldRowsLeft = false;

        for (auto* row : main.productRows)
            oldRowsLeft = oldRowsLeft || row->getProperties().contains ("probe-old-row");

        std::cout << "rows-rebuilt\t" << (oldRowsLeft ? 0 : 1) << '\n';
        std::cout << "log\t" << escapeField (main.log.getText()) << '\n';
        std::cout.flush();
        exitCode = std::cout.good() ? 0 : 1;
    }

    return exitCode;
}
