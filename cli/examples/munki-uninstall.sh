#!/bin/sh
# Munki uninstall_script for Tidewell: removes it for every user of the Mac. Munki runs
# it as root, with no one at the screen. Exit status 0: Tidewell is gone; 1: something of
# it is still there (listed in the output); 2: Tidewell was not found; 3: not run as root.
tool="${HALVOREN_UNINSTALL:-/usr/local/bin/halvoren-uninstall}"

exec "$tool" remove Tidewell --all-users
