#!/usr/bin/env bash
# The programs build for a user without GoogleTest and Google Benchmark: a
# fresh configuration that cannot find them turns the tests and benchmarks
# off by itself and builds voltwing and voltwing-record, linked to neither;
# asking for the tests there fails at configuration, naming GoogleTest.
#
# usage: no_test_libraries.sh SOURCE_DIR WORK_DIR [CMAKE]
usage="usage: no_test_libraries.sh SOURCE_DIR WORK_DIR [CMAKE]"
source=$(cd "${1:?$usage}" && pwd)
work=${2:?$usage}
cmakeCommand=${3:-cmake}
TEST_NAME=no_test_libraries
source "$(dirname "$0")/lib.sh"
rm -rf "$work"
mkdir -p "$work"
without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

"$cmakeCommand" -S "$source" -B "$work/build" "${without[@]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring without the test libraries failed"; }
for option in VOLTWING_TESTS VOLTWING_BENCH; do
  grep -q "^$option:BOOL=OFF$" "$work/build/CMakeCache.txt" || fail "$option is not off without its library"
done
"$cmakeCommand" --build "$work/build" -j4 --target voltwing voltwing-record >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "the programs did not build"; }
for program in voltwing voltwing-record; do
  [ -x "$work/build/$program" ] || fail "$program was not built"
  ! ldd "$work/build/$program" | grep -q -E 'gtest|gmock|benchmark' || fail "$program is linked to a test library"
done
"$work/build/voltwing-record" --version | grep -q '^voltwing-record ' || fail "voltwing-record does not run"

# Asked for, the tests need their library.
if "$cmakeCommand" -S "$source" -B "$work/asked" "${without[@]}" -DVOLTWING_TESTS=ON >"$work/asked.log" 2>&1; then
  fail "-DVOLTWING_TESTS=ON configured without GoogleTest"
fi
grep -q 'GTest' "$work/asked.log" || fail "the refused configuration does not name GoogleTest"
rm -rf "$work"
echo "no_test_libraries: passed: tests and benchmarks off by themselves, the programs built" >&2
