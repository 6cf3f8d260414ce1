/*
 * Runs the desktop app: initialise creates the single Window, which owns a MainComponent as its
 * content and shows itself at once. shutdown destroys that window, and the window's close button
 * asks the application to quit.
 */
#include "app/App.h"
#include "ui/MainComponent.h"

namespace hlv
{

Window::Window()
    : juce::DocumentWindow ("Halvoren Uninstaller",
                            juce::Colour (0xff232326),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    // Centres the window at the size it took from its content.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

const juce::String App::getApplicationName()    { return "Halvoren Uninstaller"; }
const juce::String App::getApplicationVersion() { return "1.1.0"; }

void App::initialise (const juce::String&)
{
    mainWindow = std::make_unique<Window>();
}

void App::shutdown()
{
    mainWindow = nullptr;
}

} // namespace hlv
