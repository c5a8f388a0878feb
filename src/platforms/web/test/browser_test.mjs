// The browser build in a real Chromium: the machine (machine_suite), the
// page around it at a desktop's and a phone's size, from disk and from a
// web server (page_suite, phone_suite). Writes screenshots and the
// measurements to OUT/test/.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  DESKTOP, PHONE, check, failed, launch, measurements, newPage, out, pageUrl, ready, results,
  scratch, settle, staticServer, typeKeys,
} from './harness.mjs';
import { driverSuite } from './driver_suite.mjs';
import { edgesSuite } from './edges_suite.mjs';
import { offlineSuite } from './offline_suite.mjs';
import { machineSuite } from './machine_suite.mjs';
import { pageSuite } from './page_suite.mjs';
import { phoneSuite } from './phone_suite.mjs';
import { embedSuite, runLinkEndsSuite, savedPageSuite, shareSuite } from './share_suite.mjs';

const CLIPBOARD = ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write'];

const { browser, downloads } = await launch();
const server = await staticServer();
try {
  const context = browser.defaultBrowserContext();
  await context.overridePermissions('file://', CLIPBOARD);
  await context.overridePermissions(new URL(server.url).origin, CLIPBOARD);

  await machineSuite(browser, pageUrl());
  await driverSuite(browser, pageUrl());
  await pageSuite(browser, pageUrl(), DESKTOP, downloads);
  await pageSuite(browser, server.url, PHONE, downloads);
  await phoneSuite(browser, server.url);
  await edgesSuite(browser, server.url, downloads);
  await offlineSuite(browser);
  await shareSuite(browser, pageUrl(), downloads);
  await shareSuite(browser, server.url, downloads);
  await runLinkEndsSuite(browser, pageUrl());
  await embedSuite(browser);
  await savedPageSuite(browser, server.url, downloads);

  await check('from a web server the page fetches k4.wasm and its icon, and nothing is missing', async () => {
    assert.ok(server.requested.includes('k4.wasm 200'), server.requested.join(' '));
    assert.ok(server.requested.includes('favicon.png 200'), server.requested.join(' '));
    assert.ok(!server.requested.some((r) => r.endsWith(' 404') || r.startsWith('k4.wasm.js')),
      server.requested.join(' '));
  });

  // The folder make web leaves is the page alone, ready to publish: the
  // files its worker keeps, the worker, and the wasm as a script for a page
  // opened from disk.
  await check('the page\'s folder holds the page\'s files and nothing else', async () => {
    const worker = readFileSync(path.join(out, 'sw.js'), 'utf8');
    const files = JSON.parse(worker.match(/const FILES = (\[.*\]);/)[1].replace(/'/g, '"'));
    const wanted = new Set([...files, 'sw.js', 'k4.wasm.js']);
    const found = readdirSync(out, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile()).map((e) => path.relative(out, path.join(e.parentPath ?? e.path, e.name)));
    assert.deepEqual(found.filter((f) => !wanted.has(f)).sort(), [], 'files that are not the page\'s');
    assert.deepEqual([...wanted].filter((f) => !found.includes(f)), [], 'the page\'s files missing');
    measurements.pageFolderBytes = found.reduce((sum, f) => sum + statSync(path.join(out, f)).size, 0);
  });

  // A picture for people: a program with blocks, and the list of statements.
  await check('a screenshot of the page', async () => {
    const page = await newPage(browser, DESKTOP);
    await page.goto(pageUrl());
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await ready(page);
    await typeKeys(page, '10 gr\r20 color=12\r30 hlin(2,30),36\r40 color=9\r50 vlin(4,2),30\r' +
      '60 color=14\r70 plot(20,16)\rrun\rprint "hello from the korvel k4"\r');
    await settle(page);
    await page.screenshot({ path: path.join(results, 'screenshot.png') });
    await page.click('#guide summary');
    await page.screenshot({ path: path.join(results, 'desktop-guide.png'), fullPage: true });
    assert.deepEqual(page.k4Errors, []);
    await page.close();
  });
} finally {
  await server.close();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

for (const f of ['k4.js', 'k4.wasm', 'page.js', 'programs.js', 'reader.js', 'share.js', 'page.css', 'index.html'])
  measurements[`${f}Bytes`] = statSync(path.join(out, f)).size;
measurements.scriptAndWasmBytes = ['k4.js', 'k4.wasm', 'page.js', 'programs.js', 'reader.js', 'share.js']
  .reduce((sum, f) => sum + measurements[`${f}Bytes`], 0);
writeFileSync(path.join(results, 'measurements.json'), JSON.stringify(measurements, null, 2) + '\n');
console.log('measurements:', JSON.stringify(measurements));
console.log(failed() ? `${failed()} browser test(s) failed` : 'all browser tests passed');
process.exit(failed() ? 1 : 0);
