#!/usr/bin/env bash
# How fast the web page starts, in headless Chromium: its size, the time
# from the start of loading to the start screen (the WebAssembly compiled and
# ready), and from the start key to the first splash picture on the canvas.
# Usage: bench/web_start.sh [PAGE] [RUNS]   (default build/web/site/index.html, 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page=$(realpath "${1:-$root/build/web/site/index.html}")
runs=${2:-10}
[ -f "$page" ] || { echo "no page at $page: scripts/web builds it" >&2; exit 1; }
echo "page: $page, $(stat -c %s "$page") bytes ($(gzip -9c "$page" | wc -c) gzipped)"
node - "$page" "$runs" "$root/tests/e2e/web_cdp.js" <<'JS'
const [page, runs, lib] = process.argv.slice(2);
const { Browser } = require(lib);
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
(async () => {
  const browser = await Browser.launch();
  const ready = [], first = [], total = [];
  try {
    for (let i = 0; i < Number(runs); i++) {
      const p = await browser.newPage();
      await p.goto('file://' + page);
      await p.waitFor("voltwing.state === 'ready'", 10000);
      await p.press('Space');
      await p.waitFor('voltwing.marks.firstFrame !== undefined', 5000);
      const m = await p.eval('voltwing.marks');
      ready.push(m.ready);
      first.push(m.firstFrame - m.start);
      total.push(m.firstFrame);
      await p.send('Page.close');
    }
  } finally {
    await browser.close();
  }
  const line = (name, v) => console.log(`${name.padEnd(44)} median ${median(v).toFixed(1)} ms, ` +
                                        `min ${Math.min(...v).toFixed(1)}, max ${Math.max(...v).toFixed(1)}`);
  console.log(`${browser.version}, ${runs} loads`);
  line('load to the start screen (ready)', ready);
  line('start key to the first splash picture', first);
  line('load to the first splash picture', total);
  console.log('(the last with the key sent as soon as the driver saw the start screen: its polling included)');
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
