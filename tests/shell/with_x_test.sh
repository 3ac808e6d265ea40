#!/usr/bin/env bash
# Run inside tests/shell/with_x.sh: the server outlives its clients. Each
# client here is the only one, so each leaves the server with none; a server
# that resets then forgets the root window's properties, and one client of a
# few hundred in a row is refused while it resets on a loaded machine.
set -uo pipefail

xprop -root -f _QUORVANE_MARK 8s -set _QUORVANE_MARK kept || { echo "FAIL: could not set a property" >&2; exit 1; }
sleep 0.5
xprop -root _QUORVANE_MARK | grep -q '"kept"' || { echo "FAIL: the server reset when its last client left" >&2; exit 1; }

refused=0
for ((i = 0; i < 200; i++)); do
  xdotool getdisplaygeometry > /dev/null 2>&1 || refused=$((refused + 1))
done
[ "$refused" -eq 0 ] || { echo "FAIL: $refused of 200 clients in a row were refused" >&2; exit 1; }
echo "ok: the server kept its state and took 200 clients in a row"
