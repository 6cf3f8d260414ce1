#pragma once

#include <juce_core/juce_core.h>

namespace hlv
{

/** The system's package tool, which every receipt query runs. */
extern const juce::String kPackageTool;

/** The maker's product receipts, in the order the package tool lists them. */
juce::StringArray companyReceipts();

/** The maker's packages that installed `file`. Files inside the user's home folder are
    not asked about (the system's package database does not own them): empty at once. */
juce::StringArray owningPackages (const juce::File& file);

/** The same, for a scan of these homes: a file inside any of them is not asked about. */
juce::StringArray owningPackages (const juce::File& file, const juce::Array<juce::File>& homes);

/** Full paths of the plug-in and application bundles that the maker's packages list,
    each once, in the order first met. Runs the tool once plus twice per receipt. */
juce::StringArray packagePayloadBundles();

//==============================================================================
// The pieces of the queries, apart so that they can be tried without a package tool.

/** How long one package query may take. A real --file-info takes a few seconds at most,
    even on a large receipts database, and the other queries less: a minute is far beyond
    any of them, and a tool that hangs holds the scan up by no more than that. */
constexpr int kPackageToolTimeoutMs = 60000;

/** Runs `program` with `arguments` and returns everything it wrote to its output and error
    streams, read to the end. Empty when the program is missing or cannot be started, and
    when it has not finished within `timeoutMs`: it is then killed, and what it printed
    so far counts for nothing. */
juce::String toolOutput (const juce::File& program, const juce::StringArray& arguments,
                         int timeoutMs = kPackageToolTimeoutMs);

/** The tool's bytes as text. A line holding a NUL byte or malformed UTF-8 names no
    identifier or path, so it comes out empty rather than cutting short or garbling
    the lines around it. */
juce::String decodeToolOutput (const void* data, size_t numBytes);

/** "--pkgs": the trimmed lines that are product identifiers. */
juce::StringArray receiptsFromList (const juce::String& output);

/** "--file-info": the product identifiers of the lines that begin with "pkgid:". */
juce::StringArray ownersFromFileInfo (const juce::String& output);

/** "--pkg-info": the install location of the last line that begins with "location:". */
juce::String locationFromPkgInfo (const juce::String& output);

/** "--files": the trimmed lines that end with a bundle suffix (relative paths). */
juce::StringArray bundlePathsFromFiles (const juce::String& output);

/** The same, read from the tool's bytes: what decodeToolOutput and then the text version
    would give, without making text of the many lines that are no bundle. */
juce::StringArray bundlePathsFromFiles (const void* data, size_t numBytes);

/** The folder a package's relative paths start from: its location below "/". */
juce::File installBase (const juce::String& location);

/** `relativePath` below `base`. A leading "~" is part of the name, not the home folder. */
juce::File payloadFile (const juce::File& base, const juce::String& relativePath);

} // namespace hlv
