#!/usr/bin/env bash
# The teacher runs a room of two real clients with "velserver ctl": Петя is muted (his line goes
# nowhere and he is told why), the teacher speaks to everybody, Маша is kicked with a reason; each
# client's conversation ("TCPHistory.tlk") holds what its pupil was shown, and Маша's client comes
# back by itself at its next 30-second tick. A mute is the pupil's computer's, so Петя's client
# connects from 127.0.0.2 (the client picks no source address itself: a small preloaded connect()
# binds one), as if from another computer than Маша's 127.0.0.1.
#
# Usage: server_operator.sh path/to/chatwick path/to/velserver
# Exits 77 (skipped) where no virtual display can be had.
set -euo pipefail
exe=$(readlink -f "$1")
server=$(readlink -f "$2")
source "$(dirname "$0")/e2e_lib.sh"

log=$work/server.log
socket=$work/velserver.sock
start_velserver "$server" "$log" --control "$socket"
ctl() { "$server" ctl --control "$socket" "$@"; }

# connect() of a TCP socket from $E2E_SOURCE_ADDRESS when set
source_shim=$work/source_address.so
"${CC:-cc}" -shared -fPIC -O1 -o "$source_shim" -x c - -ldl <<'EOF'
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);
int connect(int fd, const struct sockaddr* to, socklen_t length) {
  connect_fn real = (connect_fn)dlsym(RTLD_NEXT, "connect");
  const char* source = getenv("E2E_SOURCE_ADDRESS");
  int type = 0;
  socklen_t size = sizeof type;
  if (source != NULL && to->sa_family == AF_INET &&
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
    struct sockaddr_in from = {0};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &from.sin_addr) == 1) {
      bind(fd, (const struct sockaddr*)&from, sizeof from);
    }
  }
  return real(fd, to, length);
}
EOF
from_address() {  # address: the prefix for start_client that connects from it
  echo env LD_PRELOAD="$source_shim" E2E_SOURCE_ADDRESS="$1" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}

start_display
# shellcheck disable=SC2046  # the prefix's words, split on purpose
start_two_in_room "$exe" "$log" $(from_address 127.0.0.2)
sleep 1
ctl who | tee "$work/who.txt"
grep -q '«Петя»' "$work/who.txt" && grep -q '«Маша»' "$work/who.txt" ||
  { echo "FAILED: who does not show both pupils"; exit 1; }
grep -q '«Петя»  127.0.0.2:' "$work/who.txt" ||
  { echo "FAILED: Петя's client does not come from 127.0.0.2"; exit 1; }

ctl mute Петя 5
expect_line "$work/a/TCPHistory.tlk" "Сервер: вам запрещено писать ещё 5 мин."
say 150 "Можно мне сказать?"
wait_for "$log" "общая строка участника, которому запрещено писать" 1 10
say 750 "Тихо сегодня."
expect_line "$work/a/TCPHistory.tlk" "Маша: Тихо сегодня. ok"  # Петя still reads the room
if iconv -f CP1251 -t UTF-8 "$work/b/TCPHistory.tlk" | grep -qF "Можно мне сказать?"; then
  echo "FAILED: the muted pupil's line reached Маша"
  exit 1
fi

ctl say "Урок окончен, до завтра"
for dir in "$work/a" "$work/b"; do
  expect_line "$dir/TCPHistory.tlk" "Сервер: Урок окончен, до завтра"
done

ctl kick Маша мешает соседу
wait_for "$log" "«Маша» отключён оператором" 1 10
expect_line "$work/b/TCPHistory.tlk" "Сервер: вы отключены от сервера: мешает соседу"
ctl history 3 | tee "$work/history.txt"
grep -qF "Сервер: Урок окончен, до завтра" "$work/history.txt"
# her client comes back at its next tick, as it would after any lost connection
wait_for "$log" "представился" 3 45
echo "PASSED: the operator muted, announced and kicked; both pupils saw what they should"
