// Runs one scan and prints the inventory, one line per product and per item, fields
// separated by tabs, with backslash, tab, line feed and carriage return written as
// \\, \t, \n and \r so that any name reads back exactly:
//
//   product <name> <totalBytes>
//   item <kind> <admin|user> <full path or empty> <package identifier or empty>

#include "scan/Scan.h"

#include <iostream>

namespace
{
    std::string escaped (const juce::String& text)
    {
        std::string out;

        for (auto c : text.toStdString())
        {
            switch (c)
            {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default:   out += c; break;
            }
        }

        return out;
    }
}

int main()
{
    for (const auto& found : hlv::scan())
    {
        std::cout << "product\t" << escaped (found.name) << '\t' << found.totalBytes << '\n';

        for (const auto& item : found.items)
            std::cout << "item\t" << escaped (item.kind) << '\t' << (item.needsAdmin ? "admin" : "user") << '\t'
                      << escaped (item.file == juce::File() ? juce::String() : item.file.getFullPathName()) << '\t'
                      << escaped (item.pkgId) << '\n';
    }

    return std::cout.good() ? 0 : 1;
}
