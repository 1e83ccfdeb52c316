#!/usr/bin/env bash
# velserver announces its room on the network: in the discovery lab (two hosts, each with its
# own Avahi daemon) the room started on host-a is seen from host-b with its name, address, port
# and the page's port, and the page answers to the name it is announced under; --announce off
# is not seen; with no daemon the server says so once and still serves clients, and a daemon
# that comes (back) gets the room announced again; a name taken on the network is renamed.
#
# Usage: velserver_announce.sh path/to/velserver
# Exits 77 (skipped) without root, namespaces or the Avahi programs.
set -euo pipefail
server=$(readlink -f "$1")
source "$(dirname "$0")/e2e_lib.sh"
command -v avahi-browse >/dev/null || skip "avahi-browse is not installed"

start_mdns_lab va$$

# velserver on host-a (its own host name, as a computer of the class has), its files in `dir`
start_room() {  # dir args...
  local dir=$1
  shift
  mkdir -p "$dir"
  start_on_host "$a" "$dir/log" unshare --uts sh -c 'hostname host-a && exec "$0" "$@"' \
    "$server" --listen 0.0.0.0 --history "$dir/VelServer.tlk" --control off "$@"
  wait_for "$dir/log" "velserver слушает" 1 20
}

# Connects from host-b to host-a's `port` and waits for the room to log the connection.
client_served() {  # log port
  on_host "$b" python3 -c 'import socket, sys, time
s = socket.create_connection(("10.213.9.1", int(sys.argv[1])), timeout=10)
time.sleep(1)' "$2"
  wait_for "$1" "10.213.9.2" 1 20
}

# (1) the room with its page, under its default name
start_room "$work/room" --port 3018 --web 3080
first=$started
wait_for "$work/room/log" "комната объявлена в сети: «Комната на host-a», страница тоже" 1 30
browse_until "$b" _velserver._tcp "Комната на host-a;" 30 ||
  { echo "FAILED: host-b does not see the room"; echo "$browsed"; cat "$work/room/log"; exit 1; }
line=$(grep "^=.*Комната на host-a;" <<<"$browsed" | head -1)
IFS=';' read -r _ _ _ _ _ _ host address port txt <<<"$line"
[ "$host $address $port" = "host-a.local 10.213.9.1 3018" ] ||
  { echo "FAILED: the room is announced at $host $address $port: $line"; exit 1; }
for want in '"web=3080"' '"v=1"'; do
  grep -qF "$want" <<<"$txt" || { echo "FAILED: the room's TXT lacks $want: $line"; exit 1; }
done
browse_until "$b" _http._tcp "Комната на host-a;.*;3080;" 30 ||
  { echo "FAILED: host-b does not see the page"; echo "$browsed"; exit 1; }
# a browser sent by the announcement asks for the page under the announced name
status=$(on_host "$b" python3 -c 'import http.client
c = http.client.HTTPConnection("10.213.9.1", 3080, timeout=10)
c.request("GET", "/", headers={"Host": "host-a.local:3080"})
print(c.getresponse().status)')
[ "$status" = 200 ] || { echo "FAILED: the page answers $status to Host: host-a.local"; exit 1; }
grep -q "служба Avahi" "$work/room/log" && { echo "FAILED: a missing daemon was logged"; cat "$work/room/log"; exit 1; }

# (2) --announce off, beside it: never seen
start_room "$work/quiet" --port 3020 --web off --announce off --room-name "Тихая комната"
client_served "$work/quiet/log" 3020
if browse_until "$b" _velserver._tcp "Тихая комната" 5; then
  echo "FAILED: a room with --announce off is seen"; exit 1
fi

# (3) the daemon on host-a stops: the room there goes from the list (the daemon's goodbye),
# a room started now says once that it is not announced and serves clients all the same
kill "${mdns_daemon[$a]}"
until=$((SECONDS + 30))
while [ $SECONDS -lt $until ] && browse "$b" _velserver._tcp | grep -q "Комната на host-a;"; do sleep 0.5; done
browse "$b" _velserver._tcp | grep -q "Комната на host-a;" &&
  { echo "FAILED: the room stays listed after host-a's daemon stopped"; exit 1; }
start_room "$work/alone" --port 3019 --web off --room-name "Кабинет 12"
wait_for "$work/alone/log" "служба Avahi не отвечает: комната не объявлена в сети, её находят по имени или адресу" 1 20
client_served "$work/alone/log" 3019

# (4) the daemon comes back: both rooms are announced without a restart of theirs
start_avahi "$a"
for want in "Комната на host-a;" "Кабинет 12;"; do
  browse_until "$b" _velserver._tcp "$want" 60 ||
    { echo "FAILED: $want not announced again"; echo "$browsed"; cat "$work"/*/log; exit 1; }
done
wait_for "$work/alone/log" "комната объявлена в сети: «Кабинет 12»" 1 20
missing=$(grep -c "служба Avahi не отвечает" "$work/alone/log" || true)
[ "$missing" = 1 ] || { echo "FAILED: the missing daemon logged $missing times"; cat "$work/alone/log"; exit 1; }

# (5) a room on host-b under a name host-a's room holds: announced under another name, and both
# stay seen
mkdir -p "$work/twin"
start_on_host "$b" "$work/twin/log" "$server" --listen 0.0.0.0 --port 3018 --web off \
  --history "$work/twin/VelServer.tlk" --control off --room-name "Кабинет 12"
wait_for "$work/twin/log" "имя «Кабинет 12» в сети уже занято, комната объявляется как «Кабинет 12 #2»" 1 30
wait_for "$work/twin/log" "комната объявлена в сети: «Кабинет 12 #2»" 1 30
browse_until "$a" _velserver._tcp "Кабинет 12 #2;_velserver._tcp;local;host-b.local;10.213.9.2;3018;" 30 ||
  { echo "FAILED: host-a does not see the renamed room"; echo "$browsed"; exit 1; }
grep -q "Кабинет 12;_velserver._tcp;local;host-a.local;10.213.9.1;3019;" <<<"$browsed" ||
  { echo "FAILED: the first room of the name is gone"; echo "$browsed"; exit 1; }

# (6) a stopped room says goodbye: gone from host-b's list at once, not at the record's end
kill "$first"
wait_for "$work/room/log" "останавливаюсь" 1 20
until=$((SECONDS + 10))
while [ $SECONDS -lt $until ] && browse "$b" _velserver._tcp | grep -q "Комната на host-a;"; do sleep 0.5; done
browse "$b" _velserver._tcp | grep -q "Комната на host-a;" &&
  { echo "FAILED: the stopped room stays listed"; exit 1; }
echo "PASSED: the room is announced, found, withdrawn, and announced again when the daemon returns"
