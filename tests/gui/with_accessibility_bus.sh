#!/usr/bin/env bash
# Runs a command as assistive technology would meet it: on a virtual X display, in a session of
# its own with the accessibility bus up, the toolkit's bridge to it on. Exit 77 (skipped) where
# the machine has no X server or no accessibility bus.
set -euo pipefail
for tool in xvfb-run dbus-run-session dbus-send; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool" >&2; exit 77; }
done
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift
# the bus is activated on demand; without it there is nothing to listen to
if ! dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
  echo "skipped: no accessibility bus (at-spi2-core)" >&2
  exit 77
fi
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 CHATWICK_ACCESSIBILITY_BUS=1
exec "$@"
