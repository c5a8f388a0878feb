// Programs on the page: kept in this browser's storage, opened from and
// saved to files, and shared as links that carry the program itself.
//
// A program travels as a file in the format of --save: its bytes, typed in
// the way `k4 FILE` types a file in. Nothing is ever sent to a server.
'use strict';

(function () {
  const KEPT = 'k4.program';  // the store, as kept (bytes as a binary string)
  const ASIDE = 'k4.aside';   // programs set aside, newest first (JSON)
  // Programs set aside at most, but for those typed by hand: only programs
  // that can be had again (an example, a link's) make room for another.
  const MOST_ASIDE = 20;
  // Files and links larger than this are no program of the machine.
  const MOST_FILE_BYTES = 8 << 20;

  // Bytes as a string of code units 0-255, and back: storage keeps strings.
  function toBinary(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return s;
  }
  function fromBinary(s) {
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i) & 0xff;
    return bytes;
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // A file that starts with a UTF-16 byte-order mark (as Notepad may save
  // one), as UTF-8, the way the machine takes text; any other file as it
  // is. Null for a UTF-16 file that does not decode.
  function asUtf8(bytes) {
    const encoding = bytes[0] === 0xff && bytes[1] === 0xfe ? 'utf-16le'
      : bytes[0] === 0xfe && bytes[1] === 0xff ? 'utf-16be' : null;
    if (!encoding) return bytes;
    try {
      // (The decoder takes the mark off.)
      return new TextEncoder().encode(new TextDecoder(encoding, { fatal: true }).decode(bytes));
    } catch (err) {
      return null;
    }
  }

  // A program file is text: no NUL byte, and no picture, sound or film
  // however its bytes look.
  function isText(file, bytes) {
    if (/^(image|audio|video|font)\//.test(file.type || '')) return false;
    return !bytes.subarray(0, 1 << 16).includes(0);
  }

  function lineCount(bytes) {
    let lines = 0, inLine = false;
    for (const b of bytes) {
      if (b === 13 || b === 10) {
        if (inLine) lines++;
        inLine = false;
      } else {
        inLine = true;
      }
    }
    return lines + (inLine ? 1 : 0);
  }
  const linesText = (n) => (n === 1 ? '1 line' : `${n} lines`);

  function toBase64Url(bytes) {
    return k4Share.toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function fromBase64Url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('not base64url');
    const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
    return fromBinary(atob(padded));
  }

  // The bytes through a CompressionStream or DecompressionStream; more
  // than `most` bytes out is an error.
  async function through(bytes, transform, most) {
    const reader = new Blob([bytes]).stream().pipeThrough(transform).getReader();
    const parts = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > most) {
        await reader.cancel();
        throw new Error('too large');
      }
      parts.push(value);
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const part of parts) out.set(part, at), (at += part.length);
    return out;
  }

  // When the store is kept is the machine's driver's to decide: shortly
  // after each change, never while the program typed in first is still
  // being typed in, and at once when the page asks (keepNow). It hands the
  // file to keptByMachine, which writes it here.
  //
  // machine: the page's machine (see page.js). ui: say(text, problem),
  // download(bytes, type, name), showLink(link), switchOn(), restart() (a new machine, typed in first
  // from what is kept), showAside(count, lines) (count 0 hides it),
  // showKeptState(text), keepTrouble(text) (why the browser keeps nothing,
  // '' once it keeps again).
  function createPrograms(machine, ui) {
    let keptVersion = 0;   // the store's version last kept
    let savedVersion = -1; // the store's version last saved as a file
    let storageProblem = '';
    let otherTabSetAside = false;  // said once, when it first happens
    // Programs this tab typed in from links (binary strings): they can be
    // opened again from the link.
    const fromLinks = new Set();
    let dropped = [];  // what the last writes of the list let go, for the page to say

    // An embed and a saved page keep the program in memory only (see
    // share.js): the visitor's storage is never written.
    const memory = k4Share.keepsNothing ? k4Share.memoryStorage() : null;
    function storage() {
      if (memory) return memory;
      try {
        return window.localStorage;
      } catch (err) {
        return null;
      }
    }

    // What this tab last read from or wrote to KEPT (a binary string, ''
    // for nothing): when KEPT holds something else, another tab wrote it.
    let lastKept = '';

    function readKept() {
      const s = storage()?.getItem(KEPT);
      lastKept = s || '';
      return s ? fromBinary(s) : null;
    }

    // Writes (or with null removes) a storage item; false with the page
    // told why when the browser refuses.
    function write(key, value) {
      const store = storage();
      try {
        if (!store) throw new Error('storage is switched off');
        if (value === null) store.removeItem(key);
        else store.setItem(key, value);
        if (storageProblem) {
          storageProblem = '';
          ui.showKeptState('');
          ui.keepTrouble('');
        }
        return true;
      } catch (err) {
        const first = !storageProblem;
        storageProblem = `This browser refused to keep the program (${err.name === 'QuotaExceededError' ? 'its storage is full' : err.message}): save it as a file.`;
        ui.showKeptState(' ' + storageProblem);
        if (first) ui.keepTrouble(storageProblem);
        return false;
      }
    }

    // What a program set aside is, when it can be had again: "the example
    // NAME" when it is an example as typed in, "a program from a link"
    // when this tab typed it in from one; '' for a program of the user's.
    // (An example's text is the file --save writes of it, as the store's
    // file is: the same bytes, here as binary strings of its UTF-8.)
    const examples = (window.k4Examples || []).map((e) => ({ name: e.name, text: toBinary(new TextEncoder().encode(e.text)) }));
    function again(text) {
      const example = examples.find((e) => e.text === text);
      if (example) return `the example ${example.name}`;
      return fromLinks.has(text) ? 'a program from a link' : '';
    }

    // The list cut to its bound: programs that can be had again go, the
    // oldest first; a program of the user's is never let go.
    function bounded(list) {
      const out = [...list];
      for (let i = out.length - 1; i >= 0 && out.length > MOST_ASIDE; i--) {
        const what = again(out[i]);
        if (what) {
          dropped.push(what);
          out.splice(i, 1);
        }
      }
      return out;
    }

    // What the list let go since this was last asked, as a sentence to add
    // to what the page says ('' for nothing).
    function droppedNote() {
      const names = [...new Set(dropped)];
      dropped = [];
      if (!names.length) return '';
      return ` To make room among the programs set aside, ${names.join(', ')} ${names.length === 1 ? 'was' : 'were'} let go: ${names.length === 1 ? 'it' : 'each'} can be opened again.`;
    }

    // Two tabs keep their programs in the one place, the newest kept there
    // (and typed in at the next start). Before this tab writes over what
    // another tab kept, that program is set aside, so no tab's line is
    // lost; a version of this tab's own set aside that way before is taken
    // out, the new one standing for it.
    function writeKept(bytes) {
      const value = bytes && bytes.length ? toBinary(bytes) : '';
      const now = storage()?.getItem(KEPT) || '';
      if (now && now !== lastKept && now !== value) {
        const list = readAside().filter((p) => p !== now && p !== lastKept);
        if (!writeAside([now, ...list])) return false;
        otherTabSetAside = true;
      } else if (lastKept && lastKept !== now) {
        const list = readAside();
        if (list.includes(lastKept)) writeAside(list.filter((p) => p !== lastKept));
      }
      if (!write(KEPT, value || null)) return false;
      lastKept = value;
      return true;
    }

    function readAside() {
      try {
        const list = JSON.parse(storage()?.getItem(ASIDE) || '[]');
        return Array.isArray(list) ? list.filter((s) => typeof s === 'string') : [];
      } catch (err) {
        return [];
      }
    }
    function writeAside(list) {
      const kept = bounded(list);
      const ok = write(ASIDE, kept.length ? JSON.stringify(kept) : null);
      showAside();
      return ok;
    }
    function setAside(bytes) {
      return writeAside([toBinary(bytes), ...readAside()]);
    }
    function showAside() {
      const list = readAside();
      ui.showAside(list.length, list.length ? lineCount(fromBinary(list[0])) : 0);
    }

    function keep() {
      if (machine.on) machine.keepNow();
    }

    // Text is being typed in, a file or a paste, as the machine says: the
    // store is not yet all of it.
    const typingIn = () => machine.on && machine.typingIn();

    // Types in what is kept; `before` goes in front of what the page is told.
    function restoreKept(before = '', problem = false) {
      const kept = readKept();
      if (!kept || !kept.length) {
        if (before) ui.say(before, problem);
        return;
      }
      if (machine.programLinesOnly(kept)) {
        machine.loadFirst(kept);
        return ui.say(`${before}The program kept in this browser (${linesText(lineCount(kept))}) is typed in.`, problem);
      }
      // Not what this page keeps: another page of the same origin wrote it.
      if (setAside(kept)) writeKept(null);
      ui.say('What this browser kept holds more than program lines, so it was not typed in; it is set aside below.', true);
    }

    // The program the address carries (and whether to run it), or that a
    // saved page carries: null for none.
    function linkData() {
      return k4Share.first.data === null ? null : k4Share.first;
    }

    // The program a link carries: { bytes } or { problem }.
    async function programOfLink(data) {
      if (!window.DecompressionStream)
        return { problem: 'This browser cannot read program links (it lacks DecompressionStream).' };
      let bytes;
      try {
        bytes = await through(fromBase64Url(data), new DecompressionStream('deflate-raw'), MOST_FILE_BYTES);
      } catch (err) {
        return { problem: 'The program in this link cannot be read: the link is damaged or cut short.' };
      }
      if (!lineCount(bytes)) return { problem: 'The link carries no program lines.' };
      if (!machine.programLinesOnly(bytes))
        return { problem: 'The link carries more than program lines (something that would run by itself), so it was not typed in.' };
      return { bytes };
    }

    // The program with run typed after it, as one file: typed in first, it
    // waits for the start-up pause as the program alone would (a file typed
    // in later counts as a key, which ends the pause).
    function withRun(bytes) {
      const last = bytes[bytes.length - 1];
      const run = new TextEncoder().encode(last === 10 || last === 13 ? 'run\r' : '\rrun\r');
      const file = new Uint8Array(bytes.length + run.length);
      file.set(bytes);
      file.set(run, bytes.length);
      return file;
    }

    // False when what is kept cannot be set aside to make room. A run
    // link's program is run once it is typed in. An embed keeps its
    // address, so that reloading it starts it again.
    function typeInShared(bytes, run) {
      fromLinks.add(toBinary(bytes));
      const kept = readKept();
      const asideBefore = kept && kept.length && !sameBytes(kept, bytes);
      if (asideBefore && !setAside(kept)) return false;
      writeKept(bytes);
      if (!memory) history.replaceState(null, '', location.pathname + location.search);
      machine.loadFirst(run ? withRun(bytes) : bytes);
      ui.say(`The program ${memory ? 'of this page' : 'from the link'} (${linesText(lineCount(bytes))}) is typed in; ` +
        (run ? 'it runs at once.' : 'it runs only when you type run.') +
        (asideBefore ? ' The program kept here before is set aside below.' : '') + droppedNote());
      return true;
    }

    // The link to look at that carries the store as it is now, and its
    // lines: { link, lines }; null, with the page told why, for none.
    async function link() {
      const none = (text) => (ui.say(text, true), null);
      if (!machine.on) return none('The machine is switched off: switch it on again to share.');
      if (typingIn()) return none('A program is still being typed in: share it when it is done.');
      const bytes = machine.programText();
      if (!bytes.length) return none('The store is empty: there is nothing to share.');
      if (!window.CompressionStream) return none('This browser cannot make program links (it lacks CompressionStream).');
      const packed = await through(bytes, new CompressionStream('deflate-raw'), Infinity);
      return { link: location.href.replace(/#.*$/, '') + k4Share.PREFIX + toBase64Url(packed), lines: linesText(lineCount(bytes)) };
    }

    return {
      // A machine was switched on: types in what comes first (a link's
      // program, when `fromLink` and the address carries one; else what is
      // kept).
      async started(fromLink) {
        keptVersion = machine.storeVersion();
        showAside();
        const link = fromLink ? linkData() : null;
        if (link !== null) {
          const result = await programOfLink(link.data);
          if (!machine.on) return;
          if (result.bytes && typeInShared(result.bytes, link.run)) return;
          const problem = result.problem ||
            'The program from the link was not typed in: this browser has no room to set the kept program aside.';
          return restoreKept(problem + ' What this browser keeps is unchanged. ', true);
        }
        restoreKept();
      },

      // The file of the store, from the machine, to keep: true when it is.
      keptByMachine(bytes) {
        if (!writeKept(bytes)) return false;
        keptVersion = machine.storeVersion();
        if (otherTabSetAside) {
          otherTabSetAside = false;
          ui.say("Another tab's program was kept in this browser: it is set aside below, and this tab's is kept in its place." + droppedNote());
        }
        return true;
      },

      // The page is hidden, left, or the machine is switched off.
      keepNow: keep,
      // The store holds lines that are neither kept in this browser nor
      // saved as a file since they changed: leaving would lose them.
      keptNowhere() {
        if (!machine.on || typingIn()) return false;
        const version = machine.storeVersion();
        return version !== keptVersion && version !== savedVersion && machine.programText().length > 0;
      },
      get loading() {
        return typingIn();
      },
      get keptVersion() {
        return keptVersion;
      },
      hasLink: () => k4Share.linkOf(location.hash) !== null,

      // Another tab of this browser changed what is kept.
      keptElsewhere() {
        if (memory) return;
        showAside();
        ui.say('Another tab changed the program kept in this browser. When this tab keeps its own, the other is set aside: neither is lost.');
      },

      // Files opened, dropped or chosen from the examples: typed in as
      // `k4 FILE` types them, in place of the program there, which is set
      // aside first (Switch to it brings it back).
      async open(files) {
        const programs = [];
        for (const file of files) {
          if (file.size > MOST_FILE_BYTES) {
            ui.say(`${file.name} is too large for a program (${file.size} bytes; the most is ${MOST_FILE_BYTES >> 20} MiB), so nothing was typed in.`, true);
            continue;
          }
          let bytes;
          try {
            bytes = asUtf8(new Uint8Array(await file.arrayBuffer()));
          } catch (err) {
            ui.say(`${file.name} cannot be read: ${err.message}`, true);
            continue;
          }
          if (!bytes || !isText(file, bytes)) {
            ui.say(`${file.name} is not a program file (it is not text), so nothing was typed in.`, true);
            continue;
          }
          programs.push({ name: file.name, bytes });
        }
        if (!programs.length) return;
        if (typingIn()) {
          return ui.say('A program is still being typed in: open the next one when it is done.', true);
        }
        if (!machine.on) ui.switchOn();
        const current = typingIn() ? readKept() : machine.programText();
        let aside = '';
        if (current && current.length) {
          keep();
          if (!setAside(current)) {
            return ui.say('Nothing was typed in: this browser has no room to set the program there aside.', true);
          }
          // The store starts empty, as the file's own machine would.
          machine.load(new TextEncoder().encode('new\r'));
          aside = ` The program that was there (${linesText(lineCount(current))}) is set aside: Switch to it, below, brings it back.`;
        }
        for (const { bytes } of programs) machine.load(bytes);
        const names = programs.map(({ name, bytes }) => `${name} (${linesText(lineCount(bytes))})`).join(', ');
        ui.say(`${names} ${programs.length === 1 ? 'is' : 'are'} typed in.${aside}${droppedNote()}`);
      },

      // The store as a file, downloaded.
      save() {
        if (!machine.on) return ui.say('The machine is switched off: switch it on again to save.', true);
        if (typingIn()) return ui.say('A program is still being typed in: save when it is done.', true);
        const bytes = machine.programText();
        if (!bytes.length) return ui.say('The store is empty: there is nothing to save.', true);
        ui.download(bytes, 'text/plain', 'korvel.txt');
        savedVersion = machine.storeVersion();
        ui.say(`Saved ${linesText(lineCount(bytes))} as korvel.txt.`);
      },

      // A link carrying the store, copied (or shown when copying fails).
      async share() {
        const made = await link();
        if (made) ui.showLink(made.link, made.lines);
      },
      link,

      // The newest program set aside comes back (typed into a new machine);
      // the program there now is set aside in its place.
      async switchToAside() {
        const [top, ...rest] = readAside();
        if (top === undefined) return;
        keep();  // now, so that nothing is left for the restart below to keep over `next`
        const next = fromBinary(top);
        const current = machine.on && !typingIn() ? machine.programText() : readKept();
        if (current && current.length) rest.unshift(toBinary(current));
        if (!writeKept(next)) return;
        if (!writeAside(rest)) return writeKept(current);
        ui.restart();
        ui.say(`The program set aside (${linesText(lineCount(next))}) is typed in.${droppedNote()}`);
      },

      forgetAside() {
        const list = readAside();
        list.shift();
        writeAside(list);
      },
    };
  }

  window.k4Programs = { createPrograms, toBinary, fromBinary };
})();
