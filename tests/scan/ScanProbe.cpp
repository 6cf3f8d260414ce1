// Runs one scan and prints the inventory in the probes' text form (tests/support/
// InventoryText.h), one line per product and per item:
//
//   product <name> <totalBytes>
//   item <kind> <admin|user> <full path or empty> <package identifier or empty>

#include "InventoryPrint.h"
#include "scan/Scan.h"

#include <iostream>

int main()
{
    hlv::testsupport::printInventory (std::cout, hlv::scan());
    return std::cout.good() ? 0 : 1;
}
