#!/usr/bin/env bash
# Notices through a real notification daemon (dunst, markup on as its packaged configuration has
# it) on a private session bus: a line with "<", ">" and "&" shows exactly as sent, and of two
# lines from one computer within a second, the notice ends up showing the newer one. dunst's
# history, read back as JSON, holds what it showed.
# Usage: desktop_dunst.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")

source "$here/e2e_lib.sh"
for tool in dunst dunstctl; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
start_tray_desktop
printf '[global]\n    markup = full\n    format = "<b>%%s</b>\\n%%b"\n' >"$work/dunstrc"
DISPLAY=$display HOME=$work dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do dunstctl count >/dev/null 2>&1 && break; sleep 0.1; done

port=$(free_udp_port)
start_tray_client "$exe" "$work/c" 6=Учитель "52= 1 " "54= $port "  # direct mode

send() {  # utf-8 line, source address
  /usr/bin/python3 -c 'import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[3], 0)); s.sendto(sys.argv[1].encode("cp1251"), ("127.0.0.1", int(sys.argv[2])))' "$1" "$port" "$2"
}
# What dunst showed, newest first: each notice's text as its markup renders (tags dropped,
# entities read), one line per notice with its line break as " | "; a notice whose markup does not
# parse shows as "UNPARSED <markup>". Shown and closed notices are both in the history.
shown() {
  dunstctl close-all >/dev/null 2>&1 || true
  dunstctl history | /usr/bin/python3 -c '
import json, sys, xml.etree.ElementTree as ET
for n in json.load(sys.stdin)["data"][0]:
    m = n["message"]["data"]
    try:
        print("".join(ET.fromstring("<m>" + m + "</m>").itertext()).replace("\n", " | "))
    except ET.ParseError:
        print("UNPARSED " + m.replace("\n", " | "))'
}
wait_shown() {  # text the newest notice must show
  for _ in $(seq 100); do [ "$(shown | head -1)" = "$1" ] && return 0; sleep 0.1; done
  echo "FAILED: the newest notice is not: $1"; shown; cat "$work/dunst.log"; exit 1
}

# the client binds its port a moment after the tray registers: repeat the first line until it shows
for i in $(seq 50); do
  send "ROOM-7:Петя: Ответ: x<3 и y>10 & всё" "127.0.1.$i"
  [ -n "$(shown)" ] && break
  sleep 0.2
done
wait_shown "ROOM-7:Петя | Ответ: x<3 и y>10 & всё"

# two quick lines from one computer: the first sounds and shows at once, the second when its
# second is over, in the same notice
send "ROOM-8:Маша: первая" 127.0.0.2
send "ROOM-8:Маша: вторая, новее" 127.0.0.2
wait_shown "ROOM-8:Маша | вторая, новее"
if grep -q "Unable to parse markup" "$work/dunst.log"; then
  echo "FAILED: dunst could not read a notice's markup"; cat "$work/dunst.log"; exit 1
fi
echo "PASSED: dunst shows the text as sent, and the newest of two quick lines"
