// What the browser tests share: the page in Chromium, the native k4 that
// gives the reference pictures and files, waiting for the machine, typing.
//
// Environment: K4_WEB_PAGE (the built page's folder), K4_WEB_OUT (where
// results go, in test/), K4_BIN (the native k4),
// NODE_PATH (where puppeteer-core is installed), K4_CHROMIUM.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { decodePng } from './png.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
export const out = process.env.K4_WEB_PAGE;
export const k4 = process.env.K4_BIN;
const chromium = process.env.K4_CHROMIUM || '/usr/bin/chromium';
const require = createRequire(path.join(process.env.NODE_PATH || here, 'x.js'));
export const puppeteer = require('puppeteer-core');

export const results = path.join(process.env.K4_WEB_OUT, 'test');
mkdirSync(results, { recursive: true });
export const scratch = mkdtempSync(path.join(tmpdir(), 'k4-web-'));
export const measurements = {};

let failures = 0;
export const failed = () => failures;
// K4_WEB_ONLY=TEXT runs only the checks whose names hold TEXT.
const only = process.env.K4_WEB_ONLY || '';
export async function check(name, body) {
  if (only && !name.includes(only)) return;
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (err) {
    failures++;
    console.log(`not ok - ${name}\n  ${String(err.stack || err).replace(/\n/g, '\n  ')}`);
  }
}

let scratchFiles = 0;
export function scratchFile(name, content) {
  const file = path.join(scratch, `${scratchFiles++}-${name}`);
  writeFileSync(file, content);
  return file;
}

// The native k4, headless: `keys` on standard input, FILE if given; what
// it leaves is written to the files named in `args`.
export function native(args, keys = '', file = null) {
  execFileSync(k4, ['--headless', ...args, ...(file ? [file] : [])], { input: keys, timeout: 20000 });
}

// The picture the headless machine leaves after FILE (if given) and
// `keys`, as RGBA bytes.
export function headlessPicture(keys, name, file = null) {
  const png = path.join(scratch, `${name}.png`);
  native(['--screen-png', png], keys, file);
  const { width, height, rgba } = decodePng(readFileSync(png));
  assert.equal(`${width}x${height}`, '320x200');
  return rgba;
}

export async function canvasPicture(page) {
  const base64 = await page.evaluate(() => {
    // The machine's picture, before it is scaled onto the screen's canvas.
    const data = window.k4Page.picture.getContext('2d').getImageData(0, 0, 320, 200).data;
    let s = '';
    for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

export function describeDifference(got, want) {
  let count = 0, first = -1;
  for (let i = 0; i < want.length; i += 4)
    if (got.readUInt32BE(i) !== want.readUInt32BE(i)) {
      if (first < 0) first = i / 4;
      count++;
    }
  return count === 0 ? '' : `${count} pixels differ, the first at (${first % 320}, ${Math.floor(first / 320)})`;
}

// The canvas equals the headless picture of FILE and `keys`; on a
// difference the page is kept for a look.
export async function expectPicture(page, keys, name, file = null) {
  const want = headlessPicture(keys, name, file);
  const got = await canvasPicture(page);
  const difference = describeDifference(got, want);
  if (difference) await page.screenshot({ path: path.join(results, `${name}-page.png`) });
  assert.equal(difference, '', `${name}: the canvas is not the headless picture`);
}

export const stats = (page) => page.evaluate(() => ({ ...window.k4Page.stats }));

export function animationFrames(page, ms) {
  return page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let n = 0;
        const end = performance.now() + ms;
        const step = (t) => (t >= end ? resolve(n) : (n++, requestAnimationFrame(step)));
        requestAnimationFrame(step);
      }),
    ms,
  );
}

// Waits until the machine sits at the prompt with nothing left to type.
export async function settle(page, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    await animationFrames(page, 0);
    const s = await page.evaluate(() => ({
      ...window.k4Page.stats,
      pending: window.k4Page.pastePending(),
      loading: window.k4Page.loading,
    }));
    if (s.status === 'WaitingForKey' && !s.running && s.pending === 0 && !s.loading) return;
    if (Date.now() > end) throw new Error(`the machine did not settle: ${JSON.stringify(s)}`);
  }
}

// A freshly (re)loaded page: the machine is on, the pause ended by Shift
// (which types nothing), and what comes first typed in.
export async function ready(page) {
  await page.waitForFunction(
    () => window.k4Page && (window.k4Page.stats.status === 'Pausing' || window.k4Page.stats.firstPromptMs !== null),
    { timeout: 10000 });
  await page.keyboard.press('Shift');
  await settle(page);
}

// Waits until what is changed in the store is kept in the browser.
export async function kept(page) {
  await page.waitForFunction(() => window.k4Page.keptVersion === window.k4Page.storeVersion(), { timeout: 20000 });
}

// Types `keys` with real key events; "\r" is Enter.
export async function typeKeys(page, keys) {
  for (const part of keys.split(/(\r)/)) {
    if (part === '\r') await page.keyboard.press('Enter');
    else if (part) await page.keyboard.type(part);
  }
}

export async function withKeys(page, modifiers, key, options = {}) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.keyboard.press(key, options);
  for (const m of [...modifiers].reverse()) await page.keyboard.up(m);
}

export const screenRows = async (page) => (await page.evaluate(() => window.k4Page.screenText())).split('\n').slice(0, 25);
export const programText = (page) => page.evaluate(() => window.k4Page.programText());
export const keptFile = (page) => page.evaluate(() => localStorage.getItem('k4.program'));
export const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

export const pageUrl = () => pathToFileURL(path.join(out, 'index.html')).href;

// A static web server of the built page; `requested` lists every request
// with its status.
// `root`: the folder served (the built page unless given); `port`: 0 for
// any free one; `headers`: sent with every file; `also`: folders served
// beside it, by the first part of the path (`{ test: dir }` serves
// /test/NAME from dir), for pages of the same origin that are not the
// page's own files.
export async function staticServer(root = out, port = 0, headers = {}, also = {}) {
  const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
    '.png': 'image/png', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
    '.txt': 'text/plain',
  };
  const requested = [];
  const server = createServer((request, response) => {
    // The path below the page's folder, and nothing outside it.
    const name = path.posix.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname))
      .replace(/^\/+/, '') || 'index.html';
    try {
      const parts = name.split('/');
      if (parts.includes('..')) throw new Error('outside the page');
      const folder = parts.length > 1 && Object.hasOwn(also, parts[0]) ? also[parts[0]] : null;
      const body = readFileSync(folder ? path.join(folder, ...parts.slice(1)) : path.join(root, name));
      requested.push(`${name} 200`);
      response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream', ...headers });
      response.end(body);
    } catch {
      requested.push(`${name} 404`);
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`, requested,
    // Closed at once, open connections too: the page is offline.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

const launchArgs = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--window-size=1280,800',
];
if (process.getuid?.() === 0) launchArgs.push('--no-sandbox');

export async function launch() {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(scratch, 'profile'),
    args: launchArgs,
    defaultViewport: { width: 1280, height: 800 },
  });
  const dir = path.join(scratch, 'downloads');
  mkdirSync(dir, { recursive: true });
  const session = await browser.target().createCDPSession();
  // Each download is written as dir/GUID, and the browser says when it has
  // finished: the file exists, under its name, before it is written.
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  const names = new Map();  // guid -> the name the page gave
  const waiting = [];
  session.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  session.on('Browser.downloadProgress', (e) => {
    if (e.state !== 'completed' && e.state !== 'canceled') return;
    const done = { name: names.get(e.guid), file: path.join(dir, e.guid), bytes: e.totalBytes, state: e.state };
    for (const w of waiting.splice(0)) w(done);
  });
  const downloads = {
    dir,
    // The next download to end, from now: { name, file, bytes }, once the
    // browser says it is complete.
    // (The limit only ends a test that hangs.)
    next(timeoutMs = 60000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('nothing was downloaded')), timeoutMs);
        waiting.push((done) => {
          clearTimeout(timer);
          if (done.state === 'completed') resolve(done);
          else reject(new Error(`the download of ${done.name} was cancelled`));
        });
      });
    },
  };
  return { browser, downloads };
}

export const DESKTOP = { name: 'desktop', viewport: { width: 1280, height: 800 } };
export const PHONE = {
  name: 'phone',
  viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36',
};

// A new tab of `browser` in the given size, counting the script errors,
// the beeps it raises and what it schedules.
// A page with nothing kept in this browser, ready at the prompt.
export async function freshPage(browser, url, size) {
  const page = await newPage(browser, size);
  await page.goto(url);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await ready(page);
  return page;
}

export async function newPage(browser, size = DESKTOP) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  if (size.userAgent) await page.setUserAgent(size.userAgent);
  await page.setViewport(size.viewport);
  await page.evaluateOnNewDocument(() => {
    window.k4Beeps = 0;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.k4Beeps++;
      return start.apply(this, args);
    };
    // Every animation frame, timer and interval asked for: how many, and
    // by whom the last few.
    window.k4Scheduled = { count: 0, last: [] };
    for (const name of ['requestAnimationFrame', 'setTimeout', 'setInterval']) {
      const original = window[name];
      window[name] = function (...args) {
        const scheduled = window.k4Scheduled;
        scheduled.count++;
        scheduled.last.push(`${name} ${new Error().stack.split('\n').slice(2, 4).join(' ')}`);
        if (scheduled.last.length > 10) scheduled.last.shift();
        return original.apply(this, args);
      };
    }
  });
  page.k4Errors = errors;
  page.k4Size = size;
  return page;
}

// A click, or a tap where the page has touch.
export async function press(page, selector) {
  if (page.k4Size && page.k4Size.viewport.hasTouch) await page.tap(selector);
  else await page.click(selector);
}

// The names the accessibility tree gives the region's rows.
export async function heard(page) {
  const tree = await page.accessibility.snapshot({ interestingOnly: false });
  const names = [];
  const walk = (node, inLog) => {
    const log = inLog || node.role === 'log';
    if (log && node.name) names.push(node.name);
    for (const child of node.children || []) walk(child, log);
  };
  walk(tree, false);
  return names;
}
