# Pieces the fault scripts share, on top of e2e_lib.sh (source that first).

here=$(dirname "${BASH_SOURCE[0]}")
check_files() { python3 "$here/check_files.py" "$@"; }

command -v python3 >/dev/null || skip "python3 is not installed"

# A TCP port on loopback that nobody listens on just now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A virtual display wide enough for five client windows side by side; sets $display.
start_wide_display() { start_display 3000x560x24; }

# Window column k (0-based) starts at 580k pixels, wider than a window with room for its caption
# (about 520 pixels at the usual fonts), so no window covers a corner of its neighbour where the
# mouse goes; the settings hold it in twips.
column_twips() { echo $(( $1 * 580 * 15 )); }
column_x() { echo $(( $1 * 580 )); }

# What the conversation view of the window in column k shows: selected with the mouse (the X
# primary selection gets it), as a user would.
view_text() {  # column
  local left
  left=$(column_x "$1")
  # xclip stays behind to own the selection until another program takes it: its output must not
  # be the pipe the caller reads the view's text from, or the caller waits as long as it stays
  printf 'nothing selected' | DISPLAY=$display xclip -selection primary >/dev/null 2>&1
  DISPLAY=$display xdotool mousemove $(( left + 25 )) 330 mousedown 1 mousemove $(( left + 200 )) 400 \
    sleep 0.2 mousemove $(( left + 405 )) 432 mouseup 1
  sleep 0.3
  DISPLAY=$display xclip -o -selection primary 2>/dev/null || true
}

# Waits up to `seconds` until process `pid` has ended; false when it still runs.
wait_gone() {  # pid seconds
  local until=$((SECONDS + $2))
  while [ $SECONDS -le $until ]; do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

# Temporary files of saves ("<file>.tmp<pid>-<n>") in a directory, one name a line.
temporary_files() {  # dir
  find "$1" -maxdepth 1 -name '*.tmp[0-9]*-[0-9]*' -printf '%f\n'
}

# Waits until the Windows-1251 file holds at least `count` lines with `text` (UTF-8), for at most
# `seconds`.
wait_text() {  # file text count seconds
  local found until=$((SECONDS + $4))
  while [ $SECONDS -le $until ]; do
    found=$(iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null | grep -cF -- "$2" || true)
    [ "${found:-0}" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "FAILED: $1 has fewer than $3 lines with: $2"
  iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null || echo "(no file)"
  exit 1
}

# In the sanitizer build the client's exit status counts, so leaks in system libraries are set
# aside; the program's own still fail it.
export LSAN_OPTIONS="suppressions=$(readlink -f "$here/lsan.supp")${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
