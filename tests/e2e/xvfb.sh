# One way to start a private X server, for the end-to-end tests and the
# benchmark scripts alike. Source it, then:
#
#   startXvfb DIR WxH [WxH...]
#
# starts Xvfb with one screen of each size (24-bit), on a display number it
# picks itself, and waits until it is ready: DISPLAY is exported and XVFB_PID
# set; the server's messages go to DIR/xvfb.log. Fails, with that log on
# standard error, when the server does not come up within 10 s. Without
# -noreset the server resets whenever its last client leaves, and a client
# connecting just then is turned away.
startXvfb() {
  local dir=$1 i=0 size
  shift
  local screens=()
  for size in "$@"; do
    screens+=(-screen "$i" "${size}x24")
    i=$((i + 1))
  done
  rm -f "$dir/xvfb.display"
  Xvfb -displayfd 3 -noreset -nolisten tcp "${screens[@]}" 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for i in $(seq 200); do
    if [ -s "$dir/xvfb.display" ]; then
      export DISPLAY=":$(head -n1 "$dir/xvfb.display")"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  return 1
}
