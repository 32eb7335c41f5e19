// The page around the machine: the start screen, the canvas, the keys and the
// sound. The machine (WebAssembly) calls the Module.vw* functions below; the
// state it leaves for whoever looks is on window.voltwing.
'use strict';

var Module = (() => {
  const latencySeconds = 0.08;        // the sound plays this far behind the machine
  const lingerMillis = 300;           // the audio device rests this long after the last sound
  const page = {
    state: 'loading',                 // loading, ready, running, ended, failed
    status: null,                     // exit status of the last run
    runs: 0,
    wakeups: 0,                       // sleeps of the machine that handed the event loop back
    frames: 0,                        // pictures shown
    marks: {},                        // performance.now() of ready, start, firstFrame, end
    audioContext: null,               // the sound's context, and the node that plays
    audioOutput: null,                // the speaker into it
  };
  window.voltwing = page;

  const canvas = document.getElementById('screen');
  const screen = canvas.getContext('2d', { alpha: false });
  const message = document.getElementById('message');
  const prompt = document.getElementById('prompt');
  const warning = document.getElementById('warning');
  const fullscreen = document.getElementById('fullscreen');

  // The time of day to start at. Anything longer than a time of day is
  // refused here: a string goes into the machine's memory on its small stack,
  // which a long one (the address may hold about two million characters)
  // would overrun.
  const startGiven = new URLSearchParams(location.search).get('start') || '';
  const startTooLong = startGiven.length > 32;
  let startText = startTooLong ? '' : startGiven;

  // -------------------------------------------------------------------------
  // The picture: the largest 4:3 area of the window, in whole screen pixels,
  // black around it. The machine says where (the desktop's rule) and draws
  // the canvas at the screen's own pixels, so the browser never scales it.
  function layout() {
    if (page.state === 'loading') return;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(window.innerWidth * ratio), h = Math.round(window.innerHeight * ratio);
    // Called straight, not through ccall, which waits while a run sleeps.
    const [x, y, width, height] = [0, 1, 2, 3].map((i) => Module._vwPlacement(w, h, i));
    canvas.style.width = width / ratio + 'px';
    canvas.style.height = height / ratio + 'px';
    canvas.style.left = x / ratio + 'px';
    canvas.style.top = y / ratio + 'px';
    // A running machine draws the new size at once.
    if (wake) wake();
  }
  window.addEventListener('resize', layout);

  function blank() {
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, canvas.width, canvas.height);
  }
  blank();

  // -------------------------------------------------------------------------
  // The sound: an AudioWorklet, or scheduled buffers where there is none (a
  // page served over plain http from another machine).
  let audio = null;

  // The context is made when the page is ready, ahead of the first run (its
  // first making takes tens of milliseconds); it runs from the start gesture on.
  function prepareAudio() {
    if (audio !== null) return;
    let context;
    try {
      context = new AudioContext({ latencyHint: 'interactive' });
    } catch (e) {
      audio = false;
      return;
    }
    page.audioContext = context;
    const pending = [];
    let send = (m) => pending.push(m);
    let restTimer = 0;
    audio = {
      rate: context.sampleRate,
      begin() {
        clearTimeout(restTimer);
        send({ clear: true });
        context.resume();
      },
      play(start, samples) {
        send({ start, samples });
        if (context.state === 'suspended') context.resume();
        clearTimeout(restTimer);
        // The device rests once the last samples have played.
        const playing = latencySeconds * 1000 + (samples.length / context.sampleRate) * 1000;
        restTimer = setTimeout(() => context.suspend(), playing + lingerMillis);
      },
    };
    const connect = (node, post) => {
      node.connect(context.destination);
      send = post;
      pending.splice(0).forEach(post);
      page.audioOutput = node;
    };
    const source = document.getElementById('speaker').textContent;
    // Without AudioWorklet each block is an AudioBuffer started at its own
    // sample on the context's clock, so that blocks follow each other without
    // a seam. (A ScriptProcessor would be simpler, but it runs on this thread,
    // beside the machine, and drops whole quanta when it is late.)
    const fallback = () => {
      const node = context.createGain();
      let origin = null;  // a stream's first index and the context time it plays at
      connect(node, (m) => {
        if (m.clear) {
          origin = null;
          return;
        }
        const rate = context.sampleRate;
        let at = origin ? origin.time + (m.start - origin.index) / rate : -1;
        if (at < context.currentTime) {
          origin = { index: m.start, time: Math.ceil((context.currentTime + latencySeconds) * rate) / rate };
          at = origin.time;
        }
        const buffer = context.createBuffer(1, m.samples.length, rate);
        buffer.copyToChannel(m.samples, 0);
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(node);
        source.start(at);
      });
    };
    if (context.audioWorklet) {
      // A data: address works from a file as well as from a server.
      context.audioWorklet.addModule('data:text/javascript;base64,' + btoa(source)).then(() => {
        const node = new AudioWorkletNode(context, 'voltwing-speaker', {
          numberOfInputs: 0, outputChannelCount: [1], processorOptions: { latency: latencySeconds },
        });
        connect(node, (m) => node.port.postMessage(m, m.samples ? [m.samples.buffer] : []));
      }, fallback);
    } else {
      fallback();
    }
  }

  // Sound for a run: its samples a second, 0 for none.
  function openAudio() {
    prepareAudio();
    if (!audio) return 0;
    audio.begin();
    return audio.rate;
  }

  // -------------------------------------------------------------------------
  // Keys: queued for the machine, which takes them when it idles; a key wakes
  // it from its sleep.
  let keys = [];
  let wake = null;
  const held = new Set();       // keys down that the machine has seen pressed
  const swallowed = new Set();  // the key that started the run, until it is let go

  function queueKey(code, pressed, e) {
    keys.push({ code, flags: (pressed ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) });
    if (pressed) held.add(code);
    else held.delete(code);
    if (wake) wake();
  }

  function locksOf(e) {
    if (!e || !e.getModifierState) return 0;
    return (e.getModifierState('NumLock') ? 1 : 0) | (e.getModifierState('CapsLock') ? 2 : 0) |
           (e.getModifierState('ScrollLock') ? 4 : 0);
  }

  window.addEventListener('keydown', (e) => {
    if (page.state === 'running') {
      e.preventDefault();
      if (swallowed.has(e.code)) {
        if (e.repeat) return;
        swallowed.delete(e.code);
      }
      queueKey(e.code, true, e);
    } else if (page.state === 'ready' || page.state === 'ended') {
      if (e.repeat || e.isComposing) return;
      e.preventDefault();
      swallowed.add(e.code);
      start(e, e.code === 'KeyF');
    }
  });
  window.addEventListener('keyup', (e) => {
    if (page.state !== 'running') return;
    e.preventDefault();
    if (swallowed.delete(e.code)) return;
    if (held.has(e.code)) queueKey(e.code, false, e);
  });
  // Keys let go while the page had no focus never arrive: they are let go
  // when it loses it.
  window.addEventListener('blur', () => {
    swallowed.clear();
    if (page.state !== 'running') return;
    for (const code of [...held]) queueKey(code, false, {});
  });
  window.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target === fullscreen) return;
    if (page.state === 'ready' || page.state === 'ended') start(e, false);
  });
  fullscreen.addEventListener('click', (e) => {
    if (page.state === 'ready' || page.state === 'ended') start(e, true);
  });

  // -------------------------------------------------------------------------
  // The runs.
  // The notice over the picture; `first` before the first run.
  function show(text, first) {
    message.textContent = text;
    prompt.hidden = !first;
    fullscreen.hidden = !document.fullscreenEnabled || !!document.fullscreenElement;
  }

  // Full screen on request; there the page takes the keys the browser would
  // keep (Esc among them), where it can.
  function enterFullscreen() {
    if (!document.fullscreenEnabled || document.fullscreenElement) return;
    document.documentElement.requestFullscreen().then(() => {
      if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
    }, () => {});
  }

  function leaveFullscreen() {
    if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  }

  function start(e, full) {
    if (full) enterFullscreen();
    keys = [];
    held.clear();
    page.state = 'running';
    page.runs += 1;
    page.frames = 0;
    page.marks = { ready: page.marks.ready, start: performance.now() };
    document.body.className = 'running';
    const rate = openAudio();
    Module.ccall('vwRun', 'number', ['string', 'number', 'number'], [startText, rate, locksOf(e)], { async: true })
      .then((status) => ended(status), (error) => failed(error));
  }

  function ended(status) {
    leaveFullscreen();
    page.state = 'ended';
    page.status = status;
    page.marks.end = performance.now();
    document.body.className = 'ended';
    show('The run has ended (exit status ' + status + '). Click or press any key to run it again.', false);
  }

  function failed(error) {
    leaveFullscreen();
    page.state = 'failed';
    document.body.className = 'failed';
    show('The saver stopped: ' + error, false);
    fullscreen.hidden = true;
    console.error(error);
  }

  return {
    noInitialRun: true,
    onRuntimeInitialized() {
      page.state = 'ready';
      page.marks.ready = performance.now();
      layout();
      if (startTooLong || (startText && !Module.ccall('vwStartTimeValid', 'number', ['string'], [startText]))) {
        const shown = startTooLong ? startGiven.slice(0, 32) + '\u2026' : startText;
        startText = '';
        warning.hidden = false;
        warning.textContent = '?start=' + shown + ' is not a time of day HH:MM:SS.CC; the clock\'s own time is used.';
      } else if (startText) {
        warning.hidden = false;
        warning.textContent = 'The clock starts at ' + startText + '.';
        warning.style.color = '#aaaaaa';
      }
      show('Ready.', true);
      setTimeout(prepareAudio, 0);
    },
    onAbort(what) {
      failed(what);
    },
    vwScreen(on) {
      blank();
    },
    vwShow(image, x, y, w, h) {
      if (canvas.width !== image.width || canvas.height !== image.height) {
        canvas.width = image.width;
        canvas.height = image.height;
        screen.putImageData(image, 0, 0);
      } else {
        screen.putImageData(image, 0, 0, x, y, w, h);
      }
      page.frames += 1;
      if (page.marks.firstFrame === undefined) page.marks.firstFrame = performance.now();
    },
    vwTakeKey() {
      return keys.shift();
    },
    vwSleep(ms, wakeUp) {
      page.wakeups += 1;
      if (keys.length > 0) {
        wakeUp();
        return;
      }
      // Timers count whole milliseconds and may fire up to one early: a
      // millisecond more, so that the machine finds what it waits for due.
      const timer = setTimeout(() => wake(), Math.max(0, Math.ceil(ms) + 1));
      wake = () => {
        wake = null;
        clearTimeout(timer);
        wakeUp();
      };
    },
    vwSound(samples, start) {
      if (!audio) return;
      const f = new Float32Array(samples.length);
      for (let i = 0; i < samples.length; i++) f[i] = samples[i] / 32768;
      audio.play(start, f);
    },
    vwError(line) {
      console.error(line);
    },
  };
})();
