// The program, a stand-alone JUCE application, ignores failed X requests (JUCE installs
// such a handler for applications only). A test that makes the window in its own
// process does the same, so that a request naming an atom no window manager made (the
// X server of the tests runs none) fails quietly there too instead of ending the test.

#include <X11/Xlib.h>

namespace hlv::test
{
void ignoreXErrorsLikeTheProgram()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
} // namespace hlv::test
