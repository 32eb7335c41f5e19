#!/usr/bin/env bash
# What a run of the end-to-end tests left behind: files in /tmp and /home,
# temporary users, processes. Around the suite:
#
#   export VOLTWING_E2E_RUN=$(tests/e2e/leftovers.sh before STATE_DIR)
#   ctest ...
#   tests/e2e/leftovers.sh after STATE_DIR
#
# `before` notes what is there and prints the run's id; the tests (lib.sh)
# carry that id in the names of their scratch folders, in their users'
# comment field and in the environment of everything they start. `after`
# fails (status 1), naming each thing, when the run left: a folder or file
# in /tmp named with its id; a file in /tmp made during the run and owned by
# a user id of the tests' range that belongs to no user any more (a removed
# test user's socket, say);
# a new entry in /home; a user of the run; a live process carrying the run's
# id or running as a removed test user. On a machine shared with other runs
# only these count: what other programs make meanwhile is not blamed.
# LEFTOVERS_TMP and LEFTOVERS_HOME name other folders to look at (for the
# check's own test).
set -euo pipefail

# The tests' own user ids (lib.sh).
uidFirst=1900000000
uidCount=1000000
tmp=${LEFTOVERS_TMP:-/tmp}
homes=${LEFTOVERS_HOME:-/home}
usage="usage: leftovers.sh before|after STATE_DIR"
mode=${1:?$usage}
state=${2:?$usage}

inRange() { [ "$1" -ge "$uidFirst" ] && [ "$1" -lt $((uidFirst + uidCount)) ]; }
noUser() { ! getent passwd "$1" >/dev/null; }

case $mode in
  before)
    mkdir -p "$state"
    id=$(printf 'r%x%04x' "$(date +%s)" "$((RANDOM % 65536))")
    echo "$id" >"$state/id"
    ls -A "$homes" | sort >"$state/home.list"
    echo "$id"
    exit 0
    ;;
  after) ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac

id=$(cat "$state/id")
found=()

# /tmp: what is named after the run, and what belongs to a removed test user.
while IFS= read -r path; do
  found+=("in $tmp: $path")
done < <(find "$tmp" -mindepth 1 -maxdepth 1 -name "*$id*" 2>/dev/null)
while read -r uid path; do
  inRange "$uid" && noUser "$uid" && found+=("in $tmp, of the removed user $uid: $path")
done < <(find "$tmp" -mindepth 1 -maxdepth 2 -newer "$state/id" -printf '%U %p\n' 2>/dev/null)

# /home: nothing new.
while IFS= read -r entry; do
  found+=("in $homes: $entry")
done < <(ls -A "$homes" | sort | comm -13 "$state/home.list" -)

# Users of the run.
while IFS=: read -r name _ uid _ comment _; do
  [ "$comment" = "voltwing e2e $id" ] && found+=("a user: $name ($uid)")
done < <(getent passwd)

# Processes: not this one or its ancestors (which carry the id, as the
# suite's runner does).
declare -A mine=()
p=$$
while [ "$p" -gt 0 ] 2>/dev/null; do
  mine[$p]=1
  p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null || echo 0)
done
for d in /proc/[0-9]*; do
  pid=${d#/proc/}
  [ -z "${mine[$pid]:-}" ] || continue
  stat=$(cat "$d/stat" 2>/dev/null) || continue
  stat=${stat##*) }
  [ "${stat%% *}" != Z ] || continue
  # A process under another root (a run inside another release's root, by
  # scripts/test-in) has users of its own, unknown to this machine's.
  { [ -d "$d/root/" ] && ! [ "$d/root/" -ef / ]; } 2>/dev/null && continue
  uid=$(stat -c %u "$d" 2>/dev/null) || continue
  if { tr '\0' '\n' <"$d/environ" | grep -qxF "VOLTWING_E2E_RUN=$id"; } 2>/dev/null ||
    { inRange "$uid" && noUser "$uid"; }; then
    found+=("a process: $pid (user $uid) $(tr '\0' ' ' <"$d/cmdline" 2>/dev/null | cut -c 1-120)")
  fi
done

if [ "${#found[@]}" -gt 0 ]; then
  echo "leftovers: FAILED: the end-to-end tests left behind:" >&2
  printf '  %s\n' "${found[@]}" >&2
  exit 1
fi
echo "leftovers: nothing left behind by run $id"
