// Where the scan looks, how it measures, and the keep-list.

#include "scan/KeepList.h"
#include "scan/Listing.h"
#include "scan/Locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using juce::File;
using juce::String;

namespace
{
    // Sets HOME for one test; the home folder is read from it on every call.
    struct ScopedHome
    {
        explicit ScopedHome (const char* path)
        {
            if (auto* old = std::getenv ("HOME"))
                previous = old;

            setenv ("HOME", path, 1);
        }

        ~ScopedHome()
        {
            setenv ("HOME", previous.toRawUTF8(), 1);
        }

        String previous;
    };

    // A fresh folder, removed afterwards.
    class SizeTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = File::createTempFile ("hlv-size");
            ASSERT_TRUE (root.createDirectory());
        }

        void TearDown() override { root.deleteRecursively (false); }

        File write (const String& relative, int numBytes)
        {
            auto f = root.getChildFile (relative);
            f.getParentDirectory().createDirectory();
            f.replaceWithData (String::repeatedString ("x", numBytes).toRawUTF8(), (size_t) numBytes);
            return f;
        }

        File folder (const String& relative)
        {
            auto f = root.getChildFile (relative);
            f.createDirectory();
            return f;
        }

        // A file whose relative path is these bytes exactly (String would re-encode them).
        void writeRaw (const std::string& relative)
        {
            const auto path = root.getFullPathName().toStdString() + "/" + relative;
            const auto slash = path.rfind ('/');
            ::mkdir (path.substr (0, slash).c_str(), 0755);
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0) << relative;
            ASSERT_EQ (::write (fd, "x", 1), 1);
            ::close (fd);
        }

        void link (const String& relative, const String& target)
        {
            const auto f = root.getChildFile (relative);
            f.getParentDirectory().createDirectory();
            ASSERT_EQ (::symlink (target.toRawUTF8(), f.getFullPathName().toRawUTF8()), 0) << relative;
        }

        File root;
    };
}

TEST (FormatDirs, SevenFoldersSystemThenUserThenAax)
{
    ScopedHome home ("/Users/demo");

    struct Expected { const char* extension; const char* format; const char* dir; };

    const Expected expected[] = {
        { "vst3",      "VST3", "/Library/Audio/Plug-Ins/VST3" },
        { "component", "AU",   "/Library/Audio/Plug-Ins/Components" },
        { "clap",      "CLAP", "/Library/Audio/Plug-Ins/CLAP" },
        { "vst3",      "VST3", "/Users/demo/Library/Audio/Plug-Ins/VST3" },
        { "component", "AU",   "/Users/demo/Library/Audio/Plug-Ins/Components" },
        { "clap",      "CLAP", "/Users/demo/Library/Audio/Plug-Ins/CLAP" },
        { "aaxplugin", "AAX",  "/Library/Application Support/Avid/Audio/Plug-Ins" },
    };

    const auto dirs = hlv::formatDirs();
    ASSERT_EQ (dirs.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (dirs[i].extension, expected[i].extension) << i;
        EXPECT_EQ (dirs[i].format, expected[i].format) << i;
        EXPECT_EQ (dirs[i].dir.getFullPathName(), expected[i].dir) << i;
    }
}

TEST (SupportRoots, SystemThenUser)
{
    ScopedHome home ("/Users/demo");
    const auto roots = hlv::supportRoots();

    ASSERT_EQ (roots.size(), 2);
    EXPECT_EQ (roots[0].getFullPathName(), "/Library/Application Support/Halvoren");
    EXPECT_EQ (roots[1].getFullPathName(), "/Users/demo/Library/Application Support/Halvoren");
}

// Whether an item lies in a home decides which domain removes it. The answer must be
// the framework's own (File::isAChildOf) for every text: a sibling that shares the
// home's text is outside, and texts the scan never makes (relative, doubled or trailing
// separators, "." and ".." steps, which the framework reads as text, not as steps) get
// whatever the framework says.
TEST (InsideHome, SameAnswerAsTheFramework)
{
    const auto caseDiffers = ! File::areFileNamesCaseSensitive();

    struct Case { const char* path; const char* home; bool inside; };
    const Case cases[] = {
        { "/Users/demo/Library/Audio/Plug-Ins/VST3/A.vst3", "/Users/demo",  true },
        { "/Users/demo/x",                                  "/Users/demo",  true },
        { "/Users/demo",                                    "/Users/demo",  false },
        { "/Users/demo2/x",                                 "/Users/demo",  false },
        { "/Users/dem",                                     "/Users/demo",  false },
        { "/Users",                                         "/Users/demo",  false },
        { "/Library/x",                                     "/Users/demo",  false },
        { "/Users/Demo/x",                                  "/Users/demo",  caseDiffers },
        { "/Users/d\xc3\xa9mo/x",                            "/Users/demo",  false },
        { "/Users/d\xc3\xa9mo/\xe2\x84\xaa/x",                   "/Users/d\xc3\xa9mo", true },
        { "/Users/demo/a b/.../..x/.x",                     "/Users/demo",  true },
        { "/x",                                             "/",            true },
        { "/",                                              "/",            true },
        { "/Users/demo/../etc/x",                           "/Users/demo",  true },
        { "/Users/demo/./x",                                "/Users/demo",  true },
        { "/Users/demo//x",                                 "/Users/demo",  true },
        { "/Users/demo/x/",                                 "/Users/demo",  true },
        { "/Users/demo/x",                                  "/Users/demo/", false },
        { "x",                                              "/",            false },
        { "",                                               "/",            false },
        { "Users/demo/x",                                   "Users/demo",   true },
        { "demo",                                           "demo",         true },
        { "/demo",                                          "/demo",        false },
        { "//x",                                            "/",            true },
        { "/Users/demo/x",                                  "",             false },
    };

    for (const auto& c : cases)
    {
        const auto file = File::createFileWithoutCheckingPath (String::fromUTF8 (c.path));
        const auto home = File::createFileWithoutCheckingPath (String::fromUTF8 (c.home));

        EXPECT_EQ (file.isAChildOf (home), c.inside) << c.path << " in " << c.home;
        EXPECT_EQ (hlv::isInsideAny (file, { home }), c.inside) << c.path << " in " << c.home;
        EXPECT_EQ (hlv::isInsideAny (file, { File ("/Applications"), home }), c.inside) << c.path << " in " << c.home;
    }

    EXPECT_FALSE (hlv::isInsideAny (File ("/Users/demo/x"), {}));
}

TEST_F (SizeTest, FilesAndPlainFolders)
{
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("missing")), 0);
    EXPECT_EQ (hlv::sizeOf (folder ("empty")), 0);
    EXPECT_EQ (hlv::sizeOf (write ("single", 123)), 123);

    write ("tree/visible", 10);
    write ("tree/.hidden", 20);
    write ("tree/a/b/c/deep", 300);
    write ("tree/.dot-folder/inside", 4000);
    write ("tree/.../dots", 50000);               // names made only of dots are names too
    write ("tree/..../x/more", 600000);
    folder ("tree/a/empty");
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("tree")), 654330);
}

TEST_F (SizeTest, LinksCountWhatTheyReach)
{
    write ("tree/sub/file", 100);
    link ("tree/beside", "sub");                 // a second way into sub: counted again
    write ("target-file", 7);
    link ("tree/to-file", "../target-file");     // a link counts as what it points to
    link ("tree/dangling", "nowhere");           // and as nothing when it points nowhere
    write ("outside/far", 50);
    link ("tree/sub/out", root.getChildFile ("outside").getFullPathName());

    // sub (100 + 50 through out) twice, plus the linked file.
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("tree")), 2 * 150 + 7);
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("tree/to-file")), 7);
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("tree/dangling")), 0);
}

TEST_F (SizeTest, CyclesOfLinksEndAndCountOnce)
{
    write ("self/file", 10);
    link ("self/me", ".");
    link ("self/me-absolute", root.getChildFile ("self").getFullPathName());
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("self")), 10);

    write ("deep/a/b/file", 5);
    link ("deep/a/b/up", "../..");
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("deep")), 5);

    // Two folders that link to each other: each is walked once directly and once
    // through the other's link, and the way back is not taken.
    write ("pair/x/fx", 1);
    write ("pair/y/fy", 1000);
    link ("pair/x/to-y", "../y");
    link ("pair/y/to-x", "../x");
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("pair")), 2 * 1001);

    // A chain of links that leads back to the start.
    write ("chain/file", 3);
    link ("chain/l1", "l2");
    link ("chain/l2", root.getChildFile ("chain").getFullPathName());
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("chain")), 3);

    // Measured from inside, the link's target is not one the walk is in.
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("pair/x")), 1 + 1000);
}

TEST_F (SizeTest, WalkMeetsEntriesAndStopsOnRequest)
{
    write ("w/one", 1);
    write ("w/sub/two", 1);
    link ("w/sub/loop", "..");

    juce::StringArray met;
    const auto outcome = hlv::walkFolder (root.getChildFile ("w"), hlv::Revisits::everyPath, [&] (const hlv::FolderEntry& e)
    {
        met.add (e.getFile().getRelativePathFrom (root.getChildFile ("w")));
        return true;
    });
    met.sort (false);
    EXPECT_EQ (met, juce::StringArray ({ "one", "sub", "sub/loop", "sub/two" }));
    EXPECT_TRUE (outcome.complete);
    EXPECT_FALSE (outcome.stopped);
    EXPECT_FALSE (outcome.metAgain);

    int count = 0;
    const auto stopped = hlv::walkFolder (root.getChildFile ("w"), hlv::Revisits::everyPath,
                                          [&] (const hlv::FolderEntry&) { return ++count < 2; });
    EXPECT_EQ (count, 2);
    EXPECT_TRUE (stopped.stopped);

    EXPECT_FALSE (hlv::walkFolder (root.getChildFile ("missing"), hlv::Revisits::never,
                                   [] (const hlv::FolderEntry&) { return true; }).complete);
    EXPECT_FALSE (hlv::walkFolder (root.getChildFile ("w/one"), hlv::Revisits::never,
                                   [] (const hlv::FolderEntry&) { return true; }).complete);
}

TEST_F (SizeTest, FoldersFullOfLinks)
{
    // Four folders, each holding a file and a link to each of the other three. Every path
    // into a folder that does not pass through it again is a way to its file: 16 from
    // each folder, 64 in all, which is what sizes count. A test of names enters each
    // folder once and meets each entry once.
    const char* names[] = { "a", "b", "c", "d" };

    for (auto* from : names)
    {
        write (String ("mesh/") + from + "/data", 1);

        for (auto* to : names)
            if (String (from) != to)
                link (String ("mesh/") + from + "/to-" + to, String ("../") + to);
    }

    const auto mesh = root.getChildFile ("mesh");
    std::map<String, int> byPath;
    int files = 0;

    const auto once = hlv::walkFolder (mesh, hlv::Revisits::never, [&] (const hlv::FolderEntry& e)
    {
        ++byPath[e.getFile().getRelativePathFrom (mesh)];
        files += e.getName() == "data" ? 1 : 0;
        return true;
    });

    EXPECT_EQ (files, 4);
    EXPECT_EQ (byPath.size(), 4u + 4u + 12u);  // the folders, their files and their links ...

    for (const auto& [path, times] : byPath)
        EXPECT_EQ (times, 1) << path;         // ... each met once

    EXPECT_TRUE (once.complete);
    EXPECT_TRUE (once.metAgain);

    files = 0;
    const auto everyPath = hlv::walkFolder (mesh, hlv::Revisits::everyPath, [&] (const hlv::FolderEntry& e)
    {
        files += e.getName() == "data" ? 1 : 0;
        return true;
    });

    EXPECT_EQ (files, 64);
    EXPECT_FALSE (everyPath.metAgain);
    EXPECT_EQ (hlv::sizeOf (mesh), 64);
}

TEST_F (SizeTest, WalkTellsWhatItFoundBelowEachTopEntry)
{
    // a and b: whichever comes first is walked whole (b reaching a through its link), and
    // the other is then met again. c's link back up is a cycle. kept is passed over.
    write ("t/a/file", 1);
    link ("t/b/to-a", "../a");
    link ("t/c/up", "..");
    write ("t/kept/inside", 1);
    write ("t/plain", 1);

    std::map<String, std::string> below;
    juce::StringArray met;

    const auto outcome = hlv::walkFolder (root.getChildFile ("t"), hlv::Revisits::never,
        [&] (const hlv::FolderEntry& e)
        {
            met.add (e.getName());
            return e.getName() == "kept" ? hlv::Step::passOver : hlv::Step::enter;
        },
        [&] (const hlv::FolderEntry& e, const hlv::WalkOutcome& o)
        {
            below[e.getName()] += std::string (o.complete ? "complete" : "incomplete") + (o.metAgain ? " met-again" : "")
                                  + (o.cycle ? " cycle" : "") + (o.stopped ? " stopped" : "");
        });

    EXPECT_FALSE (met.contains ("inside"));
    EXPECT_EQ (below["c"], "complete cycle");
    EXPECT_EQ (below["kept"], "complete");
    EXPECT_EQ (below["plain"], "complete");
    EXPECT_EQ (below.size(), 5u);

    const auto aFirst = met.indexOf ("a") < met.indexOf ("b");
    EXPECT_EQ (below[aFirst ? "a" : "b"], "complete");
    EXPECT_EQ (below[aFirst ? "b" : "a"], "complete met-again");

    EXPECT_TRUE (outcome.complete);
    EXPECT_TRUE (outcome.metAgain);
    EXPECT_TRUE (outcome.cycle);
    EXPECT_FALSE (outcome.stopped);
}

TEST_F (SizeTest, ListingSeesEveryNameExactly)
{
    // Every name but "." and "..", hidden ones and those made only of dots included. A
    // path is exact when it reads back byte for byte: "~" and dots stay names, and a name
    // that is not well-formed UTF-8 is met but marked, its bad bytes shown as U+FFFD.
    write ("list/...", 3);
    folder ("list/....");
    write ("list/.hidden", 1);
    write ("list/~root", 1);
    writeRaw ("list/Caf\xe9");
    write ("list/Plug.VST3", 1);
    link ("list/to-dir", "....");
    link ("list/dangling", "nowhere");

    const auto list = root.getChildFile ("list");
    std::map<std::string, std::string> met;

    EXPECT_TRUE (hlv::listFolder (list, "*", [&] (const hlv::FolderEntry& e)
    {
        const auto expectedPath = list.getFullPathName() + "/" + e.getName();
        std::string what = e.isFolder() ? "folder" : "file";
        what += e.isLink() ? " link" : "";
        what += e.isExact() ? "" : " inexact";
        what += " " + std::to_string (e.getSize());
        what += e.getFile().getFullPathName() == expectedPath ? "" : " wrong path";
        met[e.getName().toStdString()] = what;
    }));

    const std::map<std::string, std::string> expected {
        { "...", "file 3" }, { "....", "folder 0" }, { ".hidden", "file 1" }, { "~root", "file 1" },
        { "Caf\xef\xbf\xbd", "file inexact 1" }, { "Plug.VST3", "file 1" }, { "to-dir", "folder link 0" },
        { "dangling", "file link 0" },
    };
    EXPECT_EQ (met, expected);

    // The wildcard ignores case.
    juce::StringArray bundles;
    hlv::listFolder (list, "*.vst3", [&] (const hlv::FolderEntry& e) { bundles.add (e.getName()); });
    EXPECT_EQ (bundles, juce::StringArray ({ "Plug.VST3" }));

    EXPECT_FALSE (hlv::listFolder (root.getChildFile ("missing"), "*", [] (const hlv::FolderEntry&) {}));

    // Below a folder whose name is not exact, nothing is.
    writeRaw ("Caf\xe9-dir/inside");
    int inside = 0;
    hlv::walkFolder (root, hlv::Revisits::never, [&inside] (const hlv::FolderEntry& e)
    {
        if (e.getName() == "inside")
        {
            ++inside;
            EXPECT_FALSE (e.isExact());
        }

        return true;
    });
    EXPECT_EQ (inside, 1);
}

TEST (WellFormedUtf8, OnlyTheShortestFormOfAScalarValue)
{
    struct Case { const char* bytes; bool wellFormed; };

    const Case cases[] = {
        { "", true },                  { "plain ASCII ~'\"$", true },
        { "\xc2\x80", true },          { "\xdf\xbf", true },          { "R\xc3\xa9glages", true },
        { "\xe0\xa0\x80", true },      { "\xe1\x80\x80", true },      { "\xec\xbf\xbf", true },
        { "\xed\x9f\xbf", true },      { "\xee\x80\x80", true },      { "\xef\xbf\xbf", true },
        { "\xf0\x90\x80\x80", true },  { "\xf1\x80\x80\x80", true },  { "\xf3\xbf\xbf\xbf", true },
        { "\xf4\x8f\xbf\xbf", true },  { "\xe1\x80\x80!", true },     { "\xf1\x80\x80\x80!", true },
        { "\x80", false },             { "a\xff" "b", false },        { "\xfe", false },
        { "\xc0\xaf", false },         { "\xc1\xbf", false },         { "\xe0\x9f\xbf", false },
        { "\xf0\x8f\xbf\xbf", false }, { "\xed\xa0\x80", false },     { "\xed\xbf\xbf", false },
        { "\xf4\x90\x80\x80", false }, { "\xf5\x80\x80\x80", false }, { "\xf8\x88\x80\x80\x80", false },
        { "\xc3", false },             { "\xe2\x82", false },         { "\xf0\x9f\x98", false },
        { "\xc3(", false },            { "\xe2(\xa1", false },        { "\xe2\x82(", false },
        { "\xf0\x9f\x98(", false },    { "\xf0\x9f(\x80", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hlv::isWellFormedUtf8 (c.bytes, std::strlen (c.bytes)), c.wellFormed) << testing::PrintToString (c.bytes);
}

TEST (KeepList, SuffixInAnyCaseNamesExactly)
{
    struct Case { const char* name; bool kept; };

    const Case cases[] = {
        { "Warm Pad.hvpreset", true },
        { "LOUD.HVPRESET", true },
        { ".hvpreset", true },
        { "Warm Pad.hvpreset.bak", false },
        { "hvpreset", false },
        { "User Presets", true },
        { "user presets", false },
        { "User Presets ", false },
        { "Licence.dat", true },
        { "License.dat", true },
        { "license.dat", false },
        { "LICENCE.DAT", false },
        { "Factory Presets", false },
        { "Settings.xml", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hlv::matchesKeepList (c.name), c.kept) << c.name;
}

TEST (KeepList, NameBytesGiveTheSameAnswer)
{
    // Walks test names from their bytes: whatever precedes the suffix, and wherever a
    // character that is not ASCII stands, the answer is the text's.
    struct Case { const char* name; bool kept; };

    const Case cases[] = {
        { "Warm Pad.hvpreset", true },
        { "LOUD.HvPreSet", true },
        { "Caf\xc3\xa9.hvpreset", true },
        { "\xe2\x82\xac.HVPRESET", true },
        { ".hvpreset", true },
        { "hvpreset", false },
        { "Padhvpreset", false },
        { "Pad.hvpresex", false },
        { "", false },
        { "Pad.hvpr\xc3\xa9set", false },
        { "Pad.hvpreset\xc2\xa0", false },
        { "Pad.hvpreset ", false },
        { "User Presets", true },
        { "User Preset", false },
        { "User Presets\xc3\xa9", false },
        { "Licence.dat", true },
        { "License.dat", true },
        { "License.da", false },
        { "Licence.datx", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hlv::matchesKeepList (c.name, std::strlen (c.name)), c.kept) << c.name;
        EXPECT_EQ (hlv::matchesKeepList (String::fromUTF8 (c.name)), c.kept) << c.name;
    }
}
