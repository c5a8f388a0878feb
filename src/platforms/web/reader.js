// What the machine prints, as text: read out to screen readers through a
// live region, row by row as rows appear (a text that ran on over rows
// read whole, once), and copied as the screen's text.
'use strict';

(function () {
  const ROWS = 25;
  const COLUMNS = 40;
  // Rows the region holds at most; older ones are taken out.
  const KEPT_ROWS = 200;
  // New rows are handed to the screen reader in batches this far apart, so
  // that a fast run does not drown it.
  const BATCH_MS = 250;
  // Rows of one batch at most: of a flood of output only the latest rows.
  const BATCH_ROWS = 12;
  // The blocks of graphics mode have no text: what happened to them is said
  // in words, a change at most this often.
  const GRAPHICS_EVERY_MS = 2000;
  const GRAPHICS_NOTE = {
    entered: 'Graphics: blocks of colour above four rows of text.',
    changed: 'The blocks changed.',
  };

  // The 25 rows of screen_text(), blanks at the end taken off.
  function rowsOf(text) {
    const rows = text.split('\n').slice(0, ROWS).map((row) => row.replace(/[\s\u00a0]+$/u, ''));
    while (rows.length < ROWS) rows.push('');
    return rows;
  }

  // How far the screen scrolled from `before` to `after`: the shift that
  // lines up the most non-empty rows (0 when nothing lines up).
  function scrolled(before, after) {
    let best = 0, bestCount = 0;
    for (let shift = 0; shift < ROWS; shift++) {
      let count = 0;
      for (let i = 0; i + shift < ROWS; i++)
        if (after[i] !== '' && after[i] === before[i + shift]) count++;
      if (count > bestCount) best = shift, bestCount = count;
    }
    return best;
  }

  // The rows of `after` that were not on the screen before. Rows typed on
  // are not read out (the user knows what they typed): `typing`, the row
  // typed on now, and `typed`, the row typed on before (both 0-based, -1
  // for none), which may have changed with the keys that ended its line.
  // Nor are `echoes`, the rows of lines typed in (a file, a paste) as they
  // echo at the prompt.
  function newRows(before, after, typing, typed, echoes) {
    const shift = scrolled(before, after);
    const rows = [];
    for (let i = 0; i < ROWS; i++) {
      const was = i + shift < ROWS ? before[i + shift] : '';
      if (i === typing || (typed >= 0 && i === typed - shift) || echoes.has(after[i])) continue;
      if (after[i] !== '' && after[i] !== was) rows.push(after[i]);
    }
    return rows;
  }

  // The rows a line typed at the prompt takes as it echoes: "]" and 39
  // characters, then 40 a row.
  function echoRows(line) {
    return rowsOfText(']' + line);
  }

  // The rows a text takes, as the screen shows it: 40 characters each.
  function rowsOfText(text) {
    const chars = Array.from(text);
    const rows = [];
    for (let i = 0; i < chars.length; i += COLUMNS) rows.push(chars.slice(i, i + COLUMNS).join('').replace(/[\s\u00a0]+$/u, ''));
    return rows;
  }

  // Texts that ran on over rows (`ranOn`, whole) in place of their rows
  // among `rows`: the text stands where the first of its rows still shown
  // is, and its other rows shown go. (The machine may have written over
  // some of them already: the prompt goes on the row below a text's first,
  // as does what is printed next.)
  function wholeTexts(rows, ranOn) {
    const out = [...rows];
    for (const text of ranOn) {
      const parts = rowsOfText(text);
      const isPart = (row) => parts.includes(row);
      const at = out.findIndex(isPart);
      if (at < 0) continue;
      let end = at + 1;
      while (end < out.length && isPart(out[end])) end++;
      out.splice(at, end - at, text.replace(/[\s\u00a0]+$/u, ''));
    }
    return out;
  }

  // region: the live region's element; screenText(): the machine's 25 rows;
  // ranOn(since): { count, texts }, the texts printed that ran past a row's
  // end from the since-th on, and how many there were in all.
  function createReader(region, screenText, ranOn = () => ({ count: 0, texts: [] })) {
    let shown = rowsOf('');
    let ranOnSeen = 0;  // texts that ran on, counted, that were looked at
    const echoes = new Set();  // rows of the lines being typed in, as they echo
    let typedOn = -1;  // the row typed on at the last change (0-based), or -1
    let waiting = [];
    let timer = null;
    let graphicsSaid = -Infinity;
    let graphicsTimer = null;

    function note(graphics) {
      graphicsSaid = performance.now();
      if (!waiting.includes(GRAPHICS_NOTE[graphics])) waiting.push(GRAPHICS_NOTE[graphics]);
    }

    function flush() {
      timer = null;
      const notes = waiting.filter((t) => Object.values(GRAPHICS_NOTE).includes(t));
      const rows = waiting.filter((t) => !notes.includes(t));
      for (const text of [...notes, ...rows.slice(-BATCH_ROWS)]) {
        const row = document.createElement('p');
        row.textContent = text;
        region.appendChild(row);
      }
      waiting = [];
      while (region.childElementCount > KEPT_ROWS) region.firstElementChild.remove();
    }

    return {
      // The screen changed. typingRow: the row (1-25) the user types on, 0
      // while a program runs. typingIn: typed-in text (a file, a paste) was
      // taken since the last change; its lines echo at the prompt ("]" and
      // the line): those are not read out.
      // graphics: 'entered' when graphics mode began, 'changed' when its
      // blocks changed, else ''; said in words, at most every few seconds.
      changed(typingRow, typingIn = false, graphics = '') {
        const rows = rowsOf(screenText());
        const printed = ranOn(ranOnSeen);
        ranOnSeen = printed.count;
        const fresh = wholeTexts(newRows(shown, rows, typingRow - 1, typedOn, echoes), printed.texts);
        if (graphics === 'entered') {
          clearTimeout(graphicsTimer);
          graphicsTimer = null;
          note(graphics);
        } else if (graphics && graphicsTimer === null) {
          // A change soon after the last one said is said when its time comes.
          const wait = graphicsSaid + GRAPHICS_EVERY_MS - performance.now();
          if (wait <= 0) note(graphics);
          else graphicsTimer = setTimeout(() => {
            graphicsTimer = null;
            note(graphics);
            if (timer === null) timer = setTimeout(flush, BATCH_MS);
          }, wait);
        }
        waiting.push(...(typingIn ? fresh.filter((row) => !row.startsWith(']')) : fresh));
        if (!typingIn) echoes.clear();
        shown = rows;
        typedOn = typingRow - 1;
        if (waiting.length && timer === null) timer = setTimeout(flush, BATCH_MS);
      },
      // Text is to be typed in (a file, a paste): its lines echo at the
      // prompt, and are not read out.
      typedIn(text) {
        for (const line of text.split(/\r\n|\r|\n/)) for (const row of echoRows(line)) if (row) echoes.add(row);
      },
      // A new machine: the screen starts blank.
      reset() {
        echoes.clear();
        clearTimeout(graphicsTimer);
        graphicsTimer = null;
        shown = rowsOf('');
        typedOn = -1;
        ranOnSeen = 0;
      },
    };
  }

  // The screen as text to copy: the rows without their trailing blanks, and
  // no empty rows at the end.
  function textToCopy(text) {
    const rows = rowsOf(text);
    while (rows.length && rows[rows.length - 1] === '') rows.pop();
    return rows.join('\n') + '\n';
  }

  window.k4Reader = { createReader, textToCopy };
})();
