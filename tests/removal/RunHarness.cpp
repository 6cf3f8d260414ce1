/*
 * Gives each removal test a throwaway sandbox: a temporary folder holding a tmp folder and a mock
 * Mac. It runs the uninstall probe inside it through the hlv-mockmac launcher and parses the
 * probe's line-by-line output into a ProbeRun of before and after product lists, log and flags.
 * Free helpers compare file snapshots, test path ancestry and build the expected verdict line. The
 * sandbox's destructor clears immutable flags and detaches a limited tmp before deleting the
 * folder, because neither an immutable file nor a mounted tmpfs can be removed by fs::remove_all.
 */
#include "RunHarness.h"
#include "ToolRun.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hlv::removaltest
{

const std::string emDash = "\xe2\x80\x94";

namespace
{

// Item lines attach to the last product of whichever list, before or after, was opened most
// recently. Any line that matches no rule throws, so stray probe output fails the test.
ProbeRun parse (const std::string& out)
{
    ProbeRun run;
    std::vector<ProbeProduct>* list = nullptr;
    std::istringstream lines (out);

    for (std::string line; std::getline (lines, line);)
    {
        const auto f = testsupport::splitFields (line);

        if (f[0] == "before" && f.size() == 3)
        {
            list = &run.before;
            list->push_back ({ f[1], f[2] == "1", {} });
        }
        else if (f[0] == "after" && f.size() == 2)
        {
            list = &run.after;
            list->push_back ({ f[1], true, {} });
        }
        else if (auto item = testsupport::parseItem (f); item && list != nullptr && ! list->empty())
        {
            list->back().items.push_back (*item);
        }
        else if (f[0] == "rows-rebuilt" && f.size() == 2)
        {
            run.rowsRebuilt = f[1] == "1";
        }
        else if (f[0] == "log" && f.size() == 2)
        {
            run.log = f[1];
        }
        else
        {
            throw std::runtime_error ("unexpected probe output line: " + line);
        }
    }

    return run;
}

} // namespace

// Keeps the order of the before scan: each ticked product's items in turn.
std::vector<ProbeItem> ProbeRun::selected() const
{
    std::vector<ProbeItem> items;

    for (const auto& product : before)
        if (product.ticked)
            items.insert (items.end(), product.items.begin(), product.items.end());

    return items;
}

// A trailing newline adds no empty last line, while an empty line inside the log is kept: "a\n\nb"
// gives "a", "" and "b", and an empty log gives no lines.
std::vector<std::string> ProbeRun::logLines() const
{
    std::vector<std::string> lines;
    std::size_t start = 0;

    while (start < log.size())
    {
        auto end = log.find ('\n', start);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back (log.substr (start, end - start));
        start = end + 1;
    }

    return lines;
}

Sandbox::Sandbox (const std::string& user)
{
    // mkdtemp rewrites the XXXXXX in place in the string's buffer, so afterwards `pattern` names
    // the folder it created.
    auto pattern = (fs::temp_directory_path() / "hlv-removal-XXXXXX").string();

    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");

    folder = pattern;
    fs::create_directories (tmp());
    mockMac = std::make_unique<fixture::MockMac> (folder / "mac", user);
}

Sandbox::~Sandbox()
{
    // Clears the flag set by makeImmutable first, since remove_all below cannot delete immutable
    // files; failures are ignored.
    for (const auto& path : immutables)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK);

        if (fd >= 0)
        {
            int flags = 0;
            if (ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl (fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close (fd);
        }
    }

    // Detached lazily so the mount point beneath it can be deleted.
    if (tmpLimited)
        umount2 (tmp().c_str(), MNT_DETACH);

    // Setting HLV_KEEP_SANDBOX leaves the folder behind for inspection.
    if (std::getenv ("HLV_KEEP_SANDBOX") == nullptr)
    {
        std::error_code ignored;
        fs::remove_all (folder, ignored);
    }
}

fs::path Sandbox::binDir() { return HLV_BIN_DIR; }

std::vector<std::string> Sandbox::tmpFiles() const
{
    std::vector<std::string> names;

    for (const auto& entry : fs::directory_iterator (tmp()))
        if (entry.path().filename() != ".X11-unix")
            names.push_back (entry.path().filename().string());

    std::sort (names.begin(), names.end());
    return names;
}

void Sandbox::makeImmutable (const std::string& macPath)
{
    const std::string inTmp = "/tmp/";
    // A Mac path under /tmp/ maps into the sandbox's tmp folder, so "/tmp/x" becomes tmp()/"x";
    // any other path maps into the mock Mac.
    const auto path = macPath.compare (0, inTmp.size(), inTmp) == 0 ? tmp() / macPath.substr (inTmp.size())
                                                                    : mockMac->host (macPath);
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK);

    if (fd < 0)
        throw std::runtime_error ("cannot open " + path.string());

    int flags = 0;
    // Through the comma operator, the immutable bit is added and set only after the flags were
    // read; errno then comes from whichever ioctl failed.
    const bool ok = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0
                 && (flags |= FS_IMMUTABLE_FL, ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close (fd);

    if (! ok)
        throw std::runtime_error ("cannot make " + path.string() + " immutable: " + std::strerror (errno));

    immutables.push_back (path);
}

bool Sandbox::limitTmp (std::size_t bytes)
{
    if (tmpLimited)
        return false;

    const auto options = "mode=1777,size=" + std::to_string (bytes);
    // Only a process with effective uid 0 tries this. The new mount namespace, with / made
    // recursively private, keeps the tmpfs from showing outside this process. If a later step
    // fails, the earlier ones stay in effect while false is returned.
    tmpLimited = geteuid() == 0 && unshare (CLONE_NEWNS) == 0
              && mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
              && mount ("tmpfs", tmp().c_str(), "tmpfs", 0, options.c_str()) == 0;
    return tmpLimited;
}

ProbeRun Sandbox::run (const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const fs::path& launcherDir) const
{
    // The launcher receives the tmp folder, the binary folder to bind and the mock Mac root; after
    // "--" come the probe and the caller's arguments.
    std::vector<std::string> argv { (launcherDir / "hlv-mockmac").string(),
                                    "--tmp", tmp().string(),
                                    "--bind", binDir().string(),
                                    mockMac->root().string(),
                                    "--",
                                    (binDir() / "hlv-uninstall-probe").string() };
    argv.insert (argv.end(), args.begin(), args.end());

    test::ToolRun child { argv };

    for (const auto& [name, value] : env)
        child.environment[name] = value;

    const auto ran = test::runTool (child);
    // parse throws on output it does not know, so this happens before the exit code is even
    // stored.
    auto result = parse (ran.out);
    result.exitCode = ran.exitCode;
    result.stdErr = ran.err;
    return result;
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

void writeFile (const fs::path& path, const std::string& bytes, bool executable)
{
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    if (executable)
        fs::permissions (path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                   | fs::perms::others_read | fs::perms::others_exec);
}

SnapshotDiff diff (const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    // The desktop libraries of a GUI process keep their own caches in ~/.cache (dconf);
    // they are no part of what an uninstall may touch, and are left out.
    const auto isToolkitCache = [] (const std::string& path)
    {
        const auto users = std::string ("/Users/");
        if (path.compare (0, users.size(), users) != 0)
            return false;
        const auto slash = path.find ('/', users.size());
        // For "/Users/demo/.cache/dconf/user" the slash after "demo" is at index 11, and
        // "/.cache/dconf/user" lies below "/.cache", so the path is left out.
        return slash != std::string::npos && isAtOrBelow (path.substr (slash), "/.cache");
    };

    SnapshotDiff d;

    for (const auto& [path, state] : before)
    {
        const auto it = after.find (path);

        if (it == after.end())
            d.removed.push_back (path);
        else if (it->second != state)
            d.changed.push_back (path);
    }

    // Only additions are filtered; a toolkit cache that was removed or changed still shows up.
    for (const auto& [path, state] : after)
        if (before.count (path) == 0 && ! isToolkitCache (path))
            d.added.push_back (path);

    return d;
}

bool isAtOrBelow (const std::string& path, const std::string& ancestor)
{
    // Requiring '/' right after the prefix keeps "/a/bc" from counting as below "/a/b".
    return path == ancestor
        || (path.size() > ancestor.size() && path.compare (0, ancestor.size(), ancestor) == 0 && path[ancestor.size()] == '/');
}

std::string verdictLine (std::size_t selected, std::size_t remaining)
{
    // For example, (3, 0) gives "3 item(s) selected, nothing left — done." and (3, 1) gives "3
    // item(s) selected, 1 STILL PRESENT — the removal did not complete."
    if (remaining == 0)
        return std::to_string (selected) + " item(s) selected, nothing left " + emDash + " done.";

    return std::to_string (selected) + " item(s) selected, " + std::to_string (remaining) + " STILL PRESENT "
         + emDash + " the removal did not complete.";
}

} // namespace hlv::removaltest
