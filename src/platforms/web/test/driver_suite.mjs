// The rules every platform shares, in the page: an idle prompt wakes for
// nothing, Ctrl+C reaches a run at once however much pasted text waits
// behind it, and frames are taken by time, so a loop that toggles a block
// shows both of its colours.
import assert from 'node:assert/strict';

import { check, freshPage, settle, typeKeys, withKeys } from './harness.mjs';

function paste(page, text) {
  return page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.getElementById('typing').dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export async function driverSuite(browser, url) {
  const page = await freshPage(browser, url);

  await check('an idle prompt schedules only the step that keeps a change, then nothing', async () => {
    await typeKeys(page, '10 print "idle"\r');
    await settle(page);
    // Watched from outside: waiting here schedules nothing in the page.
    const scheduled = () => page.evaluate(() => window.k4Scheduled.count);
    const before = await scheduled();
    const end = Date.now() + 20000;
    while (!(await page.evaluate(() => window.k4Page.keptVersion === window.k4Page.storeVersion()))) {
      assert.ok(Date.now() < end, 'the change was never kept');
      await new Promise((r) => setTimeout(r, 50));
    }
    const keeping = (await scheduled()) - before;
    await new Promise((r) => setTimeout(r, 1000));
    const { count, last } = await page.evaluate(() => window.k4Scheduled);
    assert.ok(keeping <= 3, `${keeping} scheduled to keep a change: ${last.join(' | ')}`);
    assert.equal(count - before - keeping, 0, `scheduled while idle: ${last.join(' | ')}`);
  });

  await check('Ctrl+C stops a run at once behind a 20 KB paste, which is typed in after it', async () => {
    await typeKeys(page, '10 goto 10\rrun\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    let text = '';
    for (let n = 100; text.length < 20000; n++) text += `${n} print "pasted"\n`;
    text += '9 print "last"\n';
    await paste(page, text);
    await withKeys(page, ['Control'], 'KeyC');
    await page.waitForFunction(() => !window.k4Page.stats.running, { timeout: 10000 });
    await settle(page, 30000);
    const file = await page.evaluate(() => window.k4Page.programText());
    assert.ok(file.startsWith('9 print "last"\n10 goto 10\n100 print "pasted"\n'), file.slice(0, 60));
  });

  await check('a loop that toggles a block shows both colours', async () => {
    await typeKeys(page, 'new\rgr\r10 color=1\r20 plot(0,0)\r30 color=2\r40 plot(0,0)\r50 goto 10\rrun\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    // The block's pixel in the canvas, once an animation frame, until two
    // colours have shown (or ten seconds, on a machine that draws few frames).
    const seen = await page.evaluate(() => new Promise((resolve) => {
      const context = window.k4Page.picture.getContext('2d');
      const colours = new Set();
      const end = performance.now() + 10000;
      const look = () => {
        const [r, g, b] = context.getImageData(42, 1, 1, 1).data;
        colours.add(`${r},${g},${b}`);
        if (colours.size < 2 && performance.now() < end) requestAnimationFrame(look);
        else resolve([...colours]);
      };
      requestAnimationFrame(look);
    }));
    assert.ok(seen.length >= 2, `the block showed only ${seen.join(' ')}`);
    await withKeys(page, ['Control'], 'KeyC');
    await settle(page, 3000);
  });

  await check('the speed control paces a run to statements a second', async () => {
    await page.select('#speed', '10');
    await typeKeys(page, 'new\rtext\r10 print "tick"\r11 goto 10\rrun\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    await new Promise((r) => setTimeout(r, 2000));
    // Two seconds at ten statements a second: about ten lines printed.
    const ticks = (await page.evaluate(() => window.k4Page.screenText())).split('tick').length - 1;
    assert.ok(ticks >= 5 && ticks <= 16, `${ticks} lines printed`);
    await page.select('#speed', '0');
    await withKeys(page, ['Control'], 'KeyC');
    await settle(page, 3000);
  });

  await check('the Examples menu types an example in, ready to run', async () => {
    await typeKeys(page, 'new\r');
    await settle(page, 3000);
    const names = await page.$$eval('#examples option', (o) => o.map((e) => e.textContent));
    assert.ok(names.some((n) => n.startsWith('colours')), names.join(' | '));
    const value = await page.$$eval('#examples option', (o) => o.find((e) => e.textContent.startsWith('colours')).value);
    await page.select('#examples', value);
    await settle(page, 10000);
    const file = await page.evaluate(() => window.k4Page.programText());
    assert.equal(file, await page.evaluate(() => window.k4Examples.find((e) => e.name === 'colours').text));
  });

  assert.deepEqual(page.k4Errors, []);
  await page.close();
}
