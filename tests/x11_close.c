/* Asks an X11 window to close the way a window manager's close button does:
   a WM_DELETE_WINDOW client message. Usage: hlv-x11-close WINDOW_ID

   "hlv-x11-close --prepare" only interns the window-manager atoms. A bare X server
   without a window manager has none, and a client that looks them up before any
   window manager made them (as JUCE does) then cannot take part in the close
   protocol. The server must keep them: start it with -noreset. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open the X display\n");
        return 1;
    }

    if (strcmp (argv[1], "--prepare") == 0)
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XInternAtom (display, "WM_TAKE_FOCUS", False);
        XInternAtom (display, "_NET_WM_PING", False);
        XCloseDisplay (display);
        return 0;
    }

    Window window = (Window) strtoul (argv[1], NULL, 0);
    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    Status ok = XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return ok ? 0 : 1;
}
