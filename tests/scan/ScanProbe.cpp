// Runs one scan and prints the inventory in the probes' text form (tests/support/
// InventoryText.h), one line per product and per item:
//
//   product <name> <totalBytes>
//   item <kind> <admin|user> <full path or empty> <package identifier or empty>
//
// With --payload it prints instead the bundles the maker's packages list, one line each:
//
//   payload <full path>

#include "InventoryPrint.h"
#include "scan/Receipts.h"
#include "scan/Scan.h"

#include <cstring>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "--payload") == 0)
    {
        for (const auto& path : hlv::packagePayloadBundles())
            std::cout << "payload\t" << hlv::testsupport::escapeField (path) << '\n';
    }
    else
    {
        hlv::testsupport::printInventory (std::cout, hlv::scan());
    }

    return std::cout.good() ? 0 : 1;
}
