#!/usr/bin/env bash
# One participant floods the room as fast as the server relays (waiting for his own echo, two
# lines in flight) while a real client sits in it: the server holds the flooder to the room's
# rate, and the client keeps up and is never cut as a slow reader.
#
# Usage: server_flood.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"

log=$work/server.log
start_velserver "$server" "$log"

start_display
room_settings "$work/a" Маша $(( 40000 + $$ % 20000 )) 24=0 26=0
start_client "$exe" "$work/a"
wait_windows 1
wait_for "$log" "представился" 1 45  # the client's first attempt comes 30 s after its start

# the flooder, from another address of the loopback, as another computer of the room
python3 - "$port" "$work/flood.txt" <<'PY'
import socket, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
T = b"\x02\x01\x02"
s = socket.socket()
s.bind(("127.0.0.2", 0))
s.connect(("127.0.0.1", port))
s.sendall("Send:MyNameПетя".encode("cp1251") + T)
prefix = "Петя: ".encode("cp1251")
sent = echoed = 0
buf = b""
start = time.monotonic()
s.settimeout(0.5)
while time.monotonic() - start < 15:
    while sent - echoed < 2:
        s.sendall(prefix + b"%d " % sent + b"x" * 6000 + T)
        sent += 1
    try:
        data = s.recv(1 << 16)
    except socket.timeout:
        continue
    if not data:
        break
    buf += data
    *frames, buf = buf.split(T)
    echoed += sum(1 for f in frames if f.startswith(prefix))
open(out, "w").write("%d %d %.1f\n" % (sent, echoed, time.monotonic() - start))
PY
read -r sent echoed seconds <"$work/flood.txt"
echo "flooder: $echoed lines relayed in $seconds s ($sent sent)"
# held to ten lines a second after a burst of thirty (the name took one)
if [ "$echoed" -gt $(( 30 + 10 * 16 )) ] || [ "$echoed" -lt 100 ]; then
  echo "FAILED: the flooder got $echoed lines through in $seconds s"; exit 1
fi
if grep -q "не успевает читать" "$log"; then
  echo "FAILED: a reader was cut"; cat "$log"; exit 1
fi
# the client showed and logged every line the flooder got through
last=$((echoed - 1))
for _ in $(seq 100); do
  iconv -f CP1251 -t UTF-8 "$work/a/TCPHistory.tlk" 2>/dev/null | grep -q "Петя: $last x" && break
  sleep 0.1
done
expect_line "$work/a/TCPHistory.tlk" "Петя: $last x"
got=$(iconv -f CP1251 -t UTF-8 "$work/a/TCPHistory.tlk" | grep -c "Петя: [0-9]* x")
[ "$got" -ge "$echoed" ] || { echo "FAILED: the client logged $got of $echoed lines"; exit 1; }
grep -q "«Маша» отключ" "$log" && { echo "FAILED: the client was disconnected"; cat "$log"; exit 1; }
echo "PASSED: the flooder was held back and the client kept up ($got lines)"
