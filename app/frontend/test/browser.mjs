// Debian's Chromium for the page's tests: headless, GPU off (as the window
// runs), a fresh profile per run, and nothing that reaches out on its own.
// Pages open either from disk (the preview answerer plays the native side) or
// on the app's own origin with a stand-in native object behind the shell's
// wire format (fake-native.js).
import { readFileSync, existsSync } from 'node:fs';
import assert from 'node:assert/strict';
import { join, dirname, resolve, extname, normalize } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../../..');
const require = createRequire(import.meta.url);
const { chromium } = require(join(repo, 'node_modules/playwright-core'));

export const build = process.env.ORLIX_BUILD || join(repo, 'build');
// The page as the build gathers it (fonts, logo and config included).
export const site = process.env.ORLIX_SITE || join(build, 'native/app/frontend/site');
export const siteUrl = pathToFileURL(join(site, 'index.html')).href;
export const APP = 'https://orlix.app';
export const screens = join(build, 'screens');

export const CHROMIUM_ARGS = [
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND',
  ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
];

export function launchBrowser() {
  if (!existsSync(join(site, 'index.html'))) throw new Error(`no page at ${site}: build the native tree first`);
  return chromium.launch({ executablePath: process.env.ORLIX_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.woff2': 'font/woff2', '.webp': 'image/webp', '.txt': 'text/plain', '.svg': 'image/svg+xml' };
export const fakeNative = readFileSync(join(here, 'fake-native.js'), 'utf8');

// The built page's file for an address on the app's origin, as the shell
// serves it; null for anything else.
export function siteFile(address) {
  const url = new URL(address);
  const file = join(site, normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html');
  if (url.origin !== APP || !file.startsWith(site + '/') || !existsSync(file)) return null;
  return { type: MIME[extname(file)] || 'application/octet-stream', body: readFileSync(file) };
}

// A page in a context of its own. `native`: the stand-in's configuration
// (the page then runs as inside the app); `binding: false` serves the app's
// origin without any binding. Requests that leave the page's own files are
// recorded in page.foreign.
export async function openPage(browser, { native, binding = true, lang = 'ru', time, size } = {}) {
  const context = await browser.newContext({ viewport: size || { width: 1180, height: 760 }, locale: 'ru-RU', timezoneId: 'Europe/Moscow' });
  const page = await context.newPage();
  page.foreign = [];
  page.errors = [];
  page.on('pageerror', e => page.errors.push(e.message));
  page.on('request', r => {
    const u = r.url();
    if (!u.startsWith('file:') && !u.startsWith('data:') && !u.startsWith(APP + '/')) page.foreign.push(u);
  });
  const inApp = native !== undefined || binding === false;
  if (inApp) {
    await context.route(APP + '/**', route => {
      const f = siteFile(route.request().url());
      if (!f) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, headers: { 'content-type': f.type, 'cache-control': 'no-store' }, body: f.body });
    });
    if (binding) await page.addInitScript(`window.__nativeConfig = ${JSON.stringify(native || {})};\n${fakeNative}`);
  } else if (lang) {
    await page.addInitScript(l => { try { localStorage.setItem('ox_lang', l); } catch { /* file pages may refuse */ } }, lang);
  }
  // Time stands still unless a test moves it (page.clock.runFor).
  const t0 = time ?? Date.parse('2026-03-01T10:00:00+03:00');
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 1000);
  await page.goto(inApp ? APP + '/index.html' : siteUrl);
  // Start-up is done once the page marks itself ready; preview answers take
  // their time, so the clock moves until then.
  for (let i = 0; !(await page.evaluate(() => document.documentElement.dataset.ready === '1')); i++) {
    if (i === 100) throw new Error('the page did not finish its start-up');
    await page.clock.runFor(100);
  }
  page.dispose = () => context.close();
  return page;
}

// Runs `fn` on a page inside the app with the stand-in native object, and
// checks afterwards that no script failed and nothing left the page.
export async function inAppPage(browser, opts, fn) {
  const page = await openPage(browser, { native: {}, ...opts });
  try {
    await fn(page);
    assert.deepEqual(page.errors, [], 'no script errors');
    assert.deepEqual(page.foreign, [], 'no request leaves the page');
  } finally {
    await page.dispose();
  }
}

// What the stand-in native object was asked, by method.
export const calls = (page, method) => page.evaluate(m => __native.calls.filter(c => c.method === m).map(c => c.args), method);

// Visible Russian left on an English screen: texts, placeholders, labels
// and titles. The language step's own texts and the release notes (the
// service's text) stay as they are.
export const russianLeft = page => page.evaluate(() => {
  const cyr = /[\u0400-\u04FF]/, out = [];
  const shown = el => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
    && !el.closest('[data-step="lang"], .notes, [inert]:not(#dlg *)');
  const walk = document.createTreeWalker(document.getElementById('win'), NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if (cyr.test(n.nodeValue) && shown(n.parentElement)) out.push(n.nodeValue.trim());
  for (const el of document.querySelectorAll('#win [placeholder], #win [aria-label], #win [title]')) {
    for (const a of ['placeholder', 'aria-label', 'title']) if (cyr.test(el.getAttribute(a) || '') && shown(el)) out.push(a + ': ' + el.getAttribute(a));
  }
  return out;
});
