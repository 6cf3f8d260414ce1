#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <sys/stat.h>

namespace hlv
{

/** True when `bytes` is well-formed UTF-8: no stray or missing continuation bytes, no
    overlong forms, no surrogates, nothing above U+10FFFF. Only such a name survives the
    trip through juce::String (and the shell quoting built on it) byte for byte. */
bool isWellFormedUtf8 (const char* bytes, size_t numBytes) noexcept;

/** One entry of a folder as a listing or a walk meets it. Valid only during the call
    that hands it over. */
class FolderEntry
{
public:
    /** The entry's name as text. */
    juce::String getName() const;

    /** The entry's name as the file system gives it: bytes, ending with a NUL. */
    const char* getRawName() const noexcept { return name; }

    /** The entry's full path. It names the entry on disk only when isExact() is true. */
    juce::File getFile() const;

    /** Whether every name on the way from the folder listed to this entry is well-formed
        UTF-8, so that getFile() and everything built from it name this entry exactly. */
    bool isExact() const noexcept;

    /** A folder, or a link to one. An entry whose type cannot be learned counts as a
        folder, so that a walk tries to enter it and reports it as unreadable. */
    bool isFolder() const noexcept { return folder; }

    /** A symbolic link (whatever it points to). */
    bool isLink() const noexcept { return link; }

    /** The length of what the entry is, links followed; 0 for a folder and for what
        cannot be examined. */
    juce::int64 getSize() const;

private:
    friend class FolderReader;

    FolderEntry (const std::string& parentPath, bool parentExact, int folderFd, const char* name) noexcept;

    const std::string& parentPath;
    const bool parentExact;
    const int folderFd;
    const char* const name;
    bool folder = false, link = false;
    mutable bool statted = false;
    mutable struct stat info {};
};

/** Lists `folder` one level deep: every entry except "." and ".." whose name matches
    `wildcard` (without regard to case), hidden ones included, in the order the file
    system returns them. Returns false when the folder could not be listed to its end. */
bool listFolder (const juce::File& folder, const juce::String& wildcard,
                 const std::function<void (const FolderEntry&)>& visit);

/** How a walk treats a folder it can reach by more than one path. */
enum class Revisits
{
    /** Entered on every path that leads to it, except through a link back into a folder
        the walk is inside (which would never end): what sizes count. */
    everyPath,

    /** Entered the first time it is met only (the same device and inode), so a walk
        stays linear however many links lead to each folder: what a test of names needs. */
    never
};

/** What a walk found out besides its entries. */
struct WalkOutcome
{
    bool complete = true;  // every folder it tried to enter (the start among them) was listed to its end
    bool stopped = false;  // the visitor ended the walk early
    bool metAgain = false; // with Revisits::never, a folder met again on another path was not entered
    bool cycle = false;    // a link back into a folder the walk was inside was not entered
};

/** Calls `visit` for every entry below `folder`, at any depth, a folder before its
    contents, each folder's entries in the order the file system returns them. Hidden
    entries and every name but "." and ".." are included, and symbolic links to folders
    are followed as `revisits` says. `visit` returns false to end the walk. */
WalkOutcome walkFolder (const juce::File& folder, Revisits revisits,
                        const std::function<bool (const FolderEntry&)>& visit);

/** What a walk does once its visitor has seen an entry. */
enum class Step
{
    enter,    // go on, into the entry when it is a folder
    passOver, // go on, but leave the entry's contents unwalked
    stop      // end the walk
};

/** The same walk, with a visitor that may pass a folder over. Besides, once the walk is
    done with an entry directly inside `folder` and everything below it, `leave` hears of
    that entry (still valid then) and of what the walk found out from it downwards, so
    that the entries at the top and what lies below each of them are learnt in one walk.
    Not called after the visitor has ended the walk. */
WalkOutcome walkFolder (const juce::File& folder, Revisits revisits,
                        const std::function<Step (const FolderEntry&)>& visit,
                        const std::function<void (const FolderEntry&, const WalkOutcome&)>& leave);

/** The entry `name` (its bytes, as the file system gives them) of `folder`: the file that
    FolderEntry::getFile() names for it when `folder` is listed. */
juce::File childFile (const juce::File& folder, const std::string& name);

} // namespace hlv
