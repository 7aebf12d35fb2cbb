// The page opened from disk in a plain browser: the preview answerer plays
// the native side. Walks every screen and dialog in both languages and
// leaves their pictures in build/screens for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, screens, russianLeft } from './browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(screens, { recursive: true }); });
after(async () => { await browser?.close(); });

const run = (page, ms) => page.clock.runFor(ms);
const text = (page, sel) => page.locator(sel).innerText();

for (const lang of ['ru', 'en']) {
  test(`preview in ${lang}: sign in, servers, connect, counters, every dialog`, async () => {
    const page = await openPage(browser, { lang: null });
    const shot = async name => {
      await page.screenshot({ path: join(screens, `${lang}-${name}.png`), animations: 'disabled' });
      if (lang === 'en' && name !== '01-auth-lang') assert.deepEqual(await russianLeft(page), [], `Russian left on ${name}`);
    };
    const t = (ru, en) => (lang === 'en' ? en : ru);
    try {
      assert.equal(await page.isVisible('[data-step="lang"]'), true, 'no language known: the card asks first');
      await shot('01-auth-lang');
      await page.click(`[data-lang="${lang}"]`);
      await run(page, 600);
      await shot('02-auth-choose');

      await page.click('[data-step="choose"] [data-go="reg"]');
      await run(page, 600);
      await shot('03-auth-register');
      await page.click('[data-step="reg"] [data-back]');
      await run(page, 600);

      await page.click('[data-go="tg"]');
      await run(page, 600);
      await page.click('#tgOpen');
      await run(page, 1200);
      await shot('04-auth-telegram-wait');
      await page.click('[data-step="tg"] [data-back]');
      await run(page, 600);

      await page.click('[data-go="site"]');
      await run(page, 600);
      await page.click('#siteSubmit');
      await page.fill('#login', 'ivan');
      await page.fill('#pass', '12345');
      await page.click('#siteSubmit');
      await run(page, 1000);
      assert.equal(await text(page, '#passErr'), t('Неверный логин или пароль', 'Wrong login or password'));
      await shot('05-auth-site-refused');
      await page.fill('#pass', 'secret1');
      await page.click('#siteSubmit');
      await run(page, 1000);
      assert.equal(await page.evaluate(() => S.authed), true);

      await page.click('#nav [data-page="servers"]');
      await run(page, 300);
      await shot('06-servers-loading');
      await run(page, 3000);
      assert.equal(await page.locator('#tiles .tile').count(), 6, 'the LTE server stays hidden');
      assert.equal(await text(page, '#tiles .tile[data-id="ee-1"] .lv'), t('нет ответа', 'no answer'));
      await page.click('#tiles .tile[data-id="fi-1"]');
      await run(page, 400);
      await shot('07-servers');
      await page.click('#tiles .tile[data-id="nl-1"]', { button: 'right' });
      await shot('08-servers-menu');
      await page.keyboard.press('Escape');
      await page.click('#autoCard');

      await page.click('#nav [data-page="home"]');
      await run(page, 400);
      await shot('09-home');
      await page.click('#power');
      await run(page, 300);
      await shot('10-home-connecting');
      await run(page, 1500);
      assert.equal(await page.evaluate(() => S.st), 'on');
      const before = await page.evaluate(() => S.sess[0]);
      await run(page, 8000);
      assert.ok(await page.evaluate(() => S.sess[0]) > before, 'session traffic grows');
      assert.match(await text(page, '#mDownUnit'), lang === 'en' ? /bit\/s/ : /бит\/с/);
      await shot('11-home-on');
      await page.click('#homeMode [data-mode="1"]');
      await run(page, 300);
      assert.equal(await text(page, '#dialogTitle'), t('Перейти на прокси?', 'Switch to proxy?'));
      await shot('12-dialog-mode');
      await page.keyboard.press('Escape');
      await page.click('#speedBtn');
      await run(page, 2600);
      assert.equal(await text(page, '#toast'), t('Загрузка 87 Мбит/с', 'Download 87 Mbit/s'));

      await page.evaluate(() => { checkUpdate(true); });
      await run(page, 1400);
      await shot('13-dialog-update');
      await page.click('#dlg [data-install]');
      await run(page, 1200);
      await run(page, 1200);
      assert.match(await text(page, '#dlg .progress .line'), lang === 'en' ? /^Downloading… \d+%$/ : /^Скачиваем… \d+%$/);
      await shot('14-dialog-update-progress');
      await page.keyboard.press('Escape');

      await page.click('#acct');
      await run(page, 600);
      await shot('15-account');
      await page.click('#logoutBtn');
      await run(page, 300);
      await shot('16-dialog-logout');
      await page.click('#dlg [data-ok]');
      await run(page, 1200);
      assert.equal(await page.evaluate(() => S.authed), false);
      assert.equal(await page.isVisible('[data-step="choose"]'), true);

      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.foreign, [], 'the page asks nothing outside its own files');
    } finally {
      await page.dispose();
    }
  });
}

test('flags of every country, drawn as the tiles show them', async () => {
  const page = await openPage(browser, {});
  try {
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;inset:0;z-index:999;background:#131019;display:grid;grid-template-columns:repeat(11,1fr);'
        + 'gap:14px;padding:24px;font:600 12px Manrope;color:#a9a1ba';
      box.innerHTML = [...OXFlags.codes, 'XX'].map(c => `<div style="display:flex;flex-direction:column;align-items:center;gap:6px">${flag(c, 56, 14)}${c}</div>`).join('');
      document.body.append(box);
    });
    await page.screenshot({ path: join(screens, 'flags.png') });
  } finally {
    await page.dispose();
  }
});
