#pragma once

// The receipts database of hlv-pkgutil: one `<id>.plist` (XML or binary property
// list) and one `<id>.paths` (payload list) per installed package.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hlv::pkgutil
{

/** The fields of a receipt property list that the queries print. A field the
    file lacks, holds with the wrong type, or that cannot be read is absent. */
struct ReceiptInfo
{
    std::optional<std::string> version;
    std::optional<std::string> installPrefix;
    std::optional<std::int64_t> installTime; // seconds since 1970
};

/** True for an identifier that names a receipt inside the folder: not empty,
    no slash, not "." or "..". */
bool isPlainIdentifier (const std::string& identifier);

class ReceiptsDatabase
{
public:
    explicit ReceiptsDatabase (std::string folder);

    /** The identifiers of all packages with a receipt, sorted. */
    std::vector<std::string> identifiers() const;

    bool hasReceipt (const std::string& identifier) const;

    /** Parses the receipt property list. A malformed, oversized or hostile file
        gives absent fields; parsing happens in a short-lived child process, so
        no input can crash or hang this one. */
    ReceiptInfo info (const std::string& identifier) const;

    /** The decoded payload paths, in stored order; empty when there is no list. */
    std::vector<std::string> payloadPaths (const std::string& identifier) const;

    /** Removes both files of a receipt; false with `error` set when it could not. */
    bool forget (const std::string& identifier, std::string& error) const;

private:
    std::string pathOf (const std::string& identifier, const char* extension) const;

    std::string folder;
};

/** Decodes one payload list line: `\\`, `\n` and `\r` become a backslash, line feed
    and carriage return; any other backslash is kept as it is. */
std::string decodePayloadLine (const std::string& line);

/** An absolute path with "." and ".." resolved by name, repeated and trailing
    slashes removed; `path` is taken relative to `base` when it is relative. */
std::string normalisedAbsolutePath (const std::string& path, const std::string& base);

/** Where a package's payload lies: "/" joined with its install prefix. */
std::string installLocation (const ReceiptInfo& info);

} // namespace hlv::pkgutil
