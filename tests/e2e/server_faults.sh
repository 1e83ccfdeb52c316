#!/usr/bin/env bash
# Servers that die under the clients, and come back. Five clients, each with a server of its own
# on a loopback port, run side by side under one virtual display, so the whole script costs two
# reconnect ticks (the first attempt comes 30 seconds after start, the next 30 seconds after the
# connection broke):
#
#   send       velserver is frozen while Петя sends a line, then killed (SIGKILL: the unread line
#              makes the system reset the connection) and started again
#   ft-close   a fake server sends half of a big full text and closes; then velserver
#   ft-rst     the same, ended by a reset
#   list-close a fake server sends a participant list of one (7, Алиса), then half of a big list
#              of other numbers, and closes; then a recorder takes the port
#   list-rst   the same, ended by a reset
#
# Checked: every client comes back by itself at its next tick; the cut-off full text never reached
# the view (the line before it is still shown, no line of it is); the cut-off list never replaced
# the recipients (F1 still picks Алиса: the private line goes to number 7); after reconnecting
# Петя's lines reach the server again; after a normal close every TCPHistory.tlk holds whole,
# well-formed lines only and VelSetup.ini is whole with the name and server port in place; no
# temporary file is left.
#
# Usage: server_faults.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/fault_lib.sh"
fake=$here/fake_server.py

start_wide_display

scenarios=(send ft-close ft-rst list-close list-rst)
names=(Петя Маша Оля Коля Таня)
declare -A port col client
udp=$(( 40000 + $$ % 20000 ))

# The successor of a fake server takes its port once the fake is done with it; it waits two
# minutes at most.
after_fake() {  # fake_log command...
  local fake_log=$1 until=$((SECONDS + 120))
  shift
  while [ $SECONDS -le $until ]; do
    grep -q "ended by" "$fake_log" 2>/dev/null && exec "$@"
    sleep 0.1
  done
  exit 1
}

for k in "${!scenarios[@]}"; do
  s=${scenarios[$k]}
  port[$s]=$(free_port)
  col[$s]=$k
  case $s in
    send)
      "$server" --listen 127.0.0.1 --port "${port[$s]}" --web 0 --history "$work/$s.tlk" >"$work/$s.log" 2>&1 &
      server_pid=$!
      disown "$server_pid"  # killed on purpose: no job report
      pids+=($server_pid) ;;
    ft-*)
      python3 "$fake" cut "${port[$s]}" fulltext "${s#ft-}" "$work/$s.fake" >"$work/$s.fake.out" 2>&1 &
      pids+=($!)
      after_fake "$work/$s.fake" "$server" --listen 127.0.0.1 --port "${port[$s]}" \
        --history "$work/$s.tlk" >"$work/$s.log" 2>&1 &
      pids+=($!) ;;
    list-*)
      python3 "$fake" cut "${port[$s]}" list "${s#list-}" "$work/$s.fake" >"$work/$s.fake.out" 2>&1 &
      pids+=($!)
      after_fake "$work/$s.fake" python3 "$fake" record "${port[$s]}" "$work/$s.log" &
      pids+=($!) ;;
  esac
done
wait_for "$work/send.log" "слушает 127.0.0.1:" 1 5

for k in "${!scenarios[@]}"; do
  s=${scenarios[$k]}
  mkdir -p "$work/$s"
  settings "$work/$s/VelSetup.ini" "6=${names[$k]}" 8=127.0.0.1 "10= ${port[$s]} " "12= 1 " \
    "54= $(( udp + k )) " "24=$(column_twips "$k")" 26=0
  start_client "$exe" "$work/$s"
  client[$s]=${pids[-1]}
done
wait_windows 5

# --- send: the first tick connects Петя; a line goes through, the next one dies with the server
x=$(( $(column_x "${col[send]}") + 150 ))
wait_for "$work/send.log" "представился" 1 60
say "$x" "до остановки"
wait_text "$work/send/TCPHistory.tlk" "Петя: до остановки ok" 1 10
kill -STOP "$server_pid"
say "$x" "во время остановки"
kill -KILL "$server_pid"
wait_gone "$server_pid" 10
"$server" --listen 127.0.0.1 --port "${port[send]}" --web 0 --history "$work/send.tlk" >>"$work/send.log" 2>&1 &
pids+=($!)

# --- every fake has cut its frame off; the successors take over
for s in ft-close ft-rst list-close list-rst; do
  wait_for "$work/$s.fake" "ended by" 1 60
done
echo "fakes done: $(grep -h "sent" "$work"/*.fake | head -1)"

# --- the second tick: everybody is back
wait_for "$work/send.log" "представился" 2 50
for s in ft-close ft-rst; do wait_for "$work/$s.log" "представился" 1 50; done
for k in 3 4; do
  s=${scenarios[$k]}
  wait_for "$work/$s.log" "frame Send:MyName${names[$k]}" 1 50
done
sleep 1

say "$x" "после перезапуска"
wait_text "$work/send/TCPHistory.tlk" "Петя: после перезапуска ok" 1 10

for k in 3 4; do
  s=${scenarios[$k]}
  # a click makes the window the active one, so that its shortcut F1 (the first participant of
  # the list) reaches it
  DISPLAY=$display xdotool mousemove $(( $(column_x "$k") + 150 )) 400 click 1
  sleep 0.5
  key_at $(( $(column_x "$k") + 150 )) F1
  say $(( $(column_x "$k") + 150 )) "лично"
  wait_for "$work/$s.log" "frame Send:PriVate7|${names[$k]}: лично ok" 1 10
done

for k in 1 2 3 4; do
  s=${scenarios[$k]}
  shown=$(view_text "$k")
  if ! grep -qF "Сервер: до обрыва" <<<"$shown" || grep -qF "ОБРЫВ" <<<"$shown"; then
    echo "FAILED: $s: the view shows:"
    echo "$shown" | head -20
    exit 1
  fi
done

# --- a normal close of every client, then their files
for s in "${scenarios[@]}"; do kill -TERM "${client[$s]}"; done
for s in "${scenarios[@]}"; do
  wait_gone "${client[$s]}" 20 || { echo "FAILED: $s did not end"; exit 1; }
done
for k in "${!scenarios[@]}"; do
  s=${scenarios[$k]}
  lines=$(check_files history "$work/$s/TCPHistory.tlk" "${names[0]}: (до остановки|после перезапуска) ok|Сервер: до обрыва")
  [ "$lines" -ge 1 ] || { echo "FAILED: $s wrote no history"; exit 1; }
  launches=$(check_files settings "$work/$s/VelSetup.ini")
  [ "$launches" -eq 2 ] || { echo "FAILED: $s launch count $launches"; exit 1; }
  check_files lines "$work/$s/VelSetup.ini" "6=${names[$k]}" 8=127.0.0.1 "10= ${port[$s]} "
  if [ -n "$(temporary_files "$work/$s")" ]; then
    echo "FAILED: $s left temporary files: $(temporary_files "$work/$s")"
    exit 1
  fi
done
echo "PASSED: the clients came back after every cut, showed no half frame and kept their files whole"
