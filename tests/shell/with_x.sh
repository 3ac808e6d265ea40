#!/usr/bin/env bash
# with_x.sh COMMAND...: runs COMMAND against an X server of its own (Xvfb,
# 1400x1000 at 24 bits, no TCP, a fresh cookie) and ends the server after it.
#
# The server picks a free display itself and says which (-displayfd), so runs
# that start at the same moment (CTest's parallel tests, two checkouts on one
# machine, CI jobs sharing a host) never race for one number, as the free
# display chosen by `xvfb-run -a` does: the loser's server fails to start.
#
# The server never resets (-noreset). By default it resets whenever its last
# client leaves, and every test starts and ends many clients one after
# another (the program, each xdotool): a client that connects during the
# reset is refused, as "cannot open a display" on a loaded machine.
set -uo pipefail

[ $# -gt 0 ] || { echo "usage: with_x.sh COMMAND..." >&2; exit 2; }
command -v Xvfb > /dev/null || { echo "with_x.sh: Xvfb is needed (package xvfb)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-x.XXXXXX") || exit 2
xpid=""
finish() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2> /dev/null
    wait "$xpid" 2> /dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server takes every cookie of its file, whatever display an entry
# names; clients look for their display's, added once it is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$dir/auth"
xauth -q -f "$dir/auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || exit 2

Xvfb -displayfd 3 -auth "$dir/auth" -nolisten tcp -noreset -screen 0 1400x1000x24 3> "$dir/display" > "$dir/server.log" 2>&1 &
xpid=$!
display=""
for ((i = 0; i < 300; i++)); do
  # The number is written (in one write) once the server takes clients.
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2> /dev/null; then
    display=$(head -n 1 "$dir/display")
    break
  fi
  kill -0 "$xpid" 2> /dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "with_x.sh: the X server did not start" >&2
  cat "$dir/server.log" >&2
  exit 2
fi
xauth -q -f "$dir/auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" || exit 2

DISPLAY=":$display" XAUTHORITY="$dir/auth" "$@"
status=$?
exit "$status"
