#!/usr/bin/env bash
# The teacher runs a room of two real clients with "velserver ctl": Петя is muted (his line goes
# nowhere and he is told why), the teacher speaks to everybody, Маша is kicked with a reason; each
# client's conversation ("TCPHistory.tlk") holds what its pupil was shown, and Маша's client comes
# back by itself at its next 30-second tick.
#
# Usage: server_operator.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"

log=$work/server.log
socket=$work/velserver.sock
start_velserver "$server" "$log" --control "$socket"
ctl() { "$server" ctl --control "$socket" "$@"; }

start_display
udp=$(( 40000 + $$ % 20000 ))
mkdir -p "$work/a" "$work/b"
common=(8=127.0.0.1 "10= $port " "12= 1 ")
settings "$work/a/VelSetup.ini" 6=Петя "${common[@]}" "54= $udp " 24=0 26=0
settings "$work/b/VelSetup.ini" 6=Маша "${common[@]}" "54= $((udp + 1)) " 24=9000 26=0
start_client "$exe" "$work/a"
sleep 2
start_client "$exe" "$work/b"
wait_windows 2
wait_for "$log" "представился" 2 45
sleep 1
ctl who | tee "$work/who.txt"
grep -q '«Петя»' "$work/who.txt" && grep -q '«Маша»' "$work/who.txt" ||
  { echo "FAILED: who does not show both pupils"; exit 1; }

ctl mute Петя 5
expect_line "$work/a/TCPHistory.tlk" "Сервер: вам запрещено писать ещё 5 мин."
say 150 "Можно мне сказать?"
wait_for "$log" "общая строка участника, которому запрещено писать" 1 10
say 750 "Тихо сегодня."
expect_line "$work/a/TCPHistory.tlk" "Маша: Тихо сегодня. ok"  # Петя still reads the room
if iconv -f CP1251 -t UTF-8 "$work/b/TCPHistory.tlk" | grep -qF "Можно мне сказать?"; then
  echo "FAILED: the muted pupil's line reached Маша"
  exit 1
fi

ctl say "Урок окончен, до завтра"
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/TCPHistory.tlk" "Сервер: Урок окончен, до завтра"
done

ctl kick Маша мешает соседу
wait_for "$log" "«Маша» отключён оператором" 1 10
expect_line "$work/b/TCPHistory.tlk" "Сервер: вы отключены от сервера: мешает соседу"
ctl history 3 | tee "$work/history.txt"
grep -qF "Сервер: Урок окончен, до завтра" "$work/history.txt"
# her client comes back at its next tick, as it would after any lost connection
wait_for "$log" "представился" 3 45
echo "PASSED: the operator muted, announced and kicked; both pupils saw what they should"
