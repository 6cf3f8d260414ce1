#!/bin/sh
# Jamf Pro extension attribute: the Halvoren products on this Mac, for every user, on one
# line ("Ember, Tidewell", or "None"). Jamf runs it as root.
tool="${HALVOREN_UNINSTALL:-/usr/local/bin/halvoren-uninstall}"

if [ ! -x "$tool" ]; then
    echo "<result>halvoren-uninstall is not installed</result>"
    exit 0
fi

# The JSON has one field a line: each product's name is six blanks in.
names=$("$tool" list --all-users --json | sed -n 's/^      "name": "\(.*\)",$/\1/p' | paste -s -d ',' - | sed 's/,/, /g')
echo "<result>${names:-None}</result>"
