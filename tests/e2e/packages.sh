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
depends=$(dpkg-deb -f "$work"/out/chatwick_*.deb Depends)
grep -q libqt6widgets6 <<<"$depends" || { echo "FAILED: client depends on no Qt"; exit 1; }
# the sound plugin is in the package, and with it the package needs Qt Multimedia (the program
# itself links neither Qt Multimedia nor Qt Network: see below)
plugin=$(dpkg-deb -c "$work"/out/chatwick_*.deb | grep -o '\./usr/lib/.*chatwick/libchatwick_sound\.so$' | head -1)
[ -n "$plugin" ] || { echo "FAILED: the sound plugin is not in the client's package"; exit 1; }
grep -q libqt6multimedia6 <<<"$depends" || { echo "FAILED: the client's package lacks Qt Multimedia: $depends"; exit 1; }
for f in usr/bin/chatwick "${plugin#./}" usr/bin/velserver usr/share/applications/chatwick.desktop \
         usr/share/icons/hicolor/48x48/apps/chatwick.png usr/lib/systemd/system/velserver.service \
         usr/lib/systemd/system/velserver@.service; do
  [ -e "$root/$f" ] || { echo "FAILED: $f not in the packages"; exit 1; }
done
grep -q '^Exec=chatwick$' "$root/usr/share/applications/chatwick.desktop"
grep -q '^ExecStart=/usr/bin/velserver ' "$root/usr/lib/systemd/system/velserver.service"
# the server announces its room through the Avahi daemon: its library a dependency, the daemon
# recommended, and both units start after it
server_deb=$(ls "$work"/out/velserver_*.deb)
grep -q 'libavahi-client3' <<<"$(dpkg-deb -f "$server_deb" Depends)" ||
  { echo "FAILED: velserver does not depend on libavahi-client3: $(dpkg-deb -f "$server_deb" Depends)"; exit 1; }
[ "$(dpkg-deb -f "$server_deb" Recommends)" = avahi-daemon ] ||
  { echo "FAILED: velserver does not recommend avahi-daemon"; exit 1; }
for unit in velserver.service velserver@.service; do
  grep -q '^After=.*avahi-daemon\.service' "$root/usr/lib/systemd/system/$unit" ||
    { echo "FAILED: $unit does not start after avahi-daemon"; exit 1; }
done

# The server from the package answers a name with the participant list.
"$root/usr/bin/velserver" --listen 127.0.0.1 --port 0 --web 0 --history "$work/h.tlk" >"$work/server.log" 2>&1 &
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

# The services as the units run them, as far as a machine without a running systemd allows: the
# single unit and the template (one room per port, as velserver@3019) check out with the unpacked
# program in place of /usr/bin, and their command lines serve from a state directory of their own
# under an unprivileged user, with the operator's control socket in their runtime directory.
unit=$root/usr/lib/systemd/system/velserver.service
template=$root/usr/lib/systemd/system/velserver@.service
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/velserver|$root/usr/bin/velserver|" "$unit" >"$work/velserver.service"
  systemd-analyze verify "$work/velserver.service" || { echo "FAILED: the unit does not verify"; exit 1; }
  sed "s|/usr/bin/velserver|$root/usr/bin/velserver|" "$template" >"$work/velserver@.service"
  verified=$(systemd-analyze verify "$work/velserver@3019.service" 2>&1) &&
    ! grep -q 'velserver@' <<<"$verified" ||
    { echo "FAILED: the template unit does not verify: $verified"; exit 1; }
else
  echo "systemd-analyze is not installed: the units are not verified"
fi
for u in "$unit" "$template"; do
  grep -q '^Restart=on-failure$' "$u"
  grep -q '^DynamicUser=yes$' "$u"
done
grep -q '^StateDirectory=velserver-%i$' "$template"
grep -q '^RuntimeDirectory=velserver-%i$' "$template"
grep -q '^ExecStart=/usr/bin/velserver --port %i .*--control /run/velserver-%i/velserver.sock' "$template"
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work" "$root" "$root/usr" "$root/usr/bin"
  # the unit's command line with %i as 3019, the state and runtime directories under $work, and
  # a free loopback port in place of the unit's
  for run in "$unit" "$template"; do
    name=$(basename "$run" .service)
    state=$work/state-$name
    runtime=$work/run-$name
    mkdir -p "$state" "$runtime"
    chown nobody:nogroup "$state" "$runtime"
    command=$(sed -n 's/^ExecStart=//p' "$run" | sed "s|%i|3019|g; s|/usr/bin/velserver|$root/usr/bin/velserver|; s|/var/lib/velserver[-0-9]*|$state|g; s|/run/velserver[-0-9]*|$runtime|g; s|--web [0-9][0-9]*|--web 0|; s|--port [0-9]*|--port 0 --web 0 --listen 127.0.0.1|")
    (cd "$state" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups $command >"$work/service-$name.log" 2>&1) &
    pids+=($!)
    for _ in $(seq 50); do grep -q "слушает" "$work/service-$name.log" && break; sleep 0.1; done
    grep -q "слушает 127.0.0.1:" "$work/service-$name.log" || { echo "FAILED: the service command of $name"; cat "$work/service-$name.log"; exit 1; }
    [ "$(stat -c %U "$state/VelServer.tlk" 2>/dev/null || echo nobody)" = nobody ]
    [ "$(stat -c '%U %a' "$runtime/velserver.sock")" = "nobody 600" ] || { echo "FAILED: the control socket of $name"; ls -l "$runtime"; exit 1; }
    "$root/usr/bin/velserver" ctl --control "$runtime/velserver.sock" who | grep -q 'соединений нет' ||
      { echo "FAILED: velserver ctl on the socket of $name"; exit 1; }
  done
fi

# The client from the package starts and keeps its files (its directory is writable here).
QT_QPA_PLATFORM=offscreen HOME=$work "$root/usr/bin/chatwick" >/dev/null 2>&1 &
client=$!
pids+=($client)
for _ in $(seq 100); do [ -e "$root/usr/bin/.chatwick.lock" ] && break; sleep 0.1; done
kill -TERM "$client"
wait "$client"
[ -f "$root/usr/bin/VelSetup.ini" ] || { echo "FAILED: the packaged client kept no settings"; exit 1; }
# the program itself links neither Qt Network nor Qt Multimedia; the plugin links Qt Multimedia
needed=$(objdump -p "$root/usr/bin/chatwick" | awk '/NEEDED/ {print $2}')
! grep -qE 'Qt6(Network|Multimedia)' <<<"$needed" || { echo "FAILED: the client links $needed"; exit 1; }
objdump -p "$root/${plugin#./}" | grep -q 'NEEDED.*libQt6Multimedia' ||
  { echo "FAILED: the plugin does not link Qt Multimedia"; exit 1; }
echo "PASSED: both packages build, unpack and run"
