// The installer page in a plain browser (preview mode, where the page
// answers its own calls): install, upgrade, uninstall, a failure and its
// retry, each screen photographed into build/screens for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const require = createRequire(import.meta.url);
const { chromium } = require(join(repo, 'node_modules/playwright-core'));
const build = process.env.ORLIX_BUILD || join(repo, 'build');
const site = process.env.ORLIX_SETUP_SITE || join(build, 'native/installer/frontend/site');
const screens = join(build, 'screens');

let browser;
before(async () => {
  if (!existsSync(join(site, 'index.html'))) throw new Error(`no page at ${site}: build the native tree first`);
  mkdirSync(screens, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.ORLIX_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--disable-quic', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND',
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
});
after(() => browser?.close());

// The page at the window's size; what it asked of its stand-in native side
// is in page.calls, requests that left its own files in page.foreign.
async function open(query) {
  const context = await browser.newContext({ viewport: { width: 780, height: 520 }, locale: 'ru-RU' });
  const page = await context.newPage();
  page.calls = [];
  page.foreign = [];
  page.errors = [];
  page.on('console', m => { if (m.text().startsWith('preview: ')) page.calls.push(m.text().split(' ')[1]); });
  page.on('pageerror', e => page.errors.push(e.message));
  page.on('request', r => { if (!r.url().startsWith('file:')) page.foreign.push(r.url()); });
  await page.goto(pathToFileURL(join(site, 'index.html')).href + query);
  await page.evaluate(() => document.fonts.ready);
  page.dispose = async () => {
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.foreign, []);
    await context.close();
  };
  return page;
}

const visible = page => page.locator('.screen:not([hidden]):not(.leaving)');
async function screen(page, name) {
  await page.waitForSelector(`.screen[data-screen="${name}"].enter:not([hidden])`);
  await page.waitForFunction(() => document.querySelectorAll('.screen.leaving').length === 0);
  await page.waitForTimeout(560);  // the entering slide ends
  await page.mouse.move(200, 400);  // no hover on the caption buttons in the pictures
}
const shot = (page, name) => page.screenshot({ path: join(screens, `setup-${name}.png`) });
const rows = page => page.$$eval('#phases li', ls => ls.map(l => [l.dataset.id, l.dataset.state || '', l.textContent]));

test('install: welcome, progress with the close button blocked, done', async () => {
  const page = await open('?mode=install');
  await screen(page, 'welcome');
  assert.equal(await page.textContent('#capTitle'), 'Установка ORLIX.net');
  assert.equal(await page.textContent('#wTitle'), 'Установка');
  assert.equal(await page.textContent('#version'), 'Версия 1.0.1');
  assert.equal(await page.textContent('#heroLine'), 'Абсолютный комфорт');
  assert.equal(await page.textContent('#installBtn'), 'Установить');
  assert.equal(await page.textContent('#folder'), 'C:\\Program Files\\ORLIX.net');
  assert.equal(await page.isChecked('#desktop'), true);
  await shot(page, 'install-welcome');
  await page.click('#folderRow');
  await page.waitForFunction(() => document.getElementById('folder').textContent === 'D:\\Apps\\ORLIX.net');
  await page.click('.check:has(#desktop)');
  assert.equal(await page.isChecked('#desktop'), false);

  await page.click('#installBtn');
  await page.waitForSelector('#phases li[data-id="files"][data-state="run"]');
  assert.equal(await page.textContent('#pTitle'), 'Устанавливаем');
  await page.waitForFunction(() => parseInt(document.getElementById('pct').textContent, 10) >= 30);
  await page.waitForTimeout(350);
  await shot(page, 'install-progress');
  await page.click('#closeBtn', { force: true });
  assert.ok(!page.calls.includes('Quit'), 'the close button quits during progress');

  await screen(page, 'done');
  assert.deepEqual((await rows(page)).map(r => r.slice(0, 2)),
    [['stop', 'done'], ['files', 'done'], ['service', 'done'], ['shortcuts', 'done']]);
  assert.equal(await page.textContent('#pct'), '100%');
  assert.equal(await page.textContent('#dTitle'), 'Готово');
  assert.equal(await page.textContent('#dText'), 'ORLIX.net установлен. Служба подключения работает.');
  assert.equal(await page.textContent('#doneBtn'), 'Запустить ORLIX.net');
  await shot(page, 'install-done');
  await page.click('#doneBtn');
  await page.waitForFunction(() => true);
  assert.deepEqual(page.calls, ['Info', 'ChooseDir', 'Install', 'Launch']);
  await page.dispose();
});

test('upgrade: the installed version, no folder choice, the new version at the end', async () => {
  const page = await open('?mode=upgrade');
  await screen(page, 'welcome');
  assert.equal(await page.textContent('#wTitle'), 'Обновление');
  assert.equal(await page.textContent('#wText'), 'Установлена версия 1.0.0. Настройки и вход сохранятся.');
  assert.equal(await page.textContent('#installBtn'), 'Обновить');
  assert.equal(await page.isVisible('#folderRow'), false);
  await shot(page, 'upgrade-welcome');
  await page.click('#installBtn');
  await page.waitForSelector('#phases li[data-id="stop"][data-state]');
  assert.equal(await page.textContent('#pTitle'), 'Обновляем');
  await screen(page, 'done');
  assert.equal(await page.textContent('#dTitle'), 'Обновлено');
  assert.equal(await page.textContent('#dText'), 'Теперь у вас версия 1.0.1.');
  await shot(page, 'upgrade-done');
  await page.dispose();
});

test('uninstall: the question, its progress and the closing screen', async () => {
  const page = await open('?mode=uninstall');
  await screen(page, 'uninstall');
  assert.equal(await page.textContent('#capTitle'), 'Удаление ORLIX.net');
  assert.equal(await page.textContent('#heroLine'), 'Удаление');
  assert.equal(await page.textContent('#lead'), 'Жаль, что уходите. Всё уберём начисто.');
  assert.equal(await page.isChecked('#wipe'), false);
  await shot(page, 'uninstall-question');
  await page.click('#removeBtn');
  await page.waitForSelector('#phases li[data-id="service"][data-state="run"]');
  assert.equal(await page.textContent('#pTitle'), 'Удаляем');
  assert.deepEqual((await rows(page)).map(r => r[2]),
    ['Закрываем ORLIX.net', 'Удаляем службу и драйвер туннеля', 'Удаляем файлы и ярлыки']);
  await shot(page, 'uninstall-progress');
  await screen(page, 'done');
  assert.equal(await page.textContent('#dTitle'), 'Удалено');
  assert.equal(await page.textContent('#dText'), 'ORLIX.net удалён с этого компьютера.');
  assert.equal(await page.textContent('#doneBtn'), 'Закрыть');
  await shot(page, 'uninstall-done');
  await page.click('#doneBtn');
  assert.deepEqual(page.calls, ['Info', 'Uninstall', 'Quit']);
  await page.dispose();
});

test('a failure shows its text with support and retry, and the retry runs the install again', async () => {
  const page = await open('?mode=install&fail=files');
  await screen(page, 'welcome');
  await page.click('#installBtn');
  await screen(page, 'fail');
  assert.match(await page.textContent('#fText'), /^Не удалось обновить WinDivert64\.sys\. Закройте программы/);
  assert.deepEqual((await rows(page)).map(r => r.slice(0, 2)),
    [['stop', 'done'], ['files', 'fail'], ['service', ''], ['shortcuts', '']]);
  await shot(page, 'failure');
  await page.click('#supportBtn');
  await page.click('#retryBtn');
  await page.waitForSelector('#phases li[data-id="stop"][data-state="run"]');
  assert.deepEqual((await rows(page)).slice(1).map(r => r[1]), ['', '', '']);  // a fresh list
  await page.waitForTimeout(150);
  await shot(page, 'retry-moving');  // the failure leaving, the progress coming
  await page.waitForSelector('#phases li[data-id="files"][data-state="run"]');
  await shot(page, 'retry-progress');
  await screen(page, 'done');
  assert.deepEqual(page.calls, ['Info', 'Install', 'OpenURL', 'Install']);
  await page.dispose();
});
