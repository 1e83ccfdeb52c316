#!/usr/bin/env bash
# Two computers talk in direct mode: two copies of the client, each on a host of its own (a
# network namespace with its own address and host name, made here and removed afterwards), under
# one virtual X display. Each user writes a Cyrillic line and presses Enter; both conversation
# histories must hold both lines, byte for byte.
#
# Usage: direct_two_hosts.sh path/to/chatwick
# Exits 77 (skipped) where namespaces or a virtual display cannot be had.
set -euo pipefail
exe=$(readlink -f "$1")
source "$(dirname "$0")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
for tool in ip unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=cw$$
ns_a=${tag}a
ns_b=${tag}b
cleanup_hooks+=("ip netns del $ns_a 2>/dev/null" "ip netns del $ns_b 2>/dev/null")
ip netns add "$ns_a" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$ns_b"
ip link add "${tag}va" netns "$ns_a" type veth peer name "${tag}vb" netns "$ns_b"
# the two test hosts live only inside the namespaces made above
ip -n "$ns_a" addr add 10.213.7.1/24 dev "${tag}va"
ip -n "$ns_b" addr add 10.213.7.2/24 dev "${tag}vb"
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set "${tag}va" up
ip -n "$ns_b" link set "${tag}vb" up

start_display
# direct mode, keeping the conversation, writing to the other host; B stands 600 px to the right
settings "$work/a.ini" 6=Петя "12= 1 " "52= 1 " 56=10.213.7.2 24=0 26=0
settings "$work/b.ini" 6=Маша "12= 1 " "52= 1 " 56=10.213.7.1 24=9000 26=0
mkdir -p "$work/a" "$work/b"
cp "$work/a.ini" "$work/a/VelSetup.ini"
cp "$work/b.ini" "$work/b/VelSetup.ini"
start_client "$exe" "$work/a" ip netns exec "$ns_a" unshare --uts sh -c 'hostname host-a && exec "$0"'
start_client "$exe" "$work/b" ip netns exec "$ns_b" unshare --uts sh -c 'hostname host-b && exec "$0"'
wait_windows 2
sleep 1

say 150 "Привет, Маша!"
say 750 "Здравствуй, Петя. Ёлки!"

for dir in "$work/a" "$work/b"; do
  expect_line "$dir/UDPHistory.tlk" "host-a:Петя: Привет, Маша! ok"
  expect_line "$dir/UDPHistory.tlk" "host-b:Маша: Здравствуй, Петя. Ёлки! ok"
done
# every entry: time, blank, date, blank, the line, CR LF
if LC_ALL=C grep -qvP '^\d{1,2}:\d\d:\d\d \d\d\.\d\d\.\d{4} host-[ab]:.*\r$' "$work/a/UDPHistory.tlk"; then
  echo "FAILED: malformed history entry"; cat -A "$work/a/UDPHistory.tlk"; exit 1
fi
echo "PASSED: both lines in both histories"
