#pragma once

// Runs hlv-uninstall-probe inside a mock Mac and reads back what it printed, what the
// run left in the mock Mac's /tmp, and how the fixture changed.

#include "Fixture.h"
#include "InventoryText.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hlv::removaltest
{

namespace fs = std::filesystem;

using ProbeItem = testsupport::InventoryItem;

struct ProbeProduct
{
    std::string name;
    bool ticked = false;
    std::vector<ProbeItem> items;
};

struct ProbeRun
{
    int exitCode = -1;
    std::string stdErr;
    std::vector<ProbeProduct> before;  // the rows as the run found them
    std::vector<ProbeProduct> after;   // the inventory of the rescan
    bool rowsRebuilt = false;
    std::string log;                   // the log's whole text afterwards

    std::vector<ProbeItem> selected() const;
    std::vector<std::string> logLines() const;  // the log split at line feeds, without the last empty piece
};

/** A fresh folder holding the mock Mac ("mac"), its /tmp ("tmp") and whatever a test
    adds; removed with everything in it afterwards. */
class Sandbox
{
public:
    explicit Sandbox (const std::string& user = "demo");
    ~Sandbox();

    Sandbox (const Sandbox&) = delete;
    Sandbox& operator= (const Sandbox&) = delete;

    fixture::MockMac& mac() { return *mockMac; }
    const fs::path& dir() const { return folder; }
    fs::path tmp() const { return folder / "tmp"; }

    /** The files in the mock Mac's /tmp, by name. */
    std::vector<std::string> tmpFiles() const;

    /** Runs the probe with these arguments and extra environment variables; `launcherDir`
        is where hlv-mockmac (and the stand-ins beside it) are taken from. */
    ProbeRun run (const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {},
                  const fs::path& launcherDir = binDir()) const;

    /** Marks a file of the mock Mac (its /tmp included) immutable, so that not even root
        removes or replaces it; undone before cleanup. */
    void makeImmutable (const std::string& macPath);

    /** Puts a file system of `bytes` bytes in place of the mock Mac's /tmp, seen only by
        this process and the runs it starts (a private mount namespace). False when this
        process may not do that. */
    bool limitTmp (std::size_t bytes);

    static fs::path binDir();

private:
    fs::path folder;
    std::unique_ptr<fixture::MockMac> mockMac;
    std::vector<fs::path> immutables;
    bool tmpLimited = false;
};

std::string readFile (const fs::path& path);
void writeFile (const fs::path& path, const std::string& bytes, bool executable = false);

/** The mock Mac paths that are gone, added or changed between two snapshots. */
struct SnapshotDiff
{
    std::vector<std::string> removed, added, changed;
};

SnapshotDiff diff (const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after);

/** True when path is `ancestor` or lies below it. */
bool isAtOrBelow (const std::string& path, const std::string& ancestor);

/** The verdict's first line for a run of that many selected and remaining items. */
std::string verdictLine (std::size_t selected, std::size_t remaining);

extern const std::string emDash;

} // namespace hlv::removaltest
