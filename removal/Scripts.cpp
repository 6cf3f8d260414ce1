#include "removal/Scripts.h"

#include <juce_cryptography/juce_cryptography.h>

namespace hlv
{

namespace
{
    const juce::String emDash (juce::String::charToString (0x2014));

    /** The file's bytes; empty when it is not a file or cannot be read. */
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (file.existsAsFile())
            file.loadFileAsData (bytes);

        return bytes;
    }

    bool sameBytes (const juce::MemoryBlock& bytes, const juce::String& text)
    {
        const auto numBytes = text.getNumBytesAsUTF8();
        return bytes.getSize() == numBytes && (numBytes == 0 || std::memcmp (bytes.getData(), text.toRawUTF8(), numBytes) == 0);
    }
}

juce::String quoteForShell (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

juce::String removeCommand (const juce::File& file)
{
    return "/bin/rm -rf " + quoteForShell (file.getFullPathName());
}

juce::String forgetCommand (const juce::String& pkgId)
{
    return "/usr/sbin/pkgutil --forget " + quoteForShell (pkgId);
}

void addRemovalCommand (const Item& item, juce::StringArray& userCommands, juce::StringArray& adminCommands)
{
    if (item.kind == "Receipt")
        adminCommands.add (forgetCommand (item.pkgId));
    else if (item.needsAdmin)
        adminCommands.add (removeCommand (item.file));
    else
        userCommands.add (removeCommand (item.file));
}

juce::String scriptText (const juce::StringArray& commands)
{
    return "#!/bin/sh\n" + commands.joinIntoString ("\n") + "\n";
}

bool hasCarriageReturnOutsideSingleQuotes (const juce::String& shellText)
{
    // Follows the shell's reading of quotes: '...' takes everything literally up to the
    // next single quote; "..." ends at an unescaped double quote; a backslash outside
    // single quotes escapes the next character; an unquoted # at the start of a word
    // begins a comment that runs to the end of the line.
    enum class State { plain, single, dquote, comment };

    auto state = State::plain;
    bool atWordStart = true;
    const auto isBoundary = [] (juce::juce_wchar c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|'
            || c == '(' || c == ')' || c == '<' || c == '>';
    };

    for (auto p = shellText.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\r' && state != State::single)
            return true;

        switch (state)
        {
            case State::single:
                if (c == '\'')
                    state = State::plain;
                break;

            case State::dquote:
                if (c == '\\' && ! p.isEmpty())
                {
                    if (*p == '\r')
                        return true;
                    ++p;
                }
                else if (c == '"')
                {
                    state = State::plain;
                }
                break;

            case State::comment:
                if (c == '\n')
                {
                    state = State::plain;
                    atWordStart = true;
                }
                break;

            case State::plain:
                if (c == '\'')
                    state = State::single;
                else if (c == '"')
                    state = State::dquote;
                else if (c == '#' && atWordStart)
                    state = State::comment;
                else if (c == '\\' && ! p.isEmpty())
                {
                    if (*p == '\r')
                        return true;
                    ++p;
                }

                atWordStart = state == State::plain && isBoundary (c);
                break;
        }
    }

    return false;
}

juce::String appleScriptEscaped (const juce::String& text)
{
    return text.replace ("\\", "\\\\")
               .replace ("\"", "\\\"")
               .replace ("\n", "\\n")
               .replace ("\r", "\\r");
}

juce::String sha256Hex (const juce::String& text)
{
    return juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
}

juce::String administratorCommand (const juce::File& script, const juce::String& scriptText)
{
    // The script in /tmp can be rewritten by any process of the user while the prompt is
    // open. Root therefore copies it first into a folder that mktemp makes fresh, mode 700,
    // so nothing but root can change the copy between its check and its run; the digest
    // this text carries decides whether the copy is exactly what this run wrote. The
    // commands themselves stay in the file, so any selection fits in one argument.
    //
    // A script's status is its last command's, and /bin/rm reports what it cannot remove
    // on standard error: that error text, kept aside and passed on, also fails the step.
    const auto path = script.getFullPathName();
    const auto refusal = quoteForShell (path + " does not hold what this run wrote; nothing was run.");

    return juce::StringArray {
        "d=$(/usr/bin/mktemp -d /tmp/halvoren-root.XXXXXX) || exit 1",
        "if /bin/cp " + quoteForShell (path) + " \"$d/s\" && [ \"$(/usr/bin/shasum -a 256 < \"$d/s\")\" = '"
            + sha256Hex (scriptText) + "  -' ]",
        "then /bin/sh \"$d/s\" 2> \"$d/e\"; s=$?; /bin/cat \"$d/e\" >&2; [ $s -eq 0 ] && [ -s \"$d/e\" ] && s=1",
        "else echo " + refusal + " >&2; s=1",
        "fi",
        "/bin/rm -rf \"$d\"",
        "exit $s"
    }.joinIntoString ("\n");
}

juce::String administratorAppleScript (const juce::File& script, const juce::String& scriptText)
{
    return "do shell script \"" + appleScriptEscaped (administratorCommand (script, scriptText))
         + "\" with administrator privileges";
}

WrittenScript writeScriptFile (const juce::File& folder, const juce::String& name, const juce::StringArray& commands)
{
    WrittenScript result;
    result.file = folder.getChildFile (name);
    result.text = scriptText (commands);

    // Written as raw bytes: a carriage return in a file name must stay in the name it
    // belongs to, or the command would name another file.
    result.written = result.file.replaceWithData (result.text.toRawUTF8(), result.text.getNumBytesAsUTF8());

    // The write reports success even when the disk filled up part way, and another process
    // may replace the file at any time: only what reads back counts.
    const auto readBack = bytesOf (result.file);
    result.changed = result.written && ! sameBytes (readBack, result.text);
    result.strayCarriageReturn = hasCarriageReturnOutsideSingleQuotes (readBack.toString());
    return result;
}

bool holdsExactly (const juce::File& file, const juce::String& text)
{
    return file.existsAsFile() && sameBytes (bytesOf (file), text);
}

juce::String carriageReturnWarning (const juce::File& script)
{
    return "WARNING: " + script.getFullPathName()
         + " contains carriage returns " + emDash + " the commands in it will not do what they say.";
}

juce::String changedScriptWarning (const juce::File& script)
{
    return "WARNING: " + script.getFullPathName()
         + " was changed or cut short after it was written " + emDash + " it does not hold the commands of this run.";
}

juce::StringArray readBackWarnings (const WrittenScript& script)
{
    juce::StringArray lines;

    if (script.strayCarriageReturn)
        lines.add (carriageReturnWarning (script.file));

    if (script.changed)
        lines.add (changedScriptWarning (script.file));

    return lines;
}

juce::Array<Item> remainingItems (const juce::Array<Item>& selected, const juce::Array<Found>& inventory,
                                  const juce::StringArray& listedReceipts)
{
    const auto held = [&inventory] (const Item& wanted)
    {
        for (const auto& found : inventory)
            for (const auto& item : found.items)
            {
                if (wanted.kind == "Receipt")
                {
                    if (item.kind == "Receipt" && item.pkgId == wanted.pkgId)
                        return true;
                }
                else if (item.file.getFullPathName() == wanted.file.getFullPathName())
                {
                    return true;
                }
            }

        return false;
    };

    // A file that is still on disk remains, whether or not the fresh scan still lists
    // it: once its receipt is forgotten, a bundle that could not be removed is no
    // longer recognised as the maker's, yet it is plainly still there.
    const auto stillOnDisk = [] (const Item& wanted)
    {
        return wanted.kind != "Receipt" && wanted.file != juce::File()
            && (wanted.file.exists() || wanted.file.isSymbolicLink());
    };

    // Likewise a receipt that could not be forgotten: once its bundles are gone the scan
    // ties it to no product, yet the package database still holds it.
    const auto stillListed = [&listedReceipts] (const Item& wanted)
    {
        return wanted.kind == "Receipt" && listedReceipts.contains (wanted.pkgId);
    };

    juce::Array<Item> remaining;

    for (const auto& item : selected)
        if (held (item) || stillOnDisk (item) || stillListed (item))
            remaining.add (item);

    return remaining;
}

int countRemaining (const juce::Array<Item>& selected, const juce::Array<Found>& inventory,
                    const juce::StringArray& listedReceipts)
{
    return remainingItems (selected, inventory, listedReceipts).size();
}

juce::String verdictLine (int numSelected, int numRemaining)
{
    if (numRemaining == 0)
        return juce::String (numSelected) + " item(s) selected, nothing left " + emDash + " done.";

    return juce::String (numSelected) + " item(s) selected, " + juce::String (numRemaining)
         + " STILL PRESENT " + emDash + " the removal did not complete.";
}

juce::StringArray verdictLines (int numSelected, int numRemaining, int numProblems,
                                const juce::File& adminScript, const juce::String& adminScriptText)
{
    juce::StringArray lines { verdictLine (numSelected, numRemaining) };

    if (numRemaining == 0)
        return lines;

    if (numProblems == 0)
        lines.add ("No error was reported, so the administrator prompt was most likely dismissed or never appeared.");

    if (adminScript == juce::File() || ! adminScript.exists())
        return lines;

    if (holdsExactly (adminScript, adminScriptText))
        lines.add ("To finish it by hand, run this in Terminal:\n    sudo /bin/sh " + adminScript.getFullPathName());
    else
        lines.add (adminScript.getFullPathName() + " was changed after this run wrote it " + emDash + " do not run it.");

    return lines;
}

} // namespace hlv
