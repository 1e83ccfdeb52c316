#!/usr/bin/env bash
# The RPM packages of both programs, made from this build by CPack with rpmbuild, read back with
# rpm: the files each holds, and what each needs by the names RPM systems give it.
#   rpm_packages.sh BUILD_DIR      (exit 77: rpmbuild is missing)
set -euo pipefail
build=$(readlink -f "$1")
command -v rpmbuild >/dev/null && command -v rpm >/dev/null || { echo "rpmbuild missing"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! (cd "$out" && cpack -G RPM -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1); then
  cat "$out/cpack.log"
  exit 1
fi
failed=0
# has LIST LINE...: every LINE is a whole line of LIST
has() {
  local list=$1; shift
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$list" || { echo "missing: $line"; failed=1; }
  done
}
# lacks LIST LINE...: no LINE is a whole line of LIST
lacks() {
  local list=$1; shift
  for line in "$@"; do
    ! grep -qxF -- "$line" <<<"$list" || { echo "should not be there: $line"; failed=1; }
  done
}
server=$(ls "$out"/velserver-*.rpm)
client=$(ls "$out"/chatwick-*.rpm)

files=$(rpm -qpl "$server")
echo "== $server"; echo "$files"
has "$files" /usr/bin/velserver /usr/lib/systemd/system/velserver.service \
  /usr/lib/systemd/system/velserver@.service
lacks "$files" /usr/lib/systemd /usr/lib/systemd/system /usr/bin /usr
needs=$(rpm -qpR "$server")
echo "$needs"
has "$needs" "libc.so.6()(64bit)" "libstdc++.so.6()(64bit)" "libavahi-client.so.3()(64bit)"
lacks "$needs" "qt6-qtbase-gui"
# Boost.JSON is inside the program: RPM systems name and version their Boost libraries otherwise
if grep -q '^libboost' <<<"$needs"; then echo "should not be there: $(grep '^libboost' <<<"$needs")"; failed=1; fi

files=$(rpm -qpl "$client")
echo "== $client"; echo "$files"
has "$files" /usr/bin/chatwick /usr/share/applications/chatwick.desktop \
  /usr/share/icons/hicolor/scalable/apps/chatwick.svg
lacks "$files" /usr/share/applications /usr/share/icons/hicolor /usr/bin
needs=$(rpm -qpR "$client")
echo "$needs"
has "$needs" qt6-qtbase-gui "libQt6Widgets.so.6()(64bit)" "libQt6Core.so.6()(64bit)"
exit $failed
