#!/usr/bin/env bash
# On an X display without a session bus (a bare X session under a daemon), the
# saver starts none: after it has ended, no process of its making is left
# (D-Bus's autolaunch would leave a dbus-launch and a dbus-daemon behind). The
# saver runs in a PID namespace of its own, so that what is left is its own.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
need unshare
unshare --pid --fork --mount-proc true 2>/dev/null || skip "no PID namespaces here"
startX 1024x768
cat >"$WORK/inside.sh" <<'EOS'
# The namespace's first process: the saver, then what remains beside us.
"$1" </dev/null >"$2/bus.out" 2>"$2/bus.err" &
saver=$!
for i in $(seq 300); do grep -q "first present" "$2/bus.err" 2>/dev/null && break; sleep 0.05; done
sleep 1
kill -TERM "$saver"
wait "$saver"
echo "status $?" >"$2/bus.status"
# Anything a library forked needs a moment to settle into its own session.
sleep 0.5
for d in /proc/[0-9]*; do
  p=${d#/proc/}
  [ "$p" = "$$" ] && continue
  [ "$p" = 1 ] && continue
  name=$(cat "$d/comm" 2>/dev/null) || continue
  echo "$p $name"
done >"$2/left.txt"
EOS
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR unshare --pid --fork --mount-proc --kill-child \
  bash -c 'exec bash "$0" "$@"' "$WORK/inside.sh" "$VOLTWING" "$WORK" &
inside=$!
track "$inside"
waitEnd "$inside" 30
[ -s "$WORK/bus.status" ] || fail "the run inside the namespace did not finish"
[ "$(cat "$WORK/bus.status")" = "status 0" ] || fail "the saver ended with $(cat "$WORK/bus.status")"
grep -q "first present" "$WORK/bus.err" || fail "the saver showed no picture"
left=$(grep -v -E ' (bash|sleep|cat)$' "$WORK/left.txt" || true)
[ -z "$left" ] || fail "left behind after the saver ended: $(echo $left)"
quietStderr "$WORK/bus.err"
echo "ok: no session bus started, nothing left behind"
