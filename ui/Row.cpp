/*
 * Builds one product row from a copy of its Found: a ticked toggle named after the product, a
 * read-only editor with one line per item, and a size label.
 */
#include "ui/Row.h"

namespace hlv
{

Row::Row (const Found& f)
    : product (f),
      details (juce::String(), 0)
{
    // Every row starts ticked, and tick is added first so that it is child 0.
    tick.setToggleState (true, juce::dontSendNotification);
    tick.setButtonText (f.name);
    addAndMakeVisible (tick);

    juce::StringArray lines;

    for (const auto& item : f.items)
        lines.add (itemLine (item));

    details.setMultiLine (true, false);
    details.setReadOnly (true);
    details.setScrollbarsShown (true);
    details.setCaretVisible (false);
    details.setFont (juce::FontOptions (11.0f));
    details.setText (lines.joinIntoString ("\n"), false);
    details.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1b1b1d));
    details.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff303034));
    addAndMakeVisible (details);

    sizeLabel.setText (juce::File::descriptionOfSizeInBytes (f.totalBytes), juce::dontSendNotification);
    sizeLabel.setJustificationType (juce::Justification::centredRight);
    sizeLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8e8e93));
    addAndMakeVisible (sizeLabel);
}

juce::String Row::itemLine (const Item& item)
{
    // The call is qualified so it reaches the free function rather than this static member, which
    // would call itself.
    return hlv::itemLine (item);
}

void Row::resized()
{
    auto area = getLocalBounds().reduced (2);
    auto top = area.removeFromTop (22);
    sizeLabel.setBounds (top.removeFromRight (90));
    tick.setBounds (top);
    // The details get what is left: a row of 0 items is 48 high, leaving 48 - 4 - 22 = 22 pixels.
    details.setBounds (area);
}

} // namespace hlv
