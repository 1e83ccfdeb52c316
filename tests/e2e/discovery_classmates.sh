#!/usr/bin/env bash
# Classmates in direct mode find each other: Петя on host-a and Маша on host-b, each with its own
# Avahi daemon, see each other in the recipient box's list as "Имя (computer)" without typing a
# computer name; each picks the other there and writes a line, which reaches the other's history.
# Коля on host-b keeps "Показывать меня соседям" off: the network never hears of him and nobody
# lists him. Петя quits and goes from Маша's list; started again while his computer's daemon is
# down, he chats by a typed address as before, and the two are listed again once it comes. The
# box is read through the accessibility bus (discovery_recipients.py), and walked with the
# keyboard as a user does. A classmate whose first resolve fails is listed all the same.
#
# Usage: discovery_classmates.sh path/to/chatwick
# Exits 77 (skipped) without root, namespaces, a virtual display, the Avahi programs or AT-SPI.
set -euo pipefail
exe=$(readlink -f "$1")
source "$(dirname "$0")/e2e_lib.sh"

/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  skip "no AT-SPI for Python (python3-gi, gir1.2-atspi-2.0)"
start_mdns_lab dk$$
start_session_bus
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
  skip "no accessibility bus (at-spi2-core)"
start_display 1920x1080x24
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

box() {  # pid command args...
  DISPLAY=$display /usr/bin/python3 -W ignore::DeprecationWarning "$e2e_dir/discovery_recipients.py" "$@" && return 0
  for log in "$work"/*/client.log; do
    [ -s "$log" ] && { echo "--- $log:"; tail -20 "$log"; }
  done
  exit 1
}

# A direct-mode client of lab host `ns`, named `host`, with further settings lines; sets $started.
# With $hosts naming a file, the client's computer reads its names from it (as /etc/hosts).
start_classmate() {  # dir ns host line=value...
  local dir=$1 ns=$2 host=$3
  shift 3
  mkdir -p "$dir"
  # no desktop notices: this session has no notification service
  [ -e "$dir/Chatwick.conf" ] || printf 'DesktopNotify=0\n' >"$dir/Chatwick.conf"
  settings "$dir/VelSetup.ini" "12= 1 " "52= 1 " 26=0 "$@"
  start_client "$exe" "$dir" env DBUS_SYSTEM_BUS_ADDRESS="${mdns_bus[$ns]}" \
    ip netns exec "$ns" unshare --uts -m sh -c \
    '{ [ -z "$1" ] || mount --bind "$1" /etc/hosts; } && hostname "$0" && exec "$2"' "$host" "${hosts-}"
  started=${pids[-1]}
}

# Коля first, so that his client has long been up when the others are listed; his window stands
# far right, out of the way of the clicks
mkdir -p "$work/c"
printf 'ShowToNeighbours=0\nDesktopNotify=0\n' >"$work/c/Chatwick.conf"
start_classmate "$work/c" "$b" host-b 6=Коля "54= 3031 " 24=18000
kolya=$started
start_classmate "$work/a" "$a" host-a 6=Петя 24=0
petya=$started
# Маша's computer knows host-a.local by name (as one with a multicast-DNS name service does)
printf '127.0.0.1 localhost\n10.213.9.1 host-a.local\n' >"$work/b.hosts"
hosts=$work/b.hosts start_classmate "$work/b" "$b" host-b 6=Маша 24=9000
masha=$started
wait_windows 3

box "$petya" listed "Маша (host-b)" 60
box "$masha" listed "Петя (host-a)" 60
# the network, heard by host-a's daemon, holds Маша's announcement and not Коля's (host-b:3031)
browse_until "$a" _chatwick._udp "name=Маша" 30 ||
  { echo "FAILED: host-a does not hear Маша"; echo "$browsed"; exit 1; }
if grep -q "host-b:3031\|Коля" <<<"$browsed"; then
  echo "FAILED: Коля is announced though he chose not to be"; echo "$browsed"; exit 1
fi
for pid in "$petya" "$masha"; do box "$pid" unlisted "Коля (host-b)" 0; done

# each picks the other in the list and writes: no computer name typed. Маша's row puts in the
# name, which her computer resolves to Петя's address; Петя's the address, unless his computer
# has a multicast-DNS name service after all
chosen=$(box "$masha" choose "Петя (host-a)" 30 host-a.local) || { echo "$chosen"; exit 1; }
echo "Маша's row of Петя put in: $chosen"
say 750 "Петя, я нашла тебя в списке"
chosen=$(box "$petya" choose "Маша (host-b)" 30 host-b.local 10.213.9.2) || { echo "$chosen"; exit 1; }
echo "Петя's row of Маша put in: $chosen"
say 150 "Маша, и я тебя"
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/UDPHistory.tlk" "host-b:Маша: Петя, я нашла тебя в списке ok"
  expect_line "$dir/UDPHistory.tlk" "host-a:Петя: Маша, и я тебя ok"
done
# the name the row put in is what Петя's recent computers keep, above the classmates
box "$petya" listed "$chosen" 10

# Петя quits and goes from Маша's list
kill -TERM "$petya"
until=$((SECONDS + 20))
while kill -0 "$petya" 2>/dev/null && [ $SECONDS -lt $until ]; do sleep 0.1; done
box "$masha" unlisted "Петя (host-a)" 60
box "$kolya" listed "Маша (host-b)" 30  # hidden himself, he still sees the others

# host-a's daemon is down when Петя starts again, Маша's address typed in his settings: he
# chats as before, with nobody listed; once the daemon comes, the two list each other again
kill "${mdns_daemon[$a]}"
wait "${mdns_daemon[$a]}" 2>/dev/null || true
start_classmate "$work/a" "$a" host-a 6=Петя 24=0 56=10.213.9.2
petya=$started
wait_windows 3
box "$petya" rows >/dev/null  # up
say 150 "Служба молчит, а я пишу"
expect_line "$work/b/UDPHistory.tlk" "host-a:Петя: Служба молчит, а я пишу ok"
box "$petya" unlisted "Маша (host-b)" 0
start_avahi "$a"
box "$petya" listed "Маша (host-b)" 60
box "$masha" listed "Петя (host-a)" 60

# Вася's computer announces her before it answers for its name's address: the first resolve
# fails (host-a's avahi-browse, asking after the client, says so), and she is listed once the
# address comes, by the client trying again
start_on_host "$b" "$work/vasya.log" avahi-publish -s -H pc-vasya.local pc-vasya _chatwick._udp 3030 "name=Вася"
until=$((SECONDS + 60))
while :; do
  browsed=$(on_host "$a" timeout 20 avahi-browse -prt _chatwick._udp 2>&1 || true)
  grep -q "Failed to resolve service 'pc-vasya'" <<<"$browsed" && break
  [ $SECONDS -lt $until ] || { echo "FAILED: host-a never failed to resolve Вася"; echo "$browsed"; exit 1; }
  sleep 0.5
done
start_on_host "$b" "$work/vasya-address.log" avahi-publish -a -R pc-vasya.local 10.213.9.2
box "$petya" listed "Вася (pc-vasya)" 60

echo "PASSED: the classmates listed each other, chatted by the list, Коля stayed unlisted, Петя left" \
  "the list, chatted without a daemon and was listed again once it came; a resolve that failed was tried again"
