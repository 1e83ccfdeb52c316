#!/usr/bin/env bash
# A client with no server name finds the room by itself: velserver on host-a announces
# «Кабинет 12» through host-a's Avahi daemon; a client on host-b, whose settings name no server,
# finds it through host-b's daemon, joins it without any box, and its line reaches the room. The
# settings file keeps the server name empty and the client's own file names the room. The room
# stopped and started again is joined again, and a client started while its computer's daemon is
# down finds the room once the daemon comes.
#
# Usage: discovery_two_hosts.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) without root, namespaces, a virtual display or the Avahi programs.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"

start_mdns_lab dc$$
start_display

# velserver on host-a under its own host name
start_room() {
  start_on_host "$a" "$work/room.log" unshare --uts sh -c 'hostname host-a && exec "$0" "$@"' \
    "$server" --listen 0.0.0.0 --port 3018 --web off --history "$work/VelServer.tlk" --control off \
    --room-name "Кабинет 12"
  room_pid=$started
  wait_for "$work/room.log" "комната объявлена в сети" 1 30
}
start_room

# Маша on host-b: the first-run settings with her name; no server name
mkdir -p "$work/b"
settings "$work/b/VelSetup.ini" 6=Маша 24=0 26=0
start_client "$exe" "$work/b" env DBUS_SYSTEM_BUS_ADDRESS="${mdns_bus[$b]}" \
  ip netns exec "$b" unshare --uts sh -c 'hostname host-b && exec "$0"'
client_pid=${pids[-1]}
wait_windows 1

# joined (in a few seconds; on a busy machine a room found late waits for the 30-second attempt),
# without the box of a failed attempt
wait_for "$work/room.log" "представился" 1 60
grep -q "10.213.9.2" "$work/room.log" || { echo "FAILED: the room was not joined from host-b"; cat "$work/room.log"; exit 1; }
say 150 "Нашла комнату сама"
expect_line "$work/VelServer.tlk" "Маша: Нашла комнату сама ok"
if DISPLAY=$display xdotool search --name "Не удаётся найти сервер" >/dev/null 2>&1; then
  echo "FAILED: a box says the server cannot be found"; exit 1
fi

# the room stops and starts again: the next attempt (Timer1, 30 s) joins it again
kill -TERM "$room_pid"
wait "$room_pid" 2>/dev/null || true
start_room
wait_for "$work/room.log" "представился" 1 60
say 150 "Снова здесь"
expect_line "$work/VelServer.tlk" "Маша: Снова здесь ok"

# the session ends: the server name stays empty, the room is remembered by name and computer
kill -TERM "$client_pid"
until=$((SECONDS + 20))
while kill -0 "$client_pid" 2>/dev/null && [ $SECONDS -lt $until ]; do sleep 0.1; done
server_line=$(iconv -f CP1251 -t UTF-8 "$work/b/VelSetup.ini" | tr -d '\r' | sed -n 8p)
[ -z "$server_line" ] || { echo "FAILED: the server name became '$server_line'"; exit 1; }
grep -qx "RoomName=Кабинет 12" "$work/b/Chatwick.conf" &&
  grep -qx "RoomComputer=host-a.local" "$work/b/Chatwick.conf" ||
  { echo "FAILED: the room is not remembered"; cat "$work/b/Chatwick.conf"; exit 1; }

# host-b's daemon is down when Петя starts there, and comes up a few seconds later: the client
# looks again by itself and the next attempt joins the room
kill "${mdns_daemon[$b]}"
wait "${mdns_daemon[$b]}" 2>/dev/null || true
mkdir -p "$work/c"
settings "$work/c/VelSetup.ini" 6=Петя 24=0 26=0
start_client "$exe" "$work/c" env DBUS_SYSTEM_BUS_ADDRESS="${mdns_bus[$b]}" \
  ip netns exec "$b" unshare --uts sh -c 'hostname host-b && exec "$0"'
wait_windows 1
sleep 5
start_avahi "$b"
wait_for "$work/room.log" "представился" 2 60

echo "PASSED: the room found, joined, found again after a restart, remembered, and found once the daemon came"
