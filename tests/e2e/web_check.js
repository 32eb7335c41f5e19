// End-to-end checks of the saver's web page in headless Chromium, against the
// recorder (the same program on the simulated machine).
// Usage: node web_check.js CHECK PAGE VOLTWING_RECORD
//   CHECK: splash, bolts, pause, break, sound
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Browser, sleep } = require('./web_cdp.js');

const [check, pagePath, recordPath] = process.argv.slice(2);
const pageUrl = 'file://' + path.resolve(pagePath);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'voltwing-web-check-'));

function fail(message) {
  throw new Error(message);
}

function record(args) {
  return execFileSync(recordPath, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

function recordLog(args) {
  return record([...args, '--log', '-']).trim().split('\n').map((l) => JSON.parse(l));
}

// Recorder snapshots at the given virtual seconds, as base64 PNGs.
function snapshots(args, times) {
  const files = times.map((t, i) => path.join(work, `snap${i}.png`));
  record([...args, ...times.flatMap((t, i) => ['--snapshot', `${t.toFixed(6)}=${files[i]}`])]);
  return files.map((f) => fs.readFileSync(f).toString('base64'));
}

// Installed in the page before a run: every picture the machine shows is read
// back from the canvas and kept; images are compared with the canvas's pixels.
const pageHelpers = `
  window.check = {
    frames: [],
    canvasPixels() {
      const c = document.getElementById('screen');
      return { width: c.width, height: c.height, data: c.getContext('2d').getImageData(0, 0, c.width, c.height).data };
    },
    async pngPixels(base64) {
      const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                             { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = c.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: g.getImageData(0, 0, bitmap.width, bitmap.height).data };
    },
    // The desktop's rule, worked out here in real numbers: each of the w x h
    // pixels is the mean of the 640x480 picture over its footprint. For each
    // pixel its mean colour and whether one colour fills the footprint.
    scaled(picture, w, h) {
      const mean = new Float64Array(w * h * 3), uniform = new Uint8Array(w * h);
      const src = picture.data, side = [picture.width, picture.height];
      for (let oy = 0; oy < h; oy++) {
        const y0 = oy * side[1] / h, y1 = (oy + 1) * side[1] / h;
        for (let ox = 0; ox < w; ox++) {
          const x0 = ox * side[0] / w, x1 = (ox + 1) * side[0] / w;
          let r = 0, g = 0, b = 0, area = 0, first = -1, one = true;
          for (let y = Math.floor(y0); y < Math.min(Math.ceil(y1), side[1]); y++) {
            const fy = Math.min(y + 1, y1) - Math.max(y, y0);
            for (let x = Math.floor(x0); x < Math.min(Math.ceil(x1), side[0]); x++) {
              const a = (Math.min(x + 1, x1) - Math.max(x, x0)) * fy;
              if (a <= 1e-12) continue;
              const i = (y * side[0] + x) * 4, c = src[i] << 16 | src[i + 1] << 8 | src[i + 2];
              if (first < 0) first = c; else if (c !== first) one = false;
              r += a * src[i]; g += a * src[i + 1]; b += a * src[i + 2]; area += a;
            }
          }
          const o = (oy * w + ox) * 3;
          mean[o] = r / area; mean[o + 1] = g / area; mean[o + 2] = b / area;
          uniform[oy * w + ox] = one ? 1 : 0;
        }
      }
      return { mean, uniform };
    },
    // Pixels of got (w x h, at x0, y0 of an image stride pixels wide) that are
    // off the picture want scaled by the rule: exact where one colour fills
    // a pixel's footprint, within one unit of the mean where an edge crosses
    // it. Returns the count and the first of them.
    offTheRule(got, stride, x0, y0, w, h, want) {
      const ref = this.scaled(want, w, h);
      let differ = 0, first = null;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const i = ((y0 + y) * stride + x0 + x) * 4, o = (y * w + x) * 3;
          let ok = true;
          for (let k = 0; k < 3; k++) {
            const d = Math.abs(got[i + k] - ref.mean[o + k]);
            if (ref.uniform[y * w + x] ? d > 1e-9 : d > 1) ok = false;
          }
          if (!ok) {
            if (first === null) first = { x, y, got: Array.from(got.slice(i, i + 3)),
                                          want: Array.from(ref.mean.slice(o, o + 3)).map((v) => +v.toFixed(2)) };
            differ++;
          }
        }
      }
      return { differ, first };
    },
    // The canvas (or a picture read from it) against a recorder's PNG.
    async compare(pixels, base64) {
      const want = await this.pngPixels(base64);
      return this.offTheRule(pixels.data, pixels.width, 0, 0, pixels.width, pixels.height, want);
    },
    compareFrame(index, base64) { return this.compare(this.frames[index].pixels, base64); },
    // A screenshot of the window: the picture's area as the rule makes the
    // recorder's PNG at that size, the screen's own pixels (nothing scaled by
    // the browser), black around it.
    async onScreen(shotBase64, base64) {
      const shot = await this.pngPixels(shotBase64), want = await this.pngPixels(base64);
      const ratio = devicePixelRatio;
      const r = document.getElementById('screen').getBoundingClientRect();
      const x0 = Math.round(r.x * ratio), y0 = Math.round(r.y * ratio);
      const w = Math.round(r.width * ratio), h = Math.round(r.height * ratio);
      const inside = this.offTheRule(shot.data, shot.width, x0, y0, w, h, want);
      let notBlack = 0;
      for (let y = 0; y < shot.height; y++) {
        for (let x = 0; x < shot.width; x++) {
          if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) continue;
          const i = (y * shot.width + x) * 4;
          if (shot.data[i] || shot.data[i + 1] || shot.data[i + 2]) notBlack++;
        }
      }
      return { differ: inside.differ, first: inside.first, notBlack, size: [w, h], at: [x0, y0] };
    },
    compareCanvas(base64) { return this.compare(this.canvasPixels(), base64); },
  };
  const show = Module.vwShow;
  // vwShow(image, x, y, w, h, seconds on the machine's timeline)
  Module.vwShow = (...picture) => {
    show(...picture);
    check.frames.push({ at: performance.now() - voltwing.marks.start, machineAt: picture[5],
                        pixels: check.canvasPixels() });
  };
  true;
`;

// A static server for the page's folder, on a port of its own choosing.
function serve() {
  const http = require('http');
  const root = path.dirname(path.resolve(pagePath));
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(root, name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.html') ? 'text/html' : 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The page, ready for a run, with the check's helpers in it. `url` another
// address for it; `noWorklet` a browser without AudioWorklet (the recorder's
// node still gets one).
const pages = [];
async function openPage(browser, query = '', { url = pageUrl, noWorklet = false } = {}) {
  const page = await browser.newPage();
  pages.push(page);
  if (noWorklet) {
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `(() => {
      const d = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'audioWorklet');
      window.realAudioWorklet = (context) => d.get.call(context);
      Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get() { return undefined; }, configurable: true });
    })();` });
  }
  await page.goto(url + query);
  await page.waitFor("voltwing.state === 'ready'", 10000, 'the page to be ready');
  await page.eval(pageHelpers);
  return page;
}

async function expectSame(page, expression, what) {
  const r = await page.eval(expression);
  if (r.differ !== 0) fail(`${what}: ${r.differ} pixels differ from the recorder's, first ${JSON.stringify(r.first)}`);
  console.log(`${what}: the same as the recorder's, scaled by the desktop's rule`);
}

const runTime = (page) => page.eval('performance.now() - voltwing.marks.start');
async function waitRunTime(page, ms) {
  const now = await runTime(page);
  if (now < ms) await sleep(ms - now);
}

// ---------------------------------------------------------------------------

// The splash as the recorder draws it, from the first picture on, and the
// picture's place in the window.
// `key` the start key; F starts in full screen.
async function splashAt(browser, splash, url, key) {
  console.log(`from ${url}, started with ${key}`);
  const page = await openPage(browser, '', { url });
  const notice = await page.eval("document.getElementById('notice').innerText");
  if (!/click or press any key to start/i.test(notice) || !/sound/i.test(notice))
    fail(`the start screen does not say how to start: ${notice}`);
  await page.press(key);
  await page.waitFor('check.frames.length >= 1', 3000, 'the first picture');
  await expectSame(page, `check.compareFrame(0, '${splash}')`, 'the first picture');
  if (key === 'KeyF') await page.waitFor('document.fullscreenElement !== null', 2000, 'full screen');
  else if (await page.eval('document.fullscreenElement !== null')) fail('full screen without asking');
  await waitRunTime(page, 3000);
  await expectSame(page, `check.compareCanvas('${splash}')`, 'the canvas at 3 s');
  // The largest 4:3 area of the window in whole device pixels, centred, as
  // the desktop places it.
  const layouts = [
    { width: 1000, height: 700, scale: 1, want: { x: 33, y: 0, w: 933, h: 700 } },
    { width: 700, height: 1000, scale: 1, want: { x: 0, y: 237, w: 700, h: 525 } },
    { width: 1280, height: 960, scale: 1, want: { x: 0, y: 0, w: 1280, h: 960 } },
    { width: 1366, height: 768, scale: 1, want: { x: 171, y: 0, w: 1024, h: 768 } },
    { width: 1000, height: 700, scale: 2, want: { x: 33.5, y: 0, w: 933, h: 700 } },
  ];
  for (const l of layouts) {
    await page.send('Emulation.setDeviceMetricsOverride',
                    { width: l.width, height: l.height, deviceScaleFactor: l.scale, mobile: false });
    const want = JSON.stringify(l.want);
    await page.waitFor(`(() => { const r = document.getElementById('screen').getBoundingClientRect();
                         return JSON.stringify({ x: r.x, y: r.y, w: r.width, h: r.height }) === '${want}'; })()`,
                       2000, `the picture at ${want} in a ${l.width}x${l.height} window at scale ${l.scale}`);
  }
  // On the screen, the picture as the desktop's rule scales it: twice at
  // 1280x960, 1.6 times at 1366x768 (area averaging), 1.458 at 1000x700.
  for (const [width, height, pictureHeight] of [[1280, 960, 960], [1366, 768, 768], [1000, 700, 700]]) {
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await page.waitFor(`document.getElementById('screen').getBoundingClientRect().height === ${pictureHeight} &&
                        document.getElementById('screen').height === ${pictureHeight}`, 2000,
                       `the canvas drawn anew for ${width}x${height}`);
    const shot = await page.send('Page.captureScreenshot', { format: 'png' });
    const r = await page.eval(`check.onScreen('${shot.data}', '${splash}')`);
    if (r.differ !== 0) fail(`${r.differ} pixels of the picture on the screen at ${r.size} are off the desktop's rule, first ${JSON.stringify(r.first)}`);
    if (r.notBlack !== 0) fail(`${r.notBlack} pixels around the picture at ${width}x${height} are not black`);
    console.log(`${width}x${height}: the picture at ${r.at}, ${r.size}, as the desktop's rule scales it`);
  }
  const look = await page.eval(`({ rendering: getComputedStyle(document.getElementById('screen')).imageRendering,
                                   background: getComputedStyle(document.body).backgroundColor })`);
  if (look.rendering !== 'pixelated') fail(`the picture is smoothed: ${look.rendering}`);
  if (look.background !== 'rgb(0, 0, 0)') fail(`around the picture: ${look.background}`);
  console.log(`the picture fills the largest 4:3 area in ${layouts.length} windows, black around`);
  const marks = await page.eval('voltwing.marks');
  console.log(`ready ${marks.ready.toFixed(1)} ms after the page began to load; first picture ` +
              `${(marks.firstFrame - marks.start).toFixed(1)} ms after the start key`);
  await page.send('Page.close');
}

const checks = {
  // The page opened from the disk and from a server.
  async splash(browser) {
    const [splash] = snapshots(['--seconds', '4'], [3]);
    const server = await serve();
    try {
      await splashAt(browser, splash, pageUrl, 'Space');
      await splashAt(browser, splash, `http://127.0.0.1:${server.address().port}/${path.basename(pagePath)}`, 'KeyF');
    } finally {
      server.close();
    }
  },

  // The first three bolts where the recorder puts them for the same start
  // time; a key ends the run and the page says so; a second run is a new run.
  async bolts(browser) {
    const start = ['--start', '23:59:52.85'];
    const bolts = recordLog([...start, '--seconds', '11']).filter((e) => e.event === 'bolt').slice(0, 3);
    if (bolts.length !== 3) fail('the recorder placed fewer than three bolts');
    const refs = snapshots([...start, '--seconds', '11'], [3, ...bolts.map((b) => b.t + 0.5)]);
    // A bad value, also one of about the most characters an address takes,
    // is refused, and the run goes on with the clock's own time.
    for (const value of ['24:00:00.00', '0'.repeat(1900000)]) {
      const bad = await openPage(browser, '?start=' + value);
      const warning = await bad.eval("document.getElementById('warning').textContent");
      if (!/not a time of day/.test(warning) || warning.length > 200)
        fail(`a bad ?start= of ${value.length} characters is not refused: ${warning.slice(0, 200)}`);
      await bad.press('Space');
      await bad.waitFor("check.frames.length >= 1 && voltwing.state === 'running'", 3000,
                        `a run after a bad ?start= of ${value.length} characters`);
      await bad.send('Page.close');
    }
    const page = await openPage(browser, '?start=23:59:52.85');
    await page.press('Space');
    await page.waitFor('check.frames.length >= 4', 15000, 'the splash and three bolts');
    await expectSame(page, `check.compareFrame(0, '${refs[0]}')`, 'the splash');
    for (let i = 0; i < 3; i++)
      await expectSame(page, `check.compareFrame(${i + 1}, '${refs[i + 1]}')`,
                       `bolt ${i + 1} at ${bolts[i].x},${bolts[i].y}`);
    // Each bolt at its time on the machine's timeline; how late the browser
    // let it show (a busy machine's, or a sanitizer build's) is only told.
    const ats = await page.eval('check.frames.map((f) => f.machineAt)');
    const shown = await page.eval('check.frames.map((f) => f.at / 1000)');
    for (let i = 0; i < 3; i++) {
      if (Math.abs(ats[i + 1] - bolts[i].t) > 0.25)
        fail(`bolt ${i + 1} came at ${ats[i + 1].toFixed(3)} s, the recorder's at ${bolts[i].t.toFixed(3)} s`);
    }
    console.log(`bolts at ${ats.slice(1, 4).map((t) => t.toFixed(3)).join(', ')} s of the run; the recorder's at ` +
                `${bolts.map((b) => b.t.toFixed(3)).join(', ')} s; shown ` +
                `${shown.slice(1, 4).map((t, i) => ((t - ats[i + 1]) * 1000).toFixed(0)).join(', ')} ms after`);

    await page.press('KeyA');
    await page.waitFor("voltwing.state === 'ended'", 2500, 'the key to end the run');
    const end = await page.eval(`({ status: voltwing.status, notice: document.getElementById('notice').innerText,
                                    shown: getComputedStyle(document.getElementById('notice')).display !== 'none' })`);
    if (end.status !== 0) fail(`exit status ${end.status}`);
    if (!end.shown || !/run has ended/i.test(end.notice) || !/run it again/i.test(end.notice))
      fail(`the page does not show the end: ${JSON.stringify(end)}`);
    console.log('a key ended the run; the page says: ' + (await page.eval("document.getElementById('message').textContent")));

    await page.eval('check.frames = []');
    await page.press('Space');
    await page.waitFor('check.frames.length >= 1', 3000, 'the second run');
    await expectSame(page, `check.compareFrame(0, '${refs[0]}')`, 'the second run\'s splash');
    if ((await page.eval('voltwing.state')) !== 'running') fail('the second run did not start');
  },

  // Pause stops the bolts until the next key, which only ends the pause; the
  // main cycle wakes the page about once a second.
  async pause(browser) {
    const page = await openPage(browser);
    await page.press('Space');
    await page.waitFor('check.frames.length >= 3', 12000, 'two bolts');
    const before = await page.eval('({ wakeups: voltwing.wakeups, at: performance.now() })');
    await page.waitFor('check.frames.length >= 5', 4000, 'two more bolts');
    const after = await page.eval('({ wakeups: voltwing.wakeups, at: performance.now() })');
    const perSecond = (after.wakeups - before.wakeups) / ((after.at - before.at) / 1000);
    console.log(`main cycle: ${perSecond.toFixed(2)} wake-ups a second`);
    if (perSecond > 2) fail(`the main cycle wakes the page ${perSecond.toFixed(2)} times a second`);

    await page.press('Pause');
    const paused = await page.eval('({ frames: check.frames.length, wakeups: voltwing.wakeups })');
    await sleep(3500);
    const still = await page.eval('({ frames: check.frames.length, wakeups: voltwing.wakeups, state: voltwing.state })');
    if (still.frames !== paused.frames) fail(`${still.frames - paused.frames} pictures came during the pause`);
    if (still.wakeups - paused.wakeups > 7) fail(`${still.wakeups - paused.wakeups} wake-ups in 3.5 s of pause`);
    console.log(`paused 3.5 s: no picture, ${still.wakeups - paused.wakeups} wake-ups`);

    await page.press('KeyA');
    await page.waitFor(`check.frames.length > ${still.frames}`, 1500, 'the bolts after the pause');
    await sleep(1200);
    if ((await page.eval('voltwing.state')) !== 'running') fail('the key that ended the pause ended the run');
    console.log('the next key ended the pause, not the run');
    await page.press('KeyA');
    await page.waitFor("voltwing.state === 'ended'", 2500, 'the key to end the run');
  },

  // Ctrl+Break and Ctrl+Scroll Lock: "*Break*" and the prompt as the
  // recorder shows them; the next key ends the run.
  async break(browser) {
    for (const [key, name] of [['ctrl+Pause', 'ctrl+pause'], ['ctrl+ScrollLock', 'ctrl+scrolllock']]) {
      const [shot] = snapshots(['--seconds', '6', '--key', `3.5=${name}`], [5.5]);
      const page = await openPage(browser);
      await page.press('Space');
      await waitRunTime(page, 3500);
      await page.press(key);
      await waitRunTime(page, 5500);
      await expectSame(page, `check.compareCanvas('${shot}')`, `${key}: the screen at 5.5 s`);
      if ((await page.eval('voltwing.state')) !== 'running') fail(`${key} ended the run without the prompt`);
      await page.press('KeyA');
      await page.waitFor("voltwing.state === 'ended'", 1500, 'the key after the prompt');
      if ((await page.eval('voltwing.status')) !== 0) fail(`${key}: exit status ${await page.eval('voltwing.status')}`);
      console.log(`${key}: the next key ended the run, status 0`);
      await page.send('Page.close');
    }
  },

  // The tune as the page plays it, taken from its output node: the pitches
  // and the lengths of the parts against the recorder's log.
  async sound(browser) {
    const parts = recordLog(['--seconds', '3']).filter((e) => e.event === 'tone');
    await soundOf(browser, parts, false);
    await soundOf(browser, parts, true);
  },
};

async function soundOf(browser, parts, noWorklet) {
  console.log(noWorklet ? 'without AudioWorklet (scheduled buffers)' : 'through the AudioWorklet');
  const page = await openPage(browser, '', { noWorklet });
  await page.waitFor('voltwing.audioOutput', 5000, 'the sound to be set up');
  await page.eval(`
    window.captured = { chunks: [], rate: 0 };
    new Promise((done) => {
      const context = voltwing.audioContext, output = voltwing.audioOutput;
      captured.rate = context.sampleRate;
      const source = 'registerProcessor("capture", class extends AudioWorkletProcessor {' +
        ' process(inputs) { const x = inputs[0][0]; this.port.postMessage(x ? x.slice() : new Float32Array(128)); return true; } });';
      const worklet = window.realAudioWorklet ? realAudioWorklet(context) : context.audioWorklet;
      worklet.addModule('data:text/javascript;base64,' + btoa(source)).then(() => {
        const node = new AudioWorkletNode(context, 'capture', { numberOfOutputs: 0 });
        node.port.onmessage = (e) => captured.chunks.push(e.data);
        output.connect(node);
        done(true);
      });
    });`);
  await page.press('Space');
  await waitRunTime(page, 2600);
  const got = await page.eval(`(() => {
    const n = captured.chunks.reduce((s, c) => s + c.length, 0);
    const all = new Float32Array(n);
    let at = 0;
    for (const c of captured.chunks) { all.set(c, at); at += c.length; }
    const bytes = new Uint8Array(all.buffer);
    let s = '';
    for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return { rate: captured.rate, data: btoa(s) };
  })()`);
  const buf = Buffer.from(got.data, 'base64');
  const x = new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
  const rate = got.rate;
  if (x.length < rate) fail(`only ${x.length} samples captured`);
  const loud = 0.02;
  // Sounding stretches: apart by more than two milliseconds of silence.
  const gap = Math.round(0.002 * rate);
  const segments = [];
  let begin = -1, last = -1;
  for (let i = 0; i < x.length; i++) {
    if (Math.abs(x[i]) < loud) continue;
    if (begin < 0) begin = i;
    else if (i - last > gap) { segments.push([begin, last]); begin = i; }
    last = i;
  }
  if (begin >= 0) segments.push([begin, last]);
  if (segments.length === 0) fail('no sound captured');
  if (segments[0][0] < gap) fail('the capture began after the sound');
  const sounding = parts.filter((p) => p.kind === 1);
  if (segments.length !== sounding.length) {
    const heard = segments.map(([b, e]) => `${((b / rate) * 1000).toFixed(1)}-${((e / rate) * 1000).toFixed(1)}`);
    fail(`${segments.length} sounding parts heard (at ${heard.join(', ')} ms), the recorder played ${sounding.length}`);
  }
  const ms = (n) => (n / rate) * 1000;
  const rows = [];
  const pitches = [];
  segments.forEach(([b, e], i) => {
    // The pitch from the zero crossings inside the part, away from its fades.
    const margin = Math.round(0.005 * rate);
    const crossings = [];
    for (let k = b + margin; k < e - margin; k++) {
      if ((x[k] < 0) !== (x[k + 1] < 0)) crossings.push(k + x[k] / (x[k] - x[k + 1]));
    }
    const hz = ((crossings.length - 1) / 2) / ((crossings[crossings.length - 1] - crossings[0]) / rate);
    const part = sounding[i];
    const wantHz = 1193182 / part.divisor;
    const wantMs = (part.ticks * 2048 / 1193182) * 1000;
    const gotMs = ms(e - b + 1);
    rows.push(`part ${i + 1}: ${hz.toFixed(2)} Hz (${wantHz.toFixed(2)}), ${gotMs.toFixed(2)} ms (${wantMs.toFixed(2)})`);
    if (Math.abs(hz - wantHz) > 1) fail(`part ${i + 1} sounds at ${hz.toFixed(2)} Hz, not ${wantHz.toFixed(2)} Hz`);
    if (Math.abs(gotMs - wantMs) > 5) fail(`part ${i + 1} lasts ${gotMs.toFixed(2)} ms, not ${wantMs.toFixed(2)} ms`);
    pitches.push(hz);
    // The silent part after it: up to the next sounding one.
    const index = parts.indexOf(part);
    const rest = parts[index + 1];
    if (i + 1 < segments.length && rest && rest.kind === 0) {
      const restMs = ms(segments[i + 1][0] - e - 1);
      const wantRest = (rest.ticks * 2048 / 1193182) * 1000;
      rows.push(`  rest: ${restMs.toFixed(2)} ms (${wantRest.toFixed(2)})`);
      if (Math.abs(restMs - wantRest) > 5) fail(`the rest after part ${i + 1} lasts ${restMs.toFixed(2)} ms, not ${wantRest.toFixed(2)} ms`);
    }
  });
  console.log(`captured ${x.length} samples at ${rate} Hz\n` + rows.join('\n'));
  for (const want of [1397.17, 1319.89]) {
    if (!pitches.some((hz) => Math.abs(hz - want) <= 1)) fail(`no part at ${want} Hz`);
  }
  await page.send('Page.close');
}

(async () => {
  if (!checks[check]) fail(`unknown check ${check}`);
  const browser = await Browser.launch();
  let page = null;
  try {
    console.log(`${browser.version}, ${pageUrl}`);
    await checks[check](browser);
    // Whatever went wrong inside, a sanitizer's report or an exception, shows
    // on the console.
    for (const p of pages) {
      const bad = p.console.filter((l) => /Sanitizer|runtime error|Aborted|voltwing:/.test(l));
      if (bad.length > 0 || p.exceptions.length > 0) fail(`the page reported:\n${[...bad, ...p.exceptions].join('\n')}`);
    }
    console.log(`${check}: passed`);
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
});
