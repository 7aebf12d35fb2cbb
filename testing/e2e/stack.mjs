// The product's whole stack as scripts/run starts it (scripts/run.d/start),
// in a temporary folder with a desktop session of its own: a private
// session bus with the real settings service (so the system proxy is really
// set and can be checked), its own runtime folder, a recorder where a
// browser would open links, and a virtual display. A browser driver attaches
// to the window's browser over the test-only debugging port.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import net from 'node:net';

const require = createRequire(import.meta.url);
export const root = process.env.ORLIX_ROOT;
const { chromium } = require(join(root, 'node_modules', 'playwright-core'));
export const build = process.env.ORLIX_BUILD_DIR || join(root, 'build', 'native');
export const screens = join(build, 'screens');

export async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

// A session bus of our own; the settings service it starts keeps its
// values under the test's home.
function sessionBus(dir, env) {
  const address = `unix:path=${join(dir, 'bus')}`;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${address}`],
    { env, stdio: 'ignore' });
  return { bus, address };
}

// A desktop entry that records the links the app opens instead of starting
// a browser, set as the handler of web and Telegram links.
function linkRecorder(home, opened) {
  const apps = join(home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(home, 'open-link');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(apps, 'orlix-e2e-links.desktop'),
    `[Desktop Entry]\nType=Application\nName=Links\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/tg;\n');
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\n' +
    ['http', 'https', 'tg'].map(s => `x-scheme-handler/${s}=orlix-e2e-links.desktop\n`).join(''));
  return script;
}

export function gsettings(env, schema, key) {
  try {
    return execFileSync('gsettings', ['get', schema, key], { env, encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

// Can something on this machine's (or namespace's) loopback be reached?
export function reachable(port, host = '127.0.0.1') {
  return new Promise(res => {
    const s = net.connect({ port, host });
    s.once('connect', () => { s.destroy(); res(true); });
    s.once('error', () => res(false));
  });
}

// Processes whose environment names `mark` (every process the stack
// starts, down to the browser's helpers, inherits it).
export function processesWith(mark) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark))
        found.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'latin1').replace(/\0/g, ' ').trim()}`);
    } catch { /* gone meanwhile */ }
  }
  return found;
}

export async function startStack(extraEnv = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'orlix-e2e-'));
  const home = join(dir, 'home');
  const runtime = join(dir, 'runtime');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });
  const opened = join(dir, 'opened-links');
  const desktop = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CACHE_HOME: join(home, '.cache'), XDG_RUNTIME_DIR: runtime };
  delete desktop.DISPLAY;
  delete desktop.WAYLAND_DISPLAY;
  delete desktop.XDG_CURRENT_DESKTOP;
  desktop.BROWSER = linkRecorder(home, opened);
  const { bus, address } = sessionBus(runtime, desktop);
  desktop.DBUS_SESSION_BUS_ADDRESS = address;
  // The run's folder in the environment marks every process of the stack.
  const env = { ...desktop, ORLIX_RUN_DIR: join(dir, 'run'), ORLIX_RUN_HEADLESS: '1', ORLIX_RUN_BROWSER_PORT: '0', ...extraEnv };
  await until(() => existsSync(join(runtime, 'bus')), 'the session bus');

  const out = [];
  const proc = spawn(join(root, 'scripts', 'run.d', 'start'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stdout.on('data', d => out.push(d.toString()));
  proc.stderr.on('data', d => out.push(d.toString()));
  const ended = new Promise(res => proc.on('exit', code => res(code)));
  let exited = false;
  ended.then(() => { exited = true; });

  const portFile = join(dir, 'run', 'appdata', 'ORLIX.net', 'webview', 'DevToolsActivePort');
  const stack = { dir, env, proc, ended, bus, opened, mark: 'ORLIX_RUN_DIR=' + env.ORLIX_RUN_DIR,
    output: () => out.join('') };
  try {
    const port = await until(() => {
      if (exited) throw new Error('the stack ended at its start:\n' + stack.output());
      return existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0];
    }, 'the window\'s browser', 60000);
    stack.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    stack.page = await until(() => stack.browser.contexts().flatMap(c => c.pages())
      .find(p => p.url().startsWith('https://orlix.app/')), 'the page');
    await stack.page.waitForSelector('#steps');
    const runEnv = readFileSync(join(dir, 'run', 'backend', 'run.env'), 'utf8');
    stack.sitePort = Number(/ORLIX_DEVBACKEND_SITE_PORT=(\d+)/.exec(runEnv)[1]);
    stack.apiPort = Number(/ORLIX_DEVBACKEND_API_PORT=(\d+)/.exec(runEnv)[1]);
  } catch (e) {
    await stopStack(stack);
    throw e;
  }
  return stack;
}

// Ctrl+C for scripts/run: the stack stops everything it started.
export async function stopStack(stack) {
  if (stack.browser) await stack.browser.close().catch(() => {});
  stack.proc.kill('SIGTERM');
  return stack.ended;
}

// After the stop: the session bus goes, and with nothing of the stack left
// running, the folder.
export function removeStack(stack) {
  stack.bus.kill('SIGTERM');
  if (processesWith(stack.mark).length === 0) rmSync(stack.dir, { recursive: true, force: true });
}

export function links(stack) {
  return existsSync(stack.opened) ? readFileSync(stack.opened, 'utf8').split('\n').filter(Boolean) : [];
}

export async function shot(page, name) {
  mkdirSync(screens, { recursive: true });
  await page.screenshot({ path: join(screens, `e2e-${name}.png`) });
}
