// hlv-bench-mac ROOT: builds the large mock Mac the scan benchmark runs on.
//
// 60 products, each with a VST3, an AU and a CLAP bundle (in the system Library for
// even products, in the user's for odd ones), an AAX bundle and an application: 300
// bundles, each with 300 resource files. One receipt per product lists its bundles and
// its factory content, a few thousand paths each. Support folders under both roots
// hold 50,000 files in all, some with keep-list entries at the top or deep down. Around
// them: other makers' plug-ins and receipts, and bundles of the maker's that no package
// installed. Everything is deterministic.

#include "Fixture.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using hlv::fixture::MockMac;
using hlv::fixture::Plist;

namespace
{
    constexpr int numProducts = 60;
    constexpr int resourcesPerBundle = 300;
    constexpr int systemSupportFiles = 600;   // per product
    constexpr int userSupportFiles = 233;     // per product; 60 * 833 = 49,980 files plus kept ones

    const char* const firstWords[] = { "Tide", "Ember", "Basalt", "Aurora", "Copper", "Velvet",
                                       "Drift", "Quartz", "Harbor", "Lumen" };
    const char* const secondWords[] = { "Well", "Verb", "Echo", "Drive", "Shaper", "Glide" };

    std::string productName (int i)
    {
        return std::string (firstWords[i % 10]) + " " + secondWords[i / 10];
    }

    std::string keyOf (const std::string& name)
    {
        std::string key;

        for (auto c : name)
            if (std::isalnum ((unsigned char) c))
                key += (char) std::tolower ((unsigned char) c);

        return key;
    }

    std::string absolute (const MockMac& mac, const std::string& macPath)
    {
        return macPath.rfind ("~/", 0) == 0 ? mac.home() + macPath.substr (1) : macPath;
    }

    // Payload entries for macPath and all below it, relative to "/".
    void addToPayload (const MockMac& mac, const std::string& macPath, std::vector<std::string>& payload)
    {
        const fs::path full (absolute (mac, macPath));
        const auto folder = full.parent_path().string();

        for (const auto& entry : mac.payloadTree (folder, full.filename().string()))
            payload.push_back (folder.substr (1) + "/" + entry);
    }

    void bundleWithResources (MockMac& mac, const std::string& macPath, const std::string& id, Plist format)
    {
        mac.bundle (macPath, id, format, 4096);

        for (int r = 0; r < resourcesPerBundle; ++r)
            mac.file (macPath + "/Contents/Resources/" + (r % 3 == 0 ? "Images/" : "") + "res" + std::to_string (r) + ".dat");
    }

    void supportFiles (MockMac& mac, const std::string& folder, int count, int seed)
    {
        for (int f = 0; f < count; ++f)
        {
            const auto sub = f % 4 == 0 ? "Samples/Kit " + std::to_string (f % 10) + "/"
                           : f % 4 == 1 ? std::string ("Factory Presets/Bank ") + (char) ('A' + f % 6) + "/"
                           : f % 4 == 2 ? std::string ("Impulses/")
                                        : std::string();
            mac.file (folder + sub + "item" + std::to_string (f) + ".bin",
                      (f + seed) % 50 == 0 ? std::string (1000, 'd') : std::string());
        }
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: hlv-bench-mac ROOT\n";
        return 2;
    }

    try
    {
        MockMac mac (argv[1]);
        const std::string systemPlugIns = "/Library/Audio/Plug-Ins/";
        const std::string userPlugIns = "~/Library/Audio/Plug-Ins/";
        const std::string systemSupport = "/Library/Application Support/Halvoren/";
        const std::string userSupport = "~/Library/Application Support/Halvoren/";

        for (int i = 0; i < numProducts; ++i)
        {
            const auto name = productName (i);
            const auto key = keyOf (name);
            const auto plugIns = i % 2 == 0 ? systemPlugIns : userPlugIns;
            const auto format = i % 3 == 0 ? Plist::binary : Plist::xml;

            const std::vector<std::pair<std::string, std::string>> bundles {
                { plugIns + "VST3/" + name + ".vst3", "vst3" },
                { plugIns + "Components/Halvoren " + name + ".component", "component" },
                { plugIns + "CLAP/" + name + ".clap", "clap" },
                { "/Library/Application Support/Avid/Audio/Plug-Ins/" + name + ".aaxplugin", "aax" },
                { "/Applications/Halvoren " + name + ".app", "app" },
            };

            std::vector<std::string> payload;

            for (const auto& [path, suffix] : bundles)
            {
                bundleWithResources (mac, path, "com.halvoren." + key + "." + suffix, format);
                addToPayload (mac, path, payload);
            }

            const auto systemFolder = systemSupport + name + "/";
            const auto userFolder = userSupport + name + "/";
            supportFiles (mac, systemFolder, systemSupportFiles, i);
            supportFiles (mac, userFolder, userSupportFiles, i + 7);

            // Keep-list entries: a licence at the top, the user's presets, a preset deep down.
            if (i % 3 == 0)
                mac.file (systemFolder + "Licence.dat", "licence " + key);
            if (i % 5 == 0)
                mac.file (userFolder + "User Presets/Mine.hvpreset", "preset");
            if (i % 7 == 0)
                mac.file (userFolder + "Presets/User/Deep.HVPRESET", "preset");

            addToPayload (mac, systemFolder + "Samples", payload);
            addToPayload (mac, systemFolder + "Factory Presets", payload);
            addToPayload (mac, systemFolder + "Impulses", payload);
            mac.receipt ("com.halvoren." + key + ".pkg", "/", payload, "2.1.0", format);
        }

        // Around the products: other makers, and bundles of the maker's with no package.
        for (int i = 0; i < 10; ++i)
        {
            const auto path = "/Library/Audio/Plug-Ins/VST3/Other " + std::to_string (i) + ".vst3";
            mac.bundle (path, "com.othermaker.plugin" + std::to_string (i));
            std::vector<std::string> payload;
            addToPayload (mac, path, payload);
            mac.receipt ("com.othermaker.plugin" + std::to_string (i) + ".pkg", "/", payload);
        }

        for (int i = 0; i < 5; ++i)
            mac.bundle ("/Library/Audio/Plug-Ins/Components/Stray " + std::to_string (i) + ".component",
                        "com.halvoren.stray" + std::to_string (i) + ".component");
    }
    catch (const std::exception& e)
    {
        std::cerr << "hlv-bench-mac: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
