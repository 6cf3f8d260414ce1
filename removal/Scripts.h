#pragma once

#include <juce_core/juce_core.h>
#include "scan/Records.h"

namespace hlv
{

/** The text as one /bin/sh word in single quotes, whatever characters it holds. */
juce::String quoteForShell (const juce::String& text);

/** "/bin/rm -rf " and the file's full path as one shell word. */
juce::String removeCommand (const juce::File& file);

/** "/usr/sbin/pkgutil --forget " and the package identifier as one shell word. */
juce::String forgetCommand (const juce::String& pkgId);

/** Adds the command for one item to the list of the domain that runs it: a receipt's forget
    command always to the administrator's, a removal to the administrator's when the item
    needs administrator rights, else to the user's. */
void addRemovalCommand (const Item& item, juce::StringArray& userCommands, juce::StringArray& adminCommands);

/** A script's whole text: "#!/bin/sh", then one line per command, every line ending in a line feed. */
juce::String scriptText (const juce::StringArray& commands);

/** True when the text holds a carriage return that /bin/sh would not read as part of a
    single-quoted word: in a bare word, between words, in double quotes or in a comment.
    A carriage return inside '...' is a character of a file name and is harmless. */
bool hasCarriageReturnOutsideSingleQuotes (const juce::String& shellText);

/** The text as the body of an AppleScript string literal on one line: backslash and
    double quote escaped, line feed and carriage return written as \n and \r. */
juce::String appleScriptEscaped (const juce::String& text);

/** The SHA-256 digest of the text's UTF-8 bytes, in lower-case hexadecimal. */
juce::String sha256Hex (const juce::String& text);

/** The shell text that the administrator step runs as root. It copies `script` into a fresh
    folder that only root can write and runs the copy only when its SHA-256 digest is that of
    `scriptText`, so root runs what this run wrote or nothing. Every command of the script
    runs; the text ends with a non-zero status when the script's last command failed or any
    command wrote to standard error, and passes that error text on. Its length does not
    depend on the number of commands. */
juce::String administratorCommand (const juce::File& script, const juce::String& scriptText);

/** do shell script "<administratorCommand>" with administrator privileges */
juce::String administratorAppleScript (const juce::File& script, const juce::String& scriptText);

/** What writing one script gave. */
struct WrittenScript
{
    juce::File file;
    juce::String text;                 // what this run wrote, or meant to write
    bool written = false;              // the file was replaced with that text
    bool changed = false;              // written, but what reads back is not exactly that text
    bool strayCarriageReturn = false;  // what the path holds has a carriage return outside single quotes
};

/** Writes the script for `commands` to folder/name byte for byte (UTF-8, no byte-order mark,
    line feeds only), replacing any earlier file as a whole, then reads it back and sets the
    flags from what it finds there. */
WrittenScript writeScriptFile (const juce::File& folder, const juce::String& name, const juce::StringArray& commands);

/** True when `file` is a file whose bytes are exactly the UTF-8 bytes of `text`. */
bool holdsExactly (const juce::File& file, const juce::String& text);

/** The log line that warns about a script holding a stray carriage return. */
juce::String carriageReturnWarning (const juce::File& script);

/** The log line that warns about a script that does not read back as it was written. */
juce::String changedScriptWarning (const juce::File& script);

/** The warnings that the read-back of a script calls for, in the order they are logged. */
juce::StringArray readBackWarnings (const WrittenScript& script);

/** The selected items that remain, in their order: a receipt when the inventory still holds
    its package identifier or the package tool still lists it among `listedReceipts` (the
    maker's receipts after the run); anything else when the inventory holds its full path or
    the file (or a link of that name) is still on disk. */
juce::Array<Item> remainingItems (const juce::Array<Item>& selected, const juce::Array<Found>& inventory,
                                  const juce::StringArray& listedReceipts);

/** How many of the selected items remain (see remainingItems). */
int countRemaining (const juce::Array<Item>& selected, const juce::Array<Found>& inventory,
                    const juce::StringArray& listedReceipts);

/** The verdict's first line: "N item(s) selected, nothing left — done." or, while M remain,
    "N item(s) selected, M STILL PRESENT — the removal did not complete." */
juce::String verdictLine (int numSelected, int numRemaining);

/** The log lines that close an uninstall run. `adminScript` is the administrator script this
    run wrote with `adminScriptText`, or an empty File when it wrote none. While something
    remains, the hand-finishing lines name the script if it still holds exactly that text;
    a script that is there but changed is named as one not to run. */
juce::StringArray verdictLines (int numSelected, int numRemaining, int numProblems,
                                const juce::File& adminScript, const juce::String& adminScriptText);

} // namespace hlv
