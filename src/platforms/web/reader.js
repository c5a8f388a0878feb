// What the machine prints, as text: read out to screen readers through a
// live region, row by row as rows appear, and copied as the screen's text.
'use strict';

(function () {
  const ROWS = 25;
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
  function newRows(before, after, typing, typed) {
    const shift = scrolled(before, after);
    const rows = [];
    for (let i = 0; i < ROWS; i++) {
      const was = i + shift < ROWS ? before[i + shift] : '';
      if (i === typing || (typed >= 0 && i === typed - shift)) continue;
      if (after[i] !== '' && after[i] !== was) rows.push(after[i]);
    }
    return rows;
  }

  // region: the live region's element; screenText(): the machine's 25 rows.
  function createReader(region, screenText) {
    let shown = rowsOf('');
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
        const fresh = newRows(shown, rows, typingRow - 1, typedOn);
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
        shown = rows;
        typedOn = typingRow - 1;
        if (waiting.length && timer === null) timer = setTimeout(flush, BATCH_MS);
      },
      // A new machine: the screen starts blank.
      reset() {
        clearTimeout(graphicsTimer);
        graphicsTimer = null;
        shown = rowsOf('');
        typedOn = -1;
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
