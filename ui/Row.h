#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "scan/Records.h"

namespace hlv
{

/** One product in the list: a tick box with its name, its total size, and its item lines. */
class Row : public juce::Component
{
public:
    explicit Row (const Found& f);
    ~Row() override = default;

    void resized() override;

    /** The line a row shows for one item. */
    static juce::String itemLine (const Item& item);

    Found product;
    juce::ToggleButton tick;
    juce::TextEditor details;
    juce::Label sizeLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
};

} // namespace hlv
