# Sourced by the tune benchmarks.
# "TID NAME SWITCHES" of every thread of process $1 (voluntary and not).
threadSwitches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v name="$(cat "$t/comm" 2>/dev/null)" '/ctxt_switches/ { s += $2 }
      END { gsub(/ /, "_", name); print tid, name, s + 0 }' "$t/status" 2>/dev/null || true
  done
}
