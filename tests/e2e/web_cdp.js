// Headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe): no network port, no browser download, no
// package beyond Node's own. Used by the web page's end-to-end checks and its
// start-up benchmark.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const chromiumPath = process.env.VOLTWING_CHROMIUM || '/usr/bin/chromium';

class Browser {
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'voltwing-web-'));
    const args = [
      '--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
      '--no-first-run', '--no-default-browser-check', '--disable-extensions', '--disable-sync',
      '--disable-background-networking', '--disable-component-update', '--mute-audio',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-dev-shm-usage', '--window-size=1024,768', 'about:blank',
    ];
    // The sandbox needs user namespaces, which a container or root does not give.
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const child = spawn(chromiumPath, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const b = new Browser(child, profile);
    child.stderr.on('data', (d) => { b.stderr += d.toString(); if (b.stderr.length > 65536) b.stderr = b.stderr.slice(-32768); });
    const version = await b.send('Browser.getVersion');
    b.version = version.product;
    return b;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.stderr = '';
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.exited = false;
    let buffer = '';
    child.stdio[4].on('data', (chunk) => {
      buffer += chunk.toString();
      for (let end; (end = buffer.indexOf('\0')) >= 0;) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        if (message.id !== undefined && this.pending.has(message.id)) {
          const { resolve, reject } = this.pending.get(message.id);
          this.pending.delete(message.id);
          if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
          else resolve(message.result);
        } else {
          this.listeners.forEach((l) => l(message));
        }
      }
    });
    child.on('exit', () => {
      this.exited = true;
      for (const { reject } of this.pending.values()) reject(new Error('Chromium exited\n' + this.stderr));
      this.pending.clear();
    });
  }

  send(method, params = {}, sessionId) {
    return new Promise((resolve, reject) => {
      if (this.exited) return reject(new Error('Chromium has exited\n' + this.stderr));
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject });
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    this.listeners.push((m) => { if (m.sessionId === sessionId) page.onEvent(m); });
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    return page;
  }

  async close() {
    if (!this.exited) {
      const gone = new Promise((r) => this.child.once('exit', r));
      this.send('Browser.close').catch(() => {});
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// Modifier bits of the protocol's input events.
const modifierBits = { alt: 1, ctrl: 2, meta: 4, shift: 8 };
const modifierCodes = { ctrl: 'ControlLeft', alt: 'AltLeft', shift: 'ShiftLeft' };

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.console = [];
    this.exceptions = [];
    this.loadWaiters = [];
  }

  send(method, params) { return this.browser.send(method, params, this.sessionId); }

  onEvent(m) {
    if (m.method === 'Runtime.consoleAPICalled') {
      this.console.push(m.params.args.map((a) => (a.value !== undefined ? a.value : a.description)).join(' '));
    } else if (m.method === 'Runtime.exceptionThrown') {
      const d = m.params.exceptionDetails;
      this.exceptions.push((d.exception && d.exception.description) || d.text);
    } else if (m.method === 'Page.loadEventFired') {
      this.loadWaiters.splice(0).forEach((r) => r());
    }
  }

  async goto(url) {
    const loaded = new Promise((r) => this.loadWaiters.push(r));
    const result = await this.send('Page.navigate', { url });
    if (result.errorText) throw new Error(`cannot open ${url}: ${result.errorText}`);
    await loaded;
  }

  // The value of a JavaScript expression in the page (promises awaited).
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error(`in the page: ${(d.exception && d.exception.description) || d.text}`);
    }
    return r.result.value;
  }

  // Waits until `expression` is true in the page; its last value otherwise.
  async waitFor(expression, timeoutMs, what) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      if (await this.eval(`!!(${expression})`)) return;
      if (Date.now() > until) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what || expression}`);
      await sleep(20);
    }
  }

  async keyEvent(type, code, modifiers) {
    await this.send('Input.dispatchKeyEvent', { type, code, key: keyOf(code), modifiers,
                                                windowsVirtualKeyCode: virtualKeyOf(code) });
  }

  // Presses and lets go of a key such as 'Space', 'KeyA', 'ctrl+Pause'.
  async press(combination) {
    const parts = combination.split('+');
    const code = parts.pop();
    let modifiers = 0;
    for (const m of parts) {
      modifiers |= modifierBits[m];
      await this.keyEvent('rawKeyDown', modifierCodes[m], modifiers);
    }
    await this.keyEvent('rawKeyDown', code, modifiers);
    await this.keyEvent('keyUp', code, modifiers);
    for (const m of parts.reverse()) {
      modifiers &= ~modifierBits[m];
      await this.keyEvent('keyUp', modifierCodes[m], modifiers);
    }
  }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }
}

function keyOf(code) {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return { Space: ' ', ControlLeft: 'Control', AltLeft: 'Alt', ShiftLeft: 'Shift' }[code] || code;
}

function virtualKeyOf(code) {
  if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
  if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
  return { Space: 32, Enter: 13, Escape: 27, Pause: 19, ScrollLock: 145, ControlLeft: 17, AltLeft: 18,
           ShiftLeft: 16, F1: 112 }[code] || 0;
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

module.exports = { Browser, Page, sleep, chromiumPath };
