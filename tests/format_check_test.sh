#!/usr/bin/env bash
# The formatting check itself: a tree with one misformatted line fails and
# names the file; the same tree formatted passes.
# usage: format_check_test.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: format_check_test.sh SOURCE_DIR}
check="$source_dir/scripts/check-format"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/.clang-format" "$work/"
mkdir "$work/src"
printf 'int twice(int x) { return 2 * x; }\n' >"$work/src/good.cpp"
printf 'int  thrice(int x)   {\nreturn 3*x;}\n' >"$work/src/bad.cpp"
set +e
out=$("$check" "$work" 2>&1)
status=$?
set -e
[ "$status" -ne 77 ] || { echo "$out"; exit 77; }
[ "$status" -eq 1 ] || { echo "FAILED: a misformatted file passed (status $status): $out"; exit 1; }
grep -q 'src/bad.cpp' <<<"$out" || { echo "FAILED: the misformatted file is not named: $out"; exit 1; }
if grep -q 'src/good.cpp' <<<"$out"; then echo "FAILED: a formatted file is named: $out"; exit 1; fi
"$check" --fix "$work" >/dev/null
"$check" "$work" >/dev/null || { echo "FAILED: the tree still fails after --fix"; exit 1; }
echo "passed: the misformatted line is found, and passes once formatted"
