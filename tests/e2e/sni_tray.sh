#!/usr/bin/env bash
# The tray icon on a StatusNotifierItem desktop: on a private session bus with a watcher of our
# own, a client started hidden in the tray registers its item; activating the item (what a click
# on it does) brings the window back.
# Usage: sni_tray.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")

source "$here/e2e_lib.sh"
start_tray_desktop
start_tray_client "$exe" "$work/c"
visible() { DISPLAY=$display xdotool search --onlyvisible --name "Сетевое общение" 2>/dev/null | wc -l; }
[ "$(visible)" -eq 0 ] || { echo "FAILED: the window shows although it started in the tray"; exit 1; }
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
for _ in $(seq 50); do [ "$(visible)" -eq 1 ] && break; sleep 0.1; done
[ "$(visible)" -eq 1 ] || { echo "FAILED: activating the tray item did not bring the window back"; exit 1; }
echo "PASSED: the tray item registered and brought the window back"
