/*
 * Writes an inventory as tab-separated lines: printInventory emits each product's line, then
 * printItems its item lines, with every text field passed through escapeField.
 */
#include "InventoryPrint.h"

namespace hlv::testsupport
{

std::string escapeField (const juce::String& text)
{
    return escapeField (text.toStdString());
}

void printItems (std::ostream& out, const hlv::Found& found)
{
    // A default juce::File stands for no file and prints an empty path field.
    for (const auto& item : found.items)
        out << "item\t" << escapeField (item.kind) << '\t' << (item.needsAdmin ? "admin" : "user") << '\t'
            << escapeField (item.file == juce::File() ? juce::String() : item.file.getFullPathName()) << '\t'
            << escapeField (item.pkgId) << '\n';
}

void printInventory (std::ostream& out, const juce::Array<hlv::Found>& inventory)
{
    for (const auto& found : inventory)
    {
        out << "product\t" << escapeField (found.name) << '\t' << found.totalBytes << '\n';
        printItems (out, found);
    }
}

} // namespace hlv::testsupport
