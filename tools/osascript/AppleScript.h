#pragma once

// The one AppleScript statement hlv-osascript understands:
//     do shell script "…" with administrator privileges

#include <cstddef>
#include <string>

namespace hlv::osascript
{

struct ShellScriptStatement
{
    std::string command;     // the decoded string literal
    std::string syntaxError; // empty when the text is the statement

    bool isValid() const { return syntaxError.empty(); }
};

/** Parses a script that must be exactly one `do shell script "…" with administrator
    privileges` statement, with white space (line breaks included) around it. Keywords
    match without regard to case, as AppleScript's do; the string literal takes the
    escapes \" \\ \n \r \t and may span lines. */
ShellScriptStatement parseAdministratorShellScript (const std::string& source);

/** The number of characters in UTF-8 text (bytes that start a character). */
std::size_t characterCount (const std::string& utf8);

} // namespace hlv::osascript
