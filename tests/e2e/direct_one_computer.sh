#!/usr/bin/env bash
# Two copies on one computer talk in direct mode: each listens on a port of its own and writes to
# the other as "127.0.0.1:port". Each user writes a Cyrillic line and presses Enter; both
# histories must hold both lines, and the address books keep the recipients as typed.
# Usage: direct_one_computer.sh path/to/chatwick
set -euo pipefail
exe=$(readlink -f "$1")
source "$(dirname "$0")/e2e_lib.sh"

start_display
ports=$(/usr/bin/python3 -c '
import socket
s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
read -r port_a port_b <<<"$ports"
mkdir -p "$work/a" "$work/b"
# direct mode, keeping the conversation, closing for real, several copies allowed in one place
settings "$work/a/VelSetup.ini" 6=Петя "12= 1 " "16= 1 " "52= 1 " "54= $port_a " "56=127.0.0.1:$port_b" 24=0 26=0
settings "$work/b/VelSetup.ini" 6=Маша "12= 1 " "16= 1 " "52= 1 " "54= $port_b " "56=127.0.0.1:$port_a" 24=9000 26=0
start_client "$exe" "$work/a"
start_client "$exe" "$work/b"
wait_windows 2
sleep 1

say 150 "Привет, Маша!"
say 750 "Здравствуй, Петя. Ёлки!"

host=$(hostname)
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/UDPHistory.tlk" "$host:Петя: Привет, Маша! ok"
  expect_line "$dir/UDPHistory.tlk" "$host:Маша: Здравствуй, Петя. Ёлки! ok"
done
# the recipient as typed stays in the settings; nothing of it was cut at the colon
iconv -f CP1251 -t UTF-8 "$work/a/VelSetup.ini" | tr -d '\r' | sed -n 56p | grep -qx "127.0.0.1:$port_b" ||
  { echo "FAILED: the recipient changed in the settings"; exit 1; }
echo "PASSED: two copies on one computer talked in direct mode over ports $port_a and $port_b"
