#!/usr/bin/env bash
# The tray icon on a StatusNotifierItem desktop: on a private session bus with a watcher of our
# own, a client started hidden in the tray registers its item; activating the item (what a click
# on it does) brings the window back.
# Usage: sni_tray.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")

if [ "${SNI_INSIDE_BUS:-}" != 1 ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIPPED: dbus-run-session is not installed"; exit 77; }
  command -v gdbus >/dev/null || { echo "SKIPPED: gdbus is not installed"; exit 77; }
  /usr/bin/python3 -c "import gi" 2>/dev/null || { echo "SKIPPED: python3-gi is not installed"; exit 77; }
  # the bus daemon's complaint about descriptor limits is noise here
  env SNI_INSIDE_BUS=1 dbus-run-session -- "$0" "$@" 2> >(grep -v "fd limit" >&2)
  exit $?
fi

source "$here/e2e_lib.sh"
start_display
/usr/bin/python3 "$here/sni_watcher.py" "$work/watcher.log" &
pids+=($!)
wait_for "$work/watcher.log" "watcher up" 1 10

mkdir -p "$work/c"
settings "$work/c/VelSetup.ini" "46= 1 "  # start hidden in the tray
start_client "$exe" "$work/c"
wait_for "$work/watcher.log" "registered" 1 15
visible() { DISPLAY=$display xdotool search --onlyvisible --name "Сетевое общение" 2>/dev/null | wc -l; }
[ "$(visible)" -eq 0 ] || { echo "FAILED: the window shows although it started in the tray"; exit 1; }
item=$(sed -n 's/registered \([^ ]*\) .*/\1/p' "$work/watcher.log" | head -1)
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
for _ in $(seq 50); do [ "$(visible)" -eq 1 ] && break; sleep 0.1; done
[ "$(visible)" -eq 1 ] || { echo "FAILED: activating the tray item did not bring the window back"; exit 1; }
echo "PASSED: the tray item registered and brought the window back"
