/*
 * Builds the uninstaller window: the constructor sets up the heading, the scrolling product list,
 * the four buttons and the log, then calls rebuild(). rebuild() replaces inventory with a fresh
 * scan() and makes one Row per product inside listContent. layoutRows() stacks those rows and
 * sizes listContent so the viewport can scroll it; it runs after every rebuild and every resize.
 * The buttons only call back into setAllTicks(), rebuild() and run().
 */
#include "ui/MainComponent.h"
#include "removal/Scripts.h"
#include "scan/Scan.h"

namespace hlv
{

juce::String MainComponent::shellQuote (const juce::String& text)
{
    return quoteForShell (text);
}

// Zero or fewer items give 48; otherwise it is 15 pixels per item, capped at 88, plus 34. For
// example 3 items give 79, and any count from 6 up gives 122.
int rowHeightFor (int numItems)
{
    return numItems <= 0 ? 48 : juce::jmin (15 * numItems, 88) + 34;
}

MainComponent::MainComponent()
    : log (juce::String(), 0)
{
    titleLabel.setText ("Halvoren Uninstaller", juce::dontSendNotification);
    titleLabel.setFont (juce::FontOptions (20.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("What the Halvoren installers put on this Mac. "
                           "Your presets and licence data are never removed.",
                           juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8e8e93));
    addAndMakeVisible (subtitleLabel);

    addAndMakeVisible (viewport);
    // false: the viewport shows listContent but does not own or delete it, since it is a member.
    viewport.setViewedComponent (&listContent, false);
    viewport.setScrollBarsShown (true, false, false, false);

    selectAllButton.setButtonText ("Select all");
    selectAllButton.onClick = [this] { setAllTicks (true); };
    addAndMakeVisible (selectAllButton);

    selectNoneButton.setButtonText ("Select none");
    selectNoneButton.onClick = [this] { setAllTicks (false); };
    addAndMakeVisible (selectNoneButton);

    rescanButton.setButtonText ("Rescan");
    rescanButton.onClick = [this] { rebuild(); };
    addAndMakeVisible (rescanButton);

    uninstallButton.setButtonText ("Uninstall");
    uninstallButton.onClick = [this] { run(); };
    addAndMakeVisible (uninstallButton);

    log.setMultiLine (true, false);
    log.setReadOnly (true);
    log.setScrollbarsShown (true);
    log.setCaretVisible (false);
    log.setFont (juce::FontOptions (11.0f));
    log.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff141416));
    addAndMakeVisible (log);

    // The size is set before the first scan; rebuild() lays out the new rows itself.
    setSize (720, 560);
    rebuild();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff232326));
}

void MainComponent::resized()
{
    auto area = getLocalBounds().reduced (14);

    titleLabel.setBounds (area.removeFromTop (26));
    subtitleLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (8);

    // Buttons are taken from the right edge, so from left to right they read Select all, Select
    // none, Rescan, Uninstall.
    auto buttons = area.removeFromBottom (32);
    uninstallButton.setBounds (buttons.removeFromRight (120).reduced (2));
    rescanButton.setBounds (buttons.removeFromRight (90).reduced (2));
    selectNoneButton.setBounds (buttons.removeFromRight (100).reduced (2));
    selectAllButton.setBounds (buttons.removeFromRight (100).reduced (2));

    log.setBounds (area.removeFromBottom (110));
    area.removeFromBottom (8);
    viewport.setBounds (area);

    // Rows take their width from the viewport, so they are laid out again after every resize.
    layoutRows();
}

void MainComponent::rebuild()
{
    for (int i = productRows.size(); --i >= 0;)
        productRows.remove (i);

    productRows.clear();
    listContent.removeAllChildren();

    inventory = scan();

    // The log is reset, not appended to, so earlier messages are lost; appendLog adds lines after
    // this status line.
    log.setText (inventory.isEmpty() ? juce::String ("No Halvoren products found on this Mac.\n")
                                     : juce::String (inventory.size()) + " product(s) found. Tick what to remove, then Uninstall.\n",
                 false);

    // Each Row copies its Found, so rows do not depend on inventory being kept unchanged.
    for (const auto& found : inventory)
        listContent.addAndMakeVisible (productRows.add (new Row (found)));

    layoutRows();
}

void MainComponent::appendLog (const juce::String& text)
{
    log.moveCaretToEnd();
    log.insertTextAtCaret (text + "\n");
}

void MainComponent::setAllTicks (bool on)
{
    // Finds each tick box as the row's first child, which holds because Row adds tick before its
    // other children; dontSendNotification means no click callback fires.
    for (auto* row : productRows)
        if (auto* tick = dynamic_cast<juce::ToggleButton*> (row->getChildComponent (0)))
            tick->setToggleState (on, juce::dontSendNotification);
}

void MainComponent::layoutRows()
{
    // Rows are 12 pixels narrower than the viewport, but never narrower than 100.
    const auto width = juce::jmax (100, viewport.getWidth() - 12);
    int y = 0;

    for (auto* row : productRows)
    {
        const auto h = rowHeightFor (row->product.items.size());
        row->setBounds (0, y, width, h);
        // Each row is followed by a 6-pixel gap, including the last one: rows of 1 and 0 items
        // give 49 + 6 + 48 + 6 = 109 for listContent's height.
        y += h + 6;
    }

    listContent.setSize (width, y);
}

} // namespace hlv
