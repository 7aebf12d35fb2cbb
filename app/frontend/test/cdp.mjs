// A DevTools client over Chromium's pipe (file descriptors 3 and 4, JSON
// messages ended by NUL), as the window shell drives the browser, with the
// page served on the app's origin from the built folder by the Fetch domain
// and the stand-in native object of fake-native.js. Used by the benchmark,
// which needs what Playwright hides (a real minimised, hidden window).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, APP, siteFile, fakeNative } from './browser.mjs';

export async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'orlix-cdp-'));
  const child = spawn(process.env.ORLIX_CHROMIUM || '/usr/bin/chromium',
    [...(process.env.DISPLAY && process.env.ORLIX_HEADFUL ? [] : ['--headless']), '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--window-size=1180,760', ...CHROMIUM_ARGS, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const out = child.stdio[3], inp = child.stdio[4];
  let lastId = 0, buf = '';
  const pending = new Map(), handlers = [];
  inp.on('data', d => {
    buf += d.toString();
    for (let i = buf.indexOf('\0'); i >= 0; i = buf.indexOf('\0')) {
      const m = JSON.parse(buf.slice(0, i));
      buf = buf.slice(i + 1);
      if (m.id && pending.has(m.id)) {
        const { resolve, reject } = pending.get(m.id);
        pending.delete(m.id);
        if (m.error) reject(new Error(m.error.message)); else resolve(m.result);
      } else {
        for (const h of handlers) h(m);
      }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++lastId;
    pending.set(id, { resolve, reject });
    out.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
  const on = fn => handlers.push(fn);
  const close = async () => {
    await send('Browser.close').catch(() => {});
    await new Promise(r => (child.exitCode !== null ? r() : child.once('exit', r)));
    rmSync(profile, { recursive: true, force: true });
  };
  return { send, on, close };
}

// Opens the page in a new tab as the shell would; returns helpers bound to it.
export async function openApp(cdp, nativeConfig = {}) {
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const s = (method, params) => cdp.send(method, params, sessionId);
  cdp.on(m => {
    if (m.sessionId !== sessionId || m.method !== 'Fetch.requestPaused') return;
    const f = siteFile(m.params.request.url);
    if (!f) {
      s('Fetch.failRequest', { requestId: m.params.requestId, errorReason: 'AccessDenied' });
      return;
    }
    s('Fetch.fulfillRequest', { requestId: m.params.requestId, responseCode: 200,
      responseHeaders: [{ name: 'Content-Type', value: f.type }, { name: 'Cache-Control', value: 'no-store' }],
      body: f.body.toString('base64') });
  });
  await s('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
  await s('Page.enable');
  await s('Page.addScriptToEvaluateOnNewDocument', { source: `window.__nativeConfig = ${JSON.stringify(nativeConfig)};\n${fakeNative}` });
  const evaluate = async expression => {
    const r = await s('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
    return r.result.value;
  };
  const until = async (expression, ms = 10000) => {
    const end = Date.now() + ms;
    while (!(await evaluate(expression))) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + expression);
      await new Promise(r => setTimeout(r, 20));
    }
  };
  // Done when the new document (not the one it replaces) has started up.
  const navigate = async () => {
    await evaluate('window.__replaced = true');
    await s('Page.navigate', { url: APP + '/index.html' });
    await until("!window.__replaced && document.documentElement?.dataset.ready === '1'");
  };
  const { windowId } = await cdp.send('Browser.getWindowForTarget', { targetId });
  const windowState = state => cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: state } });
  return { s, evaluate, until, navigate, windowState };
}

// CPU seconds used so far by every process of the browser.
export async function cpuSeconds(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  return processInfo.reduce((sum, p) => sum + p.cpuTime, 0);
}
