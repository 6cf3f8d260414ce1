// The product row on its own: made from a hand-built product, so nothing is scanned.

#include <gtest/gtest.h>
#include "ui/MainComponent.h"
#include "JucePrint.h"

using namespace hlv;

namespace
{
// Building JUCE components needs JUCE's GUI side set up, which the initialiser member does for
// each test.
class RowView : public ::testing::Test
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

// Each item is a VST3 bundle named after the product plus its index, such as One0.vst3, and bytes
// becomes the total the row shows.
Found productWith (const juce::String& name, int numItems, juce::int64 bytes = 0)
{
    Found f;
    f.name = name;
    f.totalBytes = bytes;
    for (int i = 0; i < numItems; ++i)
        f.items.add (bundleItem ("VST3", "/Library/Audio/Plug-Ins/VST3/" + name + juce::String (i) + ".vst3"));
    return f;
}

TEST_F (RowView, ShowsNameSizeAndItemLines)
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

    // The row adds its children in this order: the tick box, the item pane, then the size label.
    EXPECT_EQ (row.getChildComponent (0), &row.tick);
    EXPECT_EQ (row.getChildComponent (1), &row.details);
    EXPECT_EQ (row.getChildComponent (2), &row.sizeLabel);
    EXPECT_TRUE (row.tick.getToggleState());
    EXPECT_EQ (row.tick.getButtonText(), "Tape Echo");
    // 1536 bytes is 1.5 × 1024, shown with one decimal.
    EXPECT_EQ (row.sizeLabel.getText(), "1.5 KB");
    EXPECT_EQ (row.sizeLabel.getJustificationType(), juce::Justification (juce::Justification::centredRight));
    // A file item is its kind padded to eight characters, followed by the path; a longer kind such
    // as LONGKIND9 runs straight into the path. The receipt shows its package id instead of a
    // path, and lines are joined with no newline after the last.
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

TEST_F (RowView, LayoutForOneItem)
{
    Row row (productWith ("One", 1));
    // At 680 by 49 with a 2-pixel margin, the tick takes the top 22 pixels and the width left of
    // the 90-pixel size label (680-2-90-2 = 586). The item pane fills what lies below (49-2-22-2 =
    // 23).
    row.setBounds (0, 0, 680, 49);
    EXPECT_EQ (row.tick.getBounds(),      juce::Rectangle<int> (2, 2, 586, 22));
    EXPECT_EQ (row.sizeLabel.getBounds(), juce::Rectangle<int> (588, 2, 90, 22));
    EXPECT_EQ (row.details.getBounds(),   juce::Rectangle<int> (2, 24, 676, 23));
    EXPECT_EQ (row.details.getText(), "VST3    /Library/Audio/Plug-Ins/VST3/One0.vst3");
}

// The item pane: small type, one line per item however long, and its own scroll bar
// when the lines do not fit.
TEST_F (RowView, ItemPaneKeepsLongLinesWholeAndScrolls)
{
    // Twelve items and a path of over 240 characters make the text both wider and taller than the
    // pane.
    auto f = productWith ("Pane", 12);
    const auto longPath = "/Library/Application Support/Halvoren/Pane/" + juce::String::repeatedString ("deep folder ", 20) + "end";
    f.items.set (0, bundleItem ("Data", longPath));

    Row row (f);
    row.setBounds (0, 0, 680, rowHeightFor (f.items.size()));

    EXPECT_TRUE (row.details.isMultiLine());
    EXPECT_FLOAT_EQ (row.details.getFont().getHeight(), 11.0f);
    EXPECT_GT (row.details.getTextWidth(), row.details.getWidth()) << "the long line was wrapped";
    EXPECT_GT (row.details.getTextHeight(), row.details.getHeight());
    EXPECT_TRUE (row.details.areScrollbarsShown());
}

TEST_F (RowView, SizeTexts)
{
    // One byte is singular, and counts below 1024 stay in bytes. From 1024 up, sizes use binary
    // units with one decimal, so 5*1024*1024 gives 5.0 MB.
    const std::pair<juce::int64, const char*> cases[] = {
        { 0, "0 bytes" }, { 1, "1 byte" }, { 1023, "1023 bytes" }, { 1024, "1.0 KB" },
        { 1536, "1.5 KB" }, { 5 * 1024 * 1024, "5.0 MB" }, { 3LL * 1024 * 1024 * 1024, "3.0 GB" } };

    for (auto [bytes, text] : cases)
    {
        Row row (productWith ("S", 0, bytes));
        EXPECT_EQ (row.sizeLabel.getText(), text) << bytes;
        // A product with no items leaves the item pane empty.
        EXPECT_EQ (row.details.getText(), juce::String());
    }
}
} // namespace
