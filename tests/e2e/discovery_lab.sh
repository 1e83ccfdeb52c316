#!/usr/bin/env bash
# The lab the discovery tests stand on: two hosts (network namespaces joined by a virtual link),
# each with its own system bus and Avahi daemon. A service published on one with avahi-publish
# must be listed, resolved to its address, port and TXT, by avahi-browse on the other; and it
# goes from the list when its publisher ends.
#
# Usage: discovery_lab.sh
# Exits 77 (skipped) without root, namespaces or the Avahi programs.
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
for tool in avahi-publish avahi-browse; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=dl$$
link_two_hosts "${tag}a" "${tag}b" 10.213.9.1 10.213.9.2
start_mdns_host "${tag}a" host-a
start_mdns_host "${tag}b" host-b

start_on_host "${tag}a" "$work/publish.log" avahi-publish -s "Проба на host-a" _velserver._tcp 3018 web=3080 v=1
publisher=$started

if ! browse_until "${tag}b" _velserver._tcp "Проба на host-a" 30; then
  echo "FAILED: host-b does not see the service published on host-a"; echo "$browsed"
  cat "$work/publish.log"; exit 1
fi
line=$(grep "^=.*Проба на host-a" <<<"$browsed" | head -1)
IFS=';' read -r _ _ _ _ _ _ host address port txt <<<"$line"
for want in "host=host-a.local" "address=10.213.9.1" "port=3018"; do
  got=${want%%=*}
  [ "${!got}" = "${want#*=}" ] || { echo "FAILED: $got is ${!got}, not ${want#*=}: $line"; exit 1; }
done
grep -q '"web=3080"' <<<"$txt" || { echo "FAILED: the TXT lacks web=3080: $line"; exit 1; }
# each host has a daemon of its own: host-a counts the service as its own (hidden by
# --ignore-local), host-b as one from the network
browse "${tag}a" _velserver._tcp --ignore-local | grep -q "Проба на host-a" &&
  { echo "FAILED: host-a does not count the service as its own"; exit 1; }
browse "${tag}b" _velserver._tcp --ignore-local | grep -q "Проба на host-a" ||
  { echo "FAILED: host-b counts host-a's service as its own"; exit 1; }

kill "$publisher"
until=$((SECONDS + 30))
while [ $SECONDS -lt $until ]; do
  browse "${tag}b" _velserver._tcp | grep -q "Проба на host-a" || break
  sleep 0.5
done
if [ $SECONDS -ge $until ]; then echo "FAILED: the service stays listed after its publisher ended"; exit 1; fi
echo "PASSED: a service published on one host is seen, resolved and let go on the other"
