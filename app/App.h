#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace hlv
{

/** The one top-level window; it owns the main view as its content. */
class Window : public juce::DocumentWindow
{
public:
    Window();

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
};

class App : public juce::JUCEApplication
{
public:
    App() = default;
    ~App() override = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

private:
    std::unique_ptr<Window> mainWindow;
};

} // namespace hlv
