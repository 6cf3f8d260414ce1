/*
 * Recognises exactly one AppleScript statement, do shell script "…" with administrator privileges,
 * and yields either the decoded command or a syntax error message. StatementParser holds a
 * reference to the source and one cursor. parseStatement moves that cursor through the keywords,
 * the blanks and the string literal in a fixed order, and each helper starts where the previous
 * one stopped. characterCount counts UTF-8 characters so that callers can state the error range.
 */
#include "AppleScript.h"

#include <cctype>
#include <optional>

namespace hlv::osascript
{

namespace
{
    class StatementParser
    {
    public:
        explicit StatementParser (const std::string& sourceToParse) : source (sourceToParse) {}

        ShellScriptStatement parse()
        {
            ShellScriptStatement result;
            // An absent Error becomes an empty syntaxError, and an empty syntaxError is what
            // isValid treats as success.
            result.syntaxError = parseStatement (result.command).value_or (std::string());

            // A literal that was only partly decoded is dropped, so an invalid result never
            // carries a command.
            if (! result.isValid())
                result.command.clear();

            return result;
        }

    private:
        // A syntax error's reason, or nothing when the statement parsed.
        using Error = std::optional<std::string>;

        Error parseStatement (std::string& command)
        {
            // Line breaks are allowed only before the first keyword and after the end of the
            // statement. Inside the statement, only blanks and tabs separate the tokens.
            skipWhiteSpace (true);

            if (! keywords ({ "do", "shell", "script" }))
                return std::string ("Expected \"do shell script\".");

            skipWhiteSpace (false);

            // This is checked here so that stringLiteral can assume pos sits on the opening quote.
            if (pos >= source.size() || source[pos] != '"')
                return std::string ("Expected a string after \"do shell script\".");

            if (auto error = stringLiteral (command))
                return error;

            skipWhiteSpace (false);

            if (! keywords ({ "with", "administrator", "privileges" }))
                return std::string ("Expected \"with administrator privileges\" after the string.");

            skipWhiteSpace (true);

            if (pos != source.size())
                return std::string ("Expected end of script but found more text.");

            return std::nullopt;
        }

        void skipWhiteSpace (bool lineBreaksToo)
        {
            while (pos < source.size())
            {
                const char c = source[pos];

                if (c == ' ' || c == '\t' || (lineBreaksToo && (c == '\n' || c == '\r')))
                    ++pos;
                else
                    break;
            }
        }

        // A run of letters, lower-cased.
        std::string word()
        {
            std::string result;

            // The unsigned char casts keep isalpha and tolower defined for bytes above 127.
            while (pos < source.size() && std::isalpha ((unsigned char) source[pos]))
                result.push_back ((char) std::tolower ((unsigned char) source[pos++]));

            return result;
        }

        // The given words, separated by blanks.
        bool keywords (std::initializer_list<const char*> expected)
        {
            bool first = true;

            for (auto keyword : expected)
            {
                if (! first)
                {
                    const auto before = pos;
                    skipWhiteSpace (false);

                    // At least one blank must separate two keywords. With "do-shell", the cursor
                    // does not move after "do", so the match fails.
                    if (pos == before)
                        return false;
                }

                // word() reads the whole run of letters, so "dos" never matches "do", and neither
                // does any other prefix or longer word.
                if (word() != keyword)
                    return false;

                first = false;
            }

            return true;
        }

        // A string literal starting at the opening quote; its decoded text goes to `text`.
        Error stringLiteral (std::string& text)
        {
            ++pos; // the opening quote

            while (pos < source.size())
            {
                const char c = source[pos++];

                if (c == '"')
                    return std::nullopt;

                if (c != '\\')
                {
                    text.push_back (c);
                    continue;
                }

                // A backslash as the last character leaves the loop and ends in the
                // unterminated-string error.
                if (pos >= source.size())
                    break;

                const char escaped = source[pos++];

                // Only these five escapes are accepted. Any other escape, such as \x, is a syntax
                // error and is not passed through.
                switch (escaped)
                {
                    case '"':  text.push_back ('"');  break;
                    case '\\': text.push_back ('\\'); break;
                    case 'n':  text.push_back ('\n'); break;
                    case 'r':  text.push_back ('\r'); break;
                    case 't':  text.push_back ('\t'); break;
                    default:
                        return "Unknown escape sequence \"\\" + std::string (1, escaped) + "\" in a string.";
                }
            }

            return std::string ("Expected \"\"\" but found end of script.");
        }

        const std::string& source;
        // pos only ever moves forward, and every helper both reads it and advances it.
        std::size_t pos = 0;
    };
}

ShellScriptStatement parseAdministratorShellScript (const std::string& source)
{
    return StatementParser (source).parse();
}

std::size_t characterCount (const std::string& utf8)
{
    std::size_t count = 0;

    // UTF-8 continuation bytes have the top bits 10, and every other byte starts a character. So
    // "é", which is two bytes, counts once.
    for (const char c : utf8)
        if (((unsigned char) c & 0xc0) != 0x80)
            ++count;

    return count;
}

} // namespace hlv::osascript
