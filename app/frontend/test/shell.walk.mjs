// The second half's screens inside the real window: the development stack
// of scripts/run (backend, OrlixService, ORLIX.net with its browser), driven
// through the page as a user would. The Telegram proxy is the service's
// real one; the Discord bypass is the service's runner starting the test
// stand-in under the bypass program's name; the market and the casino are
// the development backend's, and so is the release list the update check
// reads; export and import write and read real files through a stand-in
// file dialog.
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

const savedSettings = async page => {
  await page.evaluate(() => flushSettings());
  const info = await page.evaluate(() => B.Info());
  return typeof info.settings === 'string' ? JSON.parse(info.settings) : info.settings;
};

test('bypasses, settings, the market and the casino through the real window', async t => {
  const zapretOurs = !existsSync(zapret);
  const dialog = fileDialog();
  const stack = await startStack({ PATH: `${dialog.dir}:${process.env.PATH}` });
  const { page } = stack;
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

    await t.test('the update check from its button: the service asks the development backend\'s release list', async () => {
      await page.click('#p-settings [data-sect="about"]');
      await page.click('#p-settings [data-act="update"]');
      await toastSays(page, 'У вас последняя версия');
      const state = await page.evaluate(() => B.UpdateState());
      assert.equal(state.latest, '1.0.1', JSON.stringify(state));
      assert.ok(state.checkedAt > 0 && !state.error, JSON.stringify(state));
      await shot(page, 'update-latest');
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
    if (zapretOurs) rmSync(zapret, { recursive: true, force: true });
    rmSync(dialog.dir, { recursive: true, force: true });
  }
});
