#include "ui/MainComponent.h"

namespace hlv
{

juce::String MainComponent::shellQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

void MainComponent::run()
{
    appendLog ("Nothing selected.");
}

} // namespace hlv
