#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "scan/Records.h"
#include "ui/Row.h"

namespace hlv
{

/** The whole window's content: heading, product list, log pane and the four buttons. */
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Scans again and remakes every row, all ticked; the log gets the new status line. */
    void rebuild();

    /** Adds one line at the end of the log. */
    void appendLog (const juce::String& text);

    /** Removes the ticked products, rescans and reports the outcome in the log. */
    void run();

    /** How long run() waits for its user-domain and its administrator step before it only
        reads on until the step ends (a step is never killed). Tests shorten them. */
    int userStepTimeoutMs = 60000;
    int adminStepTimeoutMs = 300000;

    /** The text as one /bin/sh word in single quotes. */
    static juce::String shellQuote (const juce::String& text);

    juce::Array<Found> inventory;
    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Viewport viewport;
    juce::Component listContent;
    juce::OwnedArray<Row> productRows;
    juce::TextButton selectAllButton;
    juce::TextButton selectNoneButton;
    juce::TextButton rescanButton;
    juce::TextButton uninstallButton;
    juce::TextEditor log;

private:
    void setAllTicks (bool on);
    void layoutRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

/** The height of a row that lists `numItems` items. */
int rowHeightFor (int numItems);

} // namespace hlv
