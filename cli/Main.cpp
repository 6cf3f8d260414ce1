// halvoren-uninstall: the uninstaller for scripts, management tools and remote sessions.
// The commands, the JSON output and the exit codes are described in the README.

#include "cli/Commands.h"
#include "cli/Options.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const auto arguments = hlv::cli::argumentsFrom (argc, argv);

    if (! arguments)
    {
        std::fputs ("halvoren-uninstall: an argument is not valid UTF-8\n", stderr);
        return 2;
    }

    return hlv::cli::runCommandLine (*arguments);
}
