// The page at its edges: the screen on whole device pixels and no scrollbar
// at common window sizes and ratios; two tabs on one program; examples,
// opened and dropped files in place of the program there; phones on their
// side and small ones; what a screen reader hears of pastes and graphics;
// the Speed menu; the look of the menus; characters the machine lacks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import {
  check, freshPage, headlessPicture, heard, kept, keptFile, native, newPage, press, programText, ready,
  results, scratchFile, screenRows, settle, typeKeys, withKeys,
} from './harness.mjs';
import { decodePng } from './png.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const examples = path.join(here, '../../../../examples');
const CTRL = 2, ALT = 1;

const messageText = (page) => page.$eval('#message', (e) => e.textContent);
const asideList = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('k4.aside') || '[]'));
const visible = (page, selector) =>
  page.$eval(selector, (e) => !e.hidden && getComputedStyle(e).display !== 'none');

// The page neither scrolls down nor sideways.
async function noScrollbar(page, name) {
  const m = await page.evaluate(() => ({
    height: document.documentElement.scrollHeight, view: window.innerHeight,
    width: document.documentElement.scrollWidth, across: document.documentElement.clientWidth,
  }));
  assert.ok(m.height <= m.view && m.width <= m.across, `${name}: the page is ${m.width}x${m.height} in a view of ${m.across}x${m.view}`);
}

// The screen as the browser shows it, in device pixels, is the headless
// picture with each pixel an n x n square, n whole: n, or an error.
async function wholePixels(page, want, name) {
  const png = decodePng(await page.screenshot({ type: 'png' }));
  const box = await page.$eval('#screen', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x * devicePixelRatio, y: r.y * devicePixelRatio, w: r.width * devicePixelRatio };
  });
  // (The canvas may be a few device pixels larger than the picture, black,
  // where that makes its size a whole number of device pixels.)
  const n = Math.floor(box.w / 320 + 1e-6);
  const whole = (v) => Math.abs(v - Math.round(v)) < 1e-3;
  assert.ok(n >= 1 && box.w - 320 * n < 64 && whole(box.w) && whole(box.x) && whole(box.y),
    `${name}: the screen is ${box.w} device pixels wide, at (${box.x}, ${box.y})`);
  const pixel = (x, y) => png.rgba.readUInt32BE((y * png.width + x) * 4) >>> 8;
  const wanted = (x, y) => want.readUInt32BE((y * 320 + x) * 4) >>> 8;
  // Where the browser put its first device pixel (its edges rounded).
  for (const x0 of [Math.floor(box.x), Math.ceil(box.x)])
    for (const y0 of [Math.floor(box.y), Math.ceil(box.y)]) {
      let wrong = 0;
      // (The outermost device pixels too: the browser blends them with
      // what lies around where the canvas's box is not on device pixels.)
      for (let y = 0; y < 200 * n && wrong === 0; y++)
        for (let x = 0; x < 320 * n; x++)
          if (pixel(x0 + x, y0 + y) !== wanted(Math.floor(x / n), Math.floor(y / n))) {
            wrong++;
            break;
          }
      if (wrong === 0) return n;
    }
  await page.screenshot({ path: path.join(results, `uneven-${name}.png`) });
  assert.fail(`${name}: the screen's pixels are not ${n}x${n} squares of device pixels`);
}

// The phone's keys whose text does not fit them, or that stick out of the view.
const overflowingKeys = (page) => page.$$eval('#touch-keys button', (buttons) =>
  buttons.filter((b) => {
    const text = document.createRange();
    text.selectNodeContents(b);
    const box = b.getBoundingClientRect(), ink = text.getBoundingClientRect(), style = getComputedStyle(b);
    const inner = (side) => parseFloat(style[`border${side}Width`]) + parseFloat(style[`padding${side}`]);
    return ink.left < box.left + inner('Left') || ink.right > box.right - inner('Right') || box.right > innerWidth;
  }).map((b) => b.textContent));

// Waits until the page has taken a file in (it reads files asynchronously,
// so the machine may look settled before it starts typing) and the machine
// is done with it.
async function typedIn(page, name) {
  await page.waitForFunction((name) => document.getElementById('message').textContent.includes(name),
    { timeout: 20000 }, name);
  await settle(page);
}

async function chooseExample(page, name) {
  const value = await page.$$eval('#examples option', (options, name) =>
    options.find((o) => o.textContent === name).value, name);
  await page.select('#examples', value);
}

async function dropFile(page, name, bytes, type) {
  await page.evaluate((name, base64, type) => {
    const text = atob(base64);
    const data = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) data[i] = text.charCodeAt(i);
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name, { type }));
    document.getElementById('screen').dispatchEvent(
      new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, Buffer.from(bytes).toString('base64'), type);
}


export async function edgesSuite(browser, url, downloads) {
  const lines = 'print "the quick brown fox: 0123456789 <>[]{}"\rprint "@#$%&*+-=/?"\r';
  const want = headlessPicture(lines, 'edges-lines');
  for (const [width, height, ratios] of [[1366, 768, [1, 1.25, 1.5, 2]], [1920, 969, [1, 1.25, 1.5, 2]], [1280, 800, [1, 1.25, 1.5, 2, 3]]])
    for (const ratio of ratios)
      await check(`[${width}x${height} at ${ratio}] each pixel is a square of whole device pixels; no scrollbar`, async () => {
        const size = { name: 'desktop', viewport: { width, height, deviceScaleFactor: ratio } };
        const page = await freshPage(browser, url, size);
        await typeKeys(page, lines);
        await settle(page);
        await press(page, '#copy');  // a message under the buttons
        await page.waitForFunction(() => document.getElementById('message').textContent !== '');
        await page.focus('#typing');
        const name = `${width}x${height}@${ratio}`;
        const n = await wholePixels(page, want, name);
        await noScrollbar(page, name);
        assert.equal(await page.evaluate(() => window.k4Page.stats.scale), n);
        if (width === 1366 && ratio === 1) assert.equal(n, 3, 'a 1366x768 view shows the screen at 3x');
        if (width === 1920 && ratio === 1) assert.equal(n, 4, 'a maximised 1080p window shows it at 4x');
        // Fill takes the room at uneven pixels, and only when asked.
        await press(page, '#fill');
        const filled = await page.$eval('#screen', (e) => e.getBoundingClientRect().width * devicePixelRatio);
        assert.ok(filled >= 320 * n, `filled: ${filled}`);
        await noScrollbar(page, `${name} filled`);
        await press(page, '#fill');
        await page.focus('#typing');
        assert.equal(await wholePixels(page, want, name), n);
        // The list of statements opened makes the page longer, not the screen smaller.
        await press(page, '#guide summary');
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        assert.equal(await page.evaluate(() => window.k4Page.stats.scale), n);
        await page.close();
      });

  await check('two tabs on one program: neither loses a line; the newest is typed in at the next start', async () => {
    const a = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await typeKeys(a, '10 print "both"\r');
    await settle(a);
    await kept(a);
    const b = await newPage(browser);
    await b.goto(url);
    await ready(b);
    assert.equal(await programText(b), '10 print "both"\n');
    await typeKeys(b, '30 print "tab b"\r');
    await settle(b);
    await kept(b);
    await a.bringToFront();
    await typeKeys(a, '40 print "tab a"\r');
    await settle(a);
    await kept(a);
    assert.equal(await keptFile(a), '10 print "both"\n40 print "tab a"\n');
    assert.deepEqual(await asideList(a), ['10 print "both"\n30 print "tab b"\n'], "tab b's program is set aside");
    assert.match(await messageText(a), /set aside/);
    // Tab b goes on: its newer program stands for its older one.
    await b.bringToFront();
    await typeKeys(b, '50 print "tab b"\r');
    await settle(b);
    await kept(b);
    assert.equal(await keptFile(b), '10 print "both"\n30 print "tab b"\n50 print "tab b"\n');
    assert.deepEqual(await asideList(b), ['10 print "both"\n40 print "tab a"\n']);
    await a.close();
    await b.close();
    const c = await newPage(browser);
    await c.goto(url);
    await ready(c);
    assert.equal(await programText(c), '10 print "both"\n30 print "tab b"\n50 print "tab b"\n');
    assert.ok(await visible(c, '#aside'));
    await press(c, '#aside-swap');
    await ready(c);
    assert.equal(await programText(c), '10 print "both"\n40 print "tab a"\n');
    await c.close();
  });

  await check('an example, an opened and a dropped file take the place of the program there, which is set aside', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await typeKeys(page, '5 print "my own program"\r');
    await settle(page);
    await kept(page);
    const scale = await page.evaluate(() => window.k4Page.stats.scale);
    await chooseExample(page, 'banner');
    await typedIn(page, 'banner.txt');
    await kept(page);
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    assert.equal(await page.evaluate(() => window.k4Page.stats.scale), scale,
      'the screen keeps its size with a longer message and the row of the program set aside');
    const banner = scratchFile('banner-saved.txt', '');
    native(['--save', banner], '', path.join(examples, 'banner.txt'));
    assert.equal(await programText(page), readFileSync(banner, 'latin1'), 'the example alone');
    assert.equal(await keptFile(page), readFileSync(banner, 'latin1'));
    assert.match(await messageText(page), /set aside: Switch to it/);
    assert.deepEqual(await asideList(page), ['5 print "my own program"\n']);

    const file = scratchFile('opened.txt', '10 print "opened"\n');
    const [chooser] = await Promise.all([page.waitForFileChooser(), press(page, '#open')]);
    await chooser.accept([file]);
    await typedIn(page, 'opened.txt');
    assert.equal(await programText(page), '10 print "opened"\n');
    assert.equal((await asideList(page))[0], readFileSync(banner, 'latin1'), 'the example is set aside in turn');

    // A picture is no program: nothing is typed in, and the page says so.
    await dropFile(page, 'pic.png', readFileSync(path.join(examples, 'banner.png')), 'image/png');
    await dropFile(page, 'data.bin', Buffer.from([49, 48, 32, 0, 1, 2, 13, 10]), '');
    await typedIn(page, 'data.bin is not a program file');
    assert.equal(await programText(page), '10 print "opened"\n');
    await dropFile(page, 'pic.png', readFileSync(path.join(examples, 'banner.png')), 'image/png');
    await typedIn(page, 'pic.png is not a program file');

    await dropFile(page, 'dropped.txt', Buffer.from('20 print "dropped"\n'), 'text/plain');
    await typedIn(page, 'dropped.txt');
    assert.equal(await programText(page), '20 print "dropped"\n');
    await press(page, '#aside-swap');
    await ready(page);
    assert.equal(await programText(page), '10 print "opened"\n', 'Switch to it brings the program back');
    const all = [await keptFile(page), ...(await asideList(page))].join('');
    for (const line of ['5 print "my own program"', '20 print "dropped"', 'banner'])
      assert.ok(all.includes(line), `${line} is kept`);
    await page.close();
  });

  await check('the last key before a tab closes is kept: the machine takes what is queued, then the page keeps', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await typeKeys(page, '10 print "first"\r20 print "last"');
    await settle(page);
    await kept(page);
    // No frame comes after this: only leaving the page can take the Enter.
    await page.evaluate(() => (window.requestAnimationFrame = () => 0));
    await page.keyboard.press('Enter');
    await page.close();
    const again = await newPage(browser);
    await again.goto(url);
    await ready(again);
    assert.equal(await programText(again), '10 print "first"\n20 print "last"\n');
    await again.close();
  });

  await check('with the browser\'s storage full the status line says so, offers Save, and leaving asks until saved', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await typeKeys(page, '10 print "kept"\r');
    await settle(page);
    await kept(page);
    await page.evaluate(() => {
      for (let chunk = 1 << 22, i = 0; chunk >= 1;) {
        try {
          localStorage.setItem(`fill-${i}`, 'x'.repeat(chunk));
          i++;
        } catch (err) {
          chunk >>= 1;
        }
      }
    });
    await typeKeys(page, '20 print "kept nowhere"\r');
    await page.waitForFunction(() => /refused to keep/.test(document.getElementById('message').textContent),
      { timeout: 20000 });
    const status = await page.$eval('#message', (e) => ({ role: e.getAttribute('role'), problem: e.classList.contains('problem') }));
    assert.deepEqual(status, { role: 'status', problem: true }, 'read by screen readers, as a problem');
    assert.match(await messageText(page), /storage is full/);
    assert.ok(await visible(page, '#trouble-save'), 'Save is offered there');

    const dialogs = [];
    // The first time the page stays; a question after Save lets it go (and
    // fails the test below).
    const asked = new Promise((resolve) => page.on('dialog', (d) => {
      dialogs.push(d.type());
      if (dialogs.length === 1) d.dismiss();
      else d.accept();
      resolve();
    }));
    await page.close({ runBeforeUnload: true });
    await asked;
    assert.deepEqual(dialogs, ['beforeunload'], 'leaving asks');
    assert.equal(page.isClosed(), false);

    const download = downloads.next();
    await press(page, '#trouble-save');
    const { name, file } = await download;
    assert.equal(name, 'korvel.txt');
    assert.equal(readFileSync(file, 'latin1'), '10 print "kept"\n20 print "kept nowhere"\n');
    const closed = new Promise((resolve) => page.once('close', resolve));
    await page.close({ runBeforeUnload: true });
    await closed;
    assert.deepEqual(dialogs, ['beforeunload'], 'saved, it leaves without asking');
    const clean = await newPage(browser);
    await clean.goto(url);
    await clean.evaluate(() => localStorage.clear());
    await clean.close();
  });

  // Programs set aside before (the list newest first): nineteen examples,
  // or twenty of the user's own, behind the one typed by hand here.
  await check('a program typed by hand is never let go from the programs set aside; examples go first, and that is said', async () => {
    const own = (n) => `${n} print "own ${n}"\n`;
    for (const [name, seed, keeps, length, note] of [
      ['behind nineteen examples', 'examples', true, 20, /the example \w+ was let go/],
      ['among twenty of the user\'s own', 'own', true, 21, /the example banner was let go/],
    ]) {
      const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
      await typeKeys(page, '5 print "mine"\r');
      await settle(page);
      await kept(page);
      await chooseExample(page, 'banner');
      await typedIn(page, 'banner.txt');
      assert.deepEqual(await asideList(page), ['5 print "mine"\n'], name);
      await page.evaluate((seed, own) => {
        const list = JSON.parse(localStorage.getItem('k4.aside'));
        // As the page keeps a program: a binary string of its UTF-8.
        const examples = window.k4Examples.map((e) => String.fromCharCode(...new TextEncoder().encode(e.text)));
        const more = seed === 'examples' ? Array.from({ length: 19 }, (_, i) => examples[i % examples.length]) : own;
        localStorage.setItem('k4.aside', JSON.stringify(seed === 'examples' ? [...more, ...list] : [...list, ...more]));
      }, seed, Array.from({ length: 20 }, (_, i) => own(100 + i)));
      await chooseExample(page, 'colours');
      await typedIn(page, 'colours.txt');
      const list = await asideList(page);
      assert.equal(list.includes('5 print "mine"\n'), keeps, `${name}: the program typed by hand is kept`);
      assert.equal(list.length, length, name);
      if (seed === 'own') for (let i = 0; i < 20; i++) assert.ok(list.includes(own(100 + i)), `${name}: ${own(100 + i)}`);
      assert.match(await messageText(page), note, name);
      await page.close();
    }
  });

  await check('the examples speak to the page: the Speed menu, not an option of the command line', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    const titles = await page.$$eval('#examples option', (o) => o.map((x) => x.title));
    assert.ok(!titles.some((t) => /--/.test(t)), titles.join(' | '));
    await chooseExample(page, 'bounce');
    await typedIn(page, 'bounce.txt');
    await typeKeys(page, 'run\r');
    await settle(page);
    const rows = await screenRows(page);
    assert.ok(rows.some((r) => r.includes('see it again with speed 40/s')), rows.join('\n'));
    assert.ok(!rows.some((r) => r.includes('--speed')), rows.join('\n'));
    await page.close();
  });

  await check('a file in UTF-16 with its byte-order mark is typed in; one too large is refused naming the limit', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    const text = '10 print "caf\u00e9"\r\n20 goto 10\r\n';
    const le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
    const be = Buffer.from(le);
    be.swap16();
    const want = scratchFile('utf16-saved.txt', '');
    native(['--save', want], '', scratchFile('utf8.txt', text));
    for (const [name, bytes] of [['le.txt', le], ['be.txt', be]]) {
      await dropFile(page, name, bytes, 'text/plain');
      await typedIn(page, `${name} (2 lines) is typed in`);
      assert.equal(await programText(page), readFileSync(want, 'latin1'), name);
    }
    // A mark with an odd byte after it is no UTF-16.
    await dropFile(page, 'odd.txt', Buffer.concat([le, Buffer.from([0x31])]), 'text/plain');
    await typedIn(page, 'odd.txt is not a program file');
    await page.evaluate(() => {
      const big = new File([new Uint8Array((8 << 20) + 1).fill(49)], 'big.txt', { type: 'text/plain' });
      const transfer = new DataTransfer();
      transfer.items.add(big);
      document.getElementById('screen').dispatchEvent(
        new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await typedIn(page, 'big.txt is too large');
    assert.match(await messageText(page), /8388609 bytes; the most is 8 MiB/);
    assert.equal(await programText(page), readFileSync(want, 'latin1'), 'the program there stays');
    await page.close();
  });

  // Phones on their side, as people hold them: the page does not scroll,
  // the screen takes at least half the width at whole device pixels, and
  // the rest of the page is beside it, reachable.
  for (const [width, height, ratio] of [[844, 390, 3], [667, 375, 2], [915, 412, 2.625], [740, 360, 3], [568, 320, 2]])
    await check(`[phone on its side, ${width}x${height} at ${ratio}] no scrolling; the screen at whole device pixels; the keys fit`, async () => {
      const size = {
        name: 'landscape',
        viewport: { width, height, deviceScaleFactor: ratio, isMobile: true, hasTouch: true, isLandscape: true },
      };
      const page = await freshPage(browser, url, size);
      await typeKeys(page, lines);
      await settle(page);
      const name = `${width}x${height}@${ratio} on its side`;
      await noScrollbar(page, name);
      const box = await page.$eval('#screen', (e) => e.getBoundingClientRect().toJSON());
      assert.ok(box.width >= width / 2, `the screen is ${box.width} of ${width} pixels wide`);
      assert.ok(box.bottom <= height, 'the screen is in the view');
      await wholePixels(page, want, name);
      assert.deepEqual(await overflowingKeys(page), []);
      // The last of the controls, brought into view beside the screen.
      const fill = await page.$eval('#fill', (e) => {
        e.scrollIntoView({ block: 'end' });
        return e.getBoundingClientRect().toJSON();
      });
      assert.ok(fill.bottom <= height && fill.left >= box.right, `Fill at ${JSON.stringify(fill)}`);
      await noScrollbar(page, `${name}, scrolled to Fill`);
      assert.equal((await page.$eval('#screen', (e) => e.getBoundingClientRect().toJSON())).top, box.top, 'the screen stays');
      if (width === 844) await page.screenshot({ path: path.join(results, 'phone-landscape.png') });
      await page.close();
    });

  await check('[small phone] 320x568: the page does not scroll, and its help speaks of taps, not keys', async () => {
    const size = {
      name: 'small phone',
      viewport: { width: 320, height: 568, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
    };
    const page = await freshPage(browser, url, size);
    await noScrollbar(page, '320x568');
    const width = await page.$eval('#screen', (e) => e.getBoundingClientRect().width);
    assert.equal(width, 320, 'the screen is the width, at 2 device pixels a pixel');
    assert.deepEqual(await overflowingKeys(page), []);
    const help = await page.$eval('#help', (e) => e.innerText);
    assert.ok(!/Ctrl|Alt/.test(help), help);
    assert.match(help, /Tap the screen/);
    await page.screenshot({ path: path.join(results, 'phone-small.png') });
    await page.close();
  });

  await check('a screen reader does not hear a paste read back, hears of graphics, and the menus have short names', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await page.evaluate(() => window.k4Page.paste('10 print "pasted"\nrun\n'));
    await settle(page);
    await page.waitForFunction(() => /pasted/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    let names = await heard(page);
    assert.ok(names.includes('pasted'), names.join('|'));
    assert.ok(!names.some((n) => n.includes(']')), `the pasted lines are not read back: ${names.join('|')}`);
    await typeKeys(page, 'gr\r');
    await page.waitForFunction(() => /Graphics:/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    await typeKeys(page, 'color=12\rplot(3,3)\r');
    await page.waitForFunction(() => /The blocks changed/.test(document.getElementById('spoken').textContent), { timeout: 10000 });
    const tree = await page.accessibility.snapshot();
    const combos = [];
    const walk = (node) => {
      if (node.role === 'combobox') combos.push(node.name);
      for (const child of node.children || []) walk(child);
    };
    walk(tree);
    assert.deepEqual(combos.sort(), ['Examples', 'Speed'], 'the menus are named by what they are');
    await page.close();
  });

  await check('a screen reader hears a printed text whole, once, however many rows it takes; a file typed in is not read', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    const long = 'the quick brown fox jumps over the lazy dog and runs far away';  // 61 characters, two rows
    const spoken = () => page.$eval('#spoken', (e) => [...e.children].map((p) => p.textContent));
    await typeKeys(page, `print "${long}"\r`);
    await settle(page);
    await page.waitForFunction(() => /lazy/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    // The next printed text marks the end of what the first one brought.
    await typeKeys(page, 'print "next"\r');
    await page.waitForFunction(() => /next/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    let said = await spoken();
    assert.deepEqual(said.filter((t) => /fox|far away|next/.test(t)), [long, 'next'], said.join('|'));
    assert.ok((await heard(page)).includes(long));
    // Typed in from a file: lines longer than a row, echoed at the prompt.
    const file = `10 print "${long}"\n20 print "${long.toUpperCase()}"\nlist\n`;
    await dropFile(page, 'long.txt', Buffer.from(file), 'text/plain');
    await typedIn(page, 'long.txt');
    await page.evaluate(() => window.k4Page.paste('print "done"\n'));
    await settle(page);
    await page.waitForFunction(() => /done/.test(document.getElementById('spoken').textContent), { timeout: 20000 });
    said = (await spoken()).slice(said.length);
    // list prints the lines, each number on a row and its statement from
    // the next (the machine's own prompt goes over the last one's rest,
    // and the next line typed over more): each is read once, whole.
    assert.deepEqual(said.slice(0, 4), [' 10', `print "${long}"`, ' 20', `print "${long}"`], said.join('|'));
    assert.ok(!said.some((t) => t.startsWith(']') || /QUICK|R THE LAZY/.test(t)), `nothing typed in is read: ${said.join('|')}`);
    assert.ok(said[said.length - 1].startsWith('done'), said.join('|'));
    await page.close();
  });

  await check('the Speed menu offers 40 statements a second; the menus are dark and sit in the row', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    const speeds = await page.$$eval('#speed option', (o) => o.map((x) => x.value));
    assert.ok(speeds.includes('40'), speeds.join(' '));
    const looks = await page.evaluate(() => {
      const centre = (e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; };
      const open = document.getElementById('open');
      return ['examples', 'speed'].map((id) => {
        const e = document.getElementById(id);
        return { id, background: getComputedStyle(e).backgroundColor, off: Math.abs(centre(e) - centre(open)),
          height: e.getBoundingClientRect().height - open.getBoundingClientRect().height };
      });
    });
    for (const { id, background, off, height } of looks) {
      const [r, g, b] = background.match(/\d+/g).map(Number);
      assert.ok(r + g + b < 3 * 80, `${id} is ${background}`);
      assert.ok(off <= 1 && Math.abs(height) <= 1, `${id} sits ${off} px off the row, ${height} px taller`);
    }
    await page.select('#speed', '40');
    await typeKeys(page, '10 print "slow"\rrun\r');
    await settle(page);
    await page.close();
  });

  await check('a character the machine lacks (AltGr+E, the euro) types nothing, and the page says why once', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    const euro = async () => {
      const cdp = await page.createCDPSession();
      const event = { code: 'KeyE', key: '\u20ac', modifiers: CTRL | ALT, windowsVirtualKeyCode: 69, nativeVirtualKeyCode: 69 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: '\u20ac', unmodifiedText: '\u20ac', ...event });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
      await cdp.detach();
    };
    await euro();
    await settle(page);
    const prompt = async () => (await page.evaluate(() => window.k4Page.screenText())).split('\n')
      .filter((r) => r.startsWith(']')).pop().trimEnd();
    assert.equal(await prompt(), ']');
    assert.match(await messageText(page), /\u20ac is not among/);
    await page.evaluate(() => (document.getElementById('message').textContent = ''));
    await euro();
    await page.keyboard.type('x');
    await settle(page);
    assert.equal(await prompt(), ']x');
    assert.equal(await messageText(page), '', 'said once');
    await page.close();
  });

  await check('plain Ctrl+V stays the machine\'s key, and the page says once that Ctrl+Shift+V pastes', async () => {
    const page = await freshPage(browser, url, { name: 'desktop', viewport: { width: 1280, height: 800 } });
    await page.evaluate(() => navigator.clipboard.writeText('10 print "pasted"\n'));
    const typed = [];
    await page.exposeFunction('k4Typed', (code, prevented) => typed.push(`${code}:${prevented}`));
    await page.evaluate(() => document.addEventListener('keydown', (e) => window.k4Typed(e.code, e.defaultPrevented)));
    await withKeys(page, ['Control'], 'KeyV');
    await settle(page);
    assert.match(await messageText(page), /Ctrl\+Shift\+V pastes/);
    assert.equal(await programText(page), '', 'nothing was pasted');
    await page.evaluate(() => (document.getElementById('message').textContent = ''));
    await withKeys(page, ['Control'], 'KeyV');
    await settle(page);
    assert.equal(await messageText(page), '', 'said once');
    // The machine took both: the browser's own paste was prevented.
    assert.deepEqual(typed.filter((t) => t.startsWith('KeyV')), ['KeyV:true', 'KeyV:true']);
    await page.close();
  });
}
