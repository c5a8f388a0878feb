// The machine in the page: a session typed with real key events leaves
// exactly the pixels of the headless run of the same keys; an endless run
// leaves the page responsive and stops with the store intact; a long paste
// loses no key; "end korvel" switches the machine off.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync } from 'node:zlib';

import {
  animationFrames, check, expectPicture, focusedId, measurements, newPage, ready, results, settle,
  stats, typeKeys, withKeys,
} from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);

function modifierFlags(names) {
  const flags = { Shift: 1, Ctrl: 2, Alt: 4, AltGraph: 8, NumLock: 16 };
  return names.reduce((m, n) => m | flags[n], 0);
}

export async function machineSuite(browser, url) {
  const page = await newPage(browser);
  await page.goto(url);
  await page.evaluate(() => localStorage.clear());
  await page.reload();

  // Everything typed that the headless machine can type too.
  let history = '';

  await check('the page loads from disk and shows the first prompt after the pause', async () => {
    await page.waitForFunction(() => window.k4Page.stats.firstPromptMs !== null, { timeout: 10000 });
    const s = await stats(page);
    measurements.wasmReadyMs = Math.round(s.loadedMs);
    measurements.firstPromptMs = Math.round(s.firstPromptMs);
    assert.ok(s.firstPromptMs - s.loadedMs > 900, 'the start-up pause lasts about a second');
    assert.equal(await focusedId(page), 'typing', 'the screen has the keys');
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
    await withKeys(page, ['Control'], 'KeyG');
    await typeKeys(page, '"\r');
    history += 'print "\x07"\r';
    await settle(page);
    assert.equal(await page.evaluate(() => window.k4Beeps), 1);
    await expectPicture(page, history, 'bell');
  });

  await check('Ctrl+Shift+V types the clipboard in', async () => {
    await page.evaluate(() => navigator.clipboard.writeText('20 print "pasted"\n'));
    await withKeys(page, ['Control', 'Shift'], 'KeyV');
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
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    await page.evaluate(() => window.k4Page.resetRunStats());
    const drawsBefore = (await stats(page)).draws;
    const frames = await animationFrames(page, 2000);
    const draws = (await stats(page)).draws - drawsBefore;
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
    measurements.runDrawsPerSecond = Math.round(draws / 2);
    assert.ok(frames >= 40, `only ${frames} animation frames in 2 s`);
    assert.ok(draws > 0 && draws <= frames + 2, `${draws} pictures drawn in ${frames} animation frames`);
    assert.ok(roundTrip < 250, `a round trip took ${roundTrip} ms`);
    assert.ok(s.runMs / s.runFrames < 8, `frames take ${s.runMs / s.runFrames} ms`);
    await page.screenshot({ path: path.join(results, 'running.png') });
  });

  await check('Ctrl+C, Ctrl+Break and the Stop button end the run with the store intact', async () => {
    await withKeys(page, ['Control'], 'KeyC');
    await settle(page, 3000);
    await typeKeys(page, 'run\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    await withKeys(page, ['Control'], 'Pause');
    await settle(page, 3000);
    await typeKeys(page, 'run\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    // Keys typed during the run wait for the prompt.
    await typeKeys(page, 'text\rlist\r');
    history += 'text\rlist\r';
    await animationFrames(page, 300);
    assert.ok((await stats(page)).running, 'typing does not end the run');
    await page.click('#stop');
    await settle(page, 3000);
    assert.equal(await focusedId(page), 'typing', 'Stop gives the focus back to the screen');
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
      document.getElementById('typing').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
    await settle(page, 30000);
    history += text;
    await expectPicture(page, history, 'pasted');
    // What keeping and sharing a program of 601 lines costs.
    const keep = await page.evaluate(() => {
      const start = performance.now();
      const file = window.k4Page.programText();
      localStorage.setItem('k4.measure', file);
      const ms = performance.now() - start;
      localStorage.removeItem('k4.measure');
      return { ms, bytes: file.length };
    });
    measurements.keep601LinesMs = +keep.ms.toFixed(2);
    measurements.keep601LinesBytes = keep.bytes;
    const file = Buffer.from(await page.evaluate(() => window.k4Page.programText()), 'latin1');
    measurements.shareLink601LinesChars = deflateRawSync(file).toString('base64url').length;
  });

  await check('end korvel switches the machine off and the page offers to switch on again', async () => {
    await typeKeys(page, 'end korvel\r');
    await page.waitForFunction(() => window.k4Page.stats.status === 'Exited', { timeout: 20000 });
    const shown = await page.$eval('#ended', (e) => getComputedStyle(e).display !== 'none');
    assert.ok(shown, 'the page says the machine is off');
    assert.equal(await focusedId(page), 'restart');
    const before = (await stats(page)).frames;
    await animationFrames(page, 300);
    assert.equal((await stats(page)).frames, before, 'nothing runs after the end');
    await page.screenshot({ path: path.join(results, 'ended.png') });
    // Switched on, the machine types the kept program in first: it waits in
    // the start-up pause, not typed in yet.
    assert.equal(await page.evaluate(() => {
      document.getElementById('restart').click();
      return window.k4Page.loading;
    }), true, 'the kept program is being typed in');
    await page.keyboard.press('Shift');  // ends the start-up pause
    await settle(page, 5000);
    // The kept program (the long paste's lines) is typed in after the pause.
    const file = (await page.evaluate(() => window.k4Page.programText()));
    assert.ok(file.startsWith('1000 print "line 1000"\n'), file.slice(0, 40));
  });

  await check('the page raised no script errors', async () => assert.deepEqual(page.k4Errors, []));
  await page.close();
}
