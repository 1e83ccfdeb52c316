#!/usr/bin/env bash
# The client killed (SIGKILL) at random moments while it writes its files, round after round in
# the same directory, with direct-mode lines flooding in all the time (a history line each):
#
#   every 4th round  SIGKILL at a random moment of the first 1.5 seconds (the start, the launch
#                    log line, history lines)
#   the others       once the launch line is written: a random pause, SIGTERM (the client saves
#                    VelSetup.ini and Blacklist.lst, logs its end, saves Address.lst), and SIGKILL
#                    a random 0-12 ms later, so that it often lands in the middle of the saves
#
# After every round each file is the old or the new version, never a broken one: VelSetup.ini has
# its 58 lines, its launch count the previous one or one more, and every other line as it was;
# Fast.txt, Address.lst and Blacklist.lst are exactly what they were (the client rewrites the same
# contents); every MesStart.log and UDPHistory.tlk line is whole and well-formed. A temporary file
# that a killed save left behind is gone once the next copy has started; after a last normal run
# none is left. The client must also start every time: a lock left by a killed copy must not
# keep the next one out.
#
# Usage: kill_rounds.sh path/to/chatwick [rounds]
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
rounds=${2:-30}
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/fault_lib.sh"

start_display
dir=$work/client
mkdir -p "$dir" "$work/orig"
udp=$(free_udp_port)
settings "$dir/VelSetup.ini" 6=Наблюдатель 8=127.0.0.1 "10= $(free_port) " "12= 1 " "22= 1 " \
  "54= $udp " 24=0 26=0
cp1251_lines() { iconv -f UTF-8 -t CP1251 | sed 's/$/\r/'; }
seq 1 11 | sed 's/^/Быстрая фраза /' | cp1251_lines >"$dir/Fast.txt"
printf '%s\n' comp1 comp2 comp3 comp4 comp5 comp6 comp7 | cp1251_lines >"$dir/Address.lst"
seq 1 3000 | sed 's/^/Спамер /' | cp1251_lines >"$dir/Blacklist.lst"
cp "$dir"/* "$work/orig/"
cp "$exe" "$dir/chatwick"

flood_stop=$work/flood.stop
python3 "$here/udp_flood.py" "$udp" 1500 "$flood_stop" 170 &
pids+=($!)
cleanup_hooks+=("touch '$flood_stop'")
line_form='flood:Флуд: строка [0-9]+ ж{200}'

# VelSetup.ini lines other than the launch count (4) and the window place (24, 26) never change.
fixed_lines() { iconv -f CP1251 -t UTF-8 "$1" | sed -n '1,3p;5,23p;25p;27,58p'; }
fixed_lines "$work/orig/VelSetup.ini" >"$work/orig/fixed"

# Sleeps a random time between min and max milliseconds.
random_sleep() {  # min max
  local ms=$(( $1 + RANDOM % ($2 - $1 + 1) ))
  sleep "$(printf '%d.%03d' $(( ms / 1000 )) $(( ms % 1000 )))"
}

# Waits (at most 20 s) until the copy `pid` has written its launch line: a line after the $logged
# lines the log had before it started, with launch count $count + 1. False if it never comes.
wait_launch_line() {  # pid
  for _ in $(seq 400); do
    tail -n +"$(( logged + 1 ))" "$dir/MesStart.log" 2>/dev/null | grep -q "^ $(( count + 1 )) " && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

count=$(check_files settings "$dir/VelSetup.ini")
history_checked=0
launches=0
saved=0
left_temporary=0
left_names=()
earlier_pids=()
started=$(date +%s)
for round in $(seq "$rounds"); do
  logged=$(check_files launchlog "$dir/MesStart.log")
  (cd "$dir" && DISPLAY=$display exec ./chatwick) >/dev/null 2>&1 &
  pid=$!
  disown "$pid"  # no job report for every kill
  if (( round % 4 == 0 )); then
    random_sleep 0 1500
    kill -KILL "$pid" 2>/dev/null || true
  else
    launches=$(( launches + 1 ))
    if ! wait_launch_line "$pid"; then
      echo "FAILED: round $round: the client did not start (launch count $count)"
      exit 1
    fi
    for leftover in $(temporary_files "$dir"); do
      for old in "${earlier_pids[@]}"; do
        if [[ $leftover == *.tmp$old-* ]]; then
          echo "FAILED: round $round: $leftover of an earlier copy is still there"
          exit 1
        fi
      done
    done
    random_sleep 50 250
    kill -TERM "$pid" 2>/dev/null || true
    random_sleep 0 12
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait_gone "$pid" 10 || { echo "FAILED: round $round: the client outlived SIGKILL"; exit 1; }
  earlier_pids+=("$pid")

  now=$(check_files settings "$dir/VelSetup.ini") || { echo "FAILED: round $round"; exit 1; }
  if (( now != count && now != count + 1 )); then
    echo "FAILED: round $round: launch count went from $count to $now"
    exit 1
  fi
  (( now == count + 1 )) && saved=$(( saved + 1 ))
  count=$now
  fixed_lines "$dir/VelSetup.ini" | cmp -s - "$work/orig/fixed" ||
    { echo "FAILED: round $round: VelSetup.ini changed"; exit 1; }
  for f in Fast.txt Address.lst Blacklist.lst; do
    cmp -s "$dir/$f" "$work/orig/$f" || { echo "FAILED: round $round: $f is not what it was"; exit 1; }
  done
  check_files launchlog "$dir/MesStart.log" >/dev/null || { echo "FAILED: round $round"; exit 1; }
  check_files history "$dir/UDPHistory.tlk" "$line_form" "$history_checked" >/dev/null ||
    { echo "FAILED: round $round"; exit 1; }
  history_checked=$(stat -c %s "$dir/UDPHistory.tlk" 2>/dev/null || echo 0)
  for leftover in $(temporary_files "$dir"); do
    left_temporary=$(( left_temporary + 1 ))
    left_names+=("${leftover%%.tmp*}")
  done
done
touch "$flood_stop"

# a last, normal run: it clears what the last kill left, and leaves nothing itself
logged=$(check_files launchlog "$dir/MesStart.log")
(cd "$dir" && DISPLAY=$display exec ./chatwick) >/dev/null 2>&1 &
pid=$!
wait_launch_line "$pid" || { echo "FAILED: the last run did not start"; exit 1; }
kill -TERM "$pid"
wait_gone "$pid" 20 || { echo "FAILED: the last run did not end"; exit 1; }
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the last run ended with status $status"; exit 1; }
[ "$(check_files settings "$dir/VelSetup.ini")" -eq $(( count + 1 )) ] ||
  { echo "FAILED: the last run did not save VelSetup.ini"; exit 1; }
if [ -n "$(temporary_files "$dir")" ]; then
  echo "FAILED: temporary files left: $(temporary_files "$dir" | tr '\n' ' ')"
  exit 1
fi
check_files launchlog "$dir/MesStart.log" >/dev/null
lines=$(check_files history "$dir/UDPHistory.tlk" "$line_form")
echo "rounds $rounds in $(( $(date +%s) - started )) s; $launches with SIGTERM first, VelSetup.ini saved" \
  "in $saved; killed saves left $left_temporary temporary files ($(printf '%s\n' "${left_names[@]}" |
  sort | uniq -c | tr -s ' \n' ' ')); $lines history lines," \
  "$(check_files launchlog "$dir/MesStart.log") launch log lines"
echo "PASSED: every file whole after every kill, no temporary file left behind"
