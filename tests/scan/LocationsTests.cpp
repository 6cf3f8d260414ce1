// Where the scan looks, how it measures, and the keep-list.

#include "scan/KeepList.h"
#include "scan/Locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST_F (SizeTest, FilesAndPlainFolders)
{
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("missing")), 0);
    EXPECT_EQ (hlv::sizeOf (folder ("empty")), 0);
    EXPECT_EQ (hlv::sizeOf (write ("single", 123)), 123);

    write ("tree/visible", 10);
    write ("tree/.hidden", 20);
    write ("tree/a/b/c/deep", 300);
    write ("tree/.dot-folder/inside", 4000);
    folder ("tree/a/empty");
    EXPECT_EQ (hlv::sizeOf (root.getChildFile ("tree")), 4330);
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
    hlv::walkFolder (root.getChildFile ("w"), [&] (const juce::DirectoryEntry& e)
    {
        met.add (e.getFile().getRelativePathFrom (root.getChildFile ("w")));
        return true;
    });
    met.sort (false);
    EXPECT_EQ (met, juce::StringArray ({ "one", "sub", "sub/loop", "sub/two" }));

    int count = 0;
    hlv::walkFolder (root.getChildFile ("w"), [&] (const juce::DirectoryEntry&) { return ++count < 2; });
    EXPECT_EQ (count, 2);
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
