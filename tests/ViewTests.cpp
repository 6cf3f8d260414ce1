// The main view and the window as the user meets them. The view's constructor scans the
// Mac it runs on, so every
// test here runs inside a mock Mac of its own: run from outside, a test builds its mock
// Mac and runs itself again inside it (this same test, through hlv-mockmac), and only
// that inner run makes the view and checks it.

#include <gtest/gtest.h>
#include "app/App.h"
#include "ui/MainComponent.h"
#include "Fixture.h"
#include "JucePrint.h"
#include "ToolRun.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace hlv::test
{
void ignoreXErrorsLikeTheProgram(); // QuietXErrors.cpp
}

using namespace hlv;

namespace
{
namespace fs = std::filesystem;

constexpr const char* insideVariable = "HLV_VIEW_TEST_INSIDE";

// Three products, listed without regard to case: echo (a user plug-in and its receipt),
// Korvan (four bundles, its support folder and its receipt) and Reverb (a plug-in and
// its receipt).
const std::string studioMac = R"(user demo
bundle "/Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3" com.halvoren.reverb.vst3
receipt com.halvoren.reverb / version 1.0.0
    tree "Library/Audio/Plug-Ins/VST3/Halvoren Reverb.vst3"
end
bundle /Library/Audio/Plug-Ins/VST3/Korvan.vst3 com.halvoren.korvan.vst3
bundle /Library/Audio/Plug-Ins/Components/Korvan.component com.halvoren.korvan.component
bundle /Library/Audio/Plug-Ins/CLAP/Korvan.clap com.halvoren.korvan.clap
bundle /Applications/Korvan.app com.halvoren.korvan
file "/Library/Application Support/Halvoren/Korvan/Wavetables/Glass.wt" "glass"
receipt com.halvoren.korvan / version 2.4.1
    tree Library/Audio/Plug-Ins/VST3/Korvan.vst3
    tree Library/Audio/Plug-Ins/Components/Korvan.component
    tree Library/Audio/Plug-Ins/CLAP/Korvan.clap
    tree Applications/Korvan.app
end
bundle ~/Library/Audio/Plug-Ins/CLAP/echo.clap com.halvoren.echo.clap
receipt com.halvoren.echo /Users/demo version 1.1.0
    tree Library/Audio/Plug-Ins/CLAP/echo.clap
end
)";

const std::string emptyMac = "user demo\n";

const juce::String statusOf3 = "3 product(s) found. Tick what to remove, then Uninstall.\n";
const juce::String statusOfNone = "No Halvoren products found on this Mac.\n";
const juce::Colour background (0xff232326);

class MainView : public ::testing::Test
{
protected:
    /** Outside a mock Mac: builds one from `description`, runs this test again inside it,
        reports how that went and returns false. Inside: starts the GUI, returns true. */
    bool insideMockMac (const std::string& description)
    {
        if (std::getenv (insideVariable) != nullptr)
        {
            test::ignoreXErrorsLikeTheProgram();
            gui.emplace();
            return true;
        }

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto self = fs::read_symlink ("/proc/self/exe");
        const auto binDir = self.parent_path().string();

        test::TemporaryFolder folder;
        const auto root = fs::path (folder.path()) / "mac";
        fixture::build (root, description);

        const auto result = test::runTool ({ { binDir + "/hlv-mockmac", "--bind", binDir, root.string(), "--",
                                               self.string(), std::string ("--gtest_filter=") + info->test_suite_name()
                                                                  + "." + info->name() },
                                             { { insideVariable, "1" } } });

        EXPECT_EQ (result.exitCode, 0) << "inside the mock Mac:\n" << result.out << result.err;
        EXPECT_NE (result.out.find ("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return false;
    }

    static void click (juce::Button& button)
    {
        button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    static juce::StringArray rowNames (const MainComponent& mc)
    {
        juce::StringArray names;
        for (auto* row : mc.productRows)
            names.add (row->tick.getButtonText());
        return names;
    }

    /** What the list shows: every row on screen, all ticked, in the inventory's order,
        stacked with a gap of 6 in a content as tall as the rows and gaps. */
    static void expectStudioList (const MainComponent& mc)
    {
        ASSERT_EQ (mc.productRows.size(), 3);
        EXPECT_EQ (rowNames (mc), juce::StringArray ("echo", "Korvan", "Reverb"));

        const juce::Rectangle<int> bounds[] = { { 0, 0, 680, 64 }, { 0, 70, 680, 122 }, { 0, 198, 680, 64 } };

        for (int i = 0; i < 3; ++i)
        {
            const auto* row = mc.productRows[i];
            EXPECT_EQ (row->product.name, mc.inventory[i].name) << i;
            EXPECT_EQ (row->getParentComponent(), &mc.listContent) << i;
            EXPECT_TRUE (row->isVisible()) << i;
            EXPECT_TRUE (row->tick.getToggleState()) << row->product.name;
            EXPECT_EQ (row->getBounds(), bounds[i]) << row->product.name;
        }

        EXPECT_EQ (mc.listContent.getNumChildComponents(), 3);
        EXPECT_EQ (mc.listContent.getBounds(), juce::Rectangle<int> (0, 0, 680, 268));
    }

    std::optional<juce::ScopedJuceInitialiser_GUI> gui;
};

TEST_F (MainView, LayoutAndLookAt720x560)
{
    if (! insideMockMac (emptyMac))
        return;

    MainComponent mc;
    EXPECT_EQ (mc.getBounds(), juce::Rectangle<int> (0, 0, 720, 560));
    EXPECT_EQ (mc.titleLabel.getBounds(),       juce::Rectangle<int> (14, 14, 692, 26));
    EXPECT_EQ (mc.subtitleLabel.getBounds(),    juce::Rectangle<int> (14, 40, 692, 18));
    EXPECT_EQ (mc.viewport.getBounds(),         juce::Rectangle<int> (14, 66, 692, 330));
    EXPECT_EQ (mc.log.getBounds(),              juce::Rectangle<int> (14, 404, 692, 110));
    EXPECT_EQ (mc.uninstallButton.getBounds(),  juce::Rectangle<int> (588, 516, 116, 28));
    EXPECT_EQ (mc.rescanButton.getBounds(),     juce::Rectangle<int> (498, 516, 86, 28));
    EXPECT_EQ (mc.selectNoneButton.getBounds(), juce::Rectangle<int> (398, 516, 96, 28));
    EXPECT_EQ (mc.selectAllButton.getBounds(),  juce::Rectangle<int> (298, 516, 96, 28));

    // Children back to front, and the texts the user sees.
    const juce::Component* expectedOrder[] = { &mc.titleLabel, &mc.subtitleLabel, &mc.viewport, &mc.selectAllButton,
                                               &mc.selectNoneButton, &mc.rescanButton, &mc.uninstallButton, &mc.log };
    ASSERT_EQ (mc.getNumChildComponents(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (mc.getChildComponent (i), expectedOrder[i]) << i;

    EXPECT_EQ (mc.titleLabel.getText(), "Halvoren Uninstaller");
    EXPECT_TRUE (mc.titleLabel.getFont().isBold());
    EXPECT_FLOAT_EQ (mc.titleLabel.getFont().getHeight(), 20.0f);
    EXPECT_TRUE (mc.subtitleLabel.getText().startsWith ("What the Halvoren installers put on this Mac. "));
    EXPECT_EQ (mc.subtitleLabel.findColour (juce::Label::textColourId), juce::Colour (0xff8e8e93));
    EXPECT_FLOAT_EQ (mc.subtitleLabel.getFont().getHeight(), 15.0f);
    EXPECT_EQ (mc.subtitleLabel.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (mc.selectAllButton.getButtonText(), "Select all");
    EXPECT_EQ (mc.selectNoneButton.getButtonText(), "Select none");
    EXPECT_EQ (mc.rescanButton.getButtonText(), "Rescan");
    EXPECT_EQ (mc.uninstallButton.getButtonText(), "Uninstall");

    // The list scrolls up and down only.
    EXPECT_TRUE (mc.viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (mc.viewport.isHorizontalScrollBarShown());
    EXPECT_EQ (mc.viewport.getViewedComponent(), &mc.listContent);

    // The log: a dark read-only pane in small type, without a caret.
    EXPECT_TRUE (mc.log.isReadOnly());
    EXPECT_FALSE (mc.log.isCaretVisible());
    EXPECT_TRUE (mc.log.areScrollbarsShown());
    EXPECT_EQ (mc.log.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff141416));
    EXPECT_FLOAT_EQ (mc.log.getFont().getHeight(), 11.0f);

    // The margin shows the view's own background.
    const auto snapshot = mc.createComponentSnapshot (mc.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (5, 5), background);
    EXPECT_EQ (snapshot.getPixelAt (714, 400), background);
}

TEST_F (MainView, LogKeepsEveryLineWholeAndAppendsAtTheEnd)
{
    if (! insideMockMac (emptyMac))
        return;

    MainComponent mc;
    EXPECT_EQ (mc.log.getText(), statusOfNone);

    const auto longLine = juce::String::repeatedString ("a long log line ", 30);
    mc.log.setCaretPosition (0);
    mc.appendLog ("first");
    mc.appendLog ("");
    mc.appendLog ("two\nlines");
    mc.appendLog (longLine);
    EXPECT_EQ (mc.log.getText(), statusOfNone + "first\n\ntwo\nlines\n" + longLine + "\n");

    EXPECT_TRUE (mc.log.isMultiLine());
    EXPECT_GT (mc.log.getTextWidth(), mc.log.getWidth()) << "the long line was wrapped";
}

TEST_F (MainView, RebuildWithNothingInstalledSaysSoAndEmptiesTheList)
{
    if (! insideMockMac (emptyMac))
        return;

    MainComponent mc;
    mc.appendLog ("earlier");
    mc.rebuild();
    EXPECT_EQ (mc.log.getText(), statusOfNone);
    EXPECT_EQ (mc.productRows.size(), 0);
    EXPECT_EQ (mc.listContent.getNumChildComponents(), 0);
    EXPECT_EQ (mc.listContent.getHeight(), 0);

    // Select all and Select none have nothing to tick and write nothing.
    click (mc.selectAllButton);
    click (mc.selectNoneButton);
    EXPECT_EQ (mc.log.getText(), statusOfNone);
}

TEST_F (MainView, RowsStackWithHeightsFromTheirItemCounts)
{
    if (! insideMockMac (emptyMac))
        return;

    MainComponent mc;
    const int counts[] = { 0, 1, 5, 6, 20 };
    const int heights[] = { 48, 49, 109, 122, 122 };

    for (auto n : counts)
    {
        Found f;
        f.name = "P" + juce::String (n);
        for (int i = 0; i < n; ++i)
            f.items.add ({ juce::File ("/Applications/P" + juce::String (i) + ".app"), "App", true, {} });
        mc.listContent.addAndMakeVisible (mc.productRows.add (new Row (f)));
    }

    mc.resized();

    int y = 0;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (mc.productRows[i]->getBounds(), juce::Rectangle<int> (0, y, 680, heights[i])) << counts[i];
        y += heights[i] + 6;
    }
    EXPECT_EQ (mc.listContent.getBounds(), juce::Rectangle<int> (0, 0, 680, y));

    // A viewport narrower than 113 still gives rows of 100.
    mc.setSize (100, 560);
    EXPECT_LT (mc.viewport.getWidth(), 113);
    EXPECT_EQ (mc.productRows[0]->getWidth(), 100);
}

TEST_F (MainView, OpensWithOneTickedRowPerProductStackedInTheList)
{
    if (! insideMockMac (studioMac))
        return;

    MainComponent mc;
    EXPECT_EQ (mc.log.getText(), statusOf3);
    expectStudioList (mc);

    // Nothing paints over the background: it shows between the rows and below the last.
    const auto snapshot = mc.createComponentSnapshot (mc.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (14 + 340, 66 + 66), background);
    EXPECT_EQ (snapshot.getPixelAt (14 + 340, 66 + 300), background);
}

TEST_F (MainView, SelectAllAndNoneSetEveryTickWithoutLogging)
{
    if (! insideMockMac (studioMac))
        return;

    MainComponent mc;
    ASSERT_EQ (mc.productRows.size(), 3);
    const auto logBefore = mc.log.getText();

    click (mc.selectNoneButton);
    for (auto* r : mc.productRows)
        EXPECT_FALSE (r->tick.getToggleState()) << r->product.name;

    mc.productRows[1]->tick.setToggleState (true, juce::dontSendNotification);
    click (mc.selectAllButton);
    for (auto* r : mc.productRows)
        EXPECT_TRUE (r->tick.getToggleState()) << r->product.name;

    EXPECT_EQ (mc.log.getText(), logBefore);
    EXPECT_EQ (mc.productRows.size(), 3);
}

TEST_F (MainView, RescanMakesEveryRowAfreshAndTickedAndReplacesTheLog)
{
    if (! insideMockMac (studioMac))
        return;

    MainComponent mc;
    ASSERT_EQ (mc.productRows.size(), 3);

    for (auto* row : mc.productRows)
        row->getProperties().set ("made-before-the-rescan", true);

    mc.productRows[0]->tick.setToggleState (false, juce::dontSendNotification);
    mc.productRows[2]->tick.setToggleState (false, juce::dontSendNotification);
    mc.appendLog ("old line");

    click (mc.rescanButton);

    expectStudioList (mc);
    for (auto* row : mc.productRows)
        EXPECT_FALSE (row->getProperties().contains ("made-before-the-rescan")) << row->product.name;

    EXPECT_EQ (mc.log.getText(), statusOf3);
}
} // namespace

namespace
{
class MainWindow : public MainView {};

// What the X server cannot tell about the window (see tests/app_window_test.sh for the
// real program on the screen).
TEST_F (MainWindow, ShowsTheScannedViewAtAFixedSize)
{
    if (! insideMockMac (studioMac))
        return;

    hlv::Window window;
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getName(), "Halvoren Uninstaller");
    EXPECT_EQ (window.getBackgroundColour(), background);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_FALSE (window.isResizable());

    const auto flags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);

    // The first scan finished before the window was shown.
    auto* view = dynamic_cast<MainComponent*> (window.getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, 0, 720, 560));
    EXPECT_EQ (view->productRows.size(), 3);
}
} // namespace
