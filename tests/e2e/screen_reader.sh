#!/usr/bin/env bash
# The client as a screen reader meets it: velserver on loopback, one client on a virtual display
# in a session with the accessibility bus, driven and listened to through AT-SPI by
# screen_reader.py.
#
# Usage: screen_reader.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where there is no virtual display, no accessibility bus or no AT-SPI for
# Python.
set -euo pipefail
if [ "${CHATWICK_IN_SESSION:-}" != 1 ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIPPED: no dbus-run-session"; exit 77; }
  CHATWICK_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e_lib.sh"

/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  skip "no AT-SPI for Python (python3-gi, gir1.2-atspi-2.0)"
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || skip "no accessibility bus (at-spi2-core)"

log=$work/server.log
start_velserver "$server" "$log"
start_display
udp=$(( 40000 + $$ % 20000 ))
mkdir -p "$work/a"
settings "$work/a/VelSetup.ini" 6=Петя 8=127.0.0.1 "10= $port " "54= $udp " 24=0 26=0
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_client "$exe" "$work/a"
wait_windows 1
DISPLAY=$display /usr/bin/python3 "$here/screen_reader.py" "$work/a"
