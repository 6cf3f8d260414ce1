// hlv-mockmac: runs one command inside a mock Mac.
//
//   hlv-mockmac [--tmp HOSTDIR] [--bind HOSTPATH]... [--user NAME] FIXTURE_ROOT -- COMMAND [ARGS...]
//
// The command runs as root in a private mount namespace whose root is a fresh,
// read-only tmpfs holding:
//   /Library, /Applications, /Users, /var/db/receipts   the fixture's folders (read-write)
//   /usr, /etc, /bin, /sbin, /lib*, /sys                the host's, read-only
//   /usr/sbin/pkgutil, /usr/bin/osascript               hlv-pkgutil and hlv-osascript from
//                                                       this program's own folder
//   /dev (the host's), /proc (a fresh one)
//   /tmp                                                HOSTDIR, or an empty tmpfs, with the
//                                                       host's /tmp/.X11-unix inside
//   each --bind HOSTPATH                                at the same path (read-write)
// HOME is /Users/<name> for the one user folder of the fixture; a fixture with several
// user folders needs --user NAME to say whose home it is. Nothing appears on the
// host: every mount lives and dies with the namespace, and the few mount points made
// inside HOSTDIR are removed again afterwards.
//
// Exit status: the command's, 128+signal when a signal ended it, 125 when the mock Mac
// could not be set up, 126/127 when the command could not be started.
//
// Built with AddressSanitizer (HLV_SANITIZE), the launcher also collects the sanitizer
// reports of every process inside: each goes to a file in /.sanitizer-reports instead
// of standard error, which the program that started it may never look at (the scan
// reads what the package tool prints and nothing else). The launcher prints them all
// afterwards and exits with 128+SIGABRT, as the process that made the report did.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/mount.h>

#include "SanitizerReports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace hlv::mockmac
{
namespace fs = std::filesystem;

constexpr int setupFailedStatus = 125;
constexpr const char* newRoot = "/tmp"; // mount point of the new root inside the namespace

struct SetupError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail (const std::string& what, int error = errno)
{
    throw SetupError (what + ": " + std::strerror (error));
}

//==============================================================================
struct Options
{
    std::optional<std::string> tmp;
    std::optional<std::string> user;
    std::vector<std::string> binds;
    std::string fixture;
    std::vector<std::string> command;
};

Options parseArguments (int argc, char** argv)
{
    Options options;
    int i = 1;

    for (; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--tmp" || arg == "--bind")
        {
            if (i + 1 >= argc)
                throw UsageError (arg + " needs a host path");

            if (arg == "--tmp")
                options.tmp = argv[++i];
            else
                options.binds.push_back (argv[++i]);
        }
        else if (arg == "--user")
        {
            if (i + 1 >= argc)
                throw UsageError ("--user needs a user name");

            options.user = argv[++i];
        }
        else if (arg == "--")
        {
            throw UsageError ("FIXTURE_ROOT is missing");
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            throw UsageError ("unknown option " + arg);
        }
        else
        {
            options.fixture = arg;
            ++i;
            break;
        }
    }

    if (options.fixture.empty())
        throw UsageError ("FIXTURE_ROOT is missing");

    if (i >= argc || std::string (argv[i]) != "--")
        throw UsageError ("expected -- after FIXTURE_ROOT");

    for (++i; i < argc; ++i)
        options.command.emplace_back (argv[i]);

    if (options.command.empty())
        throw UsageError ("COMMAND is missing");

    return options;
}

//==============================================================================
/** An O_PATH descriptor of a host path, taken before any mount can hide that path.
    Mounting from "/proc/self/fd/N" then reaches the object itself. */
class HostPath
{
public:
    HostPath() = default;

    HostPath (const std::string& path, bool followLastLink)
        : name (path)
    {
        fd = ::open (path.c_str(), O_PATH | O_CLOEXEC | (followLastLink ? 0 : O_NOFOLLOW));

        if (fd < 0)
            fail (path);

        if (::fstat (fd, &info) != 0)
            fail (path);
    }

    HostPath (HostPath&& other) noexcept
        : name (std::move (other.name)), fd (std::exchange (other.fd, -1)), info (other.info) {}

    HostPath& operator= (HostPath&& other) noexcept
    {
        std::swap (name, other.name);
        std::swap (fd, other.fd);
        std::swap (info, other.info);
        return *this;
    }

    HostPath (const HostPath&) = delete;
    HostPath& operator= (const HostPath&) = delete;

    ~HostPath()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isDirectory() const { return S_ISDIR (info.st_mode); }
    std::string source() const { return "/proc/self/fd/" + std::to_string (fd); }

    std::string name;

private:
    int fd = -1;
    struct stat info {};
};

std::optional<HostPath> optionalHostPath (const std::string& path)
{
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;

    return HostPath (path, true);
}

HostPath fixtureFolder (const fs::path& fixture, const std::string& relative)
{
    const auto path = (fixture / relative).string();
    HostPath folder (path, false);

    if (! folder.isDirectory())
        throw SetupError (path + ": not a folder (a fixture needs Library, Applications, Users and var/db/receipts)");

    return folder;
}

/** The user whose home is HOME: the only folder in Users apart from "Shared", or the one
    named when there are several. */
std::string fixtureUser (const fs::path& fixture, const std::optional<std::string>& named)
{
    std::vector<std::string> users;
    std::error_code error;

    for (const auto& entry : fs::directory_iterator (fixture / "Users", error))
        if (entry.is_directory() && ! entry.is_symlink()
            && entry.path().filename() != "Shared" && entry.path().filename().string()[0] != '.')
            users.push_back (entry.path().filename().string());

    if (error)
        throw SetupError ((fixture / "Users").string() + ": " + error.message());

    if (named)
    {
        if (std::find (users.begin(), users.end(), *named) == users.end())
            throw SetupError ((fixture / "Users").string() + ": no user folder named " + *named);

        return *named;
    }

    if (users.size() != 1)
        throw SetupError ((fixture / "Users").string() + ": expected exactly one user folder, found "
                          + std::to_string (users.size()));

    return users.front();
}

fs::path launcherFolder()
{
    std::error_code error;
    auto self = fs::read_symlink ("/proc/self/exe", error);

    if (error)
        throw SetupError ("cannot find this program's own folder: " + error.message());

    return self.parent_path();
}

HostPath standIn (const fs::path& folder, const char* name)
{
    const auto path = (folder / name).string();

    if (::access (path.c_str(), X_OK) != 0)
        fail (path + " (the stand-ins must sit beside hlv-mockmac)");

    HostPath file (path, true);

    if (file.isDirectory())
        throw SetupError (path + ": not a program");

    return file;
}

//==============================================================================
/** Builds the new root and remembers what it made inside host-backed folders
    (only --tmp HOSTDIR can be one), so that those can be taken away again. */
class RootBuilder
{
public:
    explicit RootBuilder (std::string rootPath) : root (std::move (rootPath)) {}

    std::string at (const std::string& absolute) const { return root + absolute; }

    void makeFolder (const std::string& absolute, mode_t mode = 0755)
    {
        const auto path = at (absolute);

        if (::mkdir (path.c_str(), mode) == 0)
            created.push_back ({ path, true });
        else if (errno != EEXIST)
            fail ("cannot make " + absolute + " in the mock Mac");
    }

    void makeFolders (const std::string& absolute)
    {
        std::string partial;

        for (size_t start = 1; start <= absolute.size();)
        {
            auto end = absolute.find ('/', start);

            if (end == std::string::npos)
                end = absolute.size();

            partial = absolute.substr (0, end);

            if (end > start)
                makeFolder (partial);

            start = end + 1;
        }
    }

    void makeFile (const std::string& absolute)
    {
        const auto path = at (absolute);
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            ::close (fd);
            created.push_back ({ path, false });
        }
        else if (errno != EEXIST)
        {
            fail ("cannot make " + absolute + " in the mock Mac");
        }
    }

    void bind (const HostPath& source, const std::string& absolute, bool readOnly, bool recursive)
    {
        if (source.isDirectory())
            makeFolders (absolute);
        else
        {
            makeFolders (fs::path (absolute).parent_path().string());
            makeFile (absolute);
        }

        const auto target = at (absolute);

        if (::mount (source.source().c_str(), target.c_str(), nullptr,
                     MS_BIND | (recursive ? MS_REC : 0), nullptr) != 0)
            fail ("cannot bind " + source.name + " at " + absolute);

        if (readOnly)
            makeReadOnly (target, recursive);
    }

    void mountFresh (const char* type, const std::string& absolute, const char* data,
                     unsigned long flags = MS_NOSUID | MS_NODEV)
    {
        makeFolders (absolute);
        const auto target = at (absolute);

        if (::mount (type, target.c_str(), type, flags, data) != 0)
            fail (std::string ("cannot mount a fresh ") + type + " at " + absolute);
    }

    void symlink (const std::string& target, const std::string& absolute)
    {
        if (::symlink (target.c_str(), at (absolute).c_str()) != 0)
            fail ("cannot link " + absolute + " in the mock Mac");
    }

    static void makeReadOnly (const std::string& target, bool recursive)
    {
        struct mount_attr attr {};
        attr.attr_set = MOUNT_ATTR_RDONLY;

        if (::syscall (SYS_mount_setattr, AT_FDCWD, target.c_str(),
                       recursive ? AT_RECURSIVE : 0, &attr, sizeof (attr)) == 0)
            return;

        // Older kernels: only the top mount can be made read-only, keeping its locked flags.
        struct statvfs info {};

        if (::statvfs (target.c_str(), &info) != 0)
            fail ("cannot read the flags of " + target);

        unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;

        if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
        if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
        if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
        if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
        if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
        if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;

        if (::mount (nullptr, target.c_str(), nullptr, flags, nullptr) != 0)
            fail ("cannot make " + target + " read-only");
    }

    /** Takes away the mount points made inside host folders (--tmp), newest first.
        Those in the tmpfs root go with the namespace anyway. */
    void removeCreatedInside (const std::string& hostBackedPrefix)
    {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
        {
            if (it->path.compare (0, hostBackedPrefix.size(), hostBackedPrefix) != 0
                || it->path.size() == hostBackedPrefix.size())
                continue;

            while (::umount2 (it->path.c_str(), MNT_DETACH) == 0) {}

            if (it->isFolder)
                ::rmdir (it->path.c_str());
            else
                ::unlink (it->path.c_str());
        }
    }

    const std::string root;

private:
    struct Created
    {
        std::string path;
        bool isFolder;
    };

    std::vector<Created> created;
};

//==============================================================================
struct Prepared
{
    Options options;
    std::string user;
    HostPath library, applications, users, receipts;
    std::optional<HostPath> tmp;
    std::optional<HostPath> x11;
    std::optional<HostPath> fontCache;
    std::vector<HostPath> binds;
    HostPath pkgutil, osascript;
};

/** A mount namespace of our own, all of its mounts private, so nothing done in it
    reaches the host. */
void enterPrivateNamespace()
{
    if (::unshare (CLONE_NEWNS) != 0)
        fail ("cannot make a private mount namespace (needs root)");

    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail ("cannot make the mounts private");
}

/** Everything taken from the host before the new root hides any of it. The namespace
    must exist already: a bind mount only takes sources from the caller's namespace. */
Prepared prepare (Options options)
{
    Prepared p;

    std::error_code error;
    const auto fixture = fs::canonical (options.fixture, error);

    if (error)
        throw SetupError (options.fixture + ": " + error.message());

    p.user = fixtureUser (fixture, options.user);
    p.library = fixtureFolder (fixture, "Library");
    p.applications = fixtureFolder (fixture, "Applications");
    p.users = fixtureFolder (fixture, "Users");
    p.receipts = fixtureFolder (fixture, "var/db/receipts");

    if (options.tmp)
    {
        p.tmp = HostPath (*options.tmp, true);

        if (! p.tmp->isDirectory())
            throw SetupError (*options.tmp + ": --tmp needs a folder");
    }

    p.x11 = optionalHostPath ("/tmp/.X11-unix");
    p.fontCache = optionalHostPath ("/var/cache/fontconfig");

    for (auto& bind : options.binds)
    {
        auto canonical = fs::canonical (bind, error);

        if (error)
            throw SetupError (bind + ": " + error.message());

        if (canonical == "/")
            throw SetupError ("--bind / would show the whole host");

        bind = canonical.string();
        p.binds.emplace_back (bind, true);
    }

    const auto tools = launcherFolder();
    p.pkgutil = standIn (tools, "hlv-pkgutil");
    p.osascript = standIn (tools, "hlv-osascript");
    p.options = std::move (options);
    return p;
}

void buildRoot (const Prepared& p, RootBuilder& r)
{
    if (::mount ("tmpfs", r.root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0)
        fail ("cannot mount the new root");

    // The host's system, read-only. Debian's merged /usr: /bin, /lib... are links.
    for (const auto* top : { "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32" })
    {
        std::error_code error;
        const auto status = fs::symlink_status (top, error);

        if (error || ! fs::exists (status))
            continue;

        if (fs::is_symlink (status))
            r.symlink (fs::read_symlink (top).string(), top);
        else
            r.bind (HostPath (top, true), top, true, true);
    }

    r.bind (HostPath ("/dev", true), "/dev", false, true);

    if (auto sys = optionalHostPath ("/sys"))
        r.bind (*sys, "/sys", true, false);

    try
    {
        r.mountFresh ("proc", "/proc", nullptr, MS_NOSUID | MS_NODEV | MS_NOEXEC);
    }
    catch (const SetupError&)
    {
        r.bind (HostPath ("/proc", true), "/proc", false, true);
    }

    // The host's /usr under a read-only overlay whose top layer only holds the two
    // mount points of the stand-ins, which then get the stand-ins bound onto them.
    r.mountFresh ("tmpfs", "/.stage", "mode=0755,size=1m");
    r.makeFolders ("/.stage/usr/sbin");
    r.makeFolders ("/.stage/usr/bin");
    r.makeFile ("/.stage/usr/sbin/pkgutil");
    r.makeFile ("/.stage/usr/bin/osascript");
    r.makeFolder ("/usr");

    const auto overlayOptions = "lowerdir=" + r.at ("/.stage/usr") + ":/usr";

    if (::mount ("overlay", r.at ("/usr").c_str(), "overlay", MS_RDONLY, overlayOptions.c_str()) != 0)
        fail ("cannot lay the stand-ins over /usr (overlay)");

    ::umount2 (r.at ("/.stage").c_str(), MNT_DETACH);
    ::rmdir (r.at ("/.stage").c_str());

    r.bind (p.pkgutil, "/usr/sbin/pkgutil", true, false);
    r.bind (p.osascript, "/usr/bin/osascript", true, false);

    // The fixture.
    r.bind (p.library, "/Library", false, false);
    r.bind (p.applications, "/Applications", false, false);
    r.bind (p.users, "/Users", false, false);
    r.bind (p.receipts, "/var/db/receipts", false, false);

    if (p.fontCache)
        r.bind (*p.fontCache, "/var/cache/fontconfig", true, false);

    // A private /tmp that still reaches the X server.
    r.makeFolder ("/tmp", 01777);

    if (p.tmp)
        r.bind (*p.tmp, "/tmp", false, false);
    else
        r.mountFresh ("tmpfs", "/tmp", "mode=1777");

    if (p.x11)
        r.bind (*p.x11, "/tmp/.X11-unix", true, false);

    for (size_t i = 0; i < p.binds.size(); ++i)
        r.bind (p.binds[i], p.options.binds[i], false, true);

    if (collectsSanitizerReports)
        r.mountFresh ("tmpfs", sanitizerReportFolder, "mode=1777,size=16m");

    if (::chmod (r.root.c_str(), 0755) != 0)
        fail ("cannot set the mode of the new root");

    r.makeReadOnly (r.root, false);
}

//==============================================================================
std::vector<std::string> commandEnvironment (const std::string& user)
{
    std::vector<std::string> env { "HOME=/Users/" + user, "USER=" + user, "LOGNAME=" + user };
    bool hasPath = false;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        const auto name = entry.substr (0, entry.find ('='));
        const auto endsWith = [&name] (const std::string& tail)
        {
            return name.size() >= tail.size() && name.compare (name.size() - tail.size(), tail.size(), tail) == 0;
        };

        const bool keep = name == "PATH" || name == "DISPLAY" || name == "XAUTHORITY" || name == "LANG"
                       || name == "TERM" || name.rfind ("LC_", 0) == 0 || name.rfind ("HLV_", 0) == 0
                       || endsWith ("SAN_OPTIONS");

        if (keep)
            env.push_back (entry);

        hasPath = hasPath || name == "PATH";
    }

    if (! hasPath)
        env.emplace_back ("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

    if (collectsSanitizerReports)
        addSanitizerReportPath (env);

    return env;
}

pid_t child = -1;

void forwardSignal (int signal)
{
    if (child > 0)
        ::kill (child, signal);
}

[[noreturn]] void runCommand (const Prepared& p, const RootBuilder& r)
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (::chroot (r.root.c_str()) != 0 || ::chdir (("/Users/" + p.user).c_str()) != 0)
    {
        std::fprintf (stderr, "hlv-mockmac: cannot enter the mock Mac: %s\n", std::strerror (errno));
        ::_exit (setupFailedStatus);
    }

    auto envStrings = commandEnvironment (p.user);
    std::vector<char*> env, args;

    for (auto& e : envStrings)
        env.push_back (e.data());

    env.push_back (nullptr);

    auto command = p.options.command;

    for (auto& a : command)
        args.push_back (a.data());

    args.push_back (nullptr);

    environ = env.data();
    ::execvp (args[0], args.data());

    const int error = errno;
    std::fprintf (stderr, "hlv-mockmac: cannot run %s: %s\n", args[0], std::strerror (error));
    ::_exit (error == ENOENT ? 127 : 126);
}

int run (int argc, char** argv)
{
    auto options = parseArguments (argc, argv);
    enterPrivateNamespace();
    auto prepared = prepare (std::move (options));
    RootBuilder root (newRoot);
    buildRoot (prepared, root);

    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    ::sigemptyset (&forward.sa_mask);
    ::sigaction (SIGTERM, &forward, nullptr);
    ::sigaction (SIGHUP, &forward, nullptr);

    std::fflush (nullptr);
    child = ::fork();

    if (child < 0)
        fail ("cannot start the command");

    if (child == 0)
        runCommand (prepared, root);

    // The terminal sends these to the command as well; the launcher just waits.
    ::signal (SIGINT, SIG_IGN);
    ::signal (SIGQUIT, SIG_IGN);

    int status = 0;

    while (::waitpid (child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            std::perror ("hlv-mockmac: waitpid");
            return setupFailedStatus;
        }
    }

    root.removeCreatedInside (root.at ("/tmp"));

    if (collectsSanitizerReports && printSanitizerReports (root.at (sanitizerReportFolder)))
        return 128 + SIGABRT;

    if (WIFEXITED (status))
        return WEXITSTATUS (status);

    return 128 + WTERMSIG (status);
}

} // namespace hlv::mockmac

int main (int argc, char** argv)
{
    try
    {
        return hlv::mockmac::run (argc, argv);
    }
    catch (const hlv::mockmac::UsageError& e)
    {
        std::fprintf (stderr, "hlv-mockmac: %s\n"
                              "usage: hlv-mockmac [--tmp HOSTDIR] [--bind HOSTPATH]... [--user NAME] FIXTURE_ROOT -- COMMAND [ARGS...]\n",
                      e.what());
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "hlv-mockmac: %s\n", e.what());
    }

    return hlv::mockmac::setupFailedStatus;
}
