// The second half's screens inside the real window: the development stack
// of scripts/run (backend, OrlixService, ORLIX.net with its browser), driven
// through the page as a user would. The Telegram proxy is the service's
// real one; the Discord bypass is the service's runner starting the test
// stand-in under the bypass program's name; the market and the casino are
// the development backend's; the service's updates come from a release
// server of the walk's, whose installer is the test stand-in that only
// records how it was started; export and import write and read real files
// through a stand-in file dialog.
// scripts/test.d/webui.sh runs this under the lock of the product's fixed
// ports, as the end-to-end walks take it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, mkdirSync, copyFileSync, readdirSync, rmSync, mkdtempSync, writeFileSync, readFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { repo, screens } from './browser.mjs';

process.env.ORLIX_ROOT ||= repo;
const { startStack, stopStack, removeStack, until, reachable, build } = await import(join(repo, 'testing/e2e/stack.mjs'));
const { signIn, show, toastSays } = await import(join(repo, 'testing/e2e/page.mjs'));
const { startReleaseServer, sha256 } = await import(join(repo, 'testing/releases/server.mjs'));

const text = (page, sel) => page.textContent(sel).then(t => (t ?? '').trim());
const shot = (page, name) => page.screenshot({ path: join(screens, `shell-${name}.png`) });
const alive = pid => { try { process.kill(pid, 0); return true; } catch { return false; } };

// The service looks for the bypass program in "zapret/bin" beside itself;
// the development build has none, so the walk puts the stand-in there for
// its run only (the walks run one at a time under the ports' lock).
const zapret = join(build, 'bin', 'zapret');
const startedPids = () => existsSync(join(zapret, 'bin'))
  ? readdirSync(join(zapret, 'bin')).map(f => /^args-(\d+)\.txt$/.exec(f)).filter(Boolean).map(m => Number(m[1]))
  : [];

// The file dialog is zenity on Linux: a stand-in first on the stack's PATH
// answers with the path the walk puts in "answer" and keeps its arguments.
function fileDialog() {
  const dir = mkdtempSync(join(tmpdir(), 'orlix-zenity-'));
  const script = join(dir, 'zenity');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" > '${dir}/args'\ncat '${dir}/answer'\n`);
  chmodSync(script, 0o755);
  return {
    dir,
    answer: path => writeFileSync(join(dir, 'answer'), path + '\n'),
    args: () => readFileSync(join(dir, 'args'), 'utf8').split('\n').filter(Boolean),
  };
}

// The installer the release server offers: the stand-in that writes the
// arguments it was started with to ORLIX_STUB_RECORD and exits.
const installer = readFileSync(join(build, 'bin', 'installer_stub'));
const nextVersion = (version, step) => version.replace(/^(\d+)\.(\d+)\.(\d+)$/, (_, a, b, c) => `${a}.${b}.${Number(c) + step}`);
const mib = bytes => (bytes / 1048576).toFixed(1).replace('.', ',');

// The progress bar eases to its width; it is judged (and shot) once drawn
// at what its line says (100 % past the download).
const barDrawn = page => until(() => page.evaluate(() => {
  const bar = document.querySelector('#dlg .progress i');
  const said = /(\d+)%$/.exec(document.querySelector('#dlg .progress .line').textContent);
  const drawn = bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width * 100;
  return Math.abs(drawn - (said ? Number(said[1]) : 100)) < 0.5;
}), 'the bar drawn as its line says', 5000);

const savedSettings = async page => {
  await page.evaluate(() => flushSettings());
  const info = await page.evaluate(() => B.Info());
  return typeof info.settings === 'string' ? JSON.parse(info.settings) : info.settings;
};

test('bypasses, settings, the market and the casino through the real window', async t => {
  const zapretOurs = !existsSync(zapret);
  const dialog = fileDialog();
  const updates = mkdtempSync(join(tmpdir(), 'orlix-releases-'));
  const releases = await startReleaseServer(join(updates, 'tls'));
  const record = join(updates, 'installer-ran.json');
  let stack;
  try {
    stack = await startStack({ PATH: `${dialog.dir}:${process.env.PATH}`, ORLIX_RUN_RELEASE_SERVER: releases.url,
      SSL_CERT_DIR: releases.trusted, ORLIX_STUB_RECORD: record });
  } catch (e) {
    await releases.close();
    throw e;
  }
  const { page } = stack;
  const updateDir = join(stack.dir, 'run', 'programdata', 'ORLIX.net', 'update');
  const kept = () => existsSync(updateDir) ? readdirSync(updateDir) : [];
  const line = '#dlg .progress .line';
  try {
    await signIn(page, 'demo', 'demo123');

    await t.test('the Telegram bypass: on through its switch, its proxy listening, off again', async () => {
      await show(page, 'bypass');
      const card = '#p-bypass [data-mod="tg"]';
      await page.click(`${card} [data-mod-switch]`);
      await until(async () => (await page.getAttribute(card, 'data-state')) === 'ok', 'the module running', 20000);
      const port = Number(/:(\d+)$/.exec(await text(page, `${card} [data-tg-proxy]`))[1]);
      assert.equal(await reachable(port), true);
      assert.equal(await text(page, '#bypassBadge'), '1');
      await shot(page, 'bypass-on');
      await page.click(`${card} [data-mod-switch]`);
      await until(async () => (await page.getAttribute(card, 'data-state')) === 'off', 'the module stopped', 20000);
      assert.equal(await reachable(port), false);
    });

    await t.test('the Discord bypass: the missing program\'s error, then on with the stand-in and off again', async () => {
      assert.equal(existsSync(zapret), false, `${zapret} is not the walk's to use`);
      const card = '#p-bypass [data-mod="discord"]';
      const sw = `${card} [data-mod-switch]`;
      await page.click(sw);
      await until(async () => (await page.getAttribute(card, 'data-state')) === 'error', 'the module\'s error', 20000);
      assert.match(await text(page, `${card} [data-mod-status]`), /winws2\.exe is missing/);
      assert.equal(await page.getAttribute(sw, 'aria-checked'), 'false');
      await shot(page, 'discord-error');

      mkdirSync(join(zapret, 'bin'), { recursive: true });
      copyFileSync(join(build, 'bin', 'winws_standin'), join(zapret, 'bin', 'winws2.exe'));
      // A switch showing an error is off: the next press starts the module again.
      await page.click(sw);
      await until(async () => (await page.getAttribute(card, 'data-state')) === 'ok', 'the module running', 20000);
      assert.equal(await text(page, `${card} [data-mod-status]`), 'Работает');
      const pids = await until(() => startedPids().length > 0 && startedPids(), 'the program started');
      assert.equal(pids.length, 1);
      assert.ok(alive(pids[0]));
      assert.equal(await text(page, '#bypassBadge'), '1');
      await shot(page, 'discord-on');
      await page.click(sw);
      await until(async () => (await page.getAttribute(card, 'data-state')) === 'off', 'the module stopped', 20000);
      await until(() => !alive(pids[0]), 'the program ended', 10000);
      assert.equal(await text(page, '#bypassBadge'), '0');
    });

    await t.test('settings: a switch and a theme are written and read back by the app', async () => {
      await show(page, 'settings');
      await page.click('#p-settings .sw[data-key="ruDirect"]');
      await page.click('#p-settings [data-sect="look"]');
      await page.click('#p-settings [data-theme-pick="ocean"]');
      const saved = await savedSettings(page);
      assert.equal(saved.ruDirect, false, JSON.stringify(saved));
      assert.equal(saved.theme, 'ocean');
      await shot(page, 'settings-look');
    });

    await t.test('the market: the backend catalogue, a case opened and rolled to the won skin', async () => {
      await page.click('#p-settings [data-sect="memes"]');
      await page.click('#p-settings [data-act="skins"]');
      await page.click('#dlg [data-mk-go="market"]');
      await until(async () => (await page.evaluate(() => MK.version)) === 'dev-1', 'the backend catalogue');
      await until(async () => (await text(page, '#dlg [data-mk-hours]')) !== '…', 'the balance');
      const before = await page.evaluate(() => MS.hours);
      await page.click('#dlg [data-case="common"]');
      await page.click('#dlg [data-open-case]');
      await page.waitForSelector('#dlg .win-sheet .sheet-title', { timeout: 20000 });
      const won = await page.evaluate(() => document.querySelector('#dlg .win-sheet .sheet-title').textContent);
      assert.ok(won && won !== '???');
      const after = await page.evaluate(() => MS.hours);
      assert.ok(before - after >= 24 && before - after <= 25, `${before} -> ${after}`);
      await shot(page, 'market-won');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
    });

    await t.test('the casino: the backend state and a spin with its answer', async () => {
      await page.click('#p-settings [data-act="casino"]');
      await until(async () => !(await page.isDisabled('#dlg [data-spin]')), 'the casino state', 15000);
      await page.click('#dlg [data-spin]');
      await until(async () => /^(Выигрыш: \+|Мимо: −|Ставка вернулась)/.test(await text(page, '#dlg [data-result]')), 'the spin result', 15000);
      await shot(page, 'casino');
      await page.keyboard.press('Escape');
    });

    const { current } = await page.evaluate(() => B.UpdateState());

    await t.test('the update check from its button: the service asks the release server, which offers nothing newer', async () => {
      releases.publish([{ version: current, payload: installer }]);
      await page.click('#p-settings [data-sect="about"]');
      await page.click('#p-settings [data-act="update"]');
      await toastSays(page, 'У вас последняя версия');
      const state = await page.evaluate(() => B.UpdateState());
      assert.equal(state.latest, current, JSON.stringify(state));
      assert.ok(state.checkedAt > 0 && !state.error && !state.available, JSON.stringify(state));
      assert.ok(releases.requests.includes('/repos/orlix-net/orlix-windows/releases'), releases.requests.join(' '));
      await shot(page, 'update-latest');
      // Gone before the update dialogs are shot.
      await until(() => page.evaluate(() => !$('toast').classList.contains('show')), 'the toast gone', 5000);
    });

    // From 2 minutes after its start the service checks and installs by
    // itself; the walk's installs are the ones it asks for.
    await t.test('the automatic update switch reaches the service', async () => {
      await page.click('#p-settings .sw[data-key="autoUpdate"]');
      await until(async () => (await page.evaluate(() => B.UpdateState())).auto === false, 'automatic updates off');
    });

    await t.test('a release whose installer does not match its digest: the dialog\'s error, nothing run or kept', async () => {
      const version = nextVersion(current, 1);
      releases.publish([{ version, payload: installer, digest: sha256('another installer') }]);
      await page.click('#p-settings [data-act="update"]');
      await page.waitForSelector('#dlg [data-install]');
      assert.equal(await text(page, '#dlg h3'), `Доступна версия ${version}`);
      await page.click('#dlg [data-install]');
      await until(async () => (await text(page, line)) === 'Не удалось скачать обновление', 'the download\'s error', 20000);
      assert.equal(await page.isDisabled('#dlg [data-install]'), false);
      assert.ok(releases.requests.includes(`/blobs/${version}`), releases.requests.join(' '));
      assert.deepEqual(kept(), []);
      assert.equal(existsSync(record), false, 'the installer ran');
      await shot(page, 'update-bad');
      await page.click('#dlg [data-close]');
    });

    await t.test('a good release: offered, downloaded with its progress, checked, and its installer started', async () => {
      const version = nextVersion(current, 2);
      const notes = 'Быстрее подключение после сна\nИсправлены мелкие ошибки';
      releases.publish([{ version, payload: installer, notes }]);
      await page.click('#p-settings [data-act="update"]');
      await page.waitForSelector('#dlg [data-install]');
      assert.equal(await text(page, '#dlg h3'), `Доступна версия ${version}`);
      assert.equal(await page.innerText('#dlg p'), `Сейчас установлена ${current}. Размер ${mib(installer.length)} МБ.\n`
        + 'Окно закроется на время установки и откроется заново само.');
      assert.equal(await page.innerText('#dlg .notes'), notes);
      await shot(page, 'update-offered');

      const held = releases.hold(0.5);
      await page.click('#dlg [data-install]');
      await held.sent;
      const shown = await until(async () => {
        const m = /^Скачиваем… (\d+)%$/.exec(await text(page, line));
        return m && Number(m[1]) > 0 && Number(m[1]);
      }, 'the download\'s progress', 20000);
      assert.ok(shown < 100, `${shown}%`);
      await barDrawn(page);
      // Nothing runnable exists before the digest has been checked.
      assert.deepEqual(kept(), [`ORLIX.net-Setup-${version}.exe.part`]);
      await shot(page, 'update-downloading');

      held.letGo();
      await until(async () => (await text(page, line)) === 'Устанавливаем, окно сейчас закроется', 'the install', 20000);
      await until(() => existsSync(record), 'the installer\'s record', 10000);
      const file = join(updateDir, `ORLIX.net-Setup-${version}.exe`);
      assert.deepEqual(JSON.parse(readFileSync(record, 'utf8')), [file, '/quiet', '/relaunch']);
      assert.equal(sha256(readFileSync(file)), sha256(installer));
      assert.equal((await page.evaluate(() => B.UpdateState())).phase, 'installing');
      await barDrawn(page);
      await shot(page, 'update-installing');
      await page.click('#dlg [data-close]');
    });

    await t.test('export and import through the file dialog: a round trip, and a file of another program refused', async () => {
      const file = join(dialog.dir, 'orlix-settings.json');
      dialog.answer(file);
      await page.click('#p-settings [data-act="export"]');
      await toastSays(page, 'Настройки сохранены в файл');
      assert.ok(dialog.args().includes('--save'), dialog.args().join(' '));
      const doc = JSON.parse(readFileSync(file, 'utf8'));
      assert.equal(doc.app, 'orlix');
      assert.equal(doc.theme, 'ocean');

      await page.click('#p-settings [data-sect="look"]');
      await page.click('#p-settings [data-theme-pick="mint"]');
      assert.equal((await savedSettings(page)).theme, 'mint');
      await page.click('#p-settings [data-sect="about"]');
      await page.click('#p-settings [data-act="import"]');
      await toastSays(page, 'Настройки импортированы');
      assert.ok(!dialog.args().includes('--save'), dialog.args().join(' '));
      assert.equal((await savedSettings(page)).theme, 'ocean');

      const foreign = join(dialog.dir, 'foreign.json');
      writeFileSync(foreign, JSON.stringify({ ...doc, app: 'other', theme: 'sunset' }));
      dialog.answer(foreign);
      await page.click('#p-settings [data-act="import"]');
      await toastSays(page, 'Это не файл настроек ORLIX.net');
      assert.equal((await savedSettings(page)).theme, 'ocean');
      await shot(page, 'import-refused');
    });
  } finally {
    await stopStack(stack);
    removeStack(stack);
    await releases.close();
    rmSync(updates, { recursive: true, force: true });
    if (zapretOurs) rmSync(zapret, { recursive: true, force: true });
    rmSync(dialog.dir, { recursive: true, force: true });
  }
});
