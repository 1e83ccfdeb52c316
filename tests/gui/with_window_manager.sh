#!/usr/bin/env bash
# Runs a command on a virtual X display under a real window manager (icewm), which frames every
# window with a title bar and borders as a desktop does. Exit 77 (skipped) where the machine has
# no X server or no icewm. CHATWICK_SCREEN sets the screen (1280x800x24 unless given).
set -euo pipefail
for tool in xvfb-run icewm xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool" >&2; exit 77; }
done
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 ${CHATWICK_SCREEN:-1280x800x24}" "$0" --inside "$@"
fi
shift
log=$(mktemp)
wm=
trap 'kill $wm 2>/dev/null || true; rm -f "$log"' EXIT
# the display may take a moment to answer; the window manager is up once it names itself on the
# root window
for _ in $(seq 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  if xprop -root >/dev/null 2>&1 && { [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; }; then
    icewm >"$log" 2>&1 &
    wm=$!
  fi
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
  echo "skipped: icewm did not start" >&2; cat "$log" >&2; exit 77; }
export QT_QPA_PLATFORM=xcb
# on a real display the toolkit talks to the session's D-Bus library, which keeps buffers it never
# frees: not the program's leaks (the sanitizer build checks for leaks)
export LSAN_OPTIONS="suppressions=$(readlink -f "$(dirname "$0")/../e2e/lsan.supp")${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
