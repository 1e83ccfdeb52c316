#!/usr/bin/env bash
# The client as a screen reader meets it: velserver on loopback, one client on a virtual display
# in a session with the accessibility bus, driven and listened to through AT-SPI by
# screen_reader.py.
#
# Usage: screen_reader.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where there is no virtual display, no accessibility bus or no AT-SPI for
# Python.
set -euo pipefail
source "$(dirname "$0")/screen_reader_lib.sh"

/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  skip "no AT-SPI for Python (python3-gi, gir1.2-atspi-2.0)"
need_accessibility_bus

log=$work/server.log
start_velserver "$server" "$log"
start_display
start_spoken_client "$work/a" $(( 40000 + $$ % 20000 ))
wait_windows 1
DISPLAY=$display /usr/bin/python3 "$here/screen_reader.py" "$work/a"
