#!/usr/bin/env bash
# Program directories that refuse writes. The script runs as root, where file modes stop nothing,
# so the refusals are real ones made in a mount namespace of its own (skipped where none can be
# made): a full file system and read-only mounts.
#
#   full      the directory is a small tmpfs filled to the last page, the history file and the
#             launch log with some room left in their last page: direct-mode lines flood in, and
#             the client is closed while the disk is still full; then the filler goes, and a second
#             run floods and closes again
#   ro-file   VelSetup.ini alone is a read-only mount: it cannot be replaced, every other file can
#   ro-dir    the directory and the per-user data directory are both read-only mounts
#
# Checked: the client keeps running and shows no box; it ends normally (status 0) on SIGTERM;
# VelSetup.ini stays exactly the old file where the new one cannot be written, and no temporary
# file is left; the history and the launch log hold whole, well-formed lines only, also after room
# came back; the files that can be written are (the lists and the logs beside a read-only
# VelSetup.ini, the new VelSetup.ini once the disk has room).
#
# Usage: unwritable.sh path/to/chatwick
# Exits 77 (skipped) where no mount namespace or virtual display can be had.
set -euo pipefail
if [ -z "${CHATWICK_PRIVATE_MOUNTS:-}" ]; then
  unshare -m --propagation private true 2>/dev/null || { echo "SKIPPED: no mount namespace"; exit 77; }
  CHATWICK_PRIVATE_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
fi
exe=$(readlink -f "$1")
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/fault_lib.sh"

mounts=()
cleanup_hooks+=('for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do umount "${mounts[$i]}"; done')
touch "$work/flood.stop"
cleanup_hooks+=("touch '$work/flood.stop'")

start_display
udp=$(free_udp_port)
line_form='flood:Флуд: строка [0-9]+ ж{200}'
cp1251_lines() { iconv -f UTF-8 -t CP1251 | sed 's/$/\r/'; }

# The files a client starts with, in `dir`.
prepare() {  # dir
  settings "$1/VelSetup.ini" 6=Пишущий "12= 1 " "22= 1 " "54= $udp " 24=0 26=0
  printf '%s\n' comp1 comp2 comp3 comp4 comp5 comp6 comp7 | cp1251_lines >"$1/Address.lst"
  printf '%s\n' Спамер | cp1251_lines >"$1/Blacklist.lst"
  # 1.2 KB of history and a launch line: their last pages have room for a few more lines
  for n in 1 2 3 4 5; do
    printf '1:00:00 06.12.2026 flood:Флуд: строка 0 %s\n' "$(printf 'ж%.0s' $(seq 200))"
  done | cp1251_lines >"$1/UDPHistory.tlk"
  printf ' 1 1:00:00 06.12.2026\n' | cp1251_lines >"$1/MesStart.log"
}

flood() {  # seconds
  rm -f "$work/flood.stop"
  python3 "$here/udp_flood.py" "$udp" 500 "$work/flood.stop" "$1"
}

# Starts the client of `dir`, floods it, checks it runs without a box, ends it and checks it ended
# well. Extra arguments go before the program (an environment, say).
run_client() {  # dir [env...]
  local dir=$1 pid status=0
  shift
  (cd "$dir" && DISPLAY=$display exec env "$@" ./chatwick) >"$work/client.log" 2>&1 &
  pid=$!
  wait_windows 1
  sleep 1
  flood 2
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || { echo "FAILED: the client died"; cat "$work/client.log"; exit 1; }
  local shown
  shown=$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)
  if [ "$shown" -ne 1 ]; then
    echo "FAILED: the client shows $shown windows, not just its own"
    exit 1
  fi
  kill -TERM "$pid"
  wait_gone "$pid" 20 || { echo "FAILED: the client did not end"; exit 1; }
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "FAILED: the client ended with status $status"; cat "$work/client.log"; exit 1; }
  for _ in $(seq 50); do  # its window is gone before the next one is counted
    DISPLAY=$display xdotool search --name "Сетевое общение" >/dev/null 2>&1 || break
    sleep 0.1
  done
}

no_temporary_files() {  # dir
  if [ -n "$(temporary_files "$1")" ]; then
    echo "FAILED: temporary files left in $1: $(temporary_files "$1" | tr '\n' ' ')"
    exit 1
  fi
}

# --- full: a tmpfs with room for the program and a little more, filled up
full=$work/full
mkdir -p "$full" "$work/full.orig"
size=$(( ($(stat -c %s "$exe") / 4096 + 512) * 4096 ))  # 2 MB more: room enough once the filler goes
mount -t tmpfs -o "size=$size" tmpfs "$full" || skip "no tmpfs can be mounted"
mounts+=("$full")
cp "$exe" "$full/chatwick"
prepare "$full"
cp "$full"/*.* "$work/full.orig/"
dd if=/dev/zero of="$full/filler" bs=4096 >/dev/null 2>&1 || true  # until the disk is full
[ "$(df --output=avail -B1 "$full" | tail -1)" -eq 0 ] || { echo "FAILED: the tmpfs is not full"; exit 1; }

run_client "$full"
cmp -s "$full/VelSetup.ini" "$work/full.orig/VelSetup.ini" ||
  { echo "FAILED: full: VelSetup.ini changed on a full disk"; exit 1; }
for f in Address.lst Blacklist.lst; do
  cmp -s "$full/$f" "$work/full.orig/$f" || { echo "FAILED: full: $f changed"; exit 1; }
done
no_temporary_files "$full"
full_lines=$(check_files history "$full/UDPHistory.tlk" "$line_form")
check_files launchlog "$full/MesStart.log" >/dev/null
[ "$full_lines" -gt 5 ] || { echo "FAILED: full: the room left took no history line"; exit 1; }

rm "$full/filler"  # room again
run_client "$full"
count=$(check_files settings "$full/VelSetup.ini")
[ "$count" -eq 2 ] ||
  { echo "FAILED: full: VelSetup.ini not saved once there was room (launch count $count)"; ls -la "$full"; df "$full"; exit 1; }
no_temporary_files "$full"
room_lines=$(check_files history "$full/UDPHistory.tlk" "$line_form")
[ "$room_lines" -gt $(( full_lines + 100 )) ] || { echo "FAILED: full: no history once there was room"; exit 1; }
log_lines=$(check_files launchlog "$full/MesStart.log")
echo "full: $(( full_lines - 5 )) history lines fitted the last page, the rest were refused;" \
  "with room again $(( room_lines - full_lines )) more; $log_lines launch log lines"

# --- ro-file: VelSetup.ini cannot be replaced, the rest of the directory is writable
dir=$work/rofile
mkdir -p "$dir"
cp "$exe" "$dir/chatwick"
prepare "$dir"
rm "$dir/Address.lst" "$dir/Blacklist.lst"  # to be made by the client
cp "$dir/VelSetup.ini" "$work/rofile.ini"
mount --bind "$work/rofile.ini" "$dir/VelSetup.ini" || skip "no bind mount"
mounts+=("$dir/VelSetup.ini")
mount -o remount,bind,ro "$dir/VelSetup.ini" || skip "no read-only bind mount"
run_client "$dir"
cmp -s "$dir/VelSetup.ini" "$work/rofile.ini" || { echo "FAILED: ro-file: VelSetup.ini changed"; exit 1; }
no_temporary_files "$dir"
[ -f "$dir/Blacklist.lst" ] || { echo "FAILED: ro-file: Blacklist.lst not written"; exit 1; }
[ "$(tr -cd '\n' <"$dir/Address.lst" | wc -c)" -eq 7 ] ||
  { echo "FAILED: ro-file: Address.lst not written"; exit 1; }
ro_lines=$(check_files history "$dir/UDPHistory.tlk" "$line_form")
[ "$ro_lines" -gt 100 ] || { echo "FAILED: ro-file: no history written"; exit 1; }
[ "$(check_files launchlog "$dir/MesStart.log")" -eq 3 ] ||
  { echo "FAILED: ro-file: the launch and end lines are missing"; exit 1; }
echo "ro-file: VelSetup.ini kept, $(( ro_lines - 5 )) history lines and the lists written beside it"

# --- ro-dir: neither the program's directory nor the per-user one can be written
dir=$work/rodir
data=$work/rodata
mkdir -p "$dir" "$data/chatwick"
cp "$exe" "$dir/chatwick"
prepare "$data/chatwick"  # a read-only program directory sends the client to the per-user one
cp -r "$data/chatwick" "$work/rodata.orig"
for m in "$dir" "$data"; do
  mount --bind "$m" "$m" || skip "no bind mount"
  mounts+=("$m")
  mount -o remount,bind,ro "$m" || skip "no read-only bind mount"
done
run_client "$dir" XDG_DATA_HOME="$data" HOME="$data"
diff -r "$data/chatwick" "$work/rodata.orig" >/dev/null || { echo "FAILED: ro-dir: files changed"; exit 1; }
[ "$(ls -A "$dir")" = chatwick ] || { echo "FAILED: ro-dir: $(ls -A "$dir")"; exit 1; }
echo "ro-dir: ran and ended with nothing written"
echo "PASSED: no box, no crash, no broken or lost file where files could not be written"
