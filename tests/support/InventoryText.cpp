/*
 * Encodes and decodes the tab-separated inventory text: escapeField and unescapeField are inverse
 * on backslash, tab, line feed and carriage return, splitFields cuts a line at raw tabs before
 * unescaping each field, and parseItem checks an item line's shape.
 */
#include "InventoryText.h"

namespace hlv::testsupport
{

std::string escapeField (const std::string& text)
{
    std::string out;

    for (const char c : text)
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

std::string unescapeField (const std::string& field)
{
    std::string out;

    for (std::size_t i = 0; i < field.size(); ++i)
    {
        // A backslash at the very end has nothing to escape and is copied; otherwise the next
        // character is consumed, and an unknown one is kept without its backslash, e.g. \q gives
        // q.
        if (field[i] != '\\' || i + 1 == field.size())
        {
            out += field[i];
            continue;
        }

        switch (field[++i])
        {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default:  out += field[i]; break;
        }
    }

    return out;
}

std::vector<std::string> splitFields (const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;

    for (;;)
    {
        const auto tab = line.find ('\t', start);
        fields.push_back (unescapeField (line.substr (start, tab == std::string::npos ? std::string::npos : tab - start)));

        // Escaped fields hold no raw tab, so splitting on tabs is exact; a line "a<tab>" gives two
        // fields, the second empty.
        if (tab == std::string::npos)
            return fields;

        start = tab + 1;
    }
}

std::optional<InventoryItem> parseItem (const std::vector<std::string>& fields)
{
    if (fields.size() != 5 || fields[0] != "item" || (fields[2] != "admin" && fields[2] != "user"))
        return std::nullopt;

    return InventoryItem { fields[1], fields[2] == "admin", fields[3], fields[4] };
}

} // namespace hlv::testsupport
