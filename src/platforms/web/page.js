// The page around the machine: loads the wasm, turns key, touch, paste and
// input events into calls of the k4_* exports, steps the machine when its
// last step asks (or input arrives), and draws its picture when a step
// presents it.
'use strict';

(function () {
  const WIDTH = 320, HEIGHT = 200;
  // Modifier flags as the shared key table takes them.
  const SHIFT = 1, CTRL = 2, ALT = 4, ALTGR = 8, NUMLOCK = 16;
  // k4_frame's result: flags, and the machine's status from bit 8 up.
  const REDRAW = 1, BELL = 2, RUNNING = 4;
  const STATUS = ['Pausing', 'WaitingForKey', 'Busy', 'Exited'];
  // Picture rows of the blocks in graphics mode (four text rows below).
  const GRAPHICS_ROWS = 160;

  const $ = (id) => document.getElementById(id);
  // The machine's picture is drawn into `picture`, 320x200, and from there
  // onto the screen's canvas, which has a device pixel for each of its own
  // (n x n of them for each of the picture's): so the browser lays the
  // canvas on the device's pixels one to one, whatever the CSS size of a
  // pixel comes to (at a ratio of 1.5, 4x is 853.33 CSS pixels).
  const canvas = $('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const picture = document.createElement('canvas');
  picture.width = WIDTH;
  picture.height = HEIGHT;
  const pictureContext = picture.getContext('2d', { alpha: false });
  const image = pictureContext.createImageData(WIDTH, HEIGHT);
  const frame = $('frame');
  const typing = $('typing');
  const stopButtons = document.querySelectorAll('button.stop');
  const stateText = $('state');
  const message = $('message');
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  let k4 = null;
  let audio = null;
  let beepUntil = 0;

  // What the page measured, for people and for tests.
  const stats = {
    loadedMs: null,       // performance.now() when the wasm was ready
    firstPromptMs: null,  // performance.now() when the first prompt was drawn
    frames: 0,            // steps of the machine (one an animation frame at most)
    draws: 0,             // steps that presented a picture
    runFrames: 0,         // steps while a program ran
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

  // ---- The machine, through the k4_* exports.

  // Bytes (a Uint8Array, or a string as UTF-8) in the machine's text
  // buffer; their count.
  function put(data) {
    const bytes = typeof data === 'string' ? encoder.encode(data) : data;
    const at = k4._k4_text_buffer(bytes.length);
    k4.HEAPU8.set(bytes, at);
    return bytes.length;
  }

  // The bytes a k4_program_text / k4_screen_text call left at k4_out.
  function output(length) {
    const at = k4._k4_out();
    return k4.HEAPU8.slice(at, at + length);
  }

  const machine = {
    on: false,
    start() {
      k4._k4_start();
      machine.on = true;
      k4._k4_set_speed(Number(document.getElementById('speed').value) || 0);
    },
    end() {
      k4._k4_end();
      machine.on = false;
    },
    keyDown: (code, mods, produced) => k4._k4_key_down(put(code), mods, produced) !== 0,
    keyUp: (code) => k4._k4_key_up(put(code)),
    paste: (text) => (reader.typedIn(text), k4._k4_paste(put(text))),
    stop: () => k4._k4_stop(),
    setSpeed: (n) => k4._k4_set_speed(n),
    loadFirst: (bytes) => (reader.typedIn(decoder.decode(bytes)), k4._k4_load_first(put(bytes))),
    load: (bytes) => (reader.typedIn(decoder.decode(bytes)), k4._k4_load(put(bytes))),
    programText: () => output(k4._k4_program_text()),
    screenText: () => decoder.decode(output(k4._k4_screen_text())),
    // The texts printed that ran past a row's end, from the `since`-th on
    // (as many as are still kept), and how many there were.
    ranOn(since) {
      const count = k4._k4_ran_on_count();
      const texts = [];
      for (let i = Math.max(since, count - 8); i < count; i++) {
        const length = k4._k4_ran_on(i);
        if (length) texts.push(decoder.decode(output(length)));
      }
      return { count, texts };
    },
    storeVersion: () => k4._k4_store_version(),
    typingRow: () => k4._k4_focus_row(),
    pending: () => k4._k4_paste_pending(),
    typingIn: () => k4._k4_typing_in() !== 0,
    keepNow: () => k4._k4_keep_now() !== 0,
    programLinesOnly: (bytes) => k4._k4_program_lines_only(put(bytes)) !== 0,
    // 0: not recording, 1: recording, 2: the recording reached its bound.
    recordState: () => k4._k4_record_state(),
    recordStart: () => k4._k4_record_start(),
    recordStop: () => output(k4._k4_record_stop()),
    // The key text a key event gives, without typing it: [] for none, else
    // its bytes.
    keyText(code, key, mods) {
      const chars = Array.from(key || '');
      const value = k4._k4_key_text(put(code), mods, chars.length === 1 ? chars[0].codePointAt(0) : 0);
      if (value === 0) return [];
      if (value & 0x10000) return [(value >> 8) & 0xff];
      return [(value >> 8) & 0xff, value & 0xff];
    },
  };

  // ---- Messages.

  function say(text, problem = false) {
    message.textContent = text;
    message.classList.toggle('problem', problem);
  }

  // ---- Recording: every frame drawn, as the animated GIF --record makes.

  const recordButton = $('record');

  function showRecording(on) {
    recordButton.setAttribute('aria-pressed', on ? 'true' : 'false');
    recordButton.textContent = on ? 'Stop recording' : 'Record';
  }

  function startRecording() {
    machine.recordStart();
    showRecording(true);
    say('Recording: press Stop recording to download the GIF.');
  }

  // Ends the recording and downloads it; done too when the machine is
  // switched off or the recording reaches its bound.
  // Hands `bytes` to the browser as a file to save, named `name`.
  function download(bytes, type, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function finishRecording() {
    if (!k4 || !machine.on || machine.recordState() === 0) return;
    const full = machine.recordState() === 2;
    const bytes = machine.recordStop();
    showRecording(false);
    if (!bytes.length) return say('The recording could not be made.', true);
    download(bytes, 'image/gif', 'korvel.gif');
    const size = `${Math.max(1, Math.round(bytes.length / 1024))} KB`;
    say(full ? `The recording reached its limit (30 minutes or 32 MiB) and ended there: saved as korvel.gif (${size}).`
      : `Recorded as korvel.gif (${size}).`);
  }

  // ---- Sound: allowed only after a user gesture, so the context is made then.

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

  // ---- Frames: a step of the machine when its last step asks, at the
  // first animation frame from then; the picture drawn when a step presents
  // it. A step that asks for nothing waits for input or a control.

  let frameRequested = false;
  let timer = null;            // waits for the last step's deadline
  let typedSinceDraw = false;  // typed-in text was taken since the last picture

  // Input arrived, a control changed something, or a deadline came: a step
  // at the next animation frame.
  function schedule() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (frameRequested || !k4 || !machine.on) return;
    frameRequested = true;
    requestAnimationFrame(onFrame);
  }

  // After a step: the next one when its deadline (on performance.now())
  // comes; none for Infinity.
  function wakeAt(deadline) {
    if (deadline === Infinity) return;
    const wait = deadline - performance.now();
    if (wait <= 0) return schedule();
    timer = setTimeout(() => {
      timer = null;
      schedule();
    }, Math.ceil(wait));
  }

  function draw() {
    const at = k4._k4_pixels();
    if (!at) return;
    image.data.set(k4.HEAPU8.subarray(at, at + WIDTH * HEIGHT * 4));
    pictureContext.putImageData(image, 0, 0);
    paint();
  }

  // The picture onto the screen's canvas, each pixel a square of them.
  // The picture's size on the canvas: n x n canvas pixels a pixel, from
  // its top left corner (the canvas may have a few more, black: see fit),
  // or the canvas whole when filled.
  let drawn = { width: WIDTH, height: HEIGHT };
  function paint() {
    context.imageSmoothingEnabled = false;
    context.drawImage(picture, 0, 0, drawn.width, drawn.height);
  }

  // What the blocks of graphics mode did since the last picture: 'entered',
  // 'changed' or ''.
  let graphicsBefore = null;  // the blocks' area as last drawn, in graphics mode
  function graphicsNews() {
    if (!k4._k4_graphics()) {
      graphicsBefore = null;
      return '';
    }
    const at = k4._k4_pixels();
    const now = new Uint32Array(k4.HEAPU8.buffer.slice(at, at + WIDTH * GRAPHICS_ROWS * 4));
    const before = graphicsBefore;
    graphicsBefore = now;
    if (!before) return 'entered';
    for (let i = 0; i < now.length; i++) if (now[i] !== before[i]) return 'changed';
    return '';
  }

  // `frameTime` is the animation frame's own time, the same for every
  // frame of the display's, whenever the callback runs in it.
  function onFrame(frameTime) {
    frameRequested = false;
    if (!k4 || !machine.on) return;
    const start = performance.now();
    typedSinceDraw = typedSinceDraw || machine.typingIn();
    const flags = k4._k4_frame(Math.min(frameTime ?? start, start));
    const status = STATUS[flags >> 8] || 'Exited';
    const running = (flags & RUNNING) !== 0;
    typedSinceDraw = typedSinceDraw || machine.typingIn();
    if (flags & REDRAW) {
      stats.draws++;
      draw();
      // The echo of typed-in lines is not read out.
      reader.changed(status === 'WaitingForKey' ? machine.typingRow() : 0, typedSinceDraw, graphicsNews());
      typedSinceDraw = machine.typingIn();
    }
    const spent = performance.now() - start;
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
    for (const button of stopButtons) button.disabled = !running;
    if (machine.recordState() === 2) finishRecording();
    if (status === 'Exited') {
      switchOff();
      return;
    }
    wakeAt(k4._k4_deadline());
  }

  // ---- Switching on and off.

  function switchOff() {
    finishRecording();
    programs.keepNow();
    machine.end();
    for (const button of stopButtons) button.disabled = true;
    frame.classList.add('off');
    $('restart').focus();
  }

  function switchOn(fromLink = false) {
    frame.classList.remove('off');
    reader.reset();
    typedSinceDraw = false;
    machine.start();
    programs.started(fromLink).catch((err) => console.error(err));
    schedule();
  }

  // A new machine in place of the running one.
  function restart() {
    if (machine.on) {
      finishRecording();
      programs.keepNow();
      machine.end();
    }
    switchOn();
    focusScreen();
  }

  $('restart').addEventListener('click', () => {
    if (k4 && !machine.on) {
      switchOn();
      focusScreen();
    }
  });

  // ---- Keys.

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

  // What the keys of a US keyboard give alone and with Shift; with what the
  // user's own keys were seen to give, and the browser's layout map where
  // it has one, this tells a layout's third-level character (AltGr+Q is @
  // on a German keyboard, Option+L on a German Mac) from Alt with a key.
  const US_KEYS = {
    Digit1: '1!', Digit2: '2@', Digit3: '3#', Digit4: '4$', Digit5: '5%', Digit6: '6^',
    Digit7: '7&', Digit8: '8*', Digit9: '9(', Digit0: '0)', Minus: '-_', Equal: '=+',
    BracketLeft: '[{', BracketRight: ']}', Backslash: '\\|', Semicolon: ';:', Quote: '\'"',
    Backquote: '`~', Comma: ',<', Period: '.>', Slash: '/?', Space: '  ',
  };
  const plainCharacters = new Map();  // KeyboardEvent.code -> Set of characters

  function plainSet(code) {
    let set = plainCharacters.get(code);
    if (!set) {
      set = new Set(US_KEYS[code] || (/^Key[A-Z]$/.test(code) ? code[3].toLowerCase() + code[3] : ''));
      plainCharacters.set(code, set);
    }
    return set;
  }

  function learnLayout() {
    if (!navigator.keyboard || !navigator.keyboard.getLayoutMap) return;
    navigator.keyboard.getLayoutMap().then((layout) => {
      for (const [code, key] of layout) {
        plainSet(code).add(key);
        plainSet(code).add(key.toUpperCase());
      }
    }, () => {});
  }

  // The keys whose characters come from the layout (the keypad's do not:
  // Alt with its digits enters a character's code).
  const LAYOUT_KEY = /^(Key[A-Z]|Digit[0-9]|Minus|Equal|Bracket(Left|Right)|Backslash|Semicolon|Quote|Backquote|Comma|Period|Slash|Intl[A-Za-z]+)$/;

  // The modifiers to hand the key table: a character the layout made with
  // AltGr or Option is typed as that character when the machine's code page
  // has it; otherwise Alt with the key keeps its PC meaning.
  function keyModifiers(e, c) {
    const mods = modifiers(e);
    if (!c || !LAYOUT_KEY.test(e.code)) return mods;
    if (!(mods & (ALT | ALTGR))) {
      if (!(mods & CTRL)) plainSet(e.code).add(e.key);
      return mods;
    }
    if (plainSet(e.code).has(e.key)) return mods;
    const third = (mods & (SHIFT | NUMLOCK)) | ALTGR;
    if (machine.keyText(e.code, e.key, third).length) return third;
    // AltGr (or Ctrl+Alt, as Windows gives it) made a character the machine
    // lacks (AltGr+E: the euro): it types nothing, as in the window. Alt
    // alone (Option on a Mac) keeps its PC meaning.
    return mods & ALTGR || (mods & (CTRL | ALT)) === (CTRL | ALT) ? null : mods;
  }

  // A character the machine cannot type types nothing; the page says why,
  // once for each such character.
  const untypableSaid = new Set();
  function untypable(ch) {
    if (untypableSaid.has(ch)) return;
    untypableSaid.add(ch);
    say(`${ch} is not among the Korvel K4's characters, so it types nothing.`, true);
  }

  // Keys a phone's keyboard may send without a code.
  const NAMED_KEYS = new Set(['Enter', 'Backspace', 'Tab', 'Escape', 'ArrowLeft', 'ArrowRight',
    'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete']);
  const codeOf = (e) => e.code || (NAMED_KEYS.has(e.key) ? e.key : '');

  const ZOOM_CODES = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);

  // Keys that stay the browser's: Cmd (Meta) with anything, the zoom keys,
  // and Ctrl+Shift+V, which pastes.
  function browserKey(e) {
    if (e.metaKey) return true;
    if (e.ctrlKey && !e.altKey && ZOOM_CODES.has(e.code)) return true;
    return e.ctrlKey && e.shiftKey && !e.altKey && e.code === 'KeyV';
  }

  const isCopyKey = (e) =>
    e.code === 'KeyC' && !e.altKey &&
    ((e.ctrlKey && e.shiftKey && !e.metaKey) || (e.metaKey && !e.ctrlKey && !e.shiftKey));

  // Alt+Up (Option+Up on a Mac): from the screen to the buttons and back.
  const isFocusKey = (e) =>
    e.key === 'ArrowUp' && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;

  // Plain Ctrl+V is the machine's key (code 22), where a newcomer expects
  // a paste: the page says once how to paste.
  const isPlainCtrlV = (e) => e.code === 'KeyV' && e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey &&
    !e.getModifierState('AltGraph');
  let pasteKeySaid = false;

  function screenKey(e) {
    if (!machine.on || e.isComposing || e.keyCode === 229 || e.key === 'Dead') return;
    if (isCopyKey(e)) {
      e.preventDefault();
      copyScreen();
      return;
    }
    if (browserKey(e)) return;
    if (isPlainCtrlV(e) && !pasteKeySaid) {
      pasteKeySaid = true;
      say('Ctrl+V is the machine\'s own key (code 22); Ctrl+Shift+V pastes (Cmd+V on a Mac).');
    }
    const c = produced(e);
    const mods = keyModifiers(e, c);
    const printable = c >= 32 && c !== 127 && !(mods !== null && mods & (CTRL | ALT) && !(mods & ALTGR));
    if (mods === null || (printable && !machine.keyText(codeOf(e), e.key, mods).length)) {
      // Still a key going down: it ends the start-up pause as any key does.
      machine.keyDown('', 0, 0);
      e.preventDefault();
      untypable(e.key);
    } else if (machine.keyDown(codeOf(e), mods, c)) {
      e.preventDefault();
    }
    schedule();
  }

  // A key pressed while the screen lacks focus types when nothing else
  // wants it: on the page itself any key but Tab, on a button a character.
  function startsTyping(e) {
    const focus = document.activeElement;
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    if (!focus || focus === document.body) return e.key !== 'Tab';
    if (focus.tagName === 'INPUT' || focus.tagName === 'TEXTAREA') return false;
    return Array.from(e.key).length === 1 && e.key !== ' ';
  }

  document.addEventListener('keydown', (e) => {
    unlockAudio();
    if (!k4) return;
    if (isFocusKey(e)) {
      e.preventDefault();
      switchFocus();
      return;
    }
    if (document.activeElement !== typing) {
      if (!machine.on || !startsTyping(e)) return;
      focusScreen();
    }
    screenKey(e);
  });

  typing.addEventListener('keyup', (e) => {
    if (!k4 || !machine.on) return;
    machine.keyUp(codeOf(e));
    if (e.key === 'Alt' || e.key === 'AltGraph') e.preventDefault();  // no menu bar
    schedule();
  });

  // ---- Typing through the text field: phones' on-screen keyboards (and
  // input methods) change its text rather than send keys; each change
  // becomes keys. A blank stays in it so that Backspace has something to
  // take away.
  const SENTINEL = ' ';
  let field = SENTINEL;
  let fieldTyped = [true];  // per character of `field`: whether it reached the machine
  let composing = false;

  const TYPOGRAPHIC = { '\u201c': '"', '\u201d': '"', '\u201e': '"', '\u2018': "'", '\u2019': "'",
    '\u201a': "'", '\u2013': '-', '\u2014': '-' };

  function typeCharacter(ch) {
    if (ch === '\n' || ch === '\r') return machine.keyDown('Enter', 0, 0);
    const c = (TYPOGRAPHIC[ch] || ch).codePointAt(0);
    if (!machine.keyText('', String.fromCodePoint(c), 0).length) {
      if (c >= 32) untypable(ch);
      return false;
    }
    machine.keyDown('', 0, c);
    return true;
  }

  function resetField() {
    field = SENTINEL;
    fieldTyped = [true];
    typing.value = SENTINEL;
    typing.setSelectionRange(SENTINEL.length, SENTINEL.length);
  }

  function fieldChanged() {
    if (!k4 || !machine.on) return resetField();
    const now = Array.from(typing.value);
    const before = Array.from(field);
    let same = 0;
    while (same < now.length && same < before.length && now[same] === before[same]) same++;
    for (let i = before.length - 1; i >= same; i--) if (fieldTyped[i]) machine.keyDown('Backspace', 0, 0);
    fieldTyped.length = same;
    for (const ch of now.slice(same)) fieldTyped.push(typeCharacter(ch));
    field = now.join('');
    if (!composing) resetField();
    schedule();
  }

  // Changes that are not typing (undo, cut, drops) leave the field alone.
  const NOT_TYPING = new Set(['historyUndo', 'historyRedo', 'deleteByCut', 'deleteByDrag',
    'insertFromDrop', 'insertFromPaste', 'insertFromYank']);
  typing.addEventListener('beforeinput', (e) => {
    if (NOT_TYPING.has(e.inputType)) e.preventDefault();
  });
  typing.addEventListener('input', fieldChanged);
  typing.addEventListener('compositionstart', () => (composing = true));
  typing.addEventListener('compositionend', () => {
    composing = false;
    fieldChanged();
  });

  // ---- Pasting and copying.

  function paste(text) {
    if (!k4 || !machine.on || !text) return;
    machine.paste(text);
    schedule();
  }

  // Text pasted with the screen (or nothing) focused is typed in.
  document.addEventListener('paste', (e) => {
    const focus = document.activeElement;
    if (focus !== typing && focus !== document.body) return;
    unlockAudio();
    e.preventDefault();
    paste(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
  });

  function screenCopyText() {
    return k4 && machine.on ? k4Reader.textToCopy(machine.screenText()) : '';
  }

  // The browser's own Copy (its menu) with the screen focused takes the screen.
  document.addEventListener('copy', (e) => {
    if (document.activeElement !== typing || !e.clipboardData) return;
    e.clipboardData.setData('text/plain', screenCopyText());
    e.preventDefault();
  });

  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (err) {
      // Without the asynchronous clipboard: the copy command, which raises
      // a copy event this page answers.
      const listener = (e) => {
        e.clipboardData.setData('text/plain', text);
        e.preventDefault();
        e.stopPropagation();
      };
      document.addEventListener('copy', listener, { capture: true, once: true });
      const done = document.execCommand('copy');
      document.removeEventListener('copy', listener, { capture: true });
      return done;
    }
  }

  async function copyScreen() {
    if (!k4 || !machine.on) return;
    const copied = await copyText(screenCopyText());
    say(copied ? "The screen's text is copied." : 'This browser did not allow copying the screen.', !copied);
  }

  // ---- Focus.

  function focusScreen() {
    typing.focus({ preventScroll: true });
  }

  // To the first button, and back to the screen. An embed has no buttons,
  // only its link to the full page: Alt+Up goes there, from where Tab
  // leaves the frame (on the screen Tab is the machine's key).
  function switchFocus() {
    if (document.activeElement === typing) {
      const first = [...document.querySelectorAll('#controls button, #open-in-k4')].find((b) => !b.disabled && b.offsetParent);
      if (first) first.focus();
    } else if (machine.on) {
      focusScreen();
    }
  }

  typing.addEventListener('focus', () => {
    frame.classList.add('focused');
    resetField();
  });
  typing.addEventListener('blur', () => frame.classList.remove('focused'));

  // A click on the screen gives it the keys; a tap opens the phone's
  // keyboard (focus() within the tap's click).
  frame.addEventListener('pointerdown', (e) => {
    unlockAudio();
    if (e.pointerType === 'touch' && !document.body.classList.contains('touch')) {
      document.body.classList.add('touch');
      fit();
    }
    if (!machine.on || e.target.closest('button')) return;
    if (e.pointerType === 'mouse') {
      e.preventDefault();  // the screen keeps the focus it is given here
      focusScreen();
    }
  });
  frame.addEventListener('click', (e) => {
    if (machine.on && !e.target.closest('button')) focusScreen();
  });

  // ---- Buttons.

  function stopRun() {
    unlockAudio();
    if (k4 && machine.on) machine.stop();
    schedule();
  }

  $('stop').addEventListener('click', () => {
    stopRun();
    focusScreen();
  });

  recordButton.addEventListener('click', () => {
    if (!k4 || !machine.on) return;
    if (machine.recordState() === 0) startRecording();
    else finishRecording();
    schedule();
    focusScreen();
  });

  // How fast a program runs: full speed, or a pace a person can watch.
  $('speed').addEventListener('change', () => {
    if (machine.on) machine.setSpeed(Number($('speed').value) || 0);
    schedule();
    focusScreen();
  });

  // The phone's extra keys: they do not take the focus (the keyboard stays
  // open) and type their key.
  for (const button of document.querySelectorAll('#touch-keys button')) {
    button.addEventListener('pointerdown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      if (!k4 || !machine.on) return;
      unlockAudio();
      if (button.classList.contains('stop')) return stopRun();
      machine.keyDown(button.dataset.code, 0, 0);
      schedule();
    });
  }

  // The example programs: typed in as a file is; "run" starts one.
  const examples = $('examples');
  for (const [i, example] of (window.k4Examples || []).entries()) {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = example.name;
    option.title = example.title;
    examples.appendChild(option);
  }
  examples.hidden = !(window.k4Examples || []).length;
  examples.addEventListener('change', () => {
    const example = (window.k4Examples || [])[Number(examples.value)];
    examples.value = '';
    if (!example || !k4) return;
    const file = new File([example.text], `${example.name}.txt`, { type: 'text/plain' });
    programs.open([file]).then(() => (schedule(), focusScreen()));
  });

  const fileInput = $('file');
  $('open').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const files = [...fileInput.files];
    fileInput.value = '';
    if (k4) programs.open(files).then(() => (schedule(), focusScreen()));
  });
  $('save').addEventListener('click', () => k4 && programs.save());
  $('trouble-save').addEventListener('click', () => k4 && programs.save());
  $('share').addEventListener('click', () => k4 && programs.share());
  $('copy').addEventListener('click', () => copyScreen());

  // The other ways to share the program, offered once its link is made.
  const shareOffer = k4Share.createOffer({
    say,
    copyText,
    download,
    byHand(label, text) {
      document.querySelector('label[for=link]').textContent = label;
      $('link').value = text;
      $('link-row').hidden = false;
    },
    link: () => programs.link(),
  });

  async function showLink(link, lines) {
    shareOffer.offer();
    const copied = await copyText(link);
    $('link').value = link;
    $('link-row').hidden = copied;
    say(copied
      ? `A link carrying the program (${lines}) is copied. The program is in the link itself: nothing is sent anywhere.`
      : `Copying was not allowed: the link carrying the program (${lines}) is below.`, !copied);
  }

  $('aside-swap').addEventListener('click', () => programs.switchToAside());
  $('aside-forget').addEventListener('click', () => programs.forgetAside());

  function showAside(count, lines) {
    $('aside').hidden = count === 0;
    if (count)
      $('aside-text').textContent = `A program set aside earlier (${lines === 1 ? '1 line' : lines + ' lines'}) is kept too` +
        (count > 1 ? `, with ${count - 1} more behind it.` : '.');
  }

  // ---- Dropping files.

  const hasFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  document.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    frame.classList.add('dropping');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) frame.classList.remove('dropping');
  });
  document.addEventListener('drop', (e) => {
    frame.classList.remove('dropping');
    if (!hasFiles(e)) return;
    e.preventDefault();
    if (k4) programs.open([...e.dataTransfer.files]).then(() => (schedule(), focusScreen()));
  });

  // ---- Full screen.

  const machineBox = $('machine');
  const fullscreenButton = $('fullscreen');
  const fullscreenElement = () => document.fullscreenElement || document.webkitFullscreenElement;
  if (!(document.fullscreenEnabled || document.webkitFullscreenEnabled)) fullscreenButton.hidden = true;
  fullscreenButton.addEventListener('click', () => {
    if (fullscreenElement()) (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    else (machineBox.requestFullscreen || machineBox.webkitRequestFullscreen).call(machineBox);
  });
  function fullscreenChanged() {
    fullscreenButton.textContent = fullscreenElement() ? 'Leave full screen' : 'Full screen';
    fit();
    if (machine.on) focusScreen();
  }
  document.addEventListener('fullscreenchange', fullscreenChanged);
  document.addEventListener('webkitfullscreenchange', fullscreenChanged);

  // ---- Size: the 320x200 picture as large as the room allows, each of its
  // pixels a square of a whole number of device pixels, so that every
  // stroke of a glyph comes out alike. "Fill" takes the room whole instead
  // (at uneven pixels); so does a screen too small for one device pixel a
  // pixel. The room is the view less what the rest of the page takes, so
  // that the page does not scroll; a phone on its side gives the screen the
  // height, with its keys beside it, and the buttons below.
  const fillButton = $('fill');
  let fill = false;
  try {
    fill = localStorage.getItem('k4.fill') === '1';
  } catch (err) {
    fill = false;
  }
  fillButton.setAttribute('aria-pressed', String(fill));
  fillButton.addEventListener('click', () => {
    fill = !fill;
    fillButton.setAttribute('aria-pressed', String(fill));
    try {
      if (!k4Share.keepsNothing) localStorage.setItem('k4.fill', fill ? '1' : '0');
    } catch (err) {
      // Only the choice is not kept.
    }
    fit();
    if (machine.on) focusScreen();
  });

  // The height the page's content takes below and above the screen, in CSS
  // pixels: from the top of the page to the end of its last part, as it
  // stands when nothing is set aside and the list of statements is folded,
  // with a line for messages. (The screen keeps its size when such a part
  // comes and goes: it does not jump with every message.)
  const TRANSIENT = new Set(['aside', 'link-row', 'share-row', 'guide', 'trouble']);
  function restHeight(main) {
    let bottom = 0, transient = 0;
    for (const part of main.children) {
      const style = getComputedStyle(part);
      if (style.display === 'none' || style.position === 'absolute') continue;
      const box = part.getBoundingClientRect();
      const margins = parseFloat(style.marginTop) + parseFloat(style.marginBottom);
      if (part.id === 'message') transient += box.height - parseFloat(style.minHeight);
      else if (TRANSIENT.has(part.id)) transient += box.height + margins;
      bottom = Math.max(bottom, box.bottom + parseFloat(style.marginBottom) + window.scrollY);
    }
    // The folded list of statements: its summary alone.
    const guide = $('guide');
    const summary = guide.querySelector('summary').getBoundingClientRect().height;
    transient -= summary + parseFloat(getComputedStyle(guide).marginTop);
    return bottom - transient + parseFloat(getComputedStyle(main).paddingBottom) -
      canvas.getBoundingClientRect().height;
  }

  // The narrowest the column beside the screen of a phone on its side may
  // be, with the gap before it (page.css).
  const SIDE_COLUMN = 88 + 8;

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    // Embedded, the frame it is given is the room, less the line below.
    const embedded = k4Share.embedded;
    const full = fullscreenElement() === machineBox || embedded;
    const body = document.body;
    const touch = body.classList.contains('touch');
    const landscape = touch && !embedded && window.innerWidth > window.innerHeight;
    body.classList.toggle('landscape', landscape);
    const main = document.querySelector('main');
    const mainStyle = getComputedStyle(main);
    const keys = $('touch-keys');
    // (On its side the rest of the page takes a column of its own, beside.)
    const keysWidth = landscape ? keys.getBoundingClientRect().width + 8 + SIDE_COLUMN : 0;
    const keysHeight = touch && !landscape ? keys.getBoundingClientRect().height + 8 : 0;
    const frameStyle = getComputedStyle(frame);
    const ring = parseFloat(frameStyle.paddingLeft) + parseFloat(frameStyle.paddingRight);
    let roomWidth = document.documentElement.clientWidth - keysWidth - ring;
    let roomHeight = window.innerHeight;
    if (full) {
      roomHeight -= (embedded ? k4Share.belowScreen() : keysHeight) + ring;
    } else {
      roomWidth -= parseFloat(mainStyle.paddingLeft) + parseFloat(mainStyle.paddingRight);
      roomHeight -= landscape
        ? parseFloat(mainStyle.paddingTop) + parseFloat(mainStyle.paddingBottom) + ring
        : restHeight(main);
    }
    const room = Math.max(0.25, Math.min(roomWidth * ratio / WIDTH, roomHeight * ratio / HEIGHT));
    const whole = Math.floor(room);
    const scale = fill || whole < 1 ? room : whole;
    // Layout counts in 64ths of a CSS pixel, which a number of device
    // pixels need not be (1280 at a ratio of 1.5 is 853.33 CSS pixels):
    // the browser then blends the canvas's outer row and column with the
    // page. So the canvas is a few device pixels larger where that makes its
    // size exact (they stay black), and starts where a device pixel does.
    const exact = (device) => Math.abs(device / ratio * 64 - Math.round(device / ratio * 64)) < 1e-6;
    const pad = (device) => {
      for (let more = 0; more < 64; more++) if (exact(device + more)) return more;
      return 0;
    };
    const backing = scale === whole ? whole : 1;
    const width = Math.floor(WIDTH * scale), height = Math.floor(HEIGHT * scale);
    const across = scale === whole ? width + pad(width) : width;
    const down = scale === whole ? height + pad(height) : height;
    const css = (device) => Math.ceil(device / ratio * 64 - 1e-6) / 64 + 'px';
    canvas.style.width = css(across);
    canvas.style.height = css(down);
    canvas.style.left = canvas.style.top = '0px';
    const at = canvas.getBoundingClientRect();
    // The step of CSS positions that fall on device pixels (a whole number
    // of 64ths that is a whole number of device pixels: 2 CSS pixels at a
    // ratio of 1.5, 4 at 1.25), and the canvas moved on to the next one.
    // (A ratio with no such step up to 8 CSS pixels: the next 64th just
    // past a device pixel, which the browser rounds down onto it.)
    let step = 1 / 64;
    while (step <= 8 && Math.abs(step * ratio - Math.round(step * ratio)) > 1e-6) step += 1 / 64;
    const offset = step <= 8
      ? (v) => Math.round((Math.ceil(v / step - 1e-6) * step - v) * 64) / 64 + 'px'
      : (v) => Math.ceil((Math.ceil(v * ratio - 1e-6) - v * ratio) / ratio * 64) / 64 + 'px';
    canvas.style.left = offset(at.left + window.scrollX);
    canvas.style.top = offset(at.top + window.scrollY);
    // Filled, the browser scales a canvas of the picture's own size.
    drawn = { width: WIDTH * backing, height: HEIGHT * backing };
    const backingWidth = scale === whole ? across : WIDTH, backingHeight = scale === whole ? down : HEIGHT;
    if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
      canvas.width = backingWidth;
      canvas.height = backingHeight;
    }
    paint();
    stats.scale = scale;
  }
  window.addEventListener('resize', fit);
  // A change of zoom (or of the screen the window is on) changes the ratio.
  (function watchRatio() {
    if (!window.matchMedia) return;
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
  })();
  if (window.matchMedia && matchMedia('(pointer: coarse)').matches) document.body.classList.add('touch');
  k4Share.setUp();
  fit();

  // ---- Keeping: when the page is hidden or left, the store is kept at once,
  // after the machine has taken what is queued for it (Enter pressed just
  // before the tab was closed waits for the next frame, which never comes).
  function keepBeforeLeaving() {
    if (!k4) return;
    if (machine.on) onFrame(performance.now());
    programs.keepNow();
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') keepBeforeLeaving();
  });
  window.addEventListener('pagehide', keepBeforeLeaving);
  // Leaving while the program is kept nowhere (the browser refuses to keep
  // it, and it is not saved as a file since) asks first.
  window.addEventListener('beforeunload', (e) => {
    keepBeforeLeaving();
    if (k4 && programs.keptNowhere()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  window.addEventListener('storage', (e) => {
    if (k4 && e.key === 'k4.program') programs.keptElsewhere();
  });
  // A link opened in this tab while it is open: the page starts over with it.
  window.addEventListener('hashchange', () => {
    if (k4 && programs.hasLink()) {
      programs.keepNow();
      location.reload();
    }
  });

  const reader = k4Reader.createReader($('spoken'), () => machine.screenText(), (since) => machine.ranOn(since));
  const programs = k4Programs.createPrograms(machine, {
    say,
    download,
    showLink,
    showAside,
    showKeptState: (text) => ($('kept-state').textContent = text),
    // The browser's refusal on the status line, with Save beside it.
    keepTrouble(text) {
      $('trouble').hidden = !text;
      if (text) say(text, true);
      else if (message.classList.contains('problem') && /refused to keep/.test(message.textContent))
        say('This browser keeps the program again.');
    },
    switchOn: () => switchOn(),
    restart,
  });

  // ---- Loading.

  // Opened from disk the browser fetches no files, so the wasm comes as a
  // script there (a saved page holds it already); from a web server k4.js
  // fetches k4.wasm itself.
  async function wasmBinary() {
    if (!window.k4WasmBase64) {
      if (location.protocol !== 'file:') return undefined;
      await k4Share.loadScript('k4.wasm.js');
    }
    const bytes = k4Share.fromBase64(window.k4WasmBase64);
    delete window.k4WasmBase64;
    return bytes;
  }

  // Served from a web server the page installs as an app and works without
  // the network: its manifest, and a worker that keeps its files. (Opened
  // from disk it needs neither, and the browser allows neither.) An embed
  // and a saved page install nothing.
  function offline() {
    if (location.protocol !== 'https:' && location.protocol !== 'http:') return;
    if (k4Share.keepsNothing) return;
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.appendChild(manifest);
    if (navigator.serviceWorker) navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' }).catch((err) => console.warn(err));
  }

  async function boot() {
    offline();
    const binary = await wasmBinary();
    const options = binary ? { wasmBinary: binary } : {};
    k4 = await createK4(options);
    k4.k4Keep = (bytes) => programs.keptByMachine(bytes);
    stats.loadedMs = performance.now();
    learnLayout();
    frame.classList.add('ready');
    switchOn(true);
    // An embed takes the keys only when its visitor gives it them.
    if (!k4Share.embedded) focusScreen();
  }

  window.k4Page = {
    stats,
    picture,
    resetRunStats,
    keyText: (code, key, mods) => machine.keyText(code, key, mods),
    paste,
    stop: () => $('stop').click(),
    pastePending: () => (k4 && machine.on ? machine.pending() : 0),
    screenText: () => (k4 && machine.on ? machine.screenText() : ''),
    programText: () => (k4 && machine.on ? k4Programs.toBinary(machine.programText()) : ''),
    storeVersion: () => (k4 && machine.on ? machine.storeVersion() : -1),
    get keptVersion() {
      return programs.keptVersion;
    },
    get loading() {
      return programs.loading;
    },
  };

  boot().catch((err) => {
    stateText.textContent = 'The machine could not be loaded: ' + err.message + '.';
    stats.status = 'Failed';
    console.error(err);
  });
})();
