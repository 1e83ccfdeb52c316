#!/usr/bin/env bash
# Server-mode chat from end to end: velserver on loopback and two clients in directories of their
# own under one virtual display. Both connect by themselves (the first automatic attempt comes 30
# seconds after start), see each other, exchange a public and a private line (both shown and
# written to both "TCPHistory.tlk" files), one asks for the full text; then the server is stopped
# and started again and both clients come back by themselves at their next 30-second tick.
#
# Usage: server_two_clients.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"

log=$work/server.log
start_velserver "$server" "$log"

start_display
start_two_in_room "$exe" "$log"
sleep 1

say 150 "Всем привет от Пети!"
key_at 750 F1  # Маша picks person 1, Петя
say 750 "Петя, это лично тебе."
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/TCPHistory.tlk" "Петя: Всем привет от Пети! ok"
  expect_line "$dir/TCPHistory.tlk" "Маша: Петя, это лично тебе. ok"  # delivered and echoed
done

# Петя asks for the full text: "Дополнительно", its second item, then "Да"
DISPLAY=$display xdotool mousemove 370 8 click 1
sleep 0.5
DISPLAY=$display xdotool key Down Down Return
sleep 0.7
DISPLAY=$display xdotool key Return
wait_for "$log" "запросил полный текст" 1 10

kill -TERM "$server_pid"
wait "$server_pid" || true
"$server" --listen 127.0.0.1 --port "$port" --web 0 --history "$work/VelServer.tlk" >>"$log" 2>&1 &
pids+=($!)
wait_for "$log" "представился" 4 40
echo "PASSED: both clients chatted, asked for the full text and came back after a restart"
