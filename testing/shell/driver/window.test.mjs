// The shell's window with a real browser driver attached over the test-only
// loopback debugging port: clicks through the test page, close refused and
// then allowed, and a screenshot of the window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require(join(process.env.ORLIX_ROOT, 'node_modules', 'playwright-core'));
const build = process.env.ORLIX_BUILD_DIR;
const hostExe = join(build, 'bin', 'shell_page_host');

async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 20));
  }
}

// Starts the page host; resolves with the process, its profile and the
// driver attached to its browser.
async function start(extra, env = process.env) {
  const profile = mkdtempSync(join(tmpdir(), 'orlix-shell-driver-'));
  const proc = spawn(hostExe, [profile, '--remote-debugging-port=0', ...extra], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  const ended = new Promise(res => proc.on('exit', code => res(code)));
  const portFile = join(profile, 'DevToolsActivePort');
  const port = await until(() => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0], 'the debugging port');
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(() => browser.contexts().flatMap(c => c.pages()).find(p => p.url().startsWith('https://orlix.app/')), 'the page');
  await page.waitForSelector('text=Готово');
  return { proc, ended, profile, browser, page };
}

// Programs whose command line names `dir`: the browser and its helpers.
function usersOf(dir) {
  const found = [];
  for (const pid of readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(dir)) found.push(pid);
    } catch { /* ended meanwhile */ }
  }
  return found;
}

// The browser's processes outlive the host for a moment and write into its
// profile until they end, so the folder goes only after them.
async function stop(w) {
  w.proc.kill('SIGKILL');
  await w.ended;
  await until(() => usersOf(w.profile).length === 0, 'the browser to end', 15000);
  rmSync(w.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

function log(page) {
  return page.locator('#log li').allTextContents();
}

test('the driver clicks through the page and closing asks the before-close hook', async () => {
  const w = await start(['--headless=new']);
  try {
    const { page } = w;
    await page.click('text=Эхо');
    await until(async () => (await log(page)).includes('echo [{"clicked":true}]'), 'the echo');
    await page.click('text=Ошибка');
    await until(async () => (await log(page)).includes('отказ: нажато'), 'the rejection');
    assert.equal(await page.evaluate(() => location.origin), 'https://orlix.app');
    const outside = await page.evaluate(() => fetch('https://example.com/').then(() => 'reached', () => 'refused'));
    assert.equal(outside, 'refused');

    // The driver would answer the close prompt itself unless somebody
    // listens; the shell is the one to answer it.
    page.on('dialog', () => {});
    await page.click('text=Закрыть');
    await until(async () => (await log(page)).filter(t => t === 'close-request').length === 1, 'the first close-request');
    await page.close({ runBeforeUnload: true });
    await until(async () => (await log(page)).filter(t => t === 'close-request').length === 2, 'the second close-request');
    assert.equal(await page.evaluate(() => window.marker), 42, 'the page stayed');
    await page.close({ runBeforeUnload: true });
    assert.equal(await w.ended, 0, 'the third close is allowed and the shell ends');
  } finally {
    await stop(w);
  }
});

test('a screenshot of the window under Xvfb', async (t) => {
  const display = ':' + (90 + (process.pid % 800));
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  try {
    await until(() => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 'Xvfb');
    const started = Date.now();
    const w = await start([], { ...process.env, DISPLAY: display });
    try {
      const { page } = w;
      t.diagnostic(`window with the page ready in ${Date.now() - started} ms (including the driver's attach)`);
      const size = await page.evaluate(() => [window.outerWidth, window.outerHeight]);
      assert.deepEqual(size, [1180, 760]);
      // Made smaller than 980 × 660 by hand, the window grows back to it.
      const cdp = await page.context().newCDPSession(page);
      const { windowId } = await cdp.send('Browser.getWindowForTarget');
      await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: 700, height: 500 } });
      await until(async () => {
        const [w, h] = await page.evaluate(() => [window.outerWidth, window.outerHeight]);
        return w === 980 && h === 660;
      }, 'the minimum size');
      await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: 1180, height: 760 } });
      await page.click('text=Эхо');
      await until(async () => (await log(page)).length > 0, 'the echo');
      const dir = join(build, 'screens');
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'shell-test-page.png') });
      const shot = spawn(join(build, 'bin', 'shell_xshot'), [join(dir, 'shell-window.png')], { env: { ...process.env, DISPLAY: display }, stdio: 'inherit' });
      assert.equal(await new Promise(res => shot.on('exit', res)), 0, 'the display was captured');
      await w.browser.close();
    } finally {
      await stop(w);
    }
  } finally {
    xvfb.kill('SIGKILL');
  }
});
