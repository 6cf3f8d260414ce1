/*
 * Expands to the program entry point that creates and runs hlv::App.
 */
#include "app/App.h"

START_JUCE_APPLICATION (hlv::App)
