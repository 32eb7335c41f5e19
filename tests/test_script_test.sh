#!/usr/bin/env bash
# How scripts/test judges a pass, on the output of this machine's own ctest:
# its reading of ctest's results (scripts/lib/ctest_results.sh) on a small
# project with a test of each outcome, run whole, in part and not at all; then
# the script itself, on a stand-in project whose tests are off in a build
# folder configured before, and whose sanitizer pass fails.
# usage: test_script_test.sh SOURCE_DIR CMAKE CTEST
set -uo pipefail
# The stand-in's leftovers check would see what the end-to-end tests running
# beside it have in flight (a user just removed, its last process ending):
# as root it runs in a PID namespace of its own, and looks at folders of its
# own.
if [ "$(id -u)" = 0 ] && [ -z "${VW_SCRIPT_TEST_NS:-}" ] && command -v unshare >/dev/null; then
  VW_SCRIPT_TEST_NS=1 exec unshare --pid --fork --mount-proc --kill-child bash "$0" "$@"
fi
source=$1
cmake=$2
PATH=$(dirname "$3"):$(dirname "$2"):$PATH
. "$source/scripts/lib/ctest_results.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local what=$1 got=$2 want=$3
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: got '$got', want '$want'" >&2
    failures=$((failures + 1))
  fi
}

# Six tests: one passes, one fails, one times out, one has no program, one
# skips and one is disabled.
mkdir "$work/mixed" "$work/good"
cat >"$work/mixed/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(mixed NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND sh -c "echo 'a line of output'; exit 1")
add_test(NAME skips COMMAND sh -c "echo 'skip: a tool is missing'; exit 77")
add_test(NAME hangs COMMAND sleep 30)
add_test(NAME has.no.program COMMAND /nonexistent/program)
add_test(NAME disabled COMMAND true)
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
EOF
# Three tests that pass and two that skip, with names ctest pads differently,
# and with spaces as GoogleTest's parameters give them.
cat >"$work/good/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(good NONE)
enable_testing()
add_test(NAME a COMMAND true)
add_test(NAME Suite.AVeryLongTestNameThatFillsTheWholeColumnOfCtestsOutput/3 COMMAND true)
add_test(NAME [=[Cases/Param.Holds/0  # GetParam() = 4-byte object <01-00 00-00>]=] COMMAND true)
add_test(NAME skipped_for_a_reason COMMAND sh -c "exit 77")
add_test(NAME [=[Cases/Param.Skips/1  # GetParam() = 4-byte object <02-00 00-00>]=] COMMAND sh -c "exit 77")
set_tests_properties(skipped_for_a_reason [=[Cases/Param.Skips/1  # GetParam() = 4-byte object <02-00 00-00>]=]
                     PROPERTIES SKIP_RETURN_CODE 77)
EOF
for p in mixed good; do
  "$cmake" -S "$work/$p" -B "$work/$p/build" >/dev/null || exit 1
done

# runCase DIR CTEST_ARGS...: ctest in DIR; prints "counts|verdict|skipped".
runCase() {
  local dir=$1 log status counts passed failed skipped ran
  shift
  log=$(mktemp -p "$work")
  (cd "$dir" && ctest -j4 "$@") >"$log" 2>&1
  status=$?
  counts=$(countResults "$log" "$(definedTests "$dir")")
  read -r passed failed skipped ran <<<"$counts"
  echo "$counts|$(passVerdict 1 "$(definedTests "$dir")" "$ran" "$failed" "$status")|$(skippedTests "$log" | sort | paste -sd' ' -)"
}

# what, ctest's folder and arguments, and the expected "PASSED FAILED SKIPPED
# RAN|verdict|skipped tests".
while IFS='#' read -r what dir args want; do
  read -ra argv <<<"$args"
  check "$what" "$(runCase "$work/$dir" "${argv[@]}")" "$want"
done <<'EOF'
every outcome#mixed/build##1 3 2 6|tests failed|disabled skips
all passing, two skipped#good/build##3 0 2 5||Cases/Param.Skips/1  # GetParam() = 4-byte object <02-00 00-00> skipped_for_a_reason
one test of five run#good/build#-R ^a$#1 4 0 1|4 tests did not run, tests failed|
skipped tests only#good/build#-R skipped#0 4 1 1|4 tests did not run, tests failed|skipped_for_a_reason
no tests in the build#mixed##0 0 0 0|the build defines no tests|
EOF

# A build that failed is a failed pass, whatever its tests did before.
check "failed build" "$(passVerdict 0 4 4 0 0)" "the build failed"
# ctest's own error without a failed test (a bad argument, say).
check "ctest's error" "$(passVerdict 1 4 4 0 8)" "ctest exited with status 8"

# The script on a stand-in project: its own scripts/test and its reading of
# ctest, a stand-in for installing packages and for the fuzz build.
stand=$work/project
mkdir -p "$stand/scripts/lib" "$stand/fuzz" "$stand/tests/e2e"
cp "$source/scripts/test" "$stand/scripts/"
cp "$source/tests/e2e/leftovers.sh" "$stand/tests/e2e/"
cp "$source/scripts/lib/ctest_results.sh" "$stand/scripts/lib/"
printf '#!/bin/sh\nexit 0\n' >"$stand/scripts/install-deps.sh"
printf '#!/bin/sh\ncd "$(dirname "$0")/.." && cmake -S fuzz -B build-fuzz >/dev/null\n' >"$stand/scripts/fuzz"
chmod +x "$stand/scripts/"*
# Two tests (one skips) when the tests are on, one more that fails under the
# sanitizers; the option's default is off, as where GoogleTest was missing.
cat >"$stand/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(standIn NONE)
option(VOLTWING_TESTS "" OFF)
option(VOLTWING_SANITIZE "" OFF)
enable_testing()
if(VOLTWING_TESTS)
  add_test(NAME works COMMAND true)
  add_test(NAME [=[Cases/Skips/0  # GetParam() = 1-byte object <00>]=]
           COMMAND sh -c "echo 'some output'; echo; echo 'skipped: a tool is missing'; exit 77")
  set_tests_properties([=[Cases/Skips/0  # GetParam() = 1-byte object <00>]=] PROPERTIES SKIP_RETURN_CODE 77)
endif()
if(VOLTWING_SANITIZE)
  add_test(NAME failsUnderTheSanitizers COMMAND false)
endif()
EOF
cat >"$stand/fuzz/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(standInFuzz NONE)
enable_testing()
add_test(NAME fuzzes COMMAND true)
EOF
# As scripts/run leaves it before the test packages are there.
"$cmake" -S "$stand" -B "$stand/build" >/dev/null || exit 1
mkdir "$work/tmp" "$work/home"
output=$(LEFTOVERS_TMP=$work/tmp LEFTOVERS_HOME=$work/home "$stand/scripts/test" 2>&1)
status=$?
check "the script's status with a failed pass" "$status" 1
summary=$(sed -n '/^=== summary$/,$p' <<<"$output")
check "the script's summary" "$summary" "=== summary
normal: 1 passed, 0 failed, 1 skipped (2 of 2 tests ran)
  skipped Cases/Skips/0  # GetParam() = 1-byte object <00>: a tool is missing
sanitizer: 1 passed, 1 failed, 1 skipped (3 of 3 tests ran) FAILED: tests failed
  skipped Cases/Skips/0  # GetParam() = 1-byte object <00>: a tool is missing
fuzz: 1 passed, 0 failed, 0 skipped (1 of 1 tests ran)
leftovers: none
3 passed, 1 failed, 2 skipped"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
