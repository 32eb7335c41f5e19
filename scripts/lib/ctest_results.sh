# shellcheck shell=bash
# Reading ctest's output, for scripts/test (sourced; bash).

# countResults LOG DEFINED: the results in LOG, ctest's output of a run of a
# build that defines DEFINED tests (`ctest -N`), as "PASSED FAILED SKIPPED
# RAN". A test that the build defines but that did not run counts as failed,
# so a run that stopped early, or found no tests at all, is never a pass.
# Skipped tests (their skip code, or disabled) are neither.
countResults() {
  local log=$1 defined=$2 passed=0 failed=0 skipped=0 ran status
  while IFS= read -r status; do
    case "$status" in
      Passed) passed=$((passed + 1)) ;;
      '***Skipped' | '***Not Run (Disabled)') skipped=$((skipped + 1)) ;;
      *) failed=$((failed + 1)) ;;
    esac
  done < <(resultLines "$log" | cut -f2)
  ran=$((passed + failed + skipped))
  if [ "$ran" -lt "$defined" ]; then failed=$((failed + defined - ran)); fi
  echo "$passed $failed $skipped $ran"
}

# skippedTests LOG: the names of the skipped tests in LOG, one a line.
skippedTests() {
  resultLines "$1" | awk -F '\t' '$2 == "***Skipped" || $2 == "***Not Run (Disabled)" { print $1 }'
}

# skipReasons LOG BUILD_DIR: "NAME: REASON" for each skipped test in LOG, the
# reason the last line the test printed (from ctest's LastTest.log, which
# the next ctest in BUILD_DIR rewrites, even `ctest -N`).
skipReasons() {
  local name reason
  while IFS= read -r name; do
    reason=$(awk -v name="$name" '
      /^[0-9]+\/[0-9]+ Test: / { inTest = substr($0, index($0, "Test: ") + 6) == name; inOutput = 0; next }
      inTest && /^Output:$/ { inOutput = 1; getline; next }
      inTest && inOutput && /^<end of output>$/ { print last; exit }
      inTest && inOutput && NF { last = $0 }' "$2/Testing/Temporary/LastTest.log" 2>/dev/null)
    reason=$(sed -E 's/^[Ss][Kk][Ii][Pp]([Pp][Ee][Dd])?:? *//' <<<"$reason")
    echo "$name: ${reason:-disabled, or no reason printed}"
  done < <(skippedTests "$1" | sort)
}

# definedTests BUILD_DIR: the number of tests the build defines.
definedTests() {
  local total
  total=$(cd "$1" 2>/dev/null && ctest -N 2>/dev/null | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
  echo "${total:-0}"
}

# passVerdict BUILT DEFINED RAN FAILED STATUS: what is wrong with a pass whose
# build succeeded (BUILT 1) or not, that defines DEFINED tests, ran RAN of
# them with FAILED failures (countResults) and ctest's exit STATUS; nothing
# when it passed.
passVerdict() {
  local built=$1 defined=$2 ran=$3 failed=$4 status=$5 problems=() joined
  [ "$built" = 1 ] || problems+=("the build failed")
  [ "$defined" -gt 0 ] || problems+=("the build defines no tests")
  [ "$ran" -ge "$defined" ] || problems+=("$((defined - ran)) tests did not run")
  [ "$failed" -eq 0 ] || problems+=("tests failed")
  if [ "$built" = 1 ] && [ "$status" -ne 0 ] && [ ${#problems[@]} -eq 0 ]; then
    problems+=("ctest exited with status $status")
  fi
  [ ${#problems[@]} -gt 0 ] || return 0
  printf -v joined '%s, ' "${problems[@]}"
  echo "${joined%, }"
}

# resultLines LOG: "NAME<tab>STATUS" for each test that finished, from
# ctest's lines such as "  3/308 Test  #12: name .......   Passed    0.25 sec".
# A name may hold spaces (GoogleTest's parameters: "Case/0  # GetParam() =
# ..."); the dots after it end it.
resultLines() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: (.*[^ ]) \.+ *(Passed|\*\*\*[A-Za-z].*[^ ]) +[0-9.]+ sec$/\1\t\2/p' "$1"
}
