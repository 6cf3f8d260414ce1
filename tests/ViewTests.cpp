#include <gtest/gtest.h>
#include "ui/MainComponent.h"

using namespace hlv;

namespace
{
class Views : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

Item bundleItem (const juce::String& kind, const juce::String& path)
{
    Item i;
    i.file = juce::File (path);
    i.kind = kind;
    i.needsAdmin = true;
    return i;
}

Found productWith (const juce::String& name, int numItems, juce::int64 bytes = 0)
{
    Found f;
    f.name = name;
    f.totalBytes = bytes;
    for (int i = 0; i < numItems; ++i)
        f.items.add (bundleItem ("VST3", "/Library/Audio/Plug-Ins/VST3/" + name + juce::String (i) + ".vst3"));
    return f;
}

TEST_F (Views, MainViewLayoutAt720x560)
{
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
    EXPECT_EQ (mc.selectAllButton.getButtonText(), "Select all");
    EXPECT_EQ (mc.selectNoneButton.getButtonText(), "Select none");
    EXPECT_EQ (mc.rescanButton.getButtonText(), "Rescan");
    EXPECT_EQ (mc.uninstallButton.getButtonText(), "Uninstall");
    EXPECT_TRUE (mc.log.isReadOnly());
    EXPECT_FALSE (mc.log.isCaretVisible());
    EXPECT_EQ (mc.log.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff141416));
}

TEST_F (Views, RebuildWithNothingInstalledSaysSoAndEmptiesTheList)
{
    MainComponent mc;   // this host has no Mac layout: the scan finds nothing
    mc.appendLog ("earlier");
    mc.rebuild();
    EXPECT_EQ (mc.log.getText(), "No Halvoren products found on this Mac.\n");
    EXPECT_EQ (mc.productRows.size(), 0);
    EXPECT_EQ (mc.listContent.getNumChildComponents(), 0);
    EXPECT_EQ (mc.listContent.getHeight(), 0);
}

TEST_F (Views, AppendLogAddsLinesAtTheEnd)
{
    MainComponent mc;
    const auto status = mc.log.getText();
    mc.log.setCaretPosition (0);
    mc.appendLog ("first");
    mc.appendLog ("");
    mc.appendLog ("two\nlines");
    EXPECT_EQ (mc.log.getText(), status + "first\n\ntwo\nlines\n");
}

TEST_F (Views, RowsStackWithHeightsFromTheirItemCounts)
{
    MainComponent mc;
    const int counts[] = { 0, 1, 5, 6, 20 };
    const int heights[] = { 48, 49, 109, 122, 122 };

    for (auto n : counts)
        mc.listContent.addAndMakeVisible (mc.productRows.add (new Row (productWith ("P" + juce::String (n), n))));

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

TEST_F (Views, SelectAllAndNoneSetEveryTickWithoutLogging)
{
    MainComponent mc;
    for (int i = 0; i < 3; ++i)
        mc.listContent.addAndMakeVisible (mc.productRows.add (new Row (productWith ("P" + juce::String (i), 1))));

    const auto logBefore = mc.log.getText();

    mc.selectNoneButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (auto* r : mc.productRows)
        EXPECT_FALSE (r->tick.getToggleState());

    mc.productRows[1]->tick.setToggleState (true, juce::dontSendNotification);
    mc.selectAllButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (auto* r : mc.productRows)
        EXPECT_TRUE (r->tick.getToggleState());

    EXPECT_EQ (mc.log.getText(), logBefore);
}

TEST_F (Views, RescanDropsTheRowsAndTicks)
{
    MainComponent mc;
    mc.listContent.addAndMakeVisible (mc.productRows.add (new Row (productWith ("Gone", 2))));
    mc.productRows[0]->tick.setToggleState (false, juce::dontSendNotification);
    mc.appendLog ("old line");

    mc.rescanButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (mc.productRows.size(), 0);
    EXPECT_EQ (mc.log.getText(), "No Halvoren products found on this Mac.\n");
}

TEST_F (Views, RowShowsNameSizeAndItemLines)
{
    Found f;
    f.name = "Tape Echo";
    f.totalBytes = 1536;
    f.items.add (bundleItem ("AU", "/Library/Audio/Plug-Ins/Components/Halvoren Tape Echo.component"));
    f.items.add (bundleItem ("VST3", "/Users/demo/Library/Audio/Plug-Ins/VST3/Tape Echo.vst3"));
    f.items.add (bundleItem ("App", "/Applications/Tape Echo.app"));
    f.items.add (bundleItem ("Data", "/Library/Application Support/Halvoren/Tape Echo"));
    f.items.add (bundleItem ("LONGKIND9", "/x"));
    Item receipt;
    receipt.kind = "Receipt";
    receipt.needsAdmin = true;
    receipt.pkgId = "com.halvoren.tapeecho.pkg";
    f.items.add (receipt);

    Row row (f);
    row.setBounds (0, 0, 680, rowHeightFor (f.items.size()));

    EXPECT_EQ (row.getChildComponent (0), &row.tick);
    EXPECT_EQ (row.getChildComponent (1), &row.details);
    EXPECT_EQ (row.getChildComponent (2), &row.sizeLabel);
    EXPECT_TRUE (row.tick.getToggleState());
    EXPECT_EQ (row.tick.getButtonText(), "Tape Echo");
    EXPECT_EQ (row.sizeLabel.getText(), "1.5 KB");
    EXPECT_EQ (row.sizeLabel.getJustificationType(), juce::Justification (juce::Justification::centredRight));
    EXPECT_EQ (row.details.getText(),
               "AU      /Library/Audio/Plug-Ins/Components/Halvoren Tape Echo.component\n"
               "VST3    /Users/demo/Library/Audio/Plug-Ins/VST3/Tape Echo.vst3\n"
               "App     /Applications/Tape Echo.app\n"
               "Data    /Library/Application Support/Halvoren/Tape Echo\n"
               "LONGKIND9/x\n"
               "Receipt  com.halvoren.tapeecho.pkg");
    EXPECT_TRUE (row.details.isReadOnly());
    EXPECT_FALSE (row.details.isCaretVisible());
    EXPECT_EQ (row.details.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff1b1b1d));
    EXPECT_EQ (row.details.findColour (juce::TextEditor::outlineColourId), juce::Colour (0xff303034));
    EXPECT_EQ (row.sizeLabel.findColour (juce::Label::textColourId), juce::Colour (0xff8e8e93));
}

TEST_F (Views, RowLayoutForOneItem)
{
    Row row (productWith ("One", 1));
    row.setBounds (0, 0, 680, 49);
    EXPECT_EQ (row.tick.getBounds(),      juce::Rectangle<int> (2, 2, 586, 22));
    EXPECT_EQ (row.sizeLabel.getBounds(), juce::Rectangle<int> (588, 2, 90, 22));
    EXPECT_EQ (row.details.getBounds(),   juce::Rectangle<int> (2, 24, 676, 23));
    EXPECT_EQ (row.details.getText(), "VST3    /Library/Audio/Plug-Ins/VST3/One0.vst3");
}

TEST_F (Views, SizeTexts)
{
    const std::pair<juce::int64, const char*> cases[] = {
        { 0, "0 bytes" }, { 1, "1 byte" }, { 1023, "1023 bytes" }, { 1024, "1.0 KB" },
        { 1536, "1.5 KB" }, { 5 * 1024 * 1024, "5.0 MB" }, { 3LL * 1024 * 1024 * 1024, "3.0 GB" } };

    for (auto [bytes, text] : cases)
    {
        Row row (productWith ("S", 0, bytes));
        EXPECT_EQ (row.sizeLabel.getText(), text) << bytes;
        EXPECT_EQ (row.details.getText(), juce::String());
    }
}
} // namespace
