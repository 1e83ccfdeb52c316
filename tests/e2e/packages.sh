#!/usr/bin/env bash
# The two Debian packages: built from this build tree, unpacked into a scratch root, and both
# programs started from there.
# Usage: packages.sh build-dir
set -euo pipefail
build=$(readlink -f "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

(cd "$work" && cpack -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
root=$work/root
for deb in "$work"/out/chatwick_*.deb "$work"/out/velserver_*.deb; do
  [ -f "$deb" ] || { echo "FAILED: missing package $deb"; ls "$work/out"; exit 1; }
  dpkg-deb -x "$deb" "$root"
done
dpkg-deb -f "$work"/out/chatwick_*.deb Depends | grep -q libqt6widgets6 || { echo "FAILED: client depends on no Qt"; exit 1; }
for f in usr/bin/chatwick usr/bin/velserver usr/share/applications/chatwick.desktop \
         usr/share/icons/hicolor/48x48/apps/chatwick.png usr/lib/systemd/system/velserver.service; do
  [ -e "$root/$f" ] || { echo "FAILED: $f not in the packages"; exit 1; }
done
grep -q '^Exec=chatwick$' "$root/usr/share/applications/chatwick.desktop"
grep -q '^ExecStart=/usr/bin/velserver ' "$root/usr/lib/systemd/system/velserver.service"

# The server from the package answers a name with the participant list.
"$root/usr/bin/velserver" --listen 127.0.0.1 --port 0 --history "$work/h.tlk" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "слушает" "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.*слушает 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'Send:MyNameTester\x02\x01\x02' >&3
timeout 1 cat <&3 >"$work/reply" || true
reply=$(tr '\002\001' '||' <"$work/reply")
exec 3>&-
case $reply in
  *"UnSend:Names"*"Tester"*) ;;
  *) echo "FAILED: the packaged server answered: $reply"; exit 1 ;;
esac

# The service as the unit runs it, as far as a machine without a running systemd allows: the unit
# checks out (with the unpacked program in place of /usr/bin), and its command line serves from a
# state directory of its own under an unprivileged user.
unit=$root/usr/lib/systemd/system/velserver.service
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/velserver|$root/usr/bin/velserver|" "$unit" >"$work/velserver.service"
  systemd-analyze verify "$work/velserver.service" || { echo "FAILED: the unit does not verify"; exit 1; }
fi
grep -q '^Restart=on-failure$' "$unit"
grep -q '^DynamicUser=yes$' "$unit"
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  state=$work/state
  mkdir -p "$state"
  chown nobody:nogroup "$state"
  chmod 755 "$work" "$root" "$root/usr" "$root/usr/bin"
  command=$(sed -n 's/^ExecStart=//p' "$unit" | sed "s|/usr/bin/velserver|$root/usr/bin/velserver|; s|/var/lib/velserver|$state|g; s|--port 3018|--port 0 --listen 127.0.0.1|")
  (cd "$state" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups $command >"$work/service.log" 2>&1) &
  pids+=($!)
  for _ in $(seq 50); do grep -q "слушает" "$work/service.log" && break; sleep 0.1; done
  grep -q "слушает 127.0.0.1:" "$work/service.log" || { echo "FAILED: the service command"; cat "$work/service.log"; exit 1; }
  [ "$(stat -c %U "$state/VelServer.tlk" 2>/dev/null || echo nobody)" = nobody ]
fi

# The client from the package starts and keeps its files (its directory is writable here).
QT_QPA_PLATFORM=offscreen HOME=$work "$root/usr/bin/chatwick" >/dev/null 2>&1 &
client=$!
pids+=($client)
for _ in $(seq 100); do [ -e "$root/usr/bin/.chatwick.lock" ] && break; sleep 0.1; done
kill -TERM "$client"
wait "$client"
[ -f "$root/usr/bin/VelSetup.ini" ] || { echo "FAILED: the packaged client kept no settings"; exit 1; }
echo "PASSED: both packages build, unpack and run"
