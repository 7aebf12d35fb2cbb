// The installer page in the real window: the window shell with Debian's
// Chromium and the real Setup bound (over a recording machine and a
// temporary folder), a browser driver attached over the test-only debugging
// port. The install runs through the binding, the window refuses to close
// while it runs, and the launch button ends the installer; a picture of the
// window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const require = createRequire(import.meta.url);
const { chromium } = require(join(repo, 'node_modules', 'playwright-core'));
const build = join(process.env.ORLIX_BUILD || join(repo, 'build'), 'native');
const host = join(build, 'bin', 'setup_window_host');

async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 20));
  }
}

// A click that ends the installer: the window may go before the driver's
// click returns.
async function clickToEnd(page, selector) {
  await page.click(selector, { noWaitAfter: true }).catch(e => {
    if (!/closed/.test(String(e))) throw e;
  });
}

async function start(mode, extra, env = process.env) {
  const profile = mkdtempSync(join(tmpdir(), 'orlix-setup-window-'));
  const proc = spawn(host, [mode, profile, '--remote-debugging-port=0', ...extra], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', d => { out += d; });
  const ended = new Promise(res => proc.on('exit', code => res(code)));
  const portFile = join(profile, 'DevToolsActivePort');
  const port = await until(() => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0], 'the debugging port');
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(() => browser.contexts().flatMap(c => c.pages()).find(p => p.url().startsWith('https://orlix.app/')), 'the page');
  await page.waitForSelector('.screen.enter:not([hidden])');
  return { proc, ended, profile, browser, page, calls: () => out.split('\n').filter(l => l.startsWith('call: ')).map(l => l.slice(6)) };
}

test('the install runs through the bound Setup, the window stays while it runs, the launch ends it', async () => {
  const w = await start('install', ['--headless=new']);
  try {
    const { page } = w;
    assert.equal(await page.textContent('#wTitle'), 'Установка');
    assert.equal(await page.textContent('#version'), 'Версия 1.0.1');
    assert.match(await page.textContent('#folder'), /\/ORLIX\.net$/);
    await page.click('#installBtn');
    await page.waitForSelector('#phases li[data-id="service"][data-state="run"]');
    page.on('dialog', () => {});  // the shell answers the close prompt
    await page.close({ runBeforeUnload: true });
    await new Promise(r => setTimeout(r, 300));
    assert.equal(await page.evaluate(() => document.body.dataset.screen), 'progress', 'the window closed during the install');
    await page.waitForSelector('.screen[data-screen="done"].enter:not([hidden])', { timeout: 30000 });
    assert.equal(await page.textContent('#pct'), '100%');
    assert.deepEqual(await page.$$eval('#phases li', ls => ls.map(l => l.dataset.state)), ['done', 'done', 'done', 'done']);
    await clickToEnd(page, '#doneBtn');
    assert.equal(await w.ended, 0, 'the launch ends the installer');
    const calls = w.calls();
    assert.ok(calls.some(c => c.startsWith('InstallService ')), calls.join('\n'));
    assert.ok(calls.some(c => c.startsWith('DesktopShortcut ')), calls.join('\n'));
    assert.ok(calls.at(-1).startsWith('LaunchAsUser '), calls.join('\n'));
  } finally {
    w.proc.kill('SIGKILL');
    rmSync(w.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
  }
});

test('a picture of the installer window under Xvfb', async () => {
  const display = ':' + (300 + (process.pid % 600));
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1024x640x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  try {
    await until(() => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), 'Xvfb');
    const w = await start('uninstall', [], { ...process.env, DISPLAY: display });
    try {
      const { page } = w;
      const size = () => page.evaluate(() => [window.outerWidth, window.outerHeight]);
      assert.deepEqual(await size(), [780, 520]);
      // Resized by hand either way, the window goes back to its size.
      const cdp = await page.context().newCDPSession(page);
      const { windowId } = await cdp.send('Browser.getWindowForTarget');
      for (const bounds of [{ width: 900, height: 600 }, { width: 600, height: 400 }]) {
        await cdp.send('Browser.setWindowBounds', { windowId, bounds });
        await until(async () => (await size()).join('x') === '780x520', `the window's size after ${bounds.width} x ${bounds.height}`);
      }
      assert.equal(await page.textContent('#capTitle'), 'Удаление ORLIX.net');
      await page.evaluate(() => document.fonts.ready);
      await new Promise(r => setTimeout(r, 600));  // the screen's slide ends
      const dir = join(process.env.ORLIX_BUILD || join(repo, 'build'), 'screens');
      mkdirSync(dir, { recursive: true });
      const shot = spawn(join(build, 'bin', 'shell_xshot'), [join(dir, 'setup-window.png')], { env: { ...process.env, DISPLAY: display }, stdio: 'inherit' });
      assert.equal(await new Promise(res => shot.on('exit', res)), 0, 'the display was captured');
      await clickToEnd(page, '#cancelBtn');
      assert.equal(await w.ended, 0, 'Отмена ends the installer');
    } finally {
      w.proc.kill('SIGKILL');
      rmSync(w.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
    }
  } finally {
    xvfb.kill('SIGKILL');
  }
});
