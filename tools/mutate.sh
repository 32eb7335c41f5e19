#!/usr/bin/env bash
# A mutation pass over services/ and logic/: applies one mutation of
# tools/mutations.txt at a time, builds, runs the fast tests (ctest -LE e2e)
# and reports which mutants the tests kill. Every file is put back afterwards.
# Not part of the normal test run: it takes a build per mutant.
#
#   tools/mutate.sh [-b BUILD_DIR] [-j JOBS] [WORD]
#
# WORD keeps only the mutations whose description contains it. The build
# folder (default build-mutate) is configured without the real saver and the
# benchmarks. Exit status 0 when every mutant was killed or is marked as
# equivalent, 1 when one survived, 2 when a mutation could not be applied.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-mutate
jobs=4
while getopts "b:j:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 64 ;;
  esac
done
shift $((OPTIND - 1))
only=${1:-}
list=tools/mutations.txt

# Mutations: blocks of "# description", "file:", "from:", "to:" and an
# optional "equivalent: why" line, separated by blank lines. from/to are
# literal text, \n standing for a line break; from must occur exactly once.
descs=() files=() froms=() tos=() equivs=()
add() {
  [ -n "$file" ] || return 0
  descs+=("$desc") files+=("$file") froms+=("$from") tos+=("$to") equivs+=("$equiv")
}
desc="" file="" from="" to="" equiv=""
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    "# "*) desc=${line#"# "} ;;
    "file: "*) file=${line#"file: "} ;;
    "from: "*) printf -v from '%b' "${line#"from: "}" ;;
    "to: "*) printf -v to '%b' "${line#"to: "}" ;;
    "to:") to="" ;;
    "equivalent: "*) equiv=${line#"equivalent: "} ;;
    "")
      add
      desc="" file="" from="" to="" equiv=""
      ;;
  esac
done <"$list"
add

backup=$(mktemp -d)
current=""
restore() {
  # A fresh time stamp, so that the build takes the original again.
  if [ -n "$current" ]; then cat "$backup/original" >"$current"; fi
  current=""
}
trap 'restore; rm -rf "$backup"' EXIT
trap 'exit 130' INT TERM

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLTWING_SDL=OFF -DVOLTWING_BENCH=OFF >/dev/null
buildAndTest() {
  cmake --build "$build" -j"$jobs" >"$backup/build.log" 2>&1 || return 2
  # A mutant can make a wait endless: every test stops five minutes from now.
  (cd "$build" && ctest -LE e2e -j"$jobs" --stop-on-failure --stop-time "$(date -d '+5 min' +%H:%M:%S)" \
    >"$backup/test.log" 2>&1) || return 1
  return 0
}
echo "baseline: building and testing the unchanged sources"
if ! buildAndTest; then
  echo "the unchanged sources do not pass; see $build" >&2
  tail -20 "$backup/build.log" "$backup/test.log" >&2
  exit 2
fi

killed=0 survived=0 equivalent=0 broken=0
survivors=()
for i in "${!descs[@]}"; do
  d=${descs[$i]} f=${files[$i]}
  [ -z "$only" ] || [[ $d == *"$only"* ]] || continue
  content=$(cat "$f"; printf x)
  content=${content%x}
  rest=${content//"${froms[$i]}"/}
  count=$(( (${#content} - ${#rest}) / ${#froms[$i]} ))
  if [ "$count" -ne 1 ]; then
    printf '%-10s %s (%s: found %d times)\n' "NOT FOUND" "$d" "$f" "$count"
    broken=$((broken + 1))
    continue
  fi
  cp "$f" "$backup/original"
  current=$f
  printf '%s' "${content/"${froms[$i]}"/"${tos[$i]}"}" >"$f"
  set +e
  buildAndTest
  result=$?
  set -e
  restore
  case $result in
    2)
      printf '%-10s %s\n' "NO BUILD" "$d"
      broken=$((broken + 1))
      ;;
    1)
      failed=$(grep -m 3 -oE '[0-9]+ - [^ ]+ \([^)]+\)' "$backup/test.log" | sed 's/^[0-9]* - //' | paste -sd ' ' || true)
      [ -n "$failed" ] || failed=$(grep -m 1 -E 'tests failed|Failed|Timeout' "$backup/test.log" || true)
      printf '%-10s %s  [%s]\n' "killed" "$d" "$failed"
      killed=$((killed + 1))
      ;;
    0)
      if [ -n "${equivs[$i]}" ]; then
        printf '%-10s %s  (%s)\n' "equivalent" "$d" "${equivs[$i]}"
        equivalent=$((equivalent + 1))
      else
        printf '%-10s %s  (%s)\n' "SURVIVED" "$d" "$f"
        survived=$((survived + 1))
        survivors+=("$d")
      fi
      ;;
  esac
done
# The build folder back at the unchanged sources.
cmake --build "$build" -j"$jobs" >/dev/null 2>&1 || true

echo "killed $killed, survived $survived, equivalent $equivalent, not applied $broken"
for s in "${survivors[@]}"; do echo "  survived: $s"; done
[ "$broken" -eq 0 ] || exit 2
[ "$survived" -eq 0 ] || exit 1
