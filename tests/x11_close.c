/* Asks an X11 window to close the way a window manager's close button does:
   a WM_DELETE_WINDOW client message. Usage: hlv-x11-close WINDOW_ID

   "hlv-x11-close --prepare" only interns the window-manager atoms, as a window manager
   would. A bare X server without a window manager has none, and a client that looks
   them up before any window manager made them (as JUCE does) then neither takes part
   in the close protocol nor tells which actions (resize, minimise, close) its window
   allows. The server must keep the atoms after this program leaves: one started
   without -noreset forgets them when its last client disconnects, which --prepare
   detects and reports (exit status 3).

   "hlv-x11-close --nudge WINDOW_ID" sends the window a client message of a type no
   program knows, which it reads and ignores. JUCE's event loop on Linux reads the X
   connection only when its socket turns readable: events that Xlib had already taken
   off the socket while the program was busy (drawing, say) wait in Xlib's queue until
   something else arrives. A test that waits for the program to act on a click or a
   close request nudges it now and then, so it never waits on that. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
    "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"
};

enum { numAtoms = sizeof (windowManagerAtoms) / sizeof (windowManagerAtoms[0]) };

static int prepare (void)
{
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open the X display\n");
        return 1;
    }

    for (int i = 0; i < numAtoms; ++i)
        XInternAtom (display, windowManagerAtoms[i], False);

    XCloseDisplay (display);

    /* Look again from a new connection, without creating anything. */
    display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open the X display again\n");
        return 1;
    }

    int kept = 1;
    for (int i = 0; i < numAtoms; ++i)
        kept = kept && XInternAtom (display, windowManagerAtoms[i], True) != None;

    XCloseDisplay (display);

    if (! kept)
    {
        fprintf (stderr, "the X server in DISPLAY forgets its atoms whenever its last client disconnects "
                         "(it runs without -noreset and without a window manager), so the program's window "
                         "cannot take part in the close protocol: start the server with -noreset, "
                         "as scripts/test.sh does\n");
        return 3;
    }

    return 0;
}

int main (int argc, char** argv)
{
    const int nudge = argc == 3 && strcmp (argv[1], "--nudge") == 0;

    if (argc != 2 && ! nudge)
    {
        fprintf (stderr, "usage: %s WINDOW_ID | --prepare | --nudge WINDOW_ID\n", argv[0]);
        return 2;
    }

    if (strcmp (argv[1], "--prepare") == 0)
        return prepare();

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open the X display\n");
        return 1;
    }

    Window window = (Window) strtoul (argv[nudge ? 2 : 1], NULL, 0);
    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.format = 32;

    if (nudge)
    {
        event.xclient.message_type = XInternAtom (display, "_HLV_TEST_NUDGE", False);
    }
    else
    {
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
    }

    Status ok = XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return ok ? 0 : 1;
}
