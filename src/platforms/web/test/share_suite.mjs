// A program shared: the link that runs it with no key, its picture the
// headless run's; the screen embedded in another page at two sizes, in
// whole device pixels, taking keys when focused and leaving the host page
// and the visitor's storage alone; the page saved as one file, which opens
// from disk with the network off, fetches nothing, runs the program and
// saves itself again.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  DESKTOP, canvasPicture, check, describeDifference, freshPage, headlessPicture, kept,
  keptFile, measurements, newPage, out, programText, results, scratchFile, settle, staticServer, typeKeys, withKeys,
} from './harness.mjs';
import { decodePng } from './png.mjs';

// A program that ends, with blocks and text: its picture is fixed.
const PROGRAM = '10 gr\n20 color=12\n30 hlin(2,30),36\n40 color=9\n50 vlin(4,2),30\n60 color=14\n' +
  '70 plot(20,16)\n80 print "shared to run"\n';

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const messageText = (page) => page.$eval('#message', (e) => e.textContent);

// The headless picture of the program typed in and run.
let ranPicture = null;
function ran() {
  ranPicture ??= headlessPicture('run\r', 'share-ran', scratchFile('shared.txt', PROGRAM));
  return ranPicture;
}

// Waits, pressing no key, until the machine in `frame` (a page or an
// iframe's frame) has typed the program in, run it and come back to the
// prompt.
async function ranByItself(frame, timeoutMs = 20000) {
  await frame.waitForFunction(() => {
    const page = window.k4Page;
    return page && page.stats.status === 'WaitingForKey' && !page.stats.running && !page.loading &&
      page.pastePending() === 0 && page.screenText().includes('shared to run');
  }, { timeout: timeoutMs, polling: 'raf' });
}

async function expectRan(frame, page, name) {
  const difference = describeDifference(await canvasPicture(frame), ran());
  if (difference) await page.screenshot({ path: path.join(results, `${name}-page.png`) });
  assert.equal(difference, '', `${name}: the canvas is not the headless picture of the run`);
}

// The link the page's share action makes for the program typed in: the
// link to look at, as the Share button copies it.
async function shareLink(page) {
  await typeKeys(page, PROGRAM.replace(/\n/g, '\r'));
  await settle(page);
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.click('#share');
  await page.waitForFunction(() => /copied/.test(document.getElementById('message').textContent));
  return clipboard(page);
}

// What the share row's button `id` copies.
async function copied(page, id) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.click(id);
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''), { polling: 100 });
  return clipboard(page);
}

// The screen as the browser shows it, in device pixels, is `want` with each
// pixel an n x n square: n. `box` is the canvas in the page's CSS pixels.
function wholePixels(png, box, ratio, want) {
  const x0 = Math.round(box.x * ratio), y0 = Math.round(box.y * ratio);
  const n = Math.round(box.width * ratio / 320);
  assert.ok(n >= 1 && Math.abs(box.width * ratio - 320 * n) < 0.1, `the screen is ${box.width * ratio} device pixels wide`);
  const pixel = (x, y) => png.rgba.readUInt32BE((y * png.width + x) * 4) >>> 8;
  const wanted = (x, y) => want.readUInt32BE((y * 320 + x) * 4) >>> 8;
  for (let y = 0; y < 200 * n; y++)
    for (let x = 0; x < 320 * n; x++)
      if (pixel(x0 + x, y0 + y) !== wanted(Math.floor(x / n), Math.floor(y / n)))
        assert.fail(`the device pixel (${x}, ${y}) of the screen is not its picture's pixel`);
  return n;
}

// The page's file saved by "Save as a page", once the browser says it has
// written it, and what the page said of it.
async function savedPage(page, downloads) {
  const download = downloads.next();
  await page.click('#save-page');
  const done = await download;
  await page.waitForFunction(() => /Saved as/.test(document.getElementById('message').textContent), { timeout: 20000 });
  return done;
}

export async function shareSuite(browser, url, downloads) {
  const where = url.startsWith('file:') ? 'from disk' : 'from a web server';

  await check(`[share, ${where}] the share row offers the links and the embed; the run link runs with no key, as the headless run`, async () => {
    const page = await freshPage(browser, url, DESKTOP);
    const look = await shareLink(page);
    assert.ok(look.startsWith(url.replace(/#.*$/, '') + '#program='), look);
    assert.ok(!look.includes('&'), look);
    assert.equal(await copied(page, '#share-look'), look);
    const run = await copied(page, '#share-run');
    assert.equal(run, `${look}&run`);
    const embed = await copied(page, '#share-embed');
    const src = `${look}&run&embed`.replace(/&/g, '&amp;');
    assert.equal(embed, `<iframe src="${src}" width="648" height="432" title="A program on the Korvel K4" style="border:0"></iframe>`);
    assert.match(await messageText(page), /embed.*copied/);
    // Where the browser refuses to copy, the text is shown to copy by hand.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      document.execCommand = () => false;
    });
    await page.click('#share-run');
    await page.waitForFunction(() => !document.getElementById('link-row').hidden);
    assert.equal(await page.$eval('#link', (e) => e.value), run);
    assert.match(await page.$eval('label[for=link]', (e) => e.textContent), /runs it/);
    // The row shares the program as it is when a button is pressed.
    await typeKeys(page, 'new\r');
    await settle(page);
    for (const id of ['#share-look', '#share-run', '#share-embed', '#save-page']) {
      await page.evaluate(() => (document.getElementById('message').textContent = ''));
      await page.click(id);
      await page.waitForFunction(() => document.getElementById('message').textContent !== '');
      assert.match(await messageText(page), /The store is empty/, id);
    }
    await page.close();

    const opened = await newPage(browser, DESKTOP);
    await opened.goto(run);
    await ranByItself(opened);
    // From opening the link to the program's picture: the start-up pause
    // (18 ticks of 18.2 a second, which no key cut short) and the run.
    const pictureMs = Math.round(await opened.evaluate(() => performance.now()));
    assert.ok(pictureMs >= 18 / 18.2 * 1000, `the program ran ${pictureMs} ms after the link opened, before the pause ended`);
    measurements[url.startsWith('file:') ? 'runLinkPictureMsFromDisk' : 'runLinkPictureMsFromServer'] = pictureMs;
    await expectRan(opened, opened, 'share-run-link');
    assert.equal(await programText(opened), PROGRAM);
    await kept(opened);
    assert.equal(await keptFile(opened), PROGRAM, 'a run link keeps its program as a link to look at does');
    assert.equal(await opened.evaluate(() => location.hash), '');
    assert.deepEqual(opened.k4Errors, []);
    await opened.close();
  });
}

// Run links to programs whose last line has no line end, or ends in CR:
// run is typed on a line of its own after it.
export async function runLinkEndsSuite(browser, url) {
  const { deflateRawSync } = await import('node:zlib');
  await check('[share] a run link runs a program whose last line has no line end, or a CR', async () => {
    for (const ending of ['', '\r']) {
      const page = await newPage(browser, DESKTOP);
      const data = deflateRawSync(Buffer.from(PROGRAM.replace(/\n$/, ending))).toString('base64url');
      await page.goto(`${url}#program=${data}&run`);
      await ranByItself(page);
      await expectRan(page, page, `share-run-ending-${ending.length}`);
      assert.deepEqual(page.k4Errors, []);
      await page.close();
    }
  });
}

// The embed in a page of the same origin as k4 (so that it could reach
// the visitor's storage, were it to try): at each size, the screen alone,
// in whole device pixels; keys once it is clicked; the host page, its
// focus and the storage as they were.
export async function embedSuite(browser) {
  // The host pages are written among the test's results, served beside
  // the page (never in its folder) from the same origin.
  const server = await staticServer(out, 0, {}, { test: results });
  try {
    const base = server.url.replace(/index\.html$/, '');
    const program = Buffer.from(PROGRAM);
    const { deflateRawSync } = await import('node:zlib');
    const data = deflateRawSync(program).toString('base64url');
    const cases = [
      { width: 648, height: 432, ratio: 1, scale: 2 },
      { width: 1000, height: 700, ratio: 2, scale: 6 },  // device pixels a pixel
      // A phone, the frame wider than high: the screen keeps its line below.
      { width: 360, height: 260, ratio: 3, scale: 3, phone: true },
    ];
    for (const { width, height, ratio, scale, phone } of cases)
      await check(`[embed ${width}x${height} at ${ratio}] the screen alone at ${scale}x, keys when focused and Alt+Up out, the host and storage untouched`, async () => {
        const host = `host-${width}x${height}.html`;
        writeFileSync(path.join(results, host), `<!DOCTYPE html><title>The host</title><link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<body style="margin:0 16px;background:#fff;font:16px sans-serif"><h1>Lines and blocks</h1>
<p id="text">A post with a little program in it: it runs as the post opens.</p><input id="input" placeholder="the host's own field">
<iframe src="../index.html#program=${data}&run&embed" width="${width}" height="${height}" style="border:0;display:block"></iframe>
</body>`);
        const viewport = phone ? { width: 400, height: 800, deviceScaleFactor: ratio, isMobile: true, hasTouch: true }
          : { width: 1280, height: 900, deviceScaleFactor: ratio };
        const page = await newPage(browser, { name: 'host', viewport });
        await page.goto(`${base}test/${host}`);
        const before = '10 print "mine"\n';
        await page.evaluate((before) => {
          localStorage.clear();
          localStorage.setItem('k4.program', before);
          document.getElementById('input').focus();
        }, before);
        const hostBefore = await page.evaluate(() => document.body.innerHTML);
        await page.reload();
        await page.evaluate(() => document.getElementById('input').focus());
        const frame = (await (await page.$('iframe')).contentFrame());
        await ranByItself(frame);
        await expectRan(frame, page, `embed-${width}x${height}`);

        // The screen alone, and the link to the full page.
        const layout = await frame.evaluate(() => {
          const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
          const open = document.getElementById('open-in-k4');
          const box = open.getBoundingClientRect();
          return {
            shown: [...document.querySelectorAll('main > *, #touch-keys')].filter(shown)
              .filter((e) => !e.classList.contains('visually-hidden')).map((e) => e.id),
            open: { href: open.href, target: open.target, inside: box.bottom <= innerHeight && box.right <= innerWidth },
            scrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
          };
        });
        assert.deepEqual(layout.shown, ['machine']);
        assert.deepEqual(layout.open, { href: `${base}index.html#program=${data}&run`, target: '_blank', inside: true });
        assert.equal(layout.scrolls, false);
        const box = await frame.$eval('#screen', (e) => {
          const r = e.getBoundingClientRect();
          const f = window.frameElement.getBoundingClientRect();
          return { x: f.x + r.x, y: f.y + r.y, width: r.width };
        });
        const png = decodePng(await page.screenshot({ type: 'png' }));
        // A picture for people: the post around the embed.
        const post = await page.$eval('iframe', (e) => e.getBoundingClientRect().bottom);
        await page.screenshot({ path: path.join(results, `embed-${width}x${height}.png`),
          clip: { x: 0, y: 0, width: width + 32, height: post + 16 } });
        assert.equal(wholePixels(png, box, ratio, ran()), scale);

        // The host keeps its focus until the screen is clicked; then keys type.
        assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
        await page.mouse.click(box.x + 20, box.y + 20);
        await typeKeys(page, 'print "typed in the embed"\r');
        await frame.waitForFunction(() => window.k4Page.screenText().includes('\ntyped in the embed'), { timeout: 10000 });
        assert.equal(await page.evaluate(() => document.getElementById('input').value), '');

        // Tab is the machine's key there: Alt+Up takes the keys to the link,
        // from where Tab leaves the embed; a click gives the screen them back.
        assert.match(await frame.$eval('#screen-about', (e) => e.textContent), /Alt\+Up arrow\s+moves to the link/);
        await withKeys(page, ['Alt'], 'ArrowUp');
        assert.equal(await frame.evaluate(() => document.activeElement.id), 'open-in-k4');
        await page.keyboard.press('Tab');
        assert.equal(await frame.evaluate(() => document.hasFocus()), false, 'Tab left the embed');
        await page.mouse.click(box.x + 20, box.y + 20);

        // Kept, by the machine's rules, in memory only: also when the page
        // is left.
        await typeKeys(page, '90 end\r');
        await frame.waitForFunction(() => window.k4Page.programText().includes('90 end'), { timeout: 10000 });
        await frame.waitForFunction(() => window.k4Page.keptVersion === window.k4Page.storeVersion(), { timeout: 20000 });
        await frame.evaluate(() => window.dispatchEvent(new Event('pagehide')));
        const after = await page.evaluate(async () => ({
          storage: Object.fromEntries(Object.entries(localStorage)),
          caches: await caches.keys(),
          workers: (await navigator.serviceWorker.getRegistrations()).length,
          body: document.body.innerHTML,
          title: document.title,
        }));
        assert.deepEqual(after, { storage: { 'k4.program': before }, caches: [], workers: 0, body: hostBefore, title: 'The host' });
        assert.deepEqual(server.requested.filter((r) => /^(sw\.js|manifest)/.test(r) || r.endsWith(' 404')), []);
        assert.deepEqual(page.k4Errors, []);
        await page.close();
      });

    await check('[embed] a damaged link says why below the screen, types nothing and keeps nothing', async () => {
      writeFileSync(path.join(results, 'host-damaged.html'), `<!DOCTYPE html><title>The host</title><link rel="icon" href="data:,">
<iframe src="../index.html#program=${data.slice(0, 10)}*&run&embed" width="648" height="432" style="border:0"></iframe>`);
      const page = await newPage(browser, DESKTOP);
      await page.goto(`${base}test/host-damaged.html`);
      await page.evaluate(() => localStorage.setItem('k4.program', '10 print "mine"\n'));
      await page.reload();
      const frame = await (await page.$('iframe')).contentFrame();
      await frame.waitForFunction(() => document.getElementById('embed-hint').classList.contains('problem'), { timeout: 20000 });
      assert.match(await frame.$eval('#embed-hint', (e) => e.textContent), /cannot be read/);
      await settle(frame);
      assert.equal(await programText(frame), '');
      assert.deepEqual(await page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
        { 'k4.program': '10 print "mine"\n' });
      assert.deepEqual(page.k4Errors, []);
      await page.close();
    });
  } finally {
    await server.close();
  }
}

// "Save as a page" from `url`, then the page opened from disk offline.
export async function savedPageSuite(browser, url, downloads) {
  await check('[saved page] one file that opens from disk offline, fetches nothing, runs the program and keeps nothing', async () => {
    const page = await freshPage(browser, url, DESKTOP);
    await shareLink(page);
    await page.$eval('#page-name', (e) => (e.value = 'my program!'));
    const { name, file, bytes } = await savedPage(page, downloads);
    await page.screenshot({ path: path.join(results, 'share-row.png') });
    assert.equal(name, 'my-program.html');
    assert.equal(await page.$eval('#page-name', (e) => e.value), 'my-program');
    await page.close();

    const html = readFileSync(file, 'utf8');
    assert.equal(Buffer.byteLength(html), bytes, 'the file is the whole download');
    measurements.savedPageBytes = Buffer.byteLength(html);
    // Nothing in its markup refers outside the file.
    const markup = html.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, '<$1>');
    assert.ok(markup.length < 20000, 'the scripts and style are inside the file');
    assert.deepEqual(markup.match(/\s(src|href|srcset|action|data)\s*=\s*(?!["']?data:)[^\s>]*/gi), null);
    assert.match(html, /saved\s+as a page by k4/);
    assert.match(html, /k4 comes from /);

    // The visitor's own program, kept by the page from disk, stays as it is.
    const saved = scratchFile('my-program.html', html);
    const savedUrl = pathToFileURL(saved).href;
    const opened = await newPage(browser, DESKTOP);
    await opened.goto(savedUrl);
    await opened.evaluate(() => localStorage.setItem('k4.program', '10 print "mine"\n'));
    const requests = [];
    opened.on('request', (r) => requests.push(r.url()));
    await opened.setOfflineMode(true);
    await opened.reload();
    await ranByItself(opened);
    measurements.savedPagePictureMs = Math.round(await opened.evaluate(() => performance.now()));
    await expectRan(opened, opened, 'saved-page');
    await opened.screenshot({ path: path.join(results, 'saved-page.png') });
    await kept(opened);
    assert.deepEqual(requests.filter((r) => r !== savedUrl && !r.startsWith('data:')), []);
    assert.equal(await keptFile(opened), '10 print "mine"\n');
    assert.match(await opened.$eval('#saved-note', (e) => e.textContent), /fetches nothing/);
    assert.equal(await opened.$eval('#kept', (e) => e.hidden), true, 'it says nothing of keeping');

    // Saved again from itself it is the same file, but for where it was
    // saved from.
    await opened.click('#share');
    await opened.waitForFunction(() => !document.getElementById('share-row').hidden);
    await opened.$eval('#page-name', (e) => (e.value = 'my-program'));
    const second = await savedPage(opened, downloads);
    assert.equal(second.name, 'my-program.html');
    const again = readFileSync(second.file, 'utf8');
    const from = (text) => JSON.parse(text.match(/self\.k4Saved = (.*);<\/script>/)[1]).from;
    assert.equal(from(again), savedUrl);
    assert.equal(again.split(from(again)).join(from(html)), html);
    assert.deepEqual(opened.k4Errors, []);
    await opened.close();
  });
}
