// The page as a home for programs: kept in the browser, opened, dropped,
// saved and shared; keys that fit the browser; focus; what a screen reader
// hears; the statements, full screen and the icon. Runs for a page from
// disk and from a web server, at a desktop's and at a phone's size.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync } from 'node:zlib';

import {
  check, describeDifference, freshPage, expectPicture, focusedId, headlessPicture, heard, kept, keptFile, native, newPage, press,
  programText, ready, results, screenRows, scratchFile, settle, typeKeys, withKeys, out,
} from './harness.mjs';
import { decodePng } from './png.mjs';

async function reload(page) {
  await page.reload();
  await ready(page);
}

// The line being typed at the prompt.
async function inputLine(page) {
  const rows = await screenRows(page);
  const prompts = rows.filter((r) => r.startsWith(']'));
  return prompts[prompts.length - 1].trimEnd();
}

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const visible = (page, selector) =>
  page.$eval(selector, (e) => !e.hidden && getComputedStyle(e).display !== 'none');
const messageText = (page) => page.$eval('#message', (e) => e.textContent);

function emptyFolder(dir) {
  for (const f of readdirSync(dir)) rmSync(path.join(dir, f));
}

function linkOf(url, bytes) {
  return url.replace(/#.*$/, '') + '#program=' + deflateRawSync(bytes).toString('base64url');
}

// Key events as the browser gets them from a real keyboard layout: each
// { code, key, modifiers, keyCode } goes down (with its text when the key
// is a character), and up unless `held`.
async function layoutKeys(page, ...keys) {
  const cdp = await page.createCDPSession();
  for (const { code, key, modifiers, keyCode, held, up } of keys) {
    const event = { code, key, modifiers, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
    const text = Array.from(key).length === 1 ? { text: key, unmodifiedText: key } : {};
    if (!up) await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...text, ...event });
    if (!held) await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
  }
  await cdp.detach();
}
const layoutKey = (page, key) => layoutKeys(page, key);
const ALT = 1, CTRL = 2;

export async function pageSuite(browser, url, size, downloads) {
  const where = `${size.name}, ${url.startsWith('file:') ? 'from disk' : 'from a web server'}`;

  await check(`[${where}] a program is kept: reload, switch on again; new empties what is kept`, async () => {
    const page = await freshPage(browser, url, size);
    await typeKeys(page, '10 print "kept"\r20 goto 10\r');
    await settle(page);
    await kept(page);
    assert.equal(await keptFile(page), '10 print "kept"\n20 goto 10\n');
    await reload(page);
    await typeKeys(page, 'list\r');
    await settle(page);
    // Typed in after the pause as `k4 FILE` types FILE in.
    await expectPicture(page, 'list\r', 'kept-list', scratchFile('kept.txt', '10 print "kept"\n20 goto 10\n'));
    await typeKeys(page, 'end korvel\r');
    await page.waitForFunction(() => window.k4Page.stats.status === 'Exited');
    await press(page, '#restart');
    // A key that ends the pause waits behind what is typed in first.
    await page.keyboard.type('x');
    await settle(page);
    assert.equal(await programText(page), '10 print "kept"\n20 goto 10\n', 'switched on again');
    assert.equal(await inputLine(page), ']x');
    await page.keyboard.press('Backspace');
    await typeKeys(page, 'new\r');
    await settle(page);
    await page.waitForFunction(() => localStorage.getItem('k4.program') === null, { timeout: 20000 });
    await reload(page);
    assert.equal(await programText(page), '');
    assert.match(await page.$eval('#kept', (e) => e.textContent), /kept in this browser/);
    await page.close();
  });

  await check(`[${where}] a program survives a crash of the tab and a tab closed at once`, async () => {
    const page = await freshPage(browser, url, size);
    await typeKeys(page, '10 print "crash"\r');
    await settle(page);
    await kept(page);
    const crashed = new Promise((resolve) => page.once('error', resolve));
    const cdp = await page.createCDPSession();
    cdp.send('Page.crash').catch(() => {});
    await crashed;
    await page.close();

    const again = await newPage(browser, size);
    await again.goto(url);
    await ready(again);
    assert.equal(await programText(again), '10 print "crash"\n');
    // Closed straight after typing: kept when the page is left.
    await typeKeys(again, '20 print "closed"\r');
    await settle(again);
    await again.close();
    const third = await newPage(browser, size);
    await third.goto(url);
    await ready(third);
    assert.equal(await programText(third), '10 print "crash"\n20 print "closed"\n');
    await third.close();
  });

  await check(`[${where}] open a file, drop one in its place, save the store as --save does`, async () => {
    const page = await freshPage(browser, url, size);
    const opened = '10 print "opened"\r\n20 goto 10\nlist\n';
    const file = scratchFile('opened.txt', opened);
    const [chooser] = await Promise.all([page.waitForFileChooser(), press(page, '#open')]);
    await chooser.accept([file]);
    // The page reads the file first: the machine may look settled before.
    await page.waitForFunction(() => /opened\.txt/.test(document.getElementById('message').textContent));
    await settle(page);
    await expectPicture(page, '', 'opened', file);
    assert.equal(await focusedId(page), 'typing');

    const dropped = '30 print "dropped"\n';
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.items.add(new File([text], 'dropped.txt', { type: 'text/plain' }));
      document.getElementById('screen').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, dropped);
    await page.waitForFunction(() => /dropped\.txt/.test(document.getElementById('message').textContent));
    await settle(page);
    assert.equal(await programText(page), '30 print "dropped"\n', 'the dropped file takes the place of the opened one');
    assert.ok(await visible(page, '#aside'), 'which is set aside');

    emptyFolder(downloads.dir);
    // What the browser leaves while it writes a download: a file of the
    // final name, not yet written. That is not the download.
    writeFileSync(path.join(downloads.dir, 'korvel.txt'), '');
    const download = downloads.next();
    await press(page, '#save');
    const { name, file: savedFile, bytes } = await download;
    assert.equal(name, 'korvel.txt');
    const saved = readFileSync(savedFile);
    assert.equal(saved.length, bytes);
    const want = scratchFile('saved.txt', '');
    native(['--save', want], '', scratchFile('dropped.txt', dropped));
    assert.deepEqual(saved, readFileSync(want), 'the saved file is what --save writes');
    await page.close();
  });

  await check(`[${where}] Record and Stop recording download a GIF the browser plays to the screen`, async () => {
    const page = await freshPage(browser, url, size);
    emptyFolder(downloads.dir);
    await press(page, '#record');
    assert.equal(await page.$eval('#record', (e) => e.getAttribute('aria-pressed')), 'true');
    const keys = 'gr\rcolor=12\rplot(5,5)\rhlin(0,39),40\r';
    await typeKeys(page, keys);
    await settle(page);
    const download = downloads.next();
    await press(page, '#record');
    assert.equal(await page.$eval('#record', (e) => e.getAttribute('aria-pressed')), 'false');
    const { name, file } = await download;
    assert.equal(name, 'korvel.gif');
    assert.match(await messageText(page), /^Recorded as korvel\.gif/);
    // The browser's own GIF decoder: every frame drawn over the ones before.
    const decoded = await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const decoder = new ImageDecoder({ data: bytes, type: 'image/gif' });
      await decoder.tracks.ready;
      const frames = decoder.tracks.selectedTrack.frameCount;
      const picture = async (frameIndex) => {
        const { image } = await decoder.decode({ frameIndex });
        const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let s = '';
        for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
        return { width: canvas.width, height: canvas.height, rgba: btoa(s) };
      };
      return { frames, first: await picture(0), last: await picture(frames - 1) };
    }, readFileSync(file).toString('base64'));
    assert.equal(`${decoded.last.width}x${decoded.last.height}`, '320x200');
    // The prompt when it began, then what was typed and drawn (how many
    // frames depends on how fast the keys came).
    assert.ok(decoded.frames >= 2, `${decoded.frames} frames`);
    const want = headlessPicture(keys, 'recorded');
    const first = Buffer.from(decoded.first.rgba, 'base64'), last = Buffer.from(decoded.last.rgba, 'base64');
    assert.notEqual(describeDifference(first, want), '', 'the first frame is the screen before');
    assert.equal(describeDifference(last, want), '', 'the last frame is the headless picture');
    await page.close();
  });

  await check(`[${where}] a share link carries the program, types it in without running it, and sets the kept one aside`, async () => {
    const page = await freshPage(browser, url, size);
    await typeKeys(page, '10 print "shared"\r20 goto 10\r');
    await settle(page);
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await press(page, '#share');
    await page.waitForFunction(() => /copied/.test(document.getElementById('message').textContent));
    const link = await clipboard(page);
    assert.ok(link.startsWith(url.replace(/#.*$/, '') + '#program='), link);
    assert.match(await messageText(page), /nothing is sent/);
    assert.equal(await visible(page, '#link-row'), false);
    // Where the browser refuses to copy, the link is shown to copy by hand.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      document.execCommand = () => false;
    });
    await press(page, '#share');
    await page.waitForFunction(() => !document.getElementById('link-row').hidden);
    assert.equal(await page.$eval('#link', (e) => e.value), link);
    await typeKeys(page, 'new\r10 print "mine"\r');
    await settle(page);
    await kept(page);
    await page.close();

    const opened = await newPage(browser, size);
    await opened.goto(link);
    await ready(opened);
    assert.equal(await programText(opened), '10 print "shared"\n20 goto 10\n');
    assert.equal((await opened.evaluate(() => window.k4Page.stats.running)), false, 'nothing runs');
    assert.ok(!(await screenRows(opened)).some((r) => r.startsWith('shared')), 'nothing was printed');
    assert.equal(await opened.evaluate(() => location.hash), '', 'a reload keeps to what is kept');
    assert.ok(await visible(opened, '#aside'), 'the program kept before is set aside');
    await press(opened, '#aside-swap');
    await ready(opened);
    assert.equal(await programText(opened), '10 print "mine"\n');
    assert.ok(await visible(opened, '#aside'), 'and the shared one in its place');
    await press(opened, '#aside-swap');
    await ready(opened);
    assert.equal(await programText(opened), '10 print "shared"\n20 goto 10\n');
    await opened.close();
  });

  await check(`[${where}] a damaged link, or one that would run something, types nothing and keeps what is kept`, async () => {
    const page = await freshPage(browser, url, size);
    await typeKeys(page, '10 print "keep me"\r');
    await settle(page);
    await kept(page);
    const good = linkOf(url, Buffer.from('10 print "from a link"\n'));
    const cases = [
      ['cut short', good.slice(0, -6)],
      ['not base64', good.replace('#program=', '#program=*')],
      ['a line that runs', linkOf(url, Buffer.from('10 print "x"\nrun\n'))],
      ['a line turned into run by Backspace', linkOf(url, Buffer.from('10 x\b\b\b\brun\n'))],
      ['no lines', linkOf(url, Buffer.from(''))],
    ];
    for (const [name, link] of cases) {
      await page.goto('about:blank');
      await page.goto(link);
      await ready(page);
      assert.match(await messageText(page), /unchanged/, name);
      assert.equal(await page.$eval('#message', (e) => e.className), 'problem', name);
      assert.equal(await keptFile(page), '10 print "keep me"\n', name);
      assert.equal(await programText(page), '10 print "keep me"\n', name);
      assert.equal(await page.evaluate(() => window.k4Page.stats.running), false, name);
    }
    await page.close();
  });

  await check(`[${where}] Meta belongs to the browser (Meta+V pastes), zoom keys too; AltGr types its character`, async () => {
    const page = await freshPage(browser, url, size);
    await page.evaluate(() => {
      window.k4Keys = [];
      window.addEventListener('keydown', (e) => window.k4Keys.push([e.code, e.defaultPrevented]));
    });

    await page.evaluate(() => navigator.clipboard.writeText('40 print "meta"\n'));
    await withKeys(page, ['Meta'], 'KeyV', { commands: ['Paste'] });
    await settle(page);
    assert.equal(await programText(page), '40 print "meta"\n', 'Meta+V pastes');

    const before = await screenRows(page);
    for (const key of ['KeyR', 'KeyA', 'KeyL', 'KeyT']) await withKeys(page, ['Meta'], key);
    for (const key of ['Equal', 'Minus', 'Digit0', 'NumpadAdd']) await withKeys(page, ['Control'], key);
    await withKeys(page, ['Control', 'Shift'], 'Equal');
    await settle(page);
    assert.deepEqual(await screenRows(page), before, 'nothing is typed');
    const seen = await page.evaluate(() => window.k4Keys.splice(0));
    const taken = seen.filter(([code, prevented]) => prevented && !/^(Control|Shift)/.test(code));
    assert.equal(seen.filter(([code]) => /^Key|Equal|Minus|Digit|Numpad/.test(code)).length, 10);
    assert.deepEqual(taken, [], 'keys the page kept from the browser');

    // A German keyboard: AltGr as Ctrl+Alt (Windows), and Option on a Mac.
    await layoutKey(page, { code: 'KeyQ', key: '@', modifiers: CTRL | ALT, keyCode: 81 });
    await layoutKey(page, { code: 'Digit7', key: '{', modifiers: CTRL | ALT, keyCode: 55 });
    await layoutKey(page, { code: 'Minus', key: '\\', modifiers: CTRL | ALT, keyCode: 219 });
    await layoutKey(page, { code: 'KeyL', key: '@', modifiers: ALT, keyCode: 76 });
    // Alt with the keypad's digits (Num Lock on) still enters a code: H.
    const alt = { code: 'AltLeft', key: 'Alt', modifiers: ALT, keyCode: 18 };
    await layoutKeys(page, { ...alt, held: true },
      { code: 'Numpad7', key: '7', modifiers: ALT, keyCode: 103 },
      { code: 'Numpad2', key: '2', modifiers: ALT, keyCode: 98 },
      { ...alt, modifiers: 0, up: true });
    // Alt with a letter stays Alt+Q (code 0, 16), not a q.
    await layoutKey(page, { code: 'KeyQ', key: 'q', modifiers: ALT, keyCode: 81 });
    await settle(page);
    const line = await inputLine(page);
    assert.ok(line.startsWith(']@{\\@H') && !line.includes('q'), `the line typed: ${line}`);
    await page.close();
  });

  await check(`[${where}] Ctrl+Shift+C, Cmd+C and the copy button copy the screen's text`, async () => {
    const page = await freshPage(browser, url, size);
    await typeKeys(page, 'print "copy me"\r');
    await settle(page);
    const want = (await screenRows(page)).map((r) => r.trimEnd()).filter((r, i, all) => all.slice(i).some((x) => x.trim())).join('\n') + '\n';
    assert.match(want, /^ +Korvel K4\n/);
    for (const [name, act] of [
      ['Ctrl+Shift+C', () => withKeys(page, ['Control', 'Shift'], 'KeyC')],
      ['Cmd+C', () => withKeys(page, ['Meta'], 'KeyC', { commands: ['Copy'] })],
      ['the button', () => press(page, '#copy')],
    ]) {
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await act();
      await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''), { timeout: 20000 })
        .catch(() => {});
      assert.equal(await clipboard(page), want, name);
    }
    await settle(page);
    assert.equal(await inputLine(page), ']', 'nothing was typed');
    await page.close();
  });

  await check(`[${where}] Alt+Up moves focus between the screen and the buttons; an unfocused screen says so`, async () => {
    const page = await freshPage(browser, url, size);
    const overlay = () => visible(page, '#unfocused');
    assert.equal(await focusedId(page), 'typing');
    assert.equal(await overlay(), false);
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'typing', 'Tab is a machine key');
    await page.keyboard.press('Backspace');
    await withKeys(page, ['Alt'], 'ArrowUp');
    const first = await focusedId(page);
    assert.ok(['stop', 'open'].includes(first), `focus went to ${first}`);
    assert.ok(await overlay(), 'the screen says it has no keys');
    assert.equal(await page.$eval('#unfocused', (e) => e.textContent), 'click or press a key to type');
    // Every control shows its focus.
    const outlines = [];
    for (let i = 0; i < 5; i++) {
      outlines.push(await page.evaluate(() => {
        const e = document.activeElement;
        return `${e.id}:${e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none'}`;
      }));
      await page.keyboard.press('Tab');
    }
    assert.ok(outlines.every((o) => o.endsWith(':true')), outlines.join(' '));
    await withKeys(page, ['Alt'], 'ArrowUp');
    assert.equal(await focusedId(page), 'typing', 'and back');
    assert.equal(await overlay(), false);
    // A click beside the screen: it says so, and a key brings the keys back.
    // (Far below the screen: a phone takes a tap near a control as a tap on it.)
    const beside = { x: 8, y: size.viewport.height - 8 };
    if (size.viewport.hasTouch) await page.touchscreen.tap(beside.x, beside.y);
    else await page.mouse.click(beside.x, beside.y);
    assert.notEqual(await focusedId(page), 'typing');
    assert.ok(await overlay());
    await page.screenshot({ path: path.join(results, `unfocused-${size.name}.png`) });
    await page.keyboard.type('x');
    assert.equal(await focusedId(page), 'typing');
    await settle(page);
    assert.equal(await inputLine(page), ']x', 'the key was typed, not dropped');
    await page.close();
  });

  await check(`[${where}] a screen reader hears what the machine prints`, async () => {
    const page = await freshPage(browser, url, size);
    // Line by line, as a person types (a paste's lines are read out too).
    for (const line of ['print "hello"', '10 print "a line"', 'xyz', 'list']) {
      await typeKeys(page, line + '\r');
      await settle(page);
    }
    await page.waitForFunction(() => /a line/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    const names = await heard(page);
    const said = names.join('|');
    // (The tree gives each text with its runs of blanks made one.)
    for (const text of ['Korvel K4', 'hello', '?Syntax Error', '10 print "a line"'])
      assert.ok(names.includes(text), `"${text}" in ${said}`);
    assert.ok(!said.includes(']'), `the lines typed are not read out again: ${said}`);
    const screen = await page.evaluate(() => {
      const t = document.getElementById('typing');
      return { label: t.getAttribute('aria-label'), about: document.getElementById(t.getAttribute('aria-describedby')).textContent };
    });
    assert.equal(screen.label, 'Korvel K4 screen');
    assert.match(screen.about, /40 columns/);
    // The kept program typed in on a reload is said in a line, not read out
    // line by line as it echoes.
    await reload(page);
    await page.waitForFunction(() => /Korvel K4/.test(document.getElementById('spoken').textContent));
    assert.equal(await page.$eval('#spoken', (e) => e.textContent.includes('print')), false);
    assert.match(await messageText(page), /kept in this browser \(1 line\) is typed in/);
    await page.close();
  });

  await check(`[${where}] the page lists the statements, says how to stop and leave, goes full screen, and has its icon`, async () => {
    const page = await freshPage(browser, url, size);
    // The page's heading, for those who find their way by headings.
    const headings = [];
    const visit = (node) => {
      if (node.role === 'heading') headings.push(`${node.level} ${node.name}`);
      for (const child of node.children || []) visit(child);
    };
    visit(await page.accessibility.snapshot());
    assert.deepEqual(headings, ['1 Korvel K4']);
    const help = await page.$eval('#help', (e) => e.textContent);
    assert.match(help, /Ctrl\+C/);
    assert.match(help, /end korvel/);
    assert.equal(await page.$eval('#guide', (e) => e.open), false, 'the list starts folded');
    await press(page, '#guide summary');
    const guide = await page.$eval('#guide', (e) => ({ open: e.open, text: e.textContent }));
    assert.ok(guide.open);
    for (const word of ['print', 'list', 'run', 'new', 'gr', 'color=', 'plot', 'hlin', 'vlin', 'goto', 'end korvel', 'Ctrl+C'])
      assert.ok(guide.text.includes(word), word);
    await press(page, '#guide summary');

    await press(page, '#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === 'machine', { timeout: 20000 });
    await page.waitForFunction(() => document.activeElement.id === 'typing', { timeout: 20000 });
    await page.evaluate(() => document.exitFullscreen());
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 20000 });

    // The icon is "K4" in the machine's own glyphs: those the screen shows
    // for K and 4 (columns 2 and 3 of row 5 after typing them at the prompt).
    const href = await page.$eval('link[rel=icon]', (e) => e.getAttribute('href'));
    const icon = decodePng(readFileSync(path.join(out, href)));
    const screen = headlessPicture('K4', 'icon-glyphs');
    assert.equal(`${icon.width}x${icon.height}`, '32x32');
    const wrong = [];
    for (let y = 0; y < 32; y++)
      for (let x = 0; x < 32; x++) {
        const at = (y * 32 + x) * 4;
        const ink = icon.rgba[at] > 128;
        const gy = Math.floor((y - 8) / 2), gx = Math.floor(x / 2);
        const want = y >= 8 && y < 24 && screen[((32 + gy) * 320 + 8 + gx) * 4] > 0;
        if (ink !== want) wrong.push(`${x},${y}`);
      }
    assert.deepEqual(wrong, []);
    await page.close();
  });
}
