// The bypass, settings, market and casino screens in the preview, in both
// languages, and every theme on every background: pictures in build/screens
// for a person to look at, with no Russian left on the English ones.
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

async function signedIn(lang) {
  const page = await openPage(browser, { lang });
  await page.click('[data-go="site"]');
  await run(page, 600);
  await page.fill('#login', 'ivan');
  await page.fill('#pass', 'secret1');
  await page.click('#siteSubmit');
  await run(page, 4000);
  return page;
}

for (const lang of ['ru', 'en']) {
  test(`preview in ${lang}: bypasses, settings, split tunnelling, casino and market`, async () => {
    const page = await signedIn(lang);
    const t = (ru, en) => (lang === 'en' ? en : ru);
    const shot = async name => {
      await page.screenshot({ path: join(screens, `${lang}-${name}.png`), animations: 'disabled' });
      if (lang === 'en') assert.deepEqual(await russianLeft(page), [], `Russian left on ${name}`);
    };
    const go = async name => { await page.click(`#nav [data-page="${name}"]`); await run(page, 600); };
    const sect = async name => { await page.click(`#p-settings [data-sect="${name}"]`); await run(page, 600); };
    try {
      await go('bypass');
      await shot('20-bypass');
      await page.click('#p-bypass [data-mod="tg"] [data-mod-switch]');
      await run(page, 1500);
      assert.equal(await text(page, '#p-bypass [data-mod="tg"] [data-mod-status]'), t('Работает', 'Running'));
      await page.click('#p-bypass [data-mod="discord"] [data-mod-switch]');
      await run(page, 1500);
      await page.click('#p-bypass [data-mod="discord"] [data-mod-act="restart"]');
      await run(page, 1300);
      assert.equal(await text(page, '#toast'), t('Discord не найден', 'Discord not found'));
      await shot('21-bypass-on');

      await go('settings');
      await shot('22-settings-connection');
      for (const [i, s] of ['look', 'memes', 'about'].entries()) { await sect(s); await shot(`${23 + i}-settings-${s}`); }
      await page.click('#p-settings [data-act="restartService"]');
      await run(page, 6000);
      assert.equal(await text(page, '#toast'), t('Служба перезапущена', 'Service restarted'));
      await page.click('#p-settings [data-act="logs"]');
      await run(page, 2100);
      assert.equal(await text(page, '#toast'), t('Отчёт сохранён на рабочий стол', 'Report saved to the desktop'));

      await sect('conn');
      await page.click('#p-settings .sw[data-key="ads"]');
      await page.click('#p-settings [data-act="adCheck"]');
      await run(page, 1600);
      assert.equal(await text(page, '#adLine'), t('Сначала подключите VPN: без туннеля провайдер подменяет ответы DNS',
        'Connect the VPN first: without the tunnel the provider rewrites DNS answers'));
      await shot('26-settings-ad-check');
      await page.click('#p-settings [data-act="apps"]');
      await run(page, 1000);
      await page.click('#dlg [data-split="1"]');
      await page.click('#dlg [data-app]');
      await run(page, 300);
      await shot('27-dialog-split');
      await page.click('#dlg [data-app-save]');
      await run(page, 500);

      await sect('memes');
      await page.click('#p-settings [data-act="casino"]');
      await run(page, 700);
      await shot('28-dialog-casino');
      await page.click('#dlg [data-spin]');
      await run(page, 1600 + 2400);
      assert.equal(await text(page, '#dlg [data-result]'), t('Выигрыш: +1 день', 'You win: +1 day'));
      await shot('29-dialog-casino-won');
      await page.keyboard.press('Escape');
      await run(page, 400);

      await page.click('#p-settings .sw[data-key="cats"]');
      await page.click('#p-settings [data-act="skins"]');
      await run(page, 800);
      await shot('30-dialog-pets');
      await page.click('#dlg [data-mk-go="market"]');
      await run(page, 600);
      assert.equal(await text(page, '#dlg [data-mk-hours]'), t('24 д 9 ч', '24d 9h'));
      await shot('31-dialog-market-cases');
      await page.click('#dlg [data-case="mythic"]');
      await run(page, 500);
      await shot('32-sheet-case');
      await page.click('#dlg .sheet-x');
      await page.click('#dlg [data-mk-tab="mine"]');
      await run(page, 500);
      await shot('33-dialog-market-collection');
      await page.click('#dlg [data-skin="army"]');
      await run(page, 500);
      await shot('34-sheet-skin-owned');
      await page.click('#dlg .sheet-x');
      await page.click('#dlg [data-skin="galaxy"]');
      await run(page, 500);
      await page.click('#dlg [data-buy]');
      await shot('35-sheet-skin-buy-sure');
      await page.click('#dlg [data-buy]');
      await run(page, 800);
      assert.equal(await text(page, '#dlg [data-refusal]'), t('Нет связи с маркетом', 'No connection to the market'), 'the preview refuses');
      await page.keyboard.press('Escape');
      await run(page, 400);
      assert.equal(await page.evaluate(() => dlgOpen()), true, 'Escape closes the sheet first');
      await page.keyboard.press('Escape');
      await run(page, 400);

      await go('home');
      await run(page, 3000);
      await shot('36-home-cats');
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.foreign, [], 'the page asks nothing outside its own files');
    } finally {
      await page.dispose();
    }
  });
}

test('every theme on every background, with the custom theme and falling particles', async () => {
  const page = await signedIn('ru');
  try {
    await page.click('#nav [data-page="settings"]');
    await run(page, 600);
    await page.click('#p-settings [data-sect="look"]');
    await run(page, 600);
    const fx = { dark: 'snow', amoled: 'sakura', light: 'ash' };
    for (const bg of ['dark', 'amoled', 'light']) {
      await page.click(`#p-settings [data-seg="bg"] [data-val="${bg}"]`);
      await page.click(`#p-settings [data-seg="fx"] [data-val="${fx[bg]}"]`);
      for (const theme of ['violet', 'ocean', 'mint', 'sunset', 'custom']) {
        await page.click(`#p-settings [data-theme-pick="${theme}"]`);
        await run(page, 900);
        const ac = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ac').trim());
        assert.notEqual(ac, '', `${theme} on ${bg}`);
        await page.screenshot({ path: join(screens, `theme-${bg}-${theme}.png`), animations: 'disabled' });
      }
    }
    const accents = await page.evaluate(async () => {
      const out = [];
      for (const hue of [0, 120, 240]) {
        const input = document.querySelector('#p-settings input[data-key="hue"]');
        input.value = hue;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        out.push(document.documentElement.style.getPropertyValue('--ac'));
      }
      return out;
    });
    assert.deepEqual(accents.map(a => /^hsl\((\d+) /.exec(a)?.[1]), ['0', '120', '240'], 'the hue moves the accent: ' + accents);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.dispose();
  }
});
