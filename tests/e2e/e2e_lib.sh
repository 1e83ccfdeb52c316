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

# --- Hosts that find each other by multicast DNS (DNS-SD through Avahi) ---
# No test meets a system bus, or an Avahi daemon, it did not start: a test that wants one starts
# its own with start_mdns_host and points its programs at it.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

# Two network namespaces joined by a virtual link (multicast goes over it), each with an address
# of a private range; removed when the test ends. Skips where namespaces cannot be made.
link_two_hosts() {  # ns_a ns_b address_a address_b
  [ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
  for tool in ip unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  cleanup_hooks+=("ip netns del $1 2>/dev/null" "ip netns del $2 2>/dev/null")
  ip netns add "$1" 2>/dev/null || skip "cannot make network namespaces here"
  ip netns add "$2"
  ip link add "$1v" netns "$1" type veth peer name "$2v" netns "$2"
  ip -n "$1" addr add "$3/24" dev "$1v"
  ip -n "$2" addr add "$4/24" dev "$2v"
  local ns
  for ns in "$1" "$2"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "${ns}v" up multicast on
  done
}

# A host of the lab: in network namespace `ns` (its link is ${ns}v), a private system bus and an
# Two computers of a class, host-a and host-b, each with its own Avahi daemon, joined by a link;
# sets a and b to their namespaces' names (made from `tag`).
start_mdns_lab() {  # tag
  a=${1}a
  b=${1}b
  link_two_hosts "$a" "$b" 10.213.9.1 10.213.9.2
  start_mdns_host "$a" host-a
  start_mdns_host "$b" host-b
}

# Avahi daemon of its own named `host`, announcing only on that link. Sets mdns_bus[ns] (the
# DBUS_SYSTEM_BUS_ADDRESS its programs take) and mdns_daemon[ns] (the daemon's pid). The daemon
# runs in a mount namespace of its own with a fresh /run, so two daemons keep their pid files
# and sockets apart and the machine's /run is never touched.
declare -A mdns_bus mdns_daemon
start_mdns_host() {  # ns host
  local ns=$1 host=$2 dir=$work/mdns-$1
  command -v avahi-daemon >/dev/null || skip "avahi-daemon is not installed"
  command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"
  command -v gdbus >/dev/null || skip "gdbus is not installed"
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF
  cat >"$dir/avahi.conf" <<CONF
[server]
host-name=$host
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=${ns}v
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
[reflector]
[rlimits]
CONF
  : >"$dir/bus.address"
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 3>"$dir/bus.address" \
    2> >(grep -v "fd limit" >&2) &
  pids+=($!)
  local until=$((SECONDS + 30))
  until [ -s "$dir/bus.address" ] || [ $SECONDS -ge $until ]; do sleep 0.1; done
  [ -s "$dir/bus.address" ] || { echo "FAILED: the system bus of $ns did not start"; exit 1; }
  mdns_bus[$ns]="unix:path=$dir/bus"
  start_avahi "$ns"
}

# (Re)starts the Avahi daemon of lab host `ns` on its system bus, as a computer's daemon comes
# back after a restart; returns once it runs.
start_avahi() {  # ns
  local ns=$1 dir=$work/mdns-$1
  DBUS_SYSTEM_BUS_ADDRESS=${mdns_bus[$ns]} ip netns exec "$ns" unshare -m sh -c \
    'mount -t tmpfs none /run && mkdir /run/avahi-daemon &&
     exec avahi-daemon -f "$0" --no-drop-root --no-chroot --no-rlimits --no-proc-title' \
    "$dir/avahi.conf" >>"$dir/avahi.log" 2>&1 &
  mdns_daemon[$ns]=$!
  pids+=($!)
  local until=$((SECONDS + 30))
  while [ $SECONDS -lt $until ]; do
    # 2: the daemon runs and has its name on the link
    DBUS_SYSTEM_BUS_ADDRESS=${mdns_bus[$ns]} timeout 5 gdbus call --system --dest org.freedesktop.Avahi \
      --object-path / --method org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q '(2,)' && return 0
    kill -0 "${mdns_daemon[$ns]}" 2>/dev/null || break
    sleep 0.2
  done
  echo "FAILED: the Avahi daemon of $ns did not come up"
  cat "$dir/avahi.log"
  exit 1
}

# Runs a command on a lab host, with that host's system bus.
on_host() {  # ns command...
  local ns=$1
  shift
  DBUS_SYSTEM_BUS_ADDRESS=${mdns_bus[$ns]} ip netns exec "$ns" "$@"
}

# Starts a command on a lab host in the background, its output to `log`; sets $started to its
# pid (the command's own, so that a signal reaches it), ended with the test.
start_on_host() {  # ns log command...
  local ns=$1 log=$2
  shift 2
  (DBUS_SYSTEM_BUS_ADDRESS=${mdns_bus[$ns]} exec ip netns exec "$ns" "$@") >"$log" 2>&1 &
  started=$!
  pids+=($started)
}

# What avahi-browse on host `ns` lists of `type` (resolved, parseable lines; the names, which it
# writes with \DDD escapes for every byte outside ASCII, unescaped). Further options go to it.
browse() {  # ns type [option...]
  local ns=$1 type=$2
  shift 2
  on_host "$ns" timeout 10 avahi-browse -prt "$@" "$type" 2>/dev/null | perl -pe 's/\\(\d{3})/chr($1)/ge' || true
}

# Waits up to `seconds` for avahi-browse on host `ns` to list a resolved `type` service whose
# line holds `text`; the lines seen are left in $browsed.
browse_until() {  # ns type text seconds
  local until=$((SECONDS + $4))
  while [ $SECONDS -lt $until ]; do
    browsed=$(browse "$1" "$2")
    grep -q "^=.*$3" <<<"$browsed" && return 0
    sleep 0.5
  done
  return 1
}
