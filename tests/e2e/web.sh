#!/usr/bin/env bash
# One end-to-end check of the saver's web page in headless Chromium (see
# web_check.js). Usage: web.sh CHECK PAGE VOLTWING_RECORD
check=$1 page=$2 record=$3
TEST_NAME=web_$check
source "$(dirname "$0")/lib.sh"

chromium=${VOLTWING_CHROMIUM:-/usr/bin/chromium}
need node
[ -x "$chromium" ] || skip "Chromium is not installed (scripts/install-deps.sh installs it)"
if [ ! -f "$page" ]; then
  command -v emcmake >/dev/null || skip "Emscripten is not installed, so there is no page (scripts/install-deps.sh installs it)"
  fail "no page at $page: build it with scripts/web"
fi
node "$E2E_DIR/web_check.js" "$check" "$page" "$record"
