// The page around the machine: loads the wasm, turns DOM key and paste
// events into calls of the k4_* exports, runs the machine once per
// animation frame for a few milliseconds at most, and draws its picture.
'use strict';

(function () {
  const WIDTH = 320, HEIGHT = 200;
  // Modifier flags as the shared key table takes them.
  const SHIFT = 1, CTRL = 2, ALT = 4, ALTGR = 8, NUMLOCK = 16;
  // k4_frame's result: flags, and the machine's status from bit 8 up.
  const REDRAW = 1, BELL = 2, RUNNING = 4, MORE = 8;
  const STATUS = ['Pausing', 'WaitingForKey', 'Busy', 'Exited'];
  // Machine work per animation frame, in milliseconds of the ~16 ms a frame
  // has; drawing the picture comes on top.
  const BUDGET_MS = 2.5;

  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const image = context.createImageData(WIDTH, HEIGHT);
  const stopButton = document.getElementById('stop');
  const ended = document.getElementById('ended');
  const stateText = document.getElementById('state');
  const encoder = new TextEncoder();

  let k4 = null;
  let frameRequested = false;
  let exited = false;
  let audio = null;
  let beepUntil = 0;

  // What the page measured, for people and for tests.
  const stats = {
    loadedMs: null,       // performance.now() when the wasm was ready
    firstPromptMs: null,  // performance.now() when the first prompt was drawn
    frames: 0,            // animation frames that ran the machine
    runFrames: 0,         // of those, frames while a program ran
    runMs: 0,             // their time in total, drawing included
    runMaxMs: 0,
    runSamples: [],       // the last frames' times while a program ran
    status: 'Loading',
    running: false,
  };

  function resetRunStats() {
    stats.runFrames = 0;
    stats.runMs = 0;
    stats.runMaxMs = 0;
    stats.runSamples = [];
  }

  // Bytes of `text` (UTF-8) in the machine's text buffer; their count.
  function putText(text) {
    const bytes = encoder.encode(text);
    const at = k4._k4_text_buffer(bytes.length);
    k4.HEAPU8.set(bytes, at);
    return bytes.length;
  }

  function modifiers(e) {
    let mods = 0;
    if (e.shiftKey) mods |= SHIFT;
    if (e.ctrlKey) mods |= CTRL;
    if (e.altKey) mods |= ALT;
    if (e.getModifierState('AltGraph')) mods |= ALTGR;
    if (e.getModifierState('NumLock')) mods |= NUMLOCK;
    return mods;
  }

  // The character a key produced: KeyboardEvent.key when it is one
  // character ("a", "\u00e9"), 0 when it names a key ("Enter", "Dead").
  function produced(e) {
    const chars = Array.from(e.key || '');
    return chars.length === 1 ? chars[0].codePointAt(0) : 0;
  }

  // The key text a key event gives, without typing it: [] for none, else
  // its bytes. For tests of the key table.
  function keyText(code, key, mods) {
    const n = putText(code);
    const chars = Array.from(key || '');
    const value = k4._k4_key_text(n, mods, chars.length === 1 ? chars[0].codePointAt(0) : 0);
    if (value === 0) return [];
    if (value & 0x10000) return [(value >> 8) & 0xff];
    return [(value >> 8) & 0xff, value & 0xff];
  }

  // Sound is allowed only after a user gesture: the context is made then.
  function unlockAudio() {
    if (audio || !window.AudioContext) return;
    try {
      audio = new AudioContext();
    } catch (err) {
      audio = null;
    }
  }

  function beep() {
    if (!audio || audio.currentTime < beepUntil) return;
    if (audio.state === 'suspended') audio.resume();
    const t = audio.currentTime;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = 800;
    gain.gain.setValueAtTime(0.08, t);
    gain.gain.setValueAtTime(0, t + 0.2);
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(t);
    oscillator.stop(t + 0.21);
    beepUntil = t + 0.2;
  }

  function schedule() {
    if (frameRequested || !k4 || exited) return;
    frameRequested = true;
    requestAnimationFrame(onFrame);
  }

  function draw() {
    const at = k4._k4_pixels();
    if (!at) return;
    image.data.set(k4.HEAPU8.subarray(at, at + WIDTH * HEIGHT * 4));
    context.putImageData(image, 0, 0);
  }

  function onFrame() {
    frameRequested = false;
    if (!k4 || exited) return;
    const start = performance.now();
    const flags = k4._k4_frame(start, BUDGET_MS);
    if (flags & REDRAW) draw();
    const spent = performance.now() - start;
    const status = STATUS[flags >> 8] || 'Exited';
    const running = (flags & RUNNING) !== 0;
    stats.frames++;
    if (running) {
      stats.runFrames++;
      stats.runMs += spent;
      stats.runMaxMs = Math.max(stats.runMaxMs, spent);
      if (stats.runSamples.length >= 600) stats.runSamples.shift();
      stats.runSamples.push(spent);
    }
    if (flags & BELL) beep();
    if (stats.firstPromptMs === null && status === 'WaitingForKey') {
      stats.firstPromptMs = performance.now();
      stateText.textContent = '';
    }
    stats.status = status;
    stats.running = running;
    stopButton.disabled = !running;
    if (status === 'Exited') {
      switchOff();
      return;
    }
    if (flags & MORE) schedule();
  }

  function switchOff() {
    exited = true;
    k4._k4_end();
    stopButton.disabled = true;
    ended.classList.add('shown');
    document.getElementById('restart').focus();
  }

  function switchOn() {
    exited = false;
    ended.classList.remove('shown');
    k4._k4_start();
    schedule();
    canvas.focus();
  }

  canvas.addEventListener('keydown', (e) => {
    unlockAudio();
    if (!k4 || exited || e.isComposing) return;
    const taken = k4._k4_key_down(putText(e.code), modifiers(e), produced(e));
    if (taken) e.preventDefault();
    schedule();
  });

  canvas.addEventListener('keyup', (e) => {
    if (!k4 || exited) return;
    k4._k4_key_up(putText(e.code));
    if (e.key === 'Alt' || e.key === 'AltGraph') e.preventDefault();  // no menu bar
    schedule();
  });

  function paste(text) {
    if (!k4 || exited || !text) return;
    k4._k4_paste(putText(text));
    schedule();
  }

  // The page has nothing else to paste into: text pasted with the screen
  // (or nothing) focused is typed in.
  document.addEventListener('paste', (e) => {
    const focus = document.activeElement;
    if (focus !== canvas && focus !== document.body) return;
    unlockAudio();
    e.preventDefault();
    paste(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
  });

  canvas.addEventListener('pointerdown', () => {
    unlockAudio();
    canvas.focus();
  });

  stopButton.addEventListener('click', () => {
    unlockAudio();
    if (k4 && !exited) k4._k4_stop();
    schedule();
    canvas.focus();
  });

  document.getElementById('restart').addEventListener('click', () => {
    if (k4 && exited) switchOn();
  });

  // Whole-number scaling of the 320x200 picture in device pixels, as large
  // as the window allows with room for the line of help.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const roomWidth = (window.innerWidth - 32) * ratio;
    const roomHeight = (window.innerHeight - 96) * ratio;
    const scale = Math.max(1, Math.floor(Math.min(roomWidth / WIDTH, roomHeight / HEIGHT)));
    canvas.style.width = (WIDTH * scale) / ratio + 'px';
    canvas.style.height = (HEIGHT * scale) / ratio + 'px';
  }
  window.addEventListener('resize', fit);
  fit();

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load ' + src));
      document.head.appendChild(script);
    });
  }

  // Opened from disk the browser fetches no files, so the wasm comes as a
  // script there; from a web server k4.js fetches k4.wasm itself.
  async function wasmBinary() {
    if (location.protocol !== 'file:') return undefined;
    await loadScript('k4.wasm.js');
    const text = atob(window.k4WasmBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    delete window.k4WasmBase64;
    return bytes;
  }

  async function boot() {
    const binary = await wasmBinary();
    const options = binary ? { wasmBinary: binary } : {};
    k4 = await createK4(options);
    stats.loadedMs = performance.now();
    k4._k4_start();
    canvas.focus();
    schedule();
  }

  window.k4Page = {
    stats,
    resetRunStats,
    keyText,
    paste,
    stop: () => stopButton.click(),
    pastePending: () => (k4 ? k4._k4_paste_pending() : 0),
  };

  boot().catch((err) => {
    stateText.textContent = 'The machine could not be loaded: ' + err.message + '.';
    stats.status = 'Failed';
    console.error(err);
  });
})();
