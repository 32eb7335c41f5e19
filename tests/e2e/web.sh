#!/usr/bin/env bash
# One end-to-end check of the saver's web page in headless Chromium (see
# web_check.js). Usage: web.sh CHECK PAGE VOLTWING_RECORD
set -euo pipefail
check=$1 page=$2 record=$3
here=$(cd "$(dirname "$0")" && pwd)

chromium=${VOLTWING_CHROMIUM:-/usr/bin/chromium}
if ! command -v node >/dev/null; then
  echo "skipped: Node.js is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ ! -x "$chromium" ]; then
  echo "skipped: Chromium is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ ! -f "$page" ]; then
  if ! command -v emcmake >/dev/null; then
    echo "skipped: Emscripten is not installed, so there is no page (scripts/install-deps.sh installs it)"
    exit 77
  fi
  echo "FAILED: no page at $page: build it with scripts/web" >&2
  exit 1
fi
exec node "$here/web_check.js" "$check" "$page" "$record"
