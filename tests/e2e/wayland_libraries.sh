#!/usr/bin/env bash
# A silent run on a Wayland compositor maps libwayland and xkbcommon but no
# library of X11's (Xlib, xcb) and no SDL.
source "$(dirname "$0")/lib.sh"
saverTest "$@"
startSway 1 "output HEADLESS-1 mode 1280x960 position 0 0"
SESSION_ENV=(VOLTWING_SILENT=1)
startSessionSaver run
waitPresent "$WORK/run.err"
sleep 0.5
librariesMapped "$SAVER_PID" wayland libwayland-client libX11 libxcb libXext libSDL2 libpulse
kill -TERM "$SAVER_PID"
waitEnd "$SAVER_PID" 5
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after SIGTERM"
echo "ok: the Wayland run maps no library of X11's"
