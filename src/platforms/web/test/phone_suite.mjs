// The page on a phone (390x844, touch): a tap opens the on-screen
// keyboard, whose input events become keys; a row of buttons gives the
// keys a phone keyboard lacks; the screen fills the width.
import assert from 'node:assert/strict';
import path from 'node:path';

import {
  DESKTOP, PHONE, canvasPicture, check, freshPage, describeDifference, expectPicture, focusedId, newPage,
  ready, results, settle, typeKeys,
} from './harness.mjs';

// What an on-screen keyboard does to the focused text field.
async function keyboardInserts(page, cdp, text) {
  await cdp.send('Input.insertText', { text });
}
const keyboardDeletes = (page) => page.evaluate(() => document.execCommand('delete'));

export async function phoneSuite(browser, url) {
  await check('[phone] a tap opens the keyboard; its input events type, Enter and Backspace included', async () => {
    const page = await freshPage(browser, url, PHONE);
    await page.evaluate(() => document.activeElement.blur());
    assert.notEqual(await focusedId(page), 'typing');
    await page.tap('#screen');
    assert.equal(await focusedId(page), 'typing', 'the tap focuses the text field');
    const cdp = await page.createCDPSession();
    await keyboardInserts(page, cdp, 'print "phonx');
    await keyboardDeletes(page);
    await keyboardInserts(page, cdp, 'e\u201d');  // a phone's typographic quote
    await keyboardInserts(page, cdp, '\n');
    await settle(page);
    // A keyboard that sends Enter as a key, and a word it corrects.
    await keyboardInserts(page, cdp, 'print "teh');
    for (let i = 0; i < 3; i++) await keyboardDeletes(page);
    await keyboardInserts(page, cdp, 'the"');
    await page.keyboard.press('Enter');
    await settle(page);
    await expectPicture(page, 'print "phone"\rprint "the"\r', 'phone-typed');
    assert.equal(await page.$eval('#typing', (e) => e.value.trim()), '', 'the field stays empty');
    await cdp.detach();
    await page.close();
  });

  await check('[phone] the extra keys type Esc, Tab and the arrows without taking the focus; Stop stops', async () => {
    const page = await freshPage(browser, url, PHONE);
    await page.tap('#screen');
    assert.ok(await page.$eval('#touch-keys', (e) => getComputedStyle(e).display !== 'none'), 'the row is shown');
    const codes = ['Escape', 'Tab', 'ArrowLeft', 'ArrowUp', 'ArrowDown', 'ArrowRight'];
    for (const code of codes) await page.tap(`#touch-keys [data-code=${code}]`);
    assert.equal(await focusedId(page), 'typing', 'the keyboard stays open');
    await settle(page);
    const tapped = await canvasPicture(page);
    const desktop = await freshPage(browser, url, DESKTOP);
    for (const code of codes) await desktop.keyboard.press(code);
    await settle(desktop);
    assert.equal(describeDifference(tapped, await canvasPicture(desktop)), '', 'the same as the keys of a keyboard');
    await desktop.close();

    await typeKeys(page, '\r10 goto 10\rrun\r');
    await page.waitForFunction(() => window.k4Page.stats.running, { timeout: 20000 });
    await page.tap('#touch-keys .stop');
    await settle(page, 3000);
    assert.equal(await focusedId(page), 'typing');
    await page.close();
  });

  await check('[phone] the screen takes the width at a whole number of device pixels a pixel; a desktop too', async () => {
    const page = await freshPage(browser, url, PHONE);
    const phone = await page.$eval('#screen', (e) => e.getBoundingClientRect().width * devicePixelRatio);
    const n = Math.floor(phone / 320);
    assert.ok(n >= 1 && phone - 320 * n < 64 && Math.abs(phone - Math.round(phone)) < 1e-3, `${phone} device pixels`);
    assert.ok(320 * (n + 1) > 390 * 3, `${n} device pixels a pixel, and one more would not fit`);
    await typeKeys(page, '10 gr\r20 color=12\r30 hlin(2,30),36\r40 color=9\r50 vlin(4,2),30\r' +
      '60 color=14\r70 plot(20,16)\rrun\rprint "hello from the korvel k4"\r');
    await settle(page);
    await page.screenshot({ path: path.join(results, 'phone.png') });
    await page.close();

    const desktop = await freshPage(browser, url, DESKTOP);
    const size = await desktop.$eval('#screen', (e) => `${e.getBoundingClientRect().width}x${e.getBoundingClientRect().height}`);
    assert.equal(size, '960x600');
    await desktop.close();
  });
}
