#!/usr/bin/env bash
# The client with the real screen reader: Orca, its speech off and its debug log on, in a session
# of its own with the accessibility bus, on a virtual display under icewm. What Orca would have
# said is in its log ("SPEECH OUTPUT: ..."): lines arriving while the focus is in the message box
# (a public and a private one through velserver, a direct one) are spoken and the focus stays
# there; a mode switch (Ctrl+F) is spoken; in the settings «Найти» says what it found.
# Usage: screen_reader_orca.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where Orca, icewm, the accessibility bus or a virtual display is missing.
set -euo pipefail
source "$(dirname "$0")/screen_reader_lib.sh"
for tool in orca icewm; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
need_accessibility_bus

start_velserver "$server" "$work/server.log"
start_display
DISPLAY=$display icewm >/dev/null 2>&1 &
pids+=($!)
udp=$(free_udp_port)
mkdir -p "$work/home"
start_spoken_client "$work/c" "$udp"
wait_windows 1
# Orca's own settings and caches go to a home of its own; no speech, no braille. Orca writes its
# debug log through a block buffer, so the last 8 KB of it (what was just said) could sit unwritten
# while everybody idles: the log is opened line-buffered instead.
log=$work/orca.log
: >"$log"
DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  /usr/bin/python3 -c '
import builtins, runpy, sys
log, real_open = sys.argv[sys.argv.index("--debug-file") + 1], builtins.open
def open_log_by_line(file, mode="r", buffering=-1, *args, **kwargs):
    return real_open(file, mode, 1 if file == log and "w" in mode else buffering, *args, **kwargs)
builtins.open = open_log_by_line
sys.argv[0] = "orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")' \
  -d speech -d braille --debug-file "$log" >"$work/orca.out" 2>&1 &
pids+=($!)

spoken() { grep -a "SPEECH OUTPUT:" "$log" | sed "s/.*SPEECH OUTPUT: '\(.*\)'.*/\1/" || true; }
wait_spoken() {  # text, heard after the first `skip` lines of speech
  local until=$((SECONDS + 60))
  while [ $SECONDS -lt $until ]; do
    spoken | tail -n +"$(( ${2:-0} + 1 ))" | grep -qF -- "$1" && return 0
    sleep 0.2
  done
  echo "FAILED: Orca did not say: $1"; echo "--- it said:"; spoken
  echo "--- the end of its log:"; tail -40 "$log"; exit 1
}
# where Orca's focus is: the object of its last "Changing locusOfFocus from … to [role | name]" or
# "locusOfFocus: [role | name] activeScript …"
focus() {
  { grep -a "locusOfFocus" "$log" || true; } | { grep -oE "(locusOfFocus: | to )\[[^]]*\]" || true; } |
    tail -1 | sed 's/^[^[]*//'
}

# the window gets the focus: Orca speaks the window and the message box, where the focus starts
win=$(DISPLAY=$display xdotool search --name "Сетевое общение" | head -1)
for _ in $(seq 100); do
  DISPLAY=$display xdotool windowactivate "$win" 2>/dev/null || true
  spoken | grep -qF "Напишите сюда вашу фразу" && break
  sleep 0.3
done
wait_spoken "Напишите сюда вашу фразу"
before="[text | Напишите сюда вашу фразу]"
for _ in $(seq 100); do [ "$(focus)" = "$before" ] && break; sleep 0.3; done
[ "$(focus)" = "$before" ] || { echo "FAILED: Orca's focus is $(focus), not the message box"; exit 1; }

# "Присоединиться к серверу"; then Маша, a participant over TCP, writes to everybody and to Петя
DISPLAY=$display xdotool key ctrl+c
# (the first key after Orca starts has reached the client only 25-30 s later here, Orca seeing it
# after the client did: a generous deadline)
wait_for "$work/server.log" "«Петя» представился" 1 120
heard=$(spoken | wc -l)
/usr/bin/python3 - "$port" "$work/go" <<'PY' &
import os, socket, sys, time
TERM = b"\x02\x01\x02"
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
s.sendall("Send:MyNameМаша".encode("cp1251") + TERM)
buffer, number, end = b"", None, time.monotonic() + 60
while number is None and time.monotonic() < end:  # Петя's number, from the participant list
    buffer += s.recv(65536)
    for frame in buffer.split(TERM)[:-1]:
        text = frame.decode("cp1251")
        if text.startswith("UnSend:Names"):
            rows = text[len("UnSend:Names"):].split("\r\n")
            number = next((rows[i] for i in range(0, len(rows) - 1, 2) if rows[i + 1] == "Петя"), number)
s.sendall("Маша: Ответ: x<3 и y>10".encode("cp1251") + TERM)
while not os.path.exists(sys.argv[2]) and time.monotonic() < end:
    time.sleep(0.1)
s.sendall(("Send:PriVate%s\r\nМаша: только тебе" % number).encode("cp1251") + TERM)
time.sleep(60)
PY
pids+=($!)
wait_spoken "Маша: Ответ: x<3 и y>10" "$heard"
heard=$(spoken | wc -l)
: >"$work/go"
wait_spoken "Маша (лично): только тебе" "$heard"
[ "$(focus)" = "$before" ] || { echo "FAILED: the focus moved from $before to $(focus)"; exit 1; }

# the mode switch is told, and a direct-mode line is spoken as the others
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key ctrl+f
wait_spoken "Сетевое общение - Прямое общение" "$heard"
heard=$(spoken | wc -l)
/usr/bin/python3 -c 'import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.sendto(sys.argv[1].encode("cp1251"), ("127.0.0.1", int(sys.argv[2])))' \
  "ROOM-7:Коля: и я тут" "$udp"
wait_spoken "ROOM-7:Коля: и я тут" "$heard"
[ "$(focus)" = "$before" ] || { echo "FAILED: the focus moved from $before to $(focus)"; exit 1; }
# the settings by the keyboard alone: «Найти» on the tab "Сеть" takes the focus to the list of
# rooms, which says what was found (here nothing: this session has no Avahi daemon), and the next
# control is the check for being shown to classmates, heard with its state
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key ctrl+o
wait_spoken "О программе page tab list" "$heard"
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key ctrl+Tab
wait_spoken "Сеть page tab" "$heard"
DISPLAY=$display xdotool key Tab
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key Tab
wait_spoken "Найти push button" "$heard"
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key space
wait_spoken "Поиск комнат в сети недоступен: введите имя сервера" "$heard"
heard=$(spoken | wc -l)
DISPLAY=$display xdotool key Tab
wait_spoken "Показывать меня соседям check box checked" "$heard"
echo "PASSED: Orca speaks public, private and direct lines without the focus moving, the mode switch, and the rooms found and the check of the tab \"Сеть\""
