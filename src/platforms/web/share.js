// Sharing a program: links that carry it (to look at, or to run at once),
// the screen alone for another page to embed, and the page saved as one
// file with the machine and the program inside it.
//
// A link is INDEX#program=DATA, DATA the program deflated and in base64url;
// "&run" after it runs the program once it is typed in, "&embed" shows the
// screen alone and keeps nothing in the visitor's browser. A saved page
// carries DATA in self.k4Saved and runs it as a run link does.
'use strict';

(function () {
  const PREFIX = '#program=';
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();

  // The program an address's fragment carries, with its flags; null for none.
  function linkOf(hash) {
    if (!hash.startsWith(PREFIX)) return null;
    const [data, ...flags] = hash.slice(PREFIX.length).split('&');
    return { data, run: flags.includes('run'), embed: flags.includes('embed') };
  }

  // What this page was opened with: a link's program, else a saved page's.
  const saved = window.k4Saved || null;
  const first = linkOf(location.hash) ||
    (saved ? { data: saved.program, run: true, embed: false } : { data: null, run: false, embed: false });
  const embedded = first.embed;
  // An embed and a saved page keep the program nowhere in the visitor's
  // browser: they keep it in memory, for as long as the page is open.
  const keepsNothing = embedded || saved !== null;

  function memoryStorage() {
    const items = new Map();
    return {
      getItem: (key) => (items.has(key) ? items.get(key) : null),
      setItem: (key, value) => void items.set(key, String(value)),
      removeItem: (key) => void items.delete(key),
    };
  }

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes;
  }

  // The addresses of a program, from its link to look at.
  function addresses(link) {
    const look = link.replace(/&.*$/, '');
    return { look, run: `${look}&run`, embed: `${look}&run&embed` };
  }

  // The room an embed at twice the picture's size takes: the screen in its
  // ring, and the line with the link below it.
  const EMBED_WIDTH = 648, EMBED_HEIGHT = 432;
  const escapeAttribute = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const snippet = (src) =>
    `<iframe src="${escapeAttribute(src)}" width="${EMBED_WIDTH}" height="${EMBED_HEIGHT}" ` +
    `title="A program on the Korvel K4" style="border:0"></iframe>`;

  // A file name's stem: letters, digits, '-' and '_' of what was asked,
  // else "korvel".
  function pageName(asked) {
    const name = String(asked || '').trim().replace(/\.html?$/i, '').replace(/[^A-Za-z0-9_-]+/g, '-')
      .replace(/^-+|-+$/g, '').slice(0, 64);
    return name || 'korvel';
  }

  // ---- The page as one file.

  // Loads the script `src` of the page's folder; resolves once it has run.
  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load ' + src));
      document.head.appendChild(script);
    });
  }

  // The scripts a saved page carries inside it (its style is page.css and
  // share.css, which pageFile puts in its head).
  const SCRIPTS = ['k4.js', 'reader.js', 'programs.js', 'share.js', 'page.js'];

  // The page's own files, by name, each in base64: from page_parts.js,
  // which the build makes; a saved page rebuilds them from itself.
  async function pageParts() {
    if (saved) {
      const parts = { ...saved.parts };
      for (const element of document.querySelectorAll('[data-part]')) {
        const name = element.dataset.part;
        if (name === 'k4.wasm') parts[name] = element.textContent.match(/"([A-Za-z0-9+/=]*)"/)[1];
        else parts[name] = toBase64(encoder.encode(element.textContent));
      }
      return parts;
    }
    if (!window.k4PageParts) await loadScript('page_parts.js');
    return { ...window.k4PageParts, 'k4.wasm': await wasmBase64() };
  }

  // k4.wasm in base64: from a server (or the worker's cache) the file
  // itself; from disk, where the browser reads no files, the script that
  // carries it (page.js takes and drops the same global as it starts).
  async function wasmBase64() {
    if (location.protocol !== 'file:') {
      const response = await fetch('k4.wasm');
      if (!response.ok) throw new Error('cannot load k4.wasm');
      return toBase64(new Uint8Array(await response.arrayBuffer()));
    }
    await loadScript('k4.wasm.js');
    const text = window.k4WasmBase64;
    delete window.k4WasmBase64;
    return text;
  }

  // Text that may stand inside a <script> or <style> element: nothing in it
  // ends the element or opens a comment there.
  const inline = (text) => text.replace(/<\/(script|style)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
  const escapeText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

  // NAME.html: the page with its style, scripts and wasm inside, and the
  // program (DATA, as a link carries it); `from` is where the page was
  // saved from.
  function pageFile(parts, data, name, from) {
    const text = (part) => decoder.decode(fromBase64(parts[part]));
    const index = text('index.html');
    const main = index.slice(index.indexOf('<main>'), index.indexOf('</main>') + '</main>'.length);
    const style = (part) => `<style data-part="${part}">${inline(text(part))}</style>\n`;
    const script = (part) => `<script data-part="${part}">${inline(text(part))}</script>\n`;
    // The note where the page says what it keeps (which a saved page
    // leaves out), so that the screen keeps its size.
    const note = `<span id="saved-note">This page is one file, the program ${escapeText(name)} on k4's Korvel K4: ` +
      `it fetches nothing and keeps nothing in this browser. k4 comes from ${escapeText(from)}.</span>`;
    const body = main.includes('<span id="kept">') ? main.replace('<span id="kept">', `${note} <span id="kept">`)
      : main.replace('</main>', `<p>${note}</p></main>`);
    const keep = { 'index.html': parts['index.html'], 'favicon.png': parts['favicon.png'] };
    return `<!DOCTYPE html>
<!--
  ${name}.html: a program for the Korvel K4, a home computer of 1983, saved
  as a page by k4 (free software under the MIT License) from
  ${from.replace(/--/g, '- -')}
  This one file holds the page (its HTML, style and scripts), the machine
  built to WebAssembly (k4.wasm, in base64) and the program (deflated, in
  base64url, as a k4 link carries it). It needs no other file and fetches
  nothing: opened from disk, without the network, it runs the program.
-->
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="description" content="${escapeAttribute(`${name}: a program on the Korvel K4, in one page.`)}">
<title>${escapeText(name)} &ndash; Korvel K4</title>
<link rel="icon" type="image/png" href="data:image/png;base64,${parts['favicon.png']}">
${style('page.css')}${style('share.css')}</head>
<body>
${body}
<script>self.k4Saved = ${inline(JSON.stringify({ program: data, name, from, parts: keep }))};</script>
<script data-part="k4.wasm">self.k4WasmBase64 = "${parts['k4.wasm']}";</script>
${SCRIPTS.map(script).join('')}</body>
</html>
`;
  }

  // ---- The share row: the program's links, its embed and its page.
  //
  // ui: say(text, problem), copyText(text) -> Promise<bool>,
  // download(bytes, type, name), byHand(label, text) (shows text to copy
  // by hand), link() -> Promise<{ link }> for the program as it is now
  // (null, with the page told why, for none).
  function createOffer(ui) {
    const row = document.createElement('p');
    row.id = 'share-row';
    row.hidden = true;
    row.innerHTML = '<span>Share the program:</span> ' +
      '<button id="share-look" type="button" title="Copies a link that types the program in; it runs when run is typed">Link to look at</button> ' +
      '<button id="share-run" type="button" title="Copies a link that types the program in and runs it at once">Link to run</button> ' +
      '<button id="share-embed" type="button" title="Copies an &lt;iframe&gt; for another page: the running program\'s screen alone">Embed</button> ' +
      '<span class="save-page"><input id="page-name" type="text" value="korvel" size="10" spellcheck="false" ' +
      'aria-label="The saved page\'s name" title="The saved page\'s name">' +
      '<button id="save-page" type="button" title="Downloads one file, NAME.html, with the page, the machine and the program: it opens from disk, without the network, and runs the program">Save as a page</button></span>';
    const linkRow = document.getElementById('link-row');
    linkRow.after(row);
    const label = linkRow.querySelector('label');
    const linkLabel = label.textContent;

    // Each button shares the program as it is when pressed.
    function on(id, action) {
      row.querySelector(id).addEventListener('click', async () => {
        const made = await ui.link();
        if (made) await action(made.link);
      });
    }

    async function copy(text, what, byHandLabel) {
      if (await ui.copyText(text)) {
        linkRow.hidden = true;
        return ui.say(`${what} is copied. The program is in it: nothing is sent anywhere.`);
      }
      ui.byHand(byHandLabel, text);
      ui.say(`Copying was not allowed: ${what.toLowerCase()} is below.`, true);
    }

    on('#share-look', (link) => copy(addresses(link).look, 'The link to look at', linkLabel));
    on('#share-run', (link) =>
      copy(addresses(link).run, 'The link that runs the program', 'The link that runs it, to copy by hand:'));
    on('#share-embed', (link) =>
      copy(snippet(addresses(link).embed), 'The embed (an <iframe> for another page)', 'The embed, to copy by hand:'));
    on('#save-page', async (link) => {
      const name = pageName(row.querySelector('#page-name').value);
      row.querySelector('#page-name').value = name;
      let parts;
      try {
        parts = await pageParts();
      } catch (err) {
        return ui.say(`The page could not be saved: ${err.message}.`, true);
      }
      const from = location.href.replace(/#.*$/, '');
      const data = linkOf(link.slice(link.indexOf('#'))).data;
      const file = encoder.encode(pageFile(parts, data, name, from));
      ui.download(file, 'text/html', `${name}.html`);
      ui.say(`Saved as ${name}.html (${Math.max(1, Math.round(file.length / 1024))} KB): one file that opens without the network and runs the program.`);
    });

    return {
      // The link to look at was made (and copied, or shown to copy by
      // hand): the other ways to share it are offered beside it.
      offer() {
        label.textContent = linkLabel;
        row.hidden = false;
      },
    };
  }

  // ---- An embed (the screen alone, and a link that opens the full page)
  // and a saved page.

  function setUp() {
    // What the page says about keeping programs in this browser is not so
    // here.
    if (keepsNothing) document.getElementById('kept').hidden = true;
    if (!embedded) return;
    document.body.classList.add('embed');
    // Below the screen, so that nothing covers the program's picture: a
    // hint while the screen has no keys, and the link to the full page.
    const bar = document.createElement('div');
    bar.id = 'embed-bar';
    const hint = document.createElement('span');
    hint.id = 'embed-hint';
    hint.textContent = 'Click the screen to type';
    const open = document.createElement('a');
    open.id = 'open-in-k4';
    open.textContent = 'Open in k4';
    open.target = '_blank';
    open.rel = 'noopener';
    open.href = location.href.replace(/&embed(?=&|$)/, '');
    open.title = 'Opens the full page with this program';
    bar.append(hint, open);
    document.getElementById('machine').appendChild(bar);
    // Alt+Up goes to that link here, there being no buttons.
    const about = document.getElementById('screen-about');
    about.textContent = about.textContent.replace(/moves\s+to\s+the\s+buttons/, 'moves to the link that opens the full page');
    // The page's messages are out of sight here: one that tells of a
    // problem (a damaged link) takes the hint's place.
    const message = document.getElementById('message');
    new MutationObserver(() => {
      const problem = message.classList.contains('problem') && message.textContent;
      hint.textContent = problem || 'Click the screen to type';
      hint.classList.toggle('problem', Boolean(problem));
      hint.title = problem || '';
    }).observe(message, { childList: true, characterData: true, subtree: true, attributes: true });
  }

  // The height an embed gives what is below the screen, in CSS pixels.
  function belowScreen() {
    const bar = document.getElementById('embed-bar');
    if (!bar) return 0;
    const gap = parseFloat(getComputedStyle(document.getElementById('machine')).rowGap) || 0;
    return bar.getBoundingClientRect().height + gap;
  }

  window.k4Share = {
    PREFIX, first, embedded, keepsNothing, saved: saved !== null, linkOf, memoryStorage, createOffer,
    setUp, belowScreen, addresses, snippet, pageName, loadScript, toBase64, fromBase64,
  };
})();
