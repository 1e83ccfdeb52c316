#!/usr/bin/env bash
# The sound plugin: the program maps no Qt Multimedia (nor the sound server's libraries) until it
# plays its first WAV sound (nor any image format plugin for the pictures of its first window),
# and then finds the plugin beside itself or where the installation puts it; a copy of the program
# alone stays silent. Each client gets a direct-mode line with the WAV arrival sound on.
# Usage: sound_plugin.sh chatwick libchatwick_sound.so bin-dir plugin-dir installed-dirs...
#   bin-dir, plugin-dir: the installation's directories relative to its prefix (bin, lib/chatwick);
#   installed-dirs: where the program also looks, to know whether a copy alone may find a plugin
set -euo pipefail
exe=$(readlink -f "$1")
plugin=$(readlink -f "$2")
bin_dir=$3
plugin_dir=$4
shift 4
installed=("$@")
. "$(dirname "$0")/e2e_lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"

start_display
python3 - "$work/ding.wav" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", (i % 16) * 1000) for i in range(800)))
PY

multimedia_mapped() { grep -qE 'libQt6Multimedia|libpulse|libchatwick_sound' "/proc/$1/maps"; }
plugin_mapped() { grep -q 'libchatwick_sound' "/proc/$1/maps" && grep -q 'libQt6Multimedia' "/proc/$1/maps"; }

# one client: its directory, where its executable goes inside it, and whether it may find a plugin
run_case() {  # name bin-subdir plugin-subdir-or-empty
  local name=$1 bin=$work/$1/$2 port pid
  port=$(free_udp_port)
  mkdir -p "$bin"
  settings "$bin/VelSetup.ini" 6=Слушатель "12= 1 " "34= 1 " "36=$work/ding.wav" "52= 1 " "54= $port "
  if [ -n "$3" ]; then
    mkdir -p "$work/$1/$3"
    cp "$plugin" "$work/$1/$3/"
  fi
  start_client "$exe" "$bin"
  pid=${pids[-1]}
  wait_windows_of "$pid"
  sleep 1
  if multimedia_mapped "$pid"; then
    echo "FAILED ($name): the sound libraries are mapped before any sound"; grep -E 'Multimedia|pulse|chatwick_sound' "/proc/$pid/maps"; exit 1
  fi
  # nor, with the window painted, any image format plugin: the pictures shown at start are PNG
  # files read as such
  if grep -q '/imageformats/' "/proc/$pid/maps"; then
    echo "FAILED ($name): image format plugins are mapped at start"; grep '/imageformats/' "/proc/$pid/maps"; exit 1
  fi
  python3 - "$port" <<'PY'
import socket, sys
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto("peer:Гость: звонок".encode("cp1251"), ("127.0.0.1", int(sys.argv[1])))
PY
  expect_line "$bin/UDPHistory.tlk" "peer:Гость: звонок"
  sleep 0.5
  local loaded=0
  for _ in $(seq 100); do
    plugin_mapped "$pid" && { loaded=1; break; }
    [ -z "$3" ] && break
    sleep 0.1
  done
  kill -0 "$pid" || { echo "FAILED ($name): the client ended"; exit 1; }
  if [ -n "$3" ] && [ $loaded = 0 ]; then
    echo "FAILED ($name): the plugin was not opened for the sound"; exit 1
  fi
  if [ -z "$3" ] && [ $loaded = 1 ] && ! installed_plugin; then
    echo "FAILED ($name): a plugin was opened that is nowhere to be found"; exit 1
  fi
  kill "$pid"
  echo "passed: $name"
}

installed_plugin() {
  local dir
  for dir in "${installed[@]}"; do [ -e "$dir/$(basename "$plugin")" ] && return 0; done
  return 1
}

wait_windows_of() {  # pid
  for _ in $(seq 100); do
    DISPLAY=$display xdotool search --pid "$1" --name "Сетевое общение" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAILED: no window"; exit 1
}

run_case beside . .                   # the build tree: the plugin beside the program
run_case installed "$bin_dir" "$plugin_dir"  # an installation (or an unpacked package) anywhere
run_case alone . ""                   # the program alone: silent, unless the plugin is installed
echo "PASSED: the sound plugin is opened at the first sound, from beside the program or its installation"
