# The start both screen reader scripts share: a session bus of their own (the accessibility bus
# hangs off it), e2e_lib.sh, and a client whose widgets speak to AT-SPI. Sourced right after
# `set -euo pipefail` with the script's own arguments: path/to/chatwick path/to/velserver.

if [ "${CHATWICK_IN_SESSION:-}" != 1 ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIPPED: no dbus-run-session"; exit 77; }
  CHATWICK_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e_lib.sh"

need_accessibility_bus() {
  dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 || skip "no accessibility bus (at-spi2-core)"
}

# Starts the client in `dir` as Петя, with velserver at $port, direct mode on `udp` and no sounds.
start_spoken_client() {  # dir udp
  mkdir -p "$1"
  settings "$1/VelSetup.ini" 6=Петя 8=127.0.0.1 "10= $port " "54= $2 " 24=0 26=0
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  start_client "$exe" "$1"
}
