# Turns logic/captions.txt (one caption per line) into C++ string literals.
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(out "// Generated from captions.txt; do not edit.\n")
foreach(line IN LISTS lines)
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND out "\"${line}\",\n")
endforeach()
file(WRITE "${OUT}" "${out}")
