#!/usr/bin/env bash
# Lines arriving while the window is in the background, on a desktop with a notification service
# (a stand-in of our own) and a tray (a StatusNotifierItem watcher of our own), both on a private
# session bus: each line shows a notice, lines in quick succession update the one notice, the tray
# icon's tool tip counts the unread lines, and a click on the notice brings the window up.
# Usage: desktop_notify.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")

source "$here/e2e_lib.sh"
start_tray_desktop notices
port=$(free_udp_port)
start_tray_client "$exe" "$work/c" 6=Петя "52= 1 " "54= $port "  # direct mode

# utf-8 line, sent as the datagram of a direct-mode client from loopback address $2: a computer
# draws attention at most once a second, so lines meant to raise a notice each come from another
send() {
  /usr/bin/python3 -c 'import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[3], 0)); s.sendto(sys.argv[1].encode("cp1251"), ("127.0.0.1", int(sys.argv[2])))' "$1" "$port" "$2"
}
tooltip() {
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip 2>/dev/null || true
}
wait_tooltip() {  # text
  for _ in $(seq 100); do tooltip | grep -qF -- "$1" && return 0; sleep 0.1; done
  echo "FAILED: the tray icon's tool tip lacks: $1"; tooltip; exit 1
}

# the client binds its port a moment after the tray registers: repeat the first line until it shows
for i in $(seq 50); do
  send "ROOM-7:Маша: привет" "127.0.1.$i"
  grep -q "^notify" "$work/notices.log" && break
  sleep 0.2
done
wait_for "$work/notices.log" "notify id=1 replaces=0 summary=ROOM-7:Маша body=привет actions=default," 1 10
# the repeats may have shown as further lines; whatever came, the count says so from here on
sleep 0.5
before=$(grep -c "^notify" "$work/notices.log")
send "ROOM-7:Маша: как дела?" 127.0.0.2
send "ROOM-7:Маша: $(printf 'я%.0s' $(seq 150))" 127.0.0.3
wait_for "$work/notices.log" "body=$(printf 'я%.0s' $(seq 100))…" 1 10
after=$(grep -c "^notify" "$work/notices.log")
[ "$after" -eq $((before + 2)) ] || { echo "FAILED: expected two more notices"; cat "$work/notices.log"; exit 1; }
if grep "^notify" "$work/notices.log" | tail -n +2 | grep -qv "replaces=1 "; then
  echo "FAILED: a later line made a new notice instead of updating the first one"; cat "$work/notices.log"; exit 1
fi
if grep -q "^notify id=2" "$work/notices.log"; then
  echo "FAILED: a second notice stacked up"; cat "$work/notices.log"; exit 1
fi
unread=$(grep -c "^notify" "$work/notices.log")
case $((unread % 10)) in 1) words="новое сообщение" ;; 2|3|4) words="новых сообщения" ;; *) words="новых сообщений" ;; esac
[ $((unread % 100)) -ge 11 ] && [ $((unread % 100)) -le 14 ] && words="новых сообщений"
wait_tooltip "Vel VY Chatwick: $unread $words"

visible() { DISPLAY=$display xdotool search --onlyvisible --name "Сетевое общение" 2>/dev/null | wc -l; }
[ "$(visible)" -eq 0 ] || { echo "FAILED: the window shows although it waits in the tray"; exit 1; }
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.Notifications.ClickNotice 1 >/dev/null
for _ in $(seq 100); do [ "$(visible)" -eq 1 ] && break; sleep 0.1; done
[ "$(visible)" -eq 1 ] || { echo "FAILED: a click on the notice did not bring the window up"; exit 1; }
echo "PASSED: notices shown and updated, unread lines counted, the window brought up by a click"
