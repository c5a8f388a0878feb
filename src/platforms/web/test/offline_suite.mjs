// The page without the network: served once from a web server, it installs
// as an app, and after the server is gone it reloads, types and runs, opens
// a share link and keeps its program; a new build replaces it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync } from 'node:zlib';

import {
  DESKTOP, check, kept, newPage, out, programText, ready, scratch, screenRows, settle, staticServer,
  typeKeys,
} from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);

// The built page as a new build of it would be: a copy with index.html
// changed and its worker made again by the build's own script.
function newBuild(worker) {
  const folder = path.join(scratch, 'new-build');
  cpSync(out, folder, { recursive: true });
  appendFileSync(path.join(folder, 'index.html'), '<!-- a new build -->\n');
  const files = JSON.parse(worker.match(/const FILES = (\[.*\]);/)[1].replace(/'/g, '"'));
  execFileSync('cmake', [`-DOUT=${folder}`, `-DTEMPLATE=${path.join(here, '../service_worker.js.in')}`,
    `-DFILES=${files.join(',')}`, '-P', path.join(here, '../service_worker.cmake')]);
  return folder;
}

// Files as a server sends what it has had for a while: dated ten days back
// and to be cached for a month, so that the browser's HTTP cache answers
// for them without asking.
const LONG_KEPT = {
  'Cache-Control': 'public, max-age=2592000',
  'Last-Modified': new Date(Date.now() - 10 * 24 * 3600 * 1000).toUTCString(),
};

export async function offlineSuite(browser) {
  await check('[offline] the page installs; with the server gone it reloads, runs, and opens a link; a new build is shown by the second load', async () => {
    const server = await staticServer(out, 0, LONG_KEPT);
    const page = await newPage(browser, DESKTOP);
    await page.goto(server.url);
    await page.evaluate(() => localStorage.clear());
    await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
    await page.reload();
    await ready(page);
    assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null), 'the worker serves the page');

    const cdp = await page.createCDPSession();
    const manifest = await cdp.send('Page.getAppManifest');
    assert.deepEqual(manifest.errors, [], 'the manifest reads');
    assert.equal(JSON.parse(manifest.data).name, 'Korvel K4');
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, [], 'the browser can install the page');
    await cdp.detach();

    // The worker's cache is named by a digest of the files it keeps.
    const worker = readFileSync(path.join(out, 'sw.js'), 'utf8');
    const version = worker.match(/const VERSION = '([0-9a-f]{16})'/)[1];
    assert.deepEqual(await page.evaluate(() => caches.keys()), [`k4-${version}`]);

    await typeKeys(page, '10 print "kept offline"\r');
    await settle(page);
    await kept(page);
    const link = server.url + '#program=' + deflateRawSync(Buffer.from('10 print "linked offline"\n')).toString('base64url');
    await server.close();
    await assert.rejects(fetch(server.url), 'the server is gone');

    await page.reload();
    await ready(page);
    assert.equal(await programText(page), '10 print "kept offline"\n');
    await typeKeys(page, 'run\r');
    await settle(page);
    assert.ok((await screenRows(page)).some((r) => r.startsWith('kept offline')), 'the program ran');

    await page.goto('about:blank');
    await page.goto(link);
    await ready(page);
    assert.equal(await programText(page), '10 print "linked offline"\n');

    // A new build on the same address: the first load installs its worker,
    // whose cache (of the files the server has now, not the ones the
    // browser's HTTP cache still holds) replaces the old one, and the
    // second load shows the new files.
    const folder = newBuild(worker);
    const next = readFileSync(path.join(folder, 'sw.js'), 'utf8').match(/const VERSION = '([0-9a-f]{16})'/)[1];
    assert.notEqual(next, version);
    const again = await staticServer(folder, new URL(server.url).port, LONG_KEPT);
    try {
      await page.goto(server.url);
      assert.ok(!(await page.content()).includes('a new build'), 'the first load is the kept page');
      await page.waitForFunction((want) => caches.keys().then((k) => k.join() === want), { timeout: 10000 },
        `k4-${next}`);
      await page.reload();
      await ready(page);
      assert.ok((await page.content()).includes('a new build'));
    } finally {
      await again.close();
    }
    assert.deepEqual(page.k4Errors, []);
    await page.close();
  });
}
