#!/usr/bin/env bash
# A second start brings the running copy up: the first copy waits hidden in the tray (a tray
# watcher of our own on a private session bus), the second is started in the same directory,
# asks the first to come up and ends; the first copy's window shows, and the second left the
# launch count as it was.
# Usage: second_start.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")

source "$here/e2e_lib.sh"
start_session_bus
start_display
/usr/bin/python3 "$here/sni_watcher.py" "$work/watcher.log" &
pids+=($!)
wait_for "$work/watcher.log" "watcher up" 1 10

dir=$work/c
mkdir -p "$dir"
settings "$dir/VelSetup.ini" 6=Петя "46= 1 "  # start hidden in the tray
start_client "$exe" "$dir"
wait_for "$work/watcher.log" "registered" 1 15
visible() { DISPLAY=$display xdotool search --onlyvisible --name "Сетевое общение" 2>/dev/null | wc -l; }
[ "$(visible)" -eq 0 ] || { echo "FAILED: the window shows although it started in the tray"; exit 1; }
count_line() { iconv -f CP1251 -t UTF-8 "$dir/VelSetup.ini" | tr -d '\r' | sed -n 4p; }
count_before=$(count_line)

# the second start, in the same directory, as a user double-clicks the program again
started=$(date +%s)
(cd "$dir" && DISPLAY=$display timeout 30 ./chatwick) >/dev/null 2>&1 &
second=$!
for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then echo "FAILED: the second copy keeps running"; exit 1; fi
wait "$second" || { echo "FAILED: the second copy ended with an error"; exit 1; }
for _ in $(seq 100); do [ "$(visible)" -eq 1 ] && break; sleep 0.1; done
[ "$(visible)" -eq 1 ] || { echo "FAILED: the running copy did not come up"; exit 1; }
[ "$(DISPLAY=$display xdotool search --name "Сетевое общение" 2>/dev/null | wc -l)" -eq 1 ] ||
  { echo "FAILED: more than one window"; exit 1; }
[ "$(count_line)" = "$count_before" ] || { echo "FAILED: the launch count changed: $(count_line)"; exit 1; }
[ "$(iconv -f CP1251 -t UTF-8 "$dir/VelSetup.ini" | wc -l)" -eq 58 ] || { echo "FAILED: VelSetup.ini lost its 58 lines"; exit 1; }
echo "PASSED: the second start brought the running copy up in $(( $(date +%s) - started )) s and ended"
