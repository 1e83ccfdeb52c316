# Shared pieces of the end-to-end scripts: a virtual display, settings files, clients, typing.
# Sourced; expects `set -euo pipefail` in the caller.

unset QT_QPA_PLATFORM  # the clients run on the virtual display
skip() { echo "SKIPPED: $*"; exit 77; }

e2e_dir=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
work=$(mktemp -d)
pids=()
cleanup_hooks=()
cleanup() {
  for hook in "${cleanup_hooks[@]}"; do eval "$hook" || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on a display of its own (screen WIDTHxHEIGHTxDEPTH, 1280x800x24 unless given);
# sets $display. The number is drawn at random from 100-999 rather than the lowest free one, and
# the server tells it once it is ready: an X server ending removes its socket file after it has
# given up its number, so a server that took the number just freed (as -displayfd alone does
# while tests run at once) could lose its socket file to its predecessor. The clients of a test
# host in a network namespace of its own reach the display through that file (the abstract socket
# is per namespace). -noreset: an X server resets when its last client goes, and the readiness
# check below is its first client; a client connecting while it resets is turned away ("could not
# connect to display"), which made a test's first client abort now and then.
start_display() {  # [screen]
  for tool in Xvfb xdotool xclip iconv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  local attempt number xvfb until
  for attempt in $(seq 20); do
    number=$(( RANDOM % 900 + 100 ))
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    : >"$work/display.number"
    Xvfb ":$number" -displayfd 3 -noreset -screen 0 "${1:-1280x800x24}" -nolisten tcp 3>"$work/display.number" \
      >/dev/null 2>&1 &
    xvfb=$!
    pids+=("$xvfb")
    until=$((SECONDS + 30))
    while [ $SECONDS -lt $until ]; do
      if [ -s "$work/display.number" ] && [ -S "/tmp/.X11-unix/X$number" ]; then
        display=:$number
        DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && return 0
      fi
      kill -0 "$xvfb" 2>/dev/null || break  # the number was taken meanwhile: draw another
      sleep 0.1
    done
  done
  skip "no virtual display"
}

# A private session bus for this test, ended with it: what the script starts afterwards (the
# clients, the stand-in services, gdbus) finds it through DBUS_SESSION_BUS_ADDRESS, and nothing
# reaches the desktop's own bus. Skips the test without the bus daemon or without the Python
# binding the stand-in services are written with.
start_session_bus() {
  command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"
  /usr/bin/python3 -c "import gi" 2>/dev/null || skip "python3-gi is not installed"
  : >"$work/bus.address"
  # the daemon's complaint about descriptor limits is noise here
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus.address" \
    2> >(grep -v "fd limit" >&2) &
  local bus=$! until=$((SECONDS + 30))
  pids+=("$bus")
  while [ $SECONDS -lt $until ]; do
    if [ -s "$work/bus.address" ]; then
      DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus.address")
      export DBUS_SESSION_BUS_ADDRESS
      unset DBUS_SESSION_BUS_PID DBUS_SESSION_BUS_WINDOWID
      return 0
    fi
    kill -0 "$bus" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAILED: the session bus did not start"
  exit 1
}

# A settings file: the first-run file with the given value lines replaced, e.g. 6=Петя "52= 1 ".
settings() {  # file line=value...
  local file=$1
  shift
  local n=0 line change
  while IFS= read -r line; do
    n=$((n + 1))
    for change in "$@"; do
      [ "${change%%=*}" = "$n" ] && line=${change#*=}
    done
    printf '%s\r\n' "$line"
  done < <(iconv -f CP1251 -t UTF-8 "$(dirname "${BASH_SOURCE[0]}")/../store/data/first_run.VelSetup.ini" |
             tr -d '\r') |
    iconv -f UTF-8 -t CP1251 >"$file"
}

# Copies the client into `dir` and starts it there (optionally through a command prefix).
start_client() {  # exe dir [prefix...]
  local exe=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  cp "$exe" "$dir/chatwick"
  (cd "$dir" && DISPLAY=$display exec "$@" ./chatwick) >"$dir/client.log" 2>&1 &
  pids+=($!)
}

# A free UDP port of 127.0.0.1 for a direct-mode client.
free_udp_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A desktop with a tray, on a private session bus: the display, our StatusNotifierItem watcher
# and, with `notices`, our notification service, each waited for until it is up.
start_tray_desktop() {  # [notices]
  command -v gdbus >/dev/null || skip "gdbus is not installed"
  start_session_bus
  start_display
  if [ "${1-}" = notices ]; then
    /usr/bin/python3 "$e2e_dir/notification_service.py" "$work/notices.log" &
    pids+=($!)
    wait_for "$work/notices.log" "service up" 1 10
  fi
  /usr/bin/python3 "$e2e_dir/sni_watcher.py" "$work/watcher.log" &
  pids+=($!)
  wait_for "$work/watcher.log" "watcher up" 1 10
}

# Starts a client hidden in the tray (with further settings lines) and waits until its tray item
# is registered; sets $item, the item's bus name.
start_tray_client() {  # exe dir [line=value...]
  local exe=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  settings "$dir/VelSetup.ini" "46= 1 " "$@"
  start_client "$exe" "$dir"
  wait_for "$work/watcher.log" "registered" 1 15
  item=$(sed -n 's/registered \([^ ]*\) .*/\1/p' "$work/watcher.log" | head -1)
}

# Settings for a server-mode client of the room started by start_velserver (127.0.0.1:$port),
# connecting by itself, with its UDP port and further settings lines.
room_settings() {  # dir name udp [line=value...]
  local dir=$1 name=$2 udp=$3
  shift 3
  mkdir -p "$dir"
  settings "$dir/VelSetup.ini" 6="$name" 8=127.0.0.1 "10= $port " "12= 1 " "54= $udp " "$@"
}

# Петя and Маша join the room two seconds apart, so Петя joins first and is person 1 in Маша's
# list (each connects at its first 30-second tick); returns once the server's log has both.
# A prefix, if given, starts Петя's client (e.g. from another source address).
start_two_in_room() {  # exe log [prefix for Петя...]
  local exe=$1 log=$2 udp=$(( 40000 + $$ % 20000 ))
  shift 2
  room_settings "$work/a" Петя "$udp" 24=0 26=0
  room_settings "$work/b" Маша "$((udp + 1))" 24=9000 26=0
  start_client "$exe" "$work/a" "$@"
  sleep 2
  start_client "$exe" "$work/b"
  wait_windows 2
  wait_for "$log" "представился" 2 45
}

wait_windows() {  # count
  local until=$((SECONDS + 30))
  while [ $SECONDS -lt $until ]; do
    [ "$(DISPLAY=$display xdotool search --name "Сетевое общение" 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "FAILED: fewer than $1 client windows"
  for log in "$work"/*/client.log "$work"/client.log; do
    [ -s "$log" ] && { echo "--- $log:"; tail -20 "$log"; }
  done
  exit 1
}

# Without a window manager the keyboard goes where the mouse is. A click on the conversation
# view gives it the focus; what is pasted or typed there goes on in the message box, as it does for
# any user. The Cyrillic text is pasted: typing it key by key through remapped key codes drops
# letters now and then, which is the typing tool's fault, not the program's.
say() {  # x text
  DISPLAY=$display xdotool mousemove "$1" 400 click 1
  sleep 0.5
  printf '%s' "$2" | DISPLAY=$display xclip -selection clipboard >/dev/null 2>&1
  DISPLAY=$display xdotool key ctrl+v
  DISPLAY=$display xdotool type --delay 20 " ok"
  DISPLAY=$display xdotool key Return
  sleep 1
}

key_at() {  # x keys...
  DISPLAY=$display xdotool mousemove "$1" 400
  shift
  sleep 0.2
  DISPLAY=$display xdotool key "$@"
  sleep 0.3
}

# Waits up to 20 s for `file` to hold a line with `text` (Windows-1251 in the file), else fails.
expect_line() {  # file text
  local until=$((SECONDS + 20))
  while [ $SECONDS -lt $until ]; do
    iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null | tr -d '\r' | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  if ! iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null | tr -d '\r' | grep -qF -- "$2"; then
    echo "FAILED: $1 lacks the line: $2"
    echo "--- it holds:"
    iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null || echo "(no file)"
    exit 1
  fi
}

# Waits until `file` has at least `count` lines holding `text`, for at most `seconds`.
wait_for() {  # file text count seconds
  local found until=$((SECONDS + $4))
  while [ $SECONDS -le $until ]; do
    found=$(grep -cF -- "$2" "$1" 2>/dev/null || true)
    [ "${found:-0}" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "FAILED: $1 has fewer than $3 lines with: $2"
  cat "$1"
  exit 1
}

# Starts velserver on a free port of 127.0.0.1 with a history in $work, logging to `log` (any
# further arguments go to the server); sets $port and $server_pid.
start_velserver() {  # server log [args...]
  local server=$1 log=$2
  shift 2
  "$server" --listen 127.0.0.1 --port 0 --web 0 --history "$work/VelServer.tlk" "$@" >"$log" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  wait_for "$log" "слушает 127.0.0.1:" 1 5
  port=$(sed -n 's/.*слушает 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -1)
}
