#!/usr/bin/env bash
# The suite's check for leftovers (leftovers.sh) fails on each kind of thing
# a run can leave, planted one at a time into folders of the test's own
# standing for /tmp and /home: a scratch folder named with the run's id, a
# file of a removed test user, an entry in /home, a process carrying the
# run's id, and (as root) a process of a removed test user; and it passes
# once each is gone. Things of another run are not blamed.
source "$(dirname "$0")/lib.sh"
check=$E2E_DIR/leftovers.sh
export LEFTOVERS_TMP="$WORK/tmp" LEFTOVERS_HOME="$WORK/home-folders"
mkdir "$LEFTOVERS_TMP" "$LEFTOVERS_HOME"
touch "$LEFTOVERS_HOME/someone"
id=$(bash "$check" before "$WORK/state")
[ -n "$id" ] || fail "no run id"
bash "$check" after "$WORK/state" >"$WORK/clean.log" 2>&1 || fail "a clean run counts as leftovers: $(cat "$WORK/clean.log")"

# A user id of the tests' range that no user has.
freeUid() {
  local uid=$((E2E_UID_FIRST + E2E_UID_COUNT - 1))
  while getent passwd "$uid" >/dev/null; do uid=$((uid - 1)); done
  echo "$uid"
}
gone=$(freeUid)

# plant KIND: puts one leftover there; unplant KIND takes it away again.
plant() {
  case $1 in
    scratch) mkdir "$LEFTOVERS_TMP/vw-some_test.$id.abc123" ;;
    removed-user-file) touch "$LEFTOVERS_TMP/dbus-planted" && chown "$gone" "$LEFTOVERS_TMP/dbus-planted" ;;
    home) mkdir "$LEFTOVERS_HOME/vw-planted" ;;
    process)
      VOLTWING_E2E_RUN=$id sleep 60 &
      PLANTED=$!
      ;;
    removed-user-process)
      setpriv --reuid="$gone" --regid="$gone" --clear-groups sleep 60 &
      PLANTED=$!
      ;;
  esac
}
unplant() {
  case $1 in
    scratch) rmdir "$LEFTOVERS_TMP/vw-some_test.$id.abc123" ;;
    removed-user-file) rm "$LEFTOVERS_TMP/dbus-planted" ;;
    home) rmdir "$LEFTOVERS_HOME/vw-planted" ;;
    process | removed-user-process)
      kill "$PLANTED"
      wait "$PLANTED" 2>/dev/null || true
      ;;
  esac
}

# What another run leaves is its own check's to find.
mkdir "$LEFTOVERS_TMP/vw-other_test.rdeadbeef0000.xyz789"
VOLTWING_E2E_RUN=rdeadbeef0000 sleep 60 &
track "$!"
# As root, a test user of a run in a root of its own (as scripts/test-in
# makes): an overlay of / whose user database has that user.
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  mkdir "$WORK/layers" "$WORK/root"
  unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs "$1/layers" && mkdir "$1/layers/upper" "$1/layers/work" &&
      mount -t overlay overlay -o "lowerdir=/,upperdir=$1/layers/upper,workdir=$1/layers/work" "$1/root" &&
      echo "vw-other-$2:x:$2:$2::/nonexistent:/usr/sbin/nologin" >>"$1/root/etc/passwd" &&
      exec chroot "$1/root" setpriv --reuid="$2" --regid="$2" --clear-groups sleep 60' sh "$WORK" "$gone" &
  otherRoot=$!
  track "$otherRoot"
  otherStarted() { [ "$(stat -c %u "/proc/$otherRoot" 2>/dev/null)" = "$gone" ]; }
  waitFor 5 otherStarted || fail "the other root's process did not start"
fi
bash "$check" after "$WORK/state" >"$WORK/others.log" 2>&1 || fail "another run's things are blamed: $(cat "$WORK/others.log")"

#      kind                  what the report says of it
cases=("scratch              in .*: .*/vw-some_test[.]$id[.]abc123$"
  "removed-user-file    of the removed user $gone: .*/dbus-planted$"
  "home                 in .*: vw-planted$"
  "process              a process: [0-9]+ [(]user [0-9]+[)] sleep 60")
[ "$(id -u)" -ne 0 ] || cases+=("removed-user-process a process: [0-9]+ [(]user $gone[)] sleep 60")
for c in "${cases[@]}"; do
  read -r kind expected <<<"$c"
  plant "$kind"
  status=0
  bash "$check" after "$WORK/state" >"$WORK/$kind.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$kind: the check passed (status $status) with it planted"
  grep -q -E -- "$expected" "$WORK/$kind.log" ||
    fail "$kind: the report does not name it: $(cat "$WORK/$kind.log")"
  grep -q "other_test\|rdeadbeef\|a process: ${otherRoot:-none} " "$WORK/$kind.log" && fail "$kind: another run's things are blamed: $(cat "$WORK/$kind.log")"
  unplant "$kind"
  bash "$check" after "$WORK/state" >"$WORK/$kind-gone.log" 2>&1 ||
    fail "$kind: still reported once gone: $(cat "$WORK/$kind-gone.log")"
  echo "ok: $kind found and named, and not once gone"
done
