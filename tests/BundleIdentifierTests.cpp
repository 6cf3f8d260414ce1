/*
 * Checks that a bundle's Info.plist identifier is read exactly as stored, from XML or binary
 * lists, and that every other input gives an empty string. The fixture gives each test a fresh
 * folder, and bundleWith writes plist bytes at a chosen path inside a named bundle there. The
 * PlistData tests call bundleIdentifierFromPlistData and propertyListIsModest directly. They use
 * binary lists built by binaryPlist and generated XML to show that self-sharing or deep structures
 * are refused, while nesting exactly at kMaxPlistNesting still reads.
 */
#include <gtest/gtest.h>
#include "scan/Identity.h"
#include "platform/PlistData.h"
#include "BinaryPlist.h"

#include <sys/stat.h>

using namespace hlv;

namespace
{
// Binary property lists as Python's plistlib writes them, so that the reader is
// checked against another implementation's output.
const std::string binaryReverb (
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65"
        "\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d\x65\x5f"
        "\x10\x18\x63\x6f\x6d\x2e\x68\x61\x6c\x76\x6f\x72\x65\x6e\x2e\x52\x65\x76\x65\x72\x62\x2e\x76\x73"
        "\x74\x33\x56\x52\x65\x76\x65\x72\x62\x08\x0d\x22\x2f\x4a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00"
        "\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x51", 118);

// The identifier "com.halvoren.R\u00e9verb \u6f22": non-ASCII, so stored as UTF-16.
const std::string binaryUtf16 (
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65"
        "\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d\x65\x6f"
        "\x10\x15\x00\x63\x00\x6f\x00\x6d\x00\x2e\x00\x68\x00\x61\x00\x6c\x00\x76\x00\x6f\x00\x72\x00\x65"
        "\x00\x6e\x00\x2e\x00\x52\x00\xe9\x00\x76\x00\x65\x00\x72\x00\x62\x00\x20\x6f\x22\x51\x78\x08\x0d"
        "\x22\x2f\x5c\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x5e", 131);

// CFBundleIdentifier = 42 (an integer).
const std::string binaryNumber (
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64"
        "\x65\x6e\x74\x69\x66\x69\x65\x72\x10\x2a\x08\x0b\x20\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00"
        "\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x22", 69);

// Wraps a fragment in the XML declaration, DOCTYPE and plist element, so each case below spells
// out only the top object.
juce::String xmlPlist (const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// SetUp turns the temporary path into a directory, and TearDown removes it together with every
// bundle the test wrote into it.
class BundleIdentifierTest : public ::testing::Test
{
protected:
    juce::TemporaryFile tempDir;
    juce::File root;

    void SetUp() override
    {
        root = tempDir.getFile();
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    // Writes the bytes at plistRelativePath inside a folder called name and returns that folder as
    // the bundle. It uses EXPECT rather than ASSERT because gtest allows ASSERT only in functions
    // returning void, and a failed write still fails the test.
    juce::File bundleWith (const juce::String& name, const juce::String& plistRelativePath, const std::string& bytes)
    {
        auto bundle = root.getChildFile (name);
        auto plist = bundle.getChildFile (plistRelativePath);
        EXPECT_TRUE (plist.getParentDirectory().createDirectory());
        EXPECT_TRUE (plist.replaceWithData (bytes.data(), bytes.size()));
        return bundle;
    }
};

// The first case keeps its surrounding blanks and mixed case, so the reader must neither trim nor
// lower-case. Other cases cover a flat bundle with Info.plist at its top, a plist path in other
// letter case, and XML entities, which must be decoded.
TEST_F (BundleIdentifierTest, ReadsTheIdentifierExactlyAsStored)
{
    struct Case { const char* name; const char* plistPath; std::string bytes; const char* expected; };

    const Case cases[] = {
        { "Xml.vst3",      "Contents/Info.plist",
          xmlPlist ("<dict><key>CFBundleName</key><string>X</string>"
                    "<key>CFBundleIdentifier</key><string> com.halvoren.Mixed.Case </string></dict>").toStdString(),
          " com.halvoren.Mixed.Case " },
        { "Binary.vst3",   "Contents/Info.plist", binaryReverb, "com.halvoren.Reverb.vst3" },
        { "Utf16.clap",    "Contents/Info.plist", binaryUtf16,  "com.halvoren.R\xc3\xa9verb \xe6\xbc\xa2" },
        { "Flat.component", "Info.plist",
          xmlPlist ("<dict><key>CFBundleIdentifier</key><string>com.halvoren.flat</string></dict>").toStdString(),
          "com.halvoren.flat" },
        { "Cased.vst3",    "contents/INFO.plist",
          xmlPlist ("<dict><key>CFBundleIdentifier</key><string>com.halvoren.cased</string></dict>").toStdString(),
          "com.halvoren.cased" },
        { "Entities.vst3", "Contents/Info.plist",
          xmlPlist ("<dict><key>CFBundleIdentifier</key><string>com.halvoren.a&amp;b&lt;c</string></dict>").toStdString(),
          "com.halvoren.a&b<c" },
    };

    for (const auto& c : cases)
    {
        const auto bundle = bundleWith (c.name, c.plistPath, c.bytes);
        // The expected values are UTF-8 byte strings, so they pass through fromUTF8 before
        // comparing; for the UTF-16 case this checks the non-ASCII characters.
        EXPECT_EQ (bundleIdentifier (bundle), juce::String::fromUTF8 (c.expected)) << c.name;
    }
}

// Every case is a plist file at a plausible path whose content or location must not yield an
// identifier, including a valid list placed under Resources instead of Contents.
TEST_F (BundleIdentifierTest, AnythingElseGivesEmpty)
{
    struct Case { const char* name; const char* plistPath; std::string bytes; };

    // Cutting the last 20 bytes removes part of the trailer at the end of a binary list, which the
    // reader needs to find the objects.
    std::string truncated = binaryReverb.substr (0, binaryReverb.size() - 20);
    std::string corruptOffsets = binaryReverb;
    corruptOffsets[corruptOffsets.size() - 1] = '\x7f';   // offset table points past the end

    std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deepXml += "<array>";
    deepXml += "</plist>";

    const Case cases[] = {
        { "Number.vst3",    "Contents/Info.plist", binaryNumber },
        { "NoKey.vst3",     "Contents/Info.plist", xmlPlist ("<dict><key>CFBundleName</key><string>X</string></dict>").toStdString() },
        { "NotDict.vst3",   "Contents/Info.plist", xmlPlist ("<array><string>com.halvoren.x</string></array>").toStdString() },
        { "KeyInData.vst3", "Contents/Info.plist", xmlPlist ("<dict><key>CFBundleIdentifier</key><data>AAAA</data></dict>").toStdString() },
        { "Nested.vst3",    "Contents/Info.plist",
          xmlPlist ("<dict><key>Inner</key><dict><key>CFBundleIdentifier</key><string>com.halvoren.x</string></dict></dict>").toStdString() },
        { "Empty.vst3",     "Contents/Info.plist", std::string() },
        { "Garbage.vst3",   "Contents/Info.plist", std::string ("\x00\xff\xfe garbage", 11) },
        { "Truncated.vst3", "Contents/Info.plist", truncated },
        { "Corrupt.vst3",   "Contents/Info.plist", corruptOffsets },
        { "Unclosed.vst3",  "Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>com.halvoren.x" },
        { "Deep.vst3",      "Contents/Info.plist", deepXml },
        { "WrongDir.vst3",  "Resources/Info.plist", binaryReverb },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bundleIdentifier (bundleWith (c.name, c.plistPath, c.bytes)), juce::String()) << c.name;
}

// None of these paths holds a readable Info.plist, so each must give empty rather than fail.
TEST_F (BundleIdentifierTest, PathsThatAreNoBundleGiveEmpty)
{
    EXPECT_EQ (bundleIdentifier (root.getChildFile ("Missing.vst3")), juce::String());
    EXPECT_EQ (bundleIdentifier (juce::File()), juce::String());

    auto plainFile = root.getChildFile ("Plain.vst3");
    ASSERT_TRUE (plainFile.replaceWithText ("not a bundle"));
    EXPECT_EQ (bundleIdentifier (plainFile), juce::String());

    auto emptyBundle = root.getChildFile ("Empty.vst3");
    ASSERT_TRUE (emptyBundle.getChildFile ("Contents").createDirectory());
    EXPECT_EQ (bundleIdentifier (emptyBundle), juce::String());
}

// mkfifo makes a named pipe with no writer. Opening it for reading would wait for a writer, so a
// reader that did not check the file type first would hang this test rather than fail it.
TEST_F (BundleIdentifierTest, AFifoPosingAsInfoPlistIsNotRead)
{
    auto bundle = root.getChildFile ("Fifo.vst3");
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());
    ASSERT_EQ (::mkfifo (bundle.getChildFile ("Contents/Info.plist").getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (bundleIdentifier (bundle), juce::String());   // returns instead of blocking on the FIFO
}

// The bundle is reached only through a symbolic link, and the identifier must still be read
// through it.
TEST_F (BundleIdentifierTest, ABundleReachedThroughASymlinkIsRead)
{
    auto bundle = bundleWith ("Real.vst3", "Contents/Info.plist", binaryReverb);
    auto link = root.getChildFile ("Link.vst3");
    ASSERT_TRUE (bundle.createSymbolicLink (link, true));
    EXPECT_EQ (bundleIdentifier (link), "com.halvoren.Reverb.vst3");
}

using testsupport::binaryPlist;

// { "CFBundleIdentifier": object 2, "Other": object 3 }, then the caller's objects from 2 on.
std::vector<std::string> identifierDict()
{
    // Returns only the dictionary and its first key. Each caller appends the remaining objects in
    // order and ends with the second key's text, as the tests below do.
    return { std::string ("\xD2\x01\x04\x02\x03", 5), "\x5F\x10\x12" "CFBundleIdentifier" };
}

// { "CFBundleIdentifier": "com.halvoren.a", "Other": [chain, chain, ...] } with two-byte
// references. A chain is that many arrays, each holding the next; the last array of each
// chain holds the first of the chain before (the very first chain ends in an empty one).
// So every chain is met first near the top and then again below the next chain, and the
// list nests 2 + the sum of the lengths deep.
std::string identifierWithChains (const std::vector<int>& lengths)
{
    // Writes an object index as two bytes, high byte first. Every index built here stays far below
    // 65536.
    const auto ref = [] (int object) { return std::string { (char) (object >> 8), (char) (object & 0xff) }; };
    // Objects 0 to 4 are the top dictionary, its first key, the identifier string, the second key
    // and the Other array. That array's element count is one byte taken from the number of chains,
    // and each chain appends its head to the array.
    std::vector<std::string> objects = { "\xD2" + ref (1) + ref (3) + ref (2) + ref (4),
                                         "\x5F\x10\x12" "CFBundleIdentifier", "\x5E" "com.halvoren.a", "\x55" "Other",
                                         "\xAF\x10" + std::string (1, (char) lengths.size()) };
    int previousHead = -1;

    for (const auto length : lengths)
    {
        // The chain's first array takes the next free index, and that index is added to the Other
        // array.
        const auto head = (int) objects.size();
        objects[4] += ref (head);

        // Arrays head to head+length-2 each hold only the next one, so with the end array pushed
        // below the chain has exactly length arrays. A length of 1 makes the end array the whole
        // chain.
        for (int i = 1; i < length; ++i)
            objects.push_back ("\xA1" + ref (head + i));

        // The end array holds the previous chain's head, so that chain is reachable a second time,
        // deeper down.
        objects.push_back (previousHead < 0 ? std::string ("\xA0") : "\xA1" + ref (previousHead));
        previousHead = head;
    }

    return binaryPlist (objects, 2);
}

// Each input would make a naive walk loop forever, take about 2^60 steps or recurse far too deep;
// all must give empty.
TEST (PlistData, HostileListsAreRefusedQuickly)
{
    auto selfHolding = identifierDict();
    selfHolding.push_back ("\x5E" "com.halvoren.a");
    selfHolding.push_back ("\xA1\x03");                   // an array holding itself
    selfHolding.push_back ("\x55" "Other");

    auto exponential = identifierDict();
    exponential.push_back ("\x5E" "com.halvoren.a");
    // Objects 3 to 62 are 60 arrays, each holding the next one twice, with object 63 empty at the
    // bottom. A walk that follows every reference would reach the bottom 2^60 times.
    for (int i = 3; i < 63; ++i)                            // each array holds the next one twice
        exponential.push_back (std::string ("\xA2") + (char) (i + 1) + (char) (i + 1));
    exponential.push_back ("\xA0");
    // The 60 arrays push the second key to index 64, so the top dictionary is replaced with one
    // that refers to it there.
    exponential[0] = std::string ("\xD2\x01\x40\x02\x03", 5);
    exponential.push_back ("\x55" "Other");                // object 64: the second key

    // Shared start of the XML cases: the identifier is present and valid, so only the value after
    // key x decides the result.
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>com.halvoren.a</string><key>x</key>";
    auto deep = head;
    // A million arrays, all properly closed, far past the nesting limit.
    for (int i = 0; i < 1000000; ++i) deep += "<array>";
    for (int i = 0; i < 1000000; ++i) deep += "</array>";
    deep += "</dict></plist>";

    // What libplist reads as an array nested 350000 levels deep, in two disguises: an
    // attribute that holds a closing tag over and over, and attributes whose quoted value
    // ends in "/>" (the tag is not empty: it ends at the '>' after the quotes).
    auto closersInAttribute = head + "<array x=\"";
    // A counter that took each "</a>" as a closing tag would cancel the 350000 opens after it and
    // see no depth at all.
    for (int i = 0; i < 350000; ++i) closersInAttribute += "</a>";
    closersInAttribute += "\">";
    for (int i = 0; i < 350000; ++i) closersInAttribute += "<array>";

    auto quotedSlash = head;
    for (int i = 0; i < 350000; ++i) quotedSlash += "<array x=\"/>\">";

    const std::pair<const char*, std::string> cases[] = {
        { "binary list holding itself", binaryPlist (selfHolding) },
        { "binary list sharing arrays 2^60 times", binaryPlist (exponential) },
        { "binary list nesting 9752 levels through shared chains", identifierWithChains (std::vector<int> (39, 250)) },
        { "XML nested a million levels deep", deep },
        { "XML with closing tags inside an attribute", closersInAttribute },
        { "XML with \"/>\" inside quoted attributes", quotedSlash },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_EQ (bundleIdentifierFromPlistData (bytes.data(), bytes.size()), std::string()) << name;
}

TEST (PlistData, SharedObjectsOfOrdinaryListsStillRead)
{
    // Writers store equal values once; the identifier and another key's value may be one object.
    auto shared = identifierDict();
    shared.push_back ("\x5E" "com.halvoren.a");
    // Rebuilds the dictionary so both keys map to the same string object, and the guard against
    // repeated objects must not refuse that.
    shared[0] = std::string ("\xD2\x01\x03\x02\x02", 5);
    shared.push_back ("\x55" "Other");
    const auto bytes = binaryPlist (shared);
    EXPECT_EQ (bundleIdentifierFromPlistData (bytes.data(), bytes.size()), "com.halvoren.a");

    // A few levels of ordinary nesting, plus "<array>" text inside a comment and a CDATA section
    // that must open nothing.
    std::string nested = "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.halvoren.b</string>"
                         "<key>L</key><array><dict><key>k</key><array><string>v</string><true/></array></dict></array>"
                         "<!-- <array><array> --><key>C</key><string><![CDATA[<array>]]></string></dict></plist>";
    EXPECT_EQ (bundleIdentifierFromPlistData (nested.data(), nested.size()), "com.halvoren.b");
}

TEST (PlistData, NestingIsCountedAsTheLibraryReadsIt)
{
    // Each form nests `levels` containers (the top dictionary included) and is read up to
    // the limit, refused one level beyond. Tags inside quotes, comments, CDATA, processing
    // instructions, the DOCTYPE's internal subset and escaped text make no level; an empty
    // container at the bottom does.
    struct Form { const char* name; const char* open; const char* bottom; const char* close; };

    const Form forms[] = {
        { "arrays", "<array>", "<array></array>", "</array>" },
        { "dictionaries", "<dict><key>k</key>", "<dict/>", "</dict>" },
        { "'/>' and '>' in quoted attributes", "<array x=\"/>\" y=\">\">", "<array z=\"<array>\" />", "</array >" },
        { "tags where they are no tags",
          "<array><!-- </array> --><?pi \"?>\" </array> ?><string>&lt;/array&gt;</string>",
          "<array\n/>", "<string><![CDATA[</array>]]></string></array>" },
    };

    // The nesting follows a container that has closed again.
    const std::string top = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Odd>Name//EN\" [ <!ENTITY e \"]> <array>\"> ]>\n"
                            "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.halvoren.a</string>"
                            "<key>before</key><array><dict/></array><key>x</key>";

    for (const auto& form : forms)
    {
        for (const int levels : { kMaxPlistNesting, kMaxPlistNesting + 1 })
        {
            auto xml = top;
            // The top dictionary is level 1, and the levels-2 opens plus the bottom container make
            // up the rest. For levels = kMaxPlistNesting, the total is 1 + (kMaxPlistNesting-2) +
            // 1 = kMaxPlistNesting.
            for (int i = 2; i < levels; ++i) xml += form.open;
            xml += form.bottom;
            for (int i = 2; i < levels; ++i) xml += form.close;
            xml += "</dict></plist>";

            const bool readable = levels <= kMaxPlistNesting;
            // The size check and the identifier reader must agree on where the limit falls.
            EXPECT_EQ (propertyListIsModest (xml.data(), xml.size()), readable) << form.name << ", " << levels << " levels";
            EXPECT_EQ (bundleIdentifierFromPlistData (xml.data(), xml.size()), readable ? "com.halvoren.a" : "")
                << form.name << ", " << levels << " levels";
        }
    }

    // Binary: one chain reached only once, and one reached again below another.
    const std::pair<std::vector<int>, bool> chains[] = {
        { { kMaxPlistNesting - 2 }, true },
        { { kMaxPlistNesting - 1 }, false },
        { { 127, kMaxPlistNesting - 2 - 127 }, true },
        { { 127, kMaxPlistNesting - 1 - 127 }, false },
    };

    // Depth is 2 plus the sum of the lengths, so {kMaxPlistNesting-2} is exactly the limit and one
    // more is refused. In the two-chain cases, the 127-array chain is met first near the top and
    // again below the second chain. Only that deeper path reaches the limit, so depth must be
    // counted along each path, not once per object.
    for (const auto& [lengths, readable] : chains)
    {
        const auto bytes = identifierWithChains (lengths);
        EXPECT_EQ (bundleIdentifierFromPlistData (bytes.data(), bytes.size()), readable ? "com.halvoren.a" : "")
            << lengths.size() << " chain(s), " << lengths.back() << " last";
    }
}

TEST (PlistData, RejectsNullAndEmptyInput)
{
    // A null pointer with a nonzero size, and a valid pointer with size zero, both give empty.
    EXPECT_EQ (bundleIdentifierFromPlistData (nullptr, 10), std::string());
    EXPECT_EQ (bundleIdentifierFromPlistData ("x", 0), std::string());
}
} // namespace
