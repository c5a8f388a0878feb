// node tools/screenshot_page.mjs PAGE PROGRAM PNG: opens PAGE (index.html of
// the built page) in Chromium, types PROGRAM in with the page's Open button,
// waits until the machine is back at its prompt with nothing left to type,
// and writes a picture of the page to PNG. NODE_PATH: where puppeteer-core
// is; K4_CHROMIUM: the browser (/usr/bin/chromium).
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [pagePath, program, png] = process.argv.slice(2);
const require = createRequire(path.resolve(process.env.NODE_PATH || '.', 'x.js'));
const puppeteer = require('puppeteer-core');
const profile = mkdtempSync(path.join(tmpdir(), 'k4-page-'));

const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--window-size=700,640'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.K4_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args,
  defaultViewport: { width: 700, height: 640 },
});

// The machine at its prompt, nothing running, nothing left to type.
async function settled(page, timeoutMs) {
  await page.waitForFunction(
    () => window.k4Page.stats.status === 'WaitingForKey' && !window.k4Page.stats.running &&
      window.k4Page.pastePending() === 0 && !window.k4Page.loading,
    { timeout: timeoutMs, polling: 100 });
}

try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(path.resolve(pagePath)).href);
  await page.waitForFunction(() => window.k4Page.stats.firstPromptMs !== null, { timeout: 20000 });
  await settled(page, 10000);
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open')]);
  await chooser.accept([path.resolve(program)]);
  // Typed in: the file's lines have been taken, and the run has ended.
  await page.waitForFunction(() => window.k4Page.stats.running || window.k4Page.pastePending() > 0,
    { timeout: 10000, polling: 'raf' }).catch(() => {});
  await settled(page, 60000);
  await page.focus('#typing');
  // The page down to the statements' list, which stays folded.
  const bottom = await page.$eval('#guide', (e) => Math.ceil(e.getBoundingClientRect().bottom) + 12);
  await page.screenshot({ path: png, clip: { x: 0, y: 0, width: 700, height: Math.min(bottom, 640) } });
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
