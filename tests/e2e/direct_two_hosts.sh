#!/usr/bin/env bash
# Two computers talk in direct mode: two copies of the client, each on a host of its own (a
# network namespace with its own address and host name, made here and removed afterwards), under
# one virtual X display. Each user types a Cyrillic line into the message box and presses Enter;
# both conversation histories must hold both lines, byte for byte.
#
# Usage: direct_two_hosts.sh path/to/chatwick
# Exits 77 (skipped) where namespaces or a virtual display cannot be had.
set -euo pipefail

exe=$(readlink -f "$1")
unset QT_QPA_PLATFORM  # the clients run on the virtual display
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
for tool in ip unshare Xvfb xdotool xclip iconv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=cw$$
ns_a=${tag}a
ns_b=${tag}b
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_a" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$ns_b"
ip link add "${tag}va" netns "$ns_a" type veth peer name "${tag}vb" netns "$ns_b"
# the two test hosts live only inside the namespaces made above
ip -n "$ns_a" addr add 10.213.7.1/24 dev "${tag}va"
ip -n "$ns_b" addr add 10.213.7.2/24 dev "${tag}vb"
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up
done
ip -n "$ns_a" link set "${tag}va" up
ip -n "$ns_b" link set "${tag}vb" up

display=:$(( 200 + $$ % 500 ))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display xdotool getmouselocation >/dev/null 2>&1 || skip "no virtual display"

# A settings file in direct mode, keeping the conversation, writing to `peer`, placed at `left`.
settings() {  # name peer left_twips
  local value
  {
    echo "[Не изменяйте этот файл, он используется программой]"
    echo "-==***[Vel VY Chatwick - VY Torvo]***==-"
    for line in $(seq 3 58); do
      case $line in
        4) value=" 0 " ;; 6) value=$1 ;; 10) value=" 3018 " ;; 12) value=" 1 " ;;
        24) value=$3 ;; 26) value=0 ;; 52) value=" 1 " ;; 54) value=" 3030 " ;; 56) value=$2 ;;
        *) if [ $((line % 2)) -eq 1 ]; then value="[comment]"; else value=" 0 "; fi ;;
      esac
      echo "$value"
    done
  } | sed 's/$/\r/' | iconv -f UTF-8 -t CP1251
}

start() {  # dir namespace host-name
  mkdir -p "$1"
  cp "$exe" "$1/chatwick"
  ip netns exec "$2" unshare --uts sh -c "hostname $3 && cd '$1' && DISPLAY=$display exec ./chatwick" \
    >/dev/null 2>&1 &
  pids+=($!)
}

mkdir -p "$work/a" "$work/b"
settings "Петя" 10.213.7.2 0 >"$work/a/VelSetup.ini"
settings "Маша" 10.213.7.1 9000 >"$work/b/VelSetup.ini"
start "$work/a" "$ns_a" host-a
start "$work/b" "$ns_b" host-b
for _ in $(seq 100); do
  [ "$(DISPLAY=$display xdotool search --name "Сетевое общение" 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done
sleep 1

# A click on the conversation view hands the focus to the message box, as it does for any user.
# The Cyrillic text is pasted: typing it key by key through remapped key codes drops letters now
# and then, which is the typing tool's fault, not the program's.
say() {  # x text
  DISPLAY=$display xdotool mousemove "$1" 400 click 1
  sleep 0.5
  printf '%s' "$2" | DISPLAY=$display xclip -selection clipboard  2>/dev/null
  DISPLAY=$display xdotool key ctrl+v
  DISPLAY=$display xdotool type --delay 20 " ok"
  DISPLAY=$display xdotool key Return
  sleep 1
}
say 150 "Привет, Маша!"
say 750 "Здравствуй, Петя. Ёлки!"

expect_line() {  # file line
  if ! iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null | tr -d '\r' | grep -qF -- "$2"; then
    echo "FAILED: $1 lacks the line: $2"
    echo "--- it holds:"
    iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null || echo "(no file)"
    exit 1
  fi
}
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/UDPHistory.tlk" "host-a:Петя: Привет, Маша! ok"
  expect_line "$dir/UDPHistory.tlk" "host-b:Маша: Здравствуй, Петя. Ёлки! ok"
done
# every entry: time, blank, date, blank, the line, CR LF
if LC_ALL=C grep -qvP '^\d{1,2}:\d\d:\d\d \d\d\.\d\d\.\d{4} host-[ab]:.*\r$' "$work/a/UDPHistory.tlk"; then
  echo "FAILED: malformed history entry"; cat -A "$work/a/UDPHistory.tlk"; exit 1
fi
echo "PASSED: both lines in both histories"
