// The browser build in a real Chromium: a session typed with real key
// events must leave exactly the pixels of the headless run of the same
// keys; an endless run must leave the page responsive and stop with the
// store intact; a long paste must lose no key; "end korvel" must switch the
// machine off. Writes a screenshot and the measurements to OUT/test/.
//
// Environment: K4_WEB_OUT (the built page), K4_BIN (the native k4),
// NODE_PATH (where puppeteer-core is installed), K4_CHROMIUM.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { decodePng } from './png.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const out = process.env.K4_WEB_OUT;
const k4 = process.env.K4_BIN;
const chromium = process.env.K4_CHROMIUM || '/usr/bin/chromium';
const require = createRequire(path.join(process.env.NODE_PATH || here, 'x.js'));
const puppeteer = require('puppeteer-core');

const results = path.join(out, 'test');
mkdirSync(results, { recursive: true });
const scratch = mkdtempSync(path.join(tmpdir(), 'k4-web-'));

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (err) {
    failures++;
    console.log(`not ok - ${name}\n  ${String(err.stack || err).replace(/\n/g, '\n  ')}`);
  }
}

// The picture the headless machine leaves after `keys`, as RGBA bytes.
function headlessPicture(keys, name) {
  const png = path.join(scratch, `${name}.png`);
  execFileSync(k4, ['--headless', '--screen-png', png], { input: keys, timeout: 20000 });
  const { width, height, rgba } = decodePng(readFileSync(png));
  assert.equal(`${width}x${height}`, '320x200');
  return rgba;
}

async function canvasPicture(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
    let s = '';
    for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

function describeDifference(got, want) {
  let count = 0, first = -1;
  for (let i = 0; i < want.length; i += 4)
    if (got.readUInt32BE(i) !== want.readUInt32BE(i)) {
      if (first < 0) first = i / 4;
      count++;
    }
  return count === 0 ? '' : `${count} pixels differ, the first at (${first % 320}, ${Math.floor(first / 320)})`;
}

// The canvas equals the headless picture of `keys`; on a difference both
// pictures are kept for a look.
async function expectPicture(page, keys, name) {
  const want = headlessPicture(keys, name);
  const got = await canvasPicture(page);
  const difference = describeDifference(got, want);
  if (difference) await page.screenshot({ path: path.join(results, `${name}-page.png`) });
  assert.equal(difference, '', `${name}: the canvas is not the headless picture`);
}

const stats = (page) => page.evaluate(() => ({ ...window.k4Page.stats }));

function animationFrames(page, ms) {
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
async function settle(page, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    await animationFrames(page, 0);
    const s = await page.evaluate(() => ({
      ...window.k4Page.stats,
      pending: window.k4Page.pastePending(),
    }));
    if (s.status === 'WaitingForKey' && !s.running && s.pending === 0) return;
    if (Date.now() > end) throw new Error(`the machine did not settle: ${JSON.stringify(s)}`);
  }
}

// Types `keys` with real key events; "\r" is Enter.
async function typeKeys(page, keys) {
  for (const part of keys.split(/(\r)/)) {
    if (part === '\r') await page.keyboard.press('Enter');
    else if (part) await page.keyboard.type(part);
  }
}

function modifierFlags(names) {
  const flags = { Shift: 1, Ctrl: 2, Alt: 4, AltGraph: 8, NumLock: 16 };
  return names.reduce((m, n) => m | flags[n], 0);
}

const launchArgs = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--window-size=1100,800',
];
if (process.getuid?.() === 0) launchArgs.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: path.join(scratch, 'profile'),
  args: launchArgs,
  defaultViewport: { width: 1100, height: 800 },
});
const measurements = {};

try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  // Counts the beeps the page starts.
  await page.evaluateOnNewDocument(() => {
    window.k4Beeps = 0;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.k4Beeps++;
      return start.apply(this, args);
    };
  });
  await browser.defaultBrowserContext().overridePermissions('file://', ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  await page.goto(pathToFileURL(path.join(out, 'index.html')).href);

  // Everything typed that the headless machine can type too.
  let history = '';

  await check('the page loads from disk and shows the first prompt after the pause', async () => {
    await page.waitForFunction(() => window.k4Page.stats.firstPromptMs !== null, { timeout: 10000 });
    const s = await stats(page);
    measurements.wasmReadyMs = Math.round(s.loadedMs);
    measurements.firstPromptMs = Math.round(s.firstPromptMs);
    assert.ok(s.firstPromptMs - s.loadedMs > 900, 'the start-up pause lasts about a second');
    const focused = await page.evaluate(() => document.activeElement.id);
    assert.equal(focused, 'screen');
    await expectPicture(page, '', 'prompt');
    const before = (await stats(page)).frames;
    await animationFrames(page, 500);
    assert.equal((await stats(page)).frames, before, 'the idle prompt runs no frames');
  });

  await check('a typed session of text, a program and blocks equals the headless run', async () => {
    // "H" as Alt and its code on the keypad.
    await page.keyboard.type('print "');
    await page.keyboard.down('Alt');
    for (const key of ['Numpad7', 'Numpad2']) await page.keyboard.press(key);
    await page.keyboard.up('Alt');
    await typeKeys(page, 'i"\r');
    history += 'print "Hi"\r';
    const session = '10 print "hi"\rrun\rgr\rcolor=12\rplot(3,3)\rhlin(0,20),40\rcolor=9\rvlin(30,2),30\r';
    await typeKeys(page, session);
    history += session;
    await settle(page);
    await expectPicture(page, history, 'graphics');
    await typeKeys(page, 'text\rlist\r');
    history += 'text\rlist\r';
    await settle(page);
    await expectPicture(page, history, 'listing');
  });

  await check('browser key events give the key texts of the shared table', async () => {
    const table = JSON.parse(readFileSync(path.join(here, 'browser_keys.json'), 'utf8')).cases;
    const wrong = [];
    for (const [code, key, mods, want] of table) {
      const got = await page.evaluate((c, k, m) => window.k4Page.keyText(c, k, m), code, key, modifierFlags(mods));
      if (JSON.stringify(got) !== JSON.stringify(want))
        wrong.push(`${[...mods, code].join('+')} (key ${JSON.stringify(key)}): got [${got}], want [${want}]`);
    }
    assert.deepEqual(wrong, []);
  });

  await check('code 7 rings the bell through Web Audio', async () => {
    await page.keyboard.type('print "');
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyG');
    await page.keyboard.up('Control');
    await typeKeys(page, '"\r');
    history += 'print "\x07"\r';
    await settle(page);
    assert.equal(await page.evaluate(() => window.k4Beeps), 1);
    await expectPicture(page, history, 'bell');
  });

  await check('Ctrl+Shift+V types the clipboard in', async () => {
    await page.evaluate(() => navigator.clipboard.writeText('20 print "pasted"\n'));
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyV');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await settle(page);
    await typeKeys(page, 'list\r');
    history += '20 print "pasted"\rlist\r';
    await settle(page);
    await expectPicture(page, history, 'clipboard');
  });

  const program =
    '90 gr\r100 color=1\r110 hlin(0,10),40\r120 color=14\r130 vlin(20,0),40\r' +
    '140 color=12\r150 plot(5,5)\r160 goto 100\r';

  await check('an endless drawing run keeps the page responsive and animating', async () => {
    await typeKeys(page, program);
    history += program;
    await settle(page);
    await typeKeys(page, 'run\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 5000 });
    await page.evaluate(() => window.k4Page.resetRunStats());
    const frames = await animationFrames(page, 2000);
    const t = Date.now();
    await page.evaluate(() => 1 + 1);
    const roundTrip = Date.now() - t;
    const s = await stats(page);
    assert.ok(s.running, 'the program still runs');
    measurements.animationFramesPerSecond = Math.round(frames / 2);
    measurements.runFrameMeanMs = +(s.runMs / s.runFrames).toFixed(2);
    measurements.runFrameMaxMs = +s.runMaxMs.toFixed(2);
    const sorted = [...s.runSamples].sort((a, b) => a - b);
    measurements.runFrameP95Ms = +sorted[Math.floor(sorted.length * 0.95)].toFixed(2);
    measurements.roundTripMs = roundTrip;
    assert.ok(frames >= 40, `only ${frames} animation frames in 2 s`);
    assert.ok(roundTrip < 250, `a round trip took ${roundTrip} ms`);
    assert.ok(s.runMs / s.runFrames < 8, `frames take ${s.runMs / s.runFrames} ms`);
    await page.screenshot({ path: path.join(results, 'running.png') });
  });

  await check('Ctrl+C, Ctrl+Break and the Stop button end the run with the store intact', async () => {
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyC');
    await page.keyboard.up('Control');
    await settle(page, 3000);
    await typeKeys(page, 'run\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 5000 });
    await page.keyboard.down('Control');
    await page.keyboard.press('Pause');
    await page.keyboard.up('Control');
    await settle(page, 3000);
    await typeKeys(page, 'run\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 5000 });
    // Keys typed during the run wait for the prompt.
    await typeKeys(page, 'text\rlist\r');
    history += 'text\rlist\r';
    await animationFrames(page, 300);
    assert.ok((await stats(page)).running, 'typing does not end the run');
    await page.click('#stop');
    await settle(page, 3000);
    const focused = await page.evaluate(() => document.activeElement.id);
    assert.equal(focused, 'screen', 'Stop gives the focus back to the screen');
    await settle(page);
    await expectPicture(page, history, 'stopped');
  });

  await check('a long paste types every key, a run among its lines included', async () => {
    let text = 'new\r\n';
    for (let n = 1000; n < 1600; n++) text += `${n} print "line ${n}"${n % 3 ? '\n' : '\r\n'}`;
    text += 'run\n1600 print "after the run"\nlist\n';
    assert.ok(text.length > 8192, 'more than the key queue holds');
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.getElementById('screen').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
    await settle(page, 30000);
    history += text;
    await expectPicture(page, history, 'pasted');
  });

  await check('end korvel switches the machine off and the page offers to switch on again', async () => {
    await typeKeys(page, 'end korvel\r');
    await page.waitForFunction(() => window.k4Page.stats.status === 'Exited', { timeout: 5000 });
    const shown = await page.$eval('#ended', (e) => getComputedStyle(e).display !== 'none');
    assert.ok(shown, 'the page says the machine is off');
    const before = (await stats(page)).frames;
    await animationFrames(page, 300);
    assert.equal((await stats(page)).frames, before, 'nothing runs after the end');
    await page.screenshot({ path: path.join(results, 'ended.png') });
    await page.click('#restart');
    await page.keyboard.press('Space');  // ends the start-up pause
    await settle(page, 5000);
    await expectPicture(page, ' ', 'restarted');
  });

  await check('the page works from a static web server, fetching k4.wasm', async () => {
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
    const requested = [];
    const server = createServer((request, response) => {
      const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
      requested.push(name);
      try {
        const body = readFileSync(path.join(out, name));
        response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const served = await browser.newPage();
    try {
      await served.goto(`http://127.0.0.1:${server.address().port}/index.html`);
      await served.waitForFunction(() => window.k4Page.stats.status === 'Pausing' || window.k4Page.stats.firstPromptMs, { timeout: 10000 });
      await served.keyboard.press('Shift');
      await settle(served, 5000);
      await expectPicture(served, '', 'served');
      assert.ok(requested.includes('k4.wasm') && !requested.includes('k4.wasm.js'), requested.join(' '));
    } finally {
      await served.close();
      server.close();
    }
  });

  await check('the page raised no script errors', async () => assert.deepEqual(errors, []));

  // A picture for people: a program with blocks, from a fresh page.
  await check('a screenshot of the page', async () => {
  await page.reload();
  await page.waitForFunction(() => window.k4Page.stats.status === 'Pausing' || window.k4Page.stats.firstPromptMs !== null);
  await page.keyboard.press('Shift');
  await settle(page);
  await typeKeys(page, '10 gr\r20 color=12\r30 hlin(2,30),36\r40 color=9\r50 vlin(4,2),30\r' +
    '60 color=14\r70 plot(20,16)\rrun\rprint "hello from the korvel k4"\r');
  await settle(page);
  await page.screenshot({ path: path.join(results, 'screenshot.png') });
  });
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

for (const f of ['k4.js', 'k4.wasm', 'page.js', 'index.html'])
  measurements[`${f}Bytes`] = statSync(path.join(out, f)).size;
measurements.scriptAndWasmBytes = measurements['k4.jsBytes'] + measurements['k4.wasmBytes'] + measurements['page.jsBytes'];
writeFileSync(path.join(results, 'measurements.json'), JSON.stringify(measurements, null, 2) + '\n');
console.log('measurements:', JSON.stringify(measurements));
console.log(failures ? `${failures} browser test(s) failed` : 'all browser tests passed');
process.exit(failures ? 1 : 0);
