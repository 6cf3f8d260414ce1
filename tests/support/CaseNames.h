#pragma once

// Short, readable names and printouts for the cases of parameterised tests, instead of
// GoogleTest's byte dumps of the parameter.

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

namespace hlv::testsupport
{

/** The name of case `index` (counted from 0) that stands for `text`: the case's number
    from 1 and '_', then the letters and digits of the text with every run of other
    characters made one '_', at most 40 characters in all. A test name may hold only
    letters, digits and '_'; the number keeps names apart. */
inline std::string caseName (std::size_t index, const std::string& text)
{
    std::string name = std::to_string (index + 1) + "_";

    for (unsigned char c : text)
    {
        if (name.size() >= 40)
            break;

        if (std::isalnum (c) && c < 0x80)
            name += static_cast<char> (c);
        else if (name.back() != '_')
            name += '_';
    }

    while (name.back() == '_')
        name.pop_back();

    return name;
}

/** The text as a C string literal: in double quotes, with \n, \r, \t, \\, \" and \xHH
    for every other byte outside printable ASCII. */
inline std::string quoted (const std::string& text)
{
    std::string out = "\"";

    for (unsigned char c : text)
    {
        switch (c)
        {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"':  out += "\\\""; break;
            default:
                if (c >= 0x20 && c < 0x7f)
                {
                    out += static_cast<char> (c);
                }
                else
                {
                    char hex[5];
                    std::snprintf (hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
        }
    }

    return out + "\"";
}

} // namespace hlv::testsupport
