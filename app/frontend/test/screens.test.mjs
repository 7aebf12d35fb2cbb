// The bypass, settings, update, market and casino screens inside the app
// window, against the stand-in native object: what each answer shows, what
// each control sends, and that bad answers and hostile files change nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, inAppPage, calls } from './browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const run = (page, ms) => page.clock.runFor(ms);
const text = (page, sel) => page.locator(sel).innerText();
const N = (page, fn, arg) => page.evaluate(fn, arg);
const go = async (page, name) => { await page.click(`#nav [data-page="${name}"]`); await run(page, 600); };
const handle = (page, method, body) => N(page, ([m, b]) => { __native.handlers[m] = new Function('return ' + b)(); }, [method, body]);

const withPage = (opts, fn) => inAppPage(browser, opts, fn);

const bypassCard = m => `#p-bypass [data-mod="${m}"]`;

test('bypass modules: each answer of the service shows as the card, the badge and the home chips say', () => withPage({}, async page => {
  await go(page, 'bypass');
  const cases = [
    { mod: 'tg', answer: '() => ({ discord: "off", tg: "on", tgLink: "tg://proxy?server=127.0.0.1&port=1555&secret=ee11" })',
      state: 'ok', status: 'Работает', badge: '1', checked: 'true' },
    { mod: 'discord', answer: '() => ({ discord: "error", discordError: "WinDivert не запустился", tg: "on", tgLink: "tg://proxy?server=127.0.0.1&port=1555&secret=ee11" })',
      state: 'error', status: 'WinDivert не запустился', badge: '1', checked: 'false' },
    { mod: 'discord', answer: '() => { throw new Error("Служба ORLIX не отвечает") }', state: 'error', status: 'Служба ORLIX не отвечает', badge: '1', checked: 'false' },
    { mod: 'discord', answer: '() => ({ discord: "on", tg: "on", tgLink: "tg://proxy?server=127.0.0.1&port=1555&secret=ee11" })',
      state: 'ok', status: 'Работает', badge: '2', checked: 'true' },
    { mod: 'tg', answer: '() => ({ discord: "on", tg: "off", tgLink: "" })', state: 'off', status: 'Выключено', badge: '1', checked: 'false' },
    { mod: 'discord', answer: '() => "garbage"', state: 'error', status: 'Ошибка', badge: '0', checked: 'false' },
    { mod: 'discord', answer: '() => "garbage"', state: 'error', status: 'Ошибка', badge: '0', checked: 'false' },
  ];
  for (const c of cases) {
    await handle(page, 'Bypass', c.answer);
    await page.click(`${bypassCard(c.mod)} [data-mod-switch]`);
    await run(page, 100);
    const name = `${c.mod}: ${c.answer}`;
    assert.equal(await page.getAttribute(bypassCard(c.mod), 'data-state'), c.state, name);
    assert.equal(await text(page, `${bypassCard(c.mod)} [data-mod-status]`), c.status, name);
    assert.equal(await page.getAttribute(`${bypassCard(c.mod)} [data-mod-switch]`, 'aria-checked'), c.checked, name);
    assert.equal(await text(page, '#bypassBadge'), c.badge, name);
  }
  const sent = (await calls(page, 'Bypass')).map(a => JSON.stringify(a));
  assert.deepEqual(sent, ['[null,null]', '[null,true]', '[true,null]', '[true,null]', '[true,null]', '[null,false]', '[false,null]', '[true,null]']);
  assert.deepEqual(await N(page, () => S.want), { discord: true, tg: false });
  await run(page, 400);
  assert.deepEqual(await N(page, () => __native.settings.want), { discord: true, tg: false }, 'the wish is saved for the next sign-in');
}));

test('the Telegram proxy: its port from the link, copy and hand-over to Telegram, nothing while off', () => withPage({}, async page => {
  await go(page, 'bypass');
  const card = bypassCard('tg');
  assert.equal(await page.isDisabled(`${card} [data-mod-act="copy"]`), true);
  await handle(page, 'Bypass', '() => ({ discord: "off", tg: "on", tgLink: "tg://proxy?server=127.0.0.1&port=1555&secret=ee11" })');
  await page.click(`${card} [data-mod-switch]`);
  await run(page, 100);
  assert.equal(await text(page, `${card} [data-tg-proxy]`), 'Прокси 127.0.0.1:1555');
  await page.click(`${card} [data-mod-act="copy"]`);
  await run(page, 100);
  assert.equal(await text(page, '#toast'), 'Ссылка на прокси скопирована');
  await page.click(`${card} [data-mod-act="add"]`);
  await run(page, 100);
  const link = 'tg://proxy?server=127.0.0.1&port=1555&secret=ee11';
  assert.deepEqual(await calls(page, 'CopyText'), [[link]]);
  assert.deepEqual(await calls(page, 'OpenURL'), [[link]]);
}));

test('a blocked machine after a failed rebuild: the power button disconnects and gives the internet back', () => withPage({}, async page => {
  await N(page, () => { __native.status = { state: 'error', error: 'Не удалось переподключиться: сервер не отвечает. Интернет заблокирован Kill Switch', since: 0 }; });
  await run(page, 1200);
  assert.equal(await text(page, '#stateTitle'), 'Интернет заблокирован');
  assert.equal(await page.getAttribute('#power', 'aria-label'), 'Отключить');
  await page.click('#power');
  await run(page, 1200);
  assert.equal((await calls(page, 'Disconnect')).length, 1);
  assert.equal((await calls(page, 'Connect')).length, 0);
  assert.equal(await text(page, '#stateTitle'), 'Отключено');
  assert.equal(await page.getAttribute('#power', 'aria-label'), 'Подключить');
  // Any other error is a plain failure: the button connects.
  await N(page, () => { __native.status = { state: 'error', error: 'Сервер не отвечает', since: 0 }; });
  await run(page, 1200);
  assert.equal(await page.getAttribute('#power', 'aria-label'), 'Подключить');
}));

test('settings changes are saved and come back after a reload', async () => {
  let saved;
  await withPage({}, async page => {
    await go(page, 'settings');
    await page.click('#p-settings .sw[data-key="killSwitch"]');
    await page.click('#p-settings .sw[data-key="closeToTray"]');
    await page.click('#p-settings [data-sect="look"]');
  await run(page, 600);
    await page.click('#p-settings [data-theme-pick="mint"]');
    await page.click('#p-settings [data-seg="bg"] [data-val="light"]');
    await page.click('#p-settings [data-seg="fx"] [data-val="snow"]');
    await page.click('#p-settings [data-seg="zoom"] [data-val="115"]');
    await run(page, 400);
    saved = await N(page, () => __native.settings);
    assert.deepEqual([saved.killSwitch, saved.closeToTray, saved.theme, saved.bg, saved.fx, saved.zoom], [false, false, 'mint', 'light', 'snow', 115]);
    assert.equal(await N(page, () => document.documentElement.dataset.bg), 'light');
  });
  await withPage({ native: { settings: saved } }, async page => {
    await go(page, 'settings');
    assert.equal(await page.getAttribute('#p-settings .sw[data-key="killSwitch"]', 'aria-checked'), 'false');
    assert.equal(await page.getAttribute('#p-settings .sw[data-key="closeToTray"]', 'aria-checked'), 'false');
    assert.equal(await page.getAttribute('#p-settings .sw[data-key="ruDirect"]', 'aria-checked'), 'true');
    await page.click('#p-settings [data-sect="look"]');
  await run(page, 600);
    assert.equal(await page.getAttribute('#p-settings [data-theme-pick="mint"]', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('#p-settings [data-seg="fx"] [data-val="snow"]', 'aria-checked'), 'true');
    assert.deepEqual(await N(page, () => [document.documentElement.dataset.bg, S.zoom]), ['light', 115]);
  });
});

test('switches the native side decides wait for it and fall back when it refuses', () => withPage({}, async page => {
  await go(page, 'settings');
  await handle(page, 'SetAutostart', '() => { throw new Error("Нет доступа к реестру") }');
  await page.click('#p-settings .sw[data-key="autorun"]');
  await run(page, 100);
  assert.equal(await page.getAttribute('#p-settings .sw[data-key="autorun"]', 'aria-checked'), 'true', 'refused: still on');
  assert.equal(await text(page, '#toast'), 'Нет доступа к реестру');
  await handle(page, 'SetAutostart', '() => null');
  await page.click('#p-settings .sw[data-key="autorun"]');
  await run(page, 400);
  assert.equal(await page.getAttribute('#p-settings .sw[data-key="autorun"]', 'aria-checked'), 'false');
  assert.deepEqual((await calls(page, 'SetAutostart')).slice(-2), [[false], [false]]);
}));

test('export and import: the round trip restores every setting; a file that is not ours changes nothing', () => withPage({}, async page => {
  let exported = '';
  await page.exposeFunction('keepExport', t => { exported = t; });
  await handle(page, 'ExportSettings', '(text) => { keepExport(text); return "C:/Users/ivan/orlix.json"; }');
  await go(page, 'settings');
  await page.click('#p-settings .sw[data-key="ruDirect"]');
  await page.click('#p-settings [data-sect="about"]');
  await run(page, 600);
  await page.click('#p-settings [data-act="export"]');
  await run(page, 100);
  assert.equal(await text(page, '#toast'), 'Настройки сохранены в файл');
  const doc = JSON.parse(exported);
  assert.deepEqual([doc.app, doc.v, doc.ruDirect, 'lang' in doc], ['orlix', 1, false, false]);

  const before = await N(page, () => settingsDoc());
  const hostile = [
    'not json', '[]', '"text"', JSON.stringify({ v: 1, ruDirect: true }), JSON.stringify({ app: 'other', v: 1, ruDirect: true }),
    JSON.stringify({ app: 'orlix', v: 2, ruDirect: true }), JSON.stringify({ app: 'orlix', v: 1 }),
    JSON.stringify({ app: 'orlix', v: 1, lang: 'en', autorunInit: false }),
    '{"app":"orlix","v":1,"__proto__":{"polluted":1},"theme":"<img src=x onerror=alert(1)>","zoom":"huge"}',
  ];
  for (const h of hostile) {
    await handle(page, 'ImportSettings', `() => ${JSON.stringify(h)}`);
    await page.click('#p-settings [data-act="import"]');
    await run(page, 400);
    assert.equal(await text(page, '#toast'), 'Это не файл настроек ORLIX.net', h);
    assert.deepEqual(await N(page, () => settingsDoc()), before, h);
  }
  assert.equal(await N(page, () => ({}).polluted), undefined);

  await handle(page, 'ImportSettings', `() => ${JSON.stringify(JSON.stringify({ ...doc, ruDirect: true, theme: 'sunset', autoUpdate: false, apps: ['steam.exe'], split: 1 }))}`);
  await page.click('#p-settings [data-act="import"]');
  await run(page, 400);
  assert.equal(await text(page, '#toast'), 'Настройки импортированы');
  const now = await N(page, () => settingsDoc());
  assert.deepEqual([now.ruDirect, now.theme, now.autoUpdate, now.apps, now.split, now.lang], [true, 'sunset', false, ['steam.exe'], 1, 'ru']);
  assert.deepEqual((await calls(page, 'UpdateAuto')).at(-1), [false], 'the updater hears about the change');
  assert.equal(await N(page, () => __native.settings.theme), 'sunset');
}));

test('split tunnelling: installed programs, search, a picked program and the chosen list saved with paths', () => withPage({}, async page => {
  await handle(page, 'InstalledApps', '() => [{ name: "Steam", path: "C:\\\\Games\\\\Steam\\\\steam.exe" }, { name: "<b>Evil</b>", path: "C:\\\\x\\\\evil.exe" }, { path: 5 }, null, { name: "Steam again", path: "D:\\\\STEAM.EXE" }]');
  await handle(page, 'PickExe', '() => "C:\\\\Tools\\\\Tool.exe"');
  await go(page, 'settings');
  await page.click('#p-settings [data-act="apps"]');
  await run(page, 300);
  assert.deepEqual(await page.locator('#dlg .app-row b').allInnerTexts(), ['<b>Evil</b>', 'Steam'], 'names shown as text, one row per program');
  await page.click('#dlg [data-split="1"]');
  await page.fill('#dlg [data-app-search]', 'ste');
  assert.deepEqual(await page.locator('#dlg .app-row b').allInnerTexts(), ['Steam']);
  await page.click('#dlg [data-app="steam.exe"]');
  await page.fill('#dlg [data-app-search]', '');
  await page.click('#dlg [data-app-add]');
  await run(page, 100);
  assert.equal(await text(page, '#dlg [data-app-count]'), 'Выбрано: 2');
  await page.click('#dlg [data-app-save]');
  await run(page, 400);
  const s = await N(page, () => __native.settings);
  assert.deepEqual([s.split, s.apps.sort(), s.appPaths], [1, ['steam.exe', 'tool.exe'], { 'steam.exe': 'C:\\Games\\Steam\\steam.exe', 'tool.exe': 'C:\\Tools\\Tool.exe' }]);
  assert.equal(await text(page, '#p-settings [data-desc="split"]'), 'Мимо VPN: Steam, Tool');
}));

test('the update dialog follows the updater through its phases and shows its error', () => withPage({}, async page => {
  await handle(page, 'UpdateCheck', '() => ({ available: true, current: "1.0.1", latest: "1.0.2", size: 40370176, notes: "<script>x()</script> Быстрее" })');
  await N(page, () => {
    const phases = [{ phase: 'downloading', progress: 10 }, { phase: 'downloading', progress: 64 }, { phase: 'installing' }, { phase: 'error', error: 'Подпись не сошлась' }];
    __native.handlers.UpdateInstall = () => ({ phase: 'downloading', progress: 0 });
    __native.handlers.UpdateState = () => phases.length > 1 ? phases.shift() : phases[0];
  });
  await go(page, 'settings');
  await page.click('#p-settings [data-sect="about"]');
  await run(page, 600);
  await page.click('#p-settings [data-act="update"]');
  await run(page, 100);
  assert.equal(await text(page, '#dialogTitle'), 'Доступна версия 1.0.2');
  assert.match(await text(page, '#dlg'), /Сейчас установлена 1\.0\.1\. Размер 38,5 МБ\./);
  assert.equal(await page.locator('#dlg script').count(), 0);
  await page.click('#dlg [data-install]');
  const lines = [];
  await run(page, 100);
  for (let i = 0; i < 4; i++) { lines.push(await text(page, '#dlg .progress .line')); await run(page, 700); }
  assert.deepEqual(lines, ['Скачиваем… 10%', 'Скачиваем… 64%', 'Устанавливаем, окно сейчас закроется', 'Подпись не сошлась']);
  await handle(page, 'UpdateCheck', '() => ({ available: false, error: "Сервер обновлений недоступен" })');
  await page.keyboard.press('Escape');
  await page.click('#p-settings [data-act="update"]');
  await run(page, 100);
  assert.equal(await text(page, '#toast'), 'Сервер обновлений недоступен');
}));

// The market against answers shaped like the backend's.
const SHOP = `(action, skin, box, hours) => {
  const N = __native, st = N.shop || (N.shop = { owned: ['bee'], hours: 600 });
  N.shopCalls = (N.shopCalls || 0) + 1;
  if (N.shopAnswer) return N.shopAnswer(action, skin, box, hours, st);
  if (action === 'buy') { st.owned.push(skin); st.hours -= hours; }
  if (action === 'sell') { st.owned = st.owned.filter(s => s !== skin); st.hours += hours; }
  if (action === 'open') { st.owned.push('fire'); st.hours -= hours; return { owned: st.owned, hours: st.hours, skin: 'fire' }; }
  return { owned: st.owned, hours: st.hours };
}`;

async function openMarket(page) {
  await handle(page, 'CatShop', SHOP);
  await handle(page, 'CatMarket', '() => { throw new Error("offline") }');
  await go(page, 'settings');
  await page.click('#p-settings [data-sect="memes"]');
  await run(page, 600);
  await page.click('#p-settings [data-act="skins"]');
  await run(page, 100);
  await page.click('#dlg [data-mk-go="market"]');
  await run(page, 500);
}

test('market: buying asks twice, shows the backend balance, and refusals show the backend reason', () => withPage({}, async page => {
  await openMarket(page);
  assert.equal(await text(page, '#dlg [data-mk-hours]'), '25 д');
  await page.click('#dlg [data-mk-tab="mine"]');
  await page.click('#dlg [data-skin="army"]');
  const buy = '#dlg [data-buy]';
  assert.match(await text(page, buy), /Купить за 3 д/);
  await page.click(buy);
  assert.match(await text(page, buy), /Точно\?/);
  await run(page, 3100);
  assert.match(await text(page, buy), /Купить за 3 д/, 'the question lapses after 3 s');
  assert.equal(await N(page, () => __native.calls.filter(c => c.method === 'CatShop' && c.args[0] === 'buy').length), 0);
  await page.click(buy);
  await page.click(buy);
  await run(page, 1000);
  assert.deepEqual((await calls(page, 'CatShop')).filter(a => a[0] === 'buy'), [['buy', 'army', '', 72]]);
  assert.equal(await N(page, () => CP.owned.has('army')), true);
  assert.equal(await text(page, '#dlg [data-mk-hours]'), '22 д', '600 − 72 hours');

  const refusals = [
    ['({ reason: "too_few_days", owned: st.owned, hours: st.hours })', 'После оплаты на подписке должно остаться минимум 3 дня'],
    ['({ reason: "auth" })', 'Скины доступны после входа через Telegram'],
    ['({ reason: "weird" })', 'Нет связи с маркетом'],
    ['"not json at all"', 'Нет связи с маркетом'],
    ['(() => { throw new Error("Маркет недоступен (502)") })()', 'Маркет недоступен (502)'],
  ];
  for (const [answer, shown] of refusals) {
    await N(page, a => { __native.shopAnswer = new Function('action', 'skin', 'box', 'hours', 'st', 'return ' + a); }, answer);
    await page.click('#dlg .sheet-x');
    await page.click('#dlg [data-skin="cowboy"]');
    await page.click(buy);
    await page.click(buy);
    await run(page, 300);
    assert.equal(await text(page, '#dlg [data-refusal]'), shown, answer);
    assert.equal(await N(page, () => CP.owned.has('cowboy')), false, answer);
    assert.equal(await page.isDisabled(buy), false, answer);
  }
}));

test('market: a case opens on the backend answer, rolls to the won skin, and the skin sells for its price', () => withPage({}, async page => {
  await openMarket(page);
  await page.click('#dlg [data-case="rare"]');
  assert.match(await text(page, '#dlg [data-open-case]'), /Открыть за 2 д/);
  assert.deepEqual(await page.locator('#dlg .odds-row .pct').allInnerTexts(), ['78%', '17%', '4%', '1%']);
  await page.click('#dlg [data-open-case]');
  await run(page, 500);
  assert.deepEqual((await calls(page, 'CatShop')).filter(a => a[0] === 'open'), [['open', '', 'rare', 48]]);
  assert.equal(await page.locator('#dlg .roll .tile-skin').count(), 52);
  await run(page, 7200);
  assert.equal(await text(page, '#dlg .win-sheet .sheet-title'), 'Огненный');
  const sell = '#dlg .win-sheet [data-sell]';
  assert.match(await text(page, sell), /Продать \+2 д/);
  await page.click(sell);
  await page.click(sell);
  await run(page, 800);
  assert.deepEqual((await calls(page, 'CatShop')).filter(a => a[0] === 'sell'), [['sell', 'fire', '', 48]]);
  assert.equal(await text(page, '#toast'), '«Огненный» продан: +2 дня');
  assert.equal(await N(page, () => CP.owned.has('fire')), false);
}));

test('market: a backend catalogue takes over, with its pictures, prices and escaped names', () => withPage({}, async page => {
  await N(page, () => {
    const G = OXGames.BUILT_IN;
    __native.handlers.CatMarket = () => ({ version: 'b1', value: { ...G.value, rare: 60 }, buy: G.buy, cases: G.cases, sellShare: 0.5, reserveHours: 24,
      skins: [...G.skins.map(s => ({ id: s.id, rarity: s.r })), { id: 'newbie', rarity: 'rare', ru: '<img src=x onerror="window.hit=1">', image: 'newbie.webp' }] });
    __native.handlers.CatArt = (id, image) => (image === 'newbie.webp' ? 'data:image/webp;base64,UklGRg==' : null);
  });
  await handle(page, 'CatShop', SHOP);
  await go(page, 'settings');
  await page.click('#p-settings [data-sect="memes"]');
  await run(page, 600);
  await page.click('#p-settings [data-act="skins"]');
  await run(page, 300);
  assert.equal(await N(page, () => MK.version), 'b1');
  assert.deepEqual(await calls(page, 'CatArt'), [['newbie', 'newbie.webp']]);
  await page.click('#dlg [data-mk-go="market"]');
  await run(page, 300);
  await page.click('#dlg [data-case="rare"]');
  assert.match(await text(page, '#dlg [data-open-case]'), /Открыть за 2 д 12 ч/);
  assert.equal(await N(page, () => window.hit), undefined);
  assert.equal(await page.locator('#dlg img[src="x"]').count(), 0);
}));

test('casino: the state, a spin with its answer, a refused spin and a closed dialog', () => withPage({}, async page => {
  await N(page, () => {
    const N = __native;
    N.spins = 2;
    N.handlers.CasinoState = () => ({ success: true, canPlay: N.spins > 0, leftDays: 20, stakes: [1, 3], allStakes: [1, 3, 5], spinsLeft: N.spins, spinsTotal: 3,
      odds: { jackpot: 100, x5: 300, x3: 1000, x2: 1600, x1: 3000, lose: 4000 }, jackpotDays: 30 });
    N.handlers.CasinoSpin = stake => { N.spins--; return { ok: true, outcome: 'x2', stake, delta: stake, spinsLeft: N.spins }; };
  });
  await go(page, 'settings');
  await page.click('#p-settings [data-sect="memes"]');
  await run(page, 600);
  await page.click('#p-settings [data-act="casino"]');
  await run(page, 100);
  assert.equal(await text(page, '#dlg [data-cas-text]'), 'Ставка — дни подписки. Сейчас на счету 20 дней.');
  assert.deepEqual(await page.locator('#dlg [data-stake]').allInnerTexts(), ['1 день', '3 дня', '5 дней']);
  assert.equal(await page.isDisabled('#dlg [data-stake="5"]'), true, 'a stake not allowed now');
  assert.equal(await text(page, '#dlg [data-spins]'), 'Осталось 2 прокрутки сегодня');
  await page.click('#dlg [data-stake="3"]');
  await page.click('#dlg [data-spin]');
  await run(page, 100);
  assert.equal(await text(page, '#dlg [data-result]'), 'Крутим…');
  await run(page, 2400);
  assert.equal(await text(page, '#dlg [data-result]'), 'Выигрыш: +3 дня');
  assert.deepEqual(await calls(page, 'CasinoSpin'), [[3]]);
  assert.equal(await text(page, '#dlg [data-spins]'), 'Осталось 1 прокрутка сегодня');

  await handle(page, 'CasinoSpin', '() => ({ ok: false, reason: "too_few_days" })');
  await page.click('#dlg [data-spin]');
  await run(page, 100);
  assert.equal(await text(page, '#dlg [data-result]'), 'Не хватает дней подписки для этой ставки');

  await handle(page, 'CasinoSpin', '() => ({ ok: true, outcome: "lose", delta: -1, spinsLeft: 0 })');
  await N(page, () => __native.hold('CasinoSpin'));
  await page.click('#dlg [data-spin]');
  await page.keyboard.press('Escape');
  const accounts = (await calls(page, 'Account')).length;
  await N(page, () => __native.release('CasinoSpin'));
  await run(page, 2500);
  assert.equal(await N(page, () => dlgOpen()), false);
  assert.equal(await N(page, () => document.querySelector('#dlg [data-result]').textContent), 'Крутим…', 'the late answer is not shown');
  assert.ok((await calls(page, 'Account')).length > accounts, 'a closed casino still refreshes the account');
}));

test('the ad-blocking row follows the mode; the installed programs are asked once per window', () => withPage({ native: { settings: { lang: 'ru', ads: true } } }, async page => {
  await go(page, 'settings');
  const ads = '#p-settings .sw[data-key="ads"]';
  assert.equal(await page.getAttribute(ads, 'aria-checked'), 'true');
  assert.equal(await page.isVisible('#p-settings [data-act="adCheck"]'), true);
  await page.click('#p-settings [data-mode-seg] [data-mode="1"]');
  await run(page, 400);
  assert.deepEqual([await page.getAttribute(ads, 'aria-checked'), await page.isDisabled(ads)], ['false', true], 'proxy mode: off and fixed');
  assert.equal(await text(page, '#p-settings [data-desc="ads"]'), 'Только в режиме VPN: в режиме прокси программы спрашивают DNS сами, мимо туннеля');
  await page.click('#p-settings [data-row="ads"] .row-text', { force: true });
  await run(page, 400);
  assert.equal(await N(page, () => S.ads), true, 'a click on the row changes nothing');
  await page.click('#p-settings [data-mode-seg] [data-mode="0"]');
  await run(page, 400);
  assert.equal(await page.getAttribute(ads, 'aria-checked'), 'true', 'back in VPN mode the stored setting shows');

  await handle(page, 'InstalledApps', '() => [{ name: "Steam", path: "C:\\\\Games\\\\steam.exe" }]');
  for (let i = 0; i < 2; i++) {
    await page.click('#p-settings [data-act="apps"]');
    await run(page, 300);
    await page.click('#dlg [data-close]');
    await run(page, 300);
  }
  assert.equal((await calls(page, 'InstalledApps')).length, 1);
}));

test('the service indicator: the state in the sidebar and the about row, the link to it, and a restart without effect', () => withPage({ native: { info: { service: 'old' } } }, async page => {
  assert.equal(await text(page, '#serviceText'), 'Обновите службу');
  await page.click('#serviceLink');
  await run(page, 800);
  assert.equal(await N(page, () => [S.page, S.sect].join()), 'settings,about');
  assert.equal(await text(page, '#svcState'), 'Устарела, переустановите');
  await handle(page, 'Info', '() => { throw new Error("нет службы") }');
  await handle(page, 'RestartService', '() => { throw new Error("нет доступа") }');
  await page.click('#p-settings [data-act="restartService"]');
  await run(page, 100);
  assert.equal(await text(page, '#svcState'), 'Перезапуск…');
  await run(page, 4100);
  assert.equal(await text(page, '#toast'), 'Служба не отвечает');
  assert.deepEqual([await text(page, '#svcState'), await text(page, '#serviceText')], ['Не запущена', 'Служба не запущена']);
}));

test('the update loop keeps asking while the service restarts and stops once its dialog is closed', () => withPage({}, async page => {
  await N(page, () => {
    let failures = 2;
    __native.handlers.UpdateCheck = () => ({ available: true, current: '1.0.1', latest: '1.0.2' });
    __native.handlers.UpdateInstall = () => ({ phase: 'downloading', progress: 0 });
    __native.handlers.UpdateState = () => { if (failures-- > 0) throw new Error('pipe closed'); return { phase: 'downloading', progress: 40 }; };
  });
  await N(page, () => { checkUpdate(true); });
  await run(page, 100);
  await page.click('#dlg [data-install]');
  await run(page, 2300);
  assert.equal(await text(page, '#dlg .progress .line'), 'Скачиваем… 40%');
  await page.keyboard.press('Escape');
  const asked = (await calls(page, 'UpdateState')).length;
  await run(page, 3000);
  assert.ok((await calls(page, 'UpdateState')).length <= asked + 1, 'no polls after the dialog closed');
}));

// Pointer moves across the home page, as a mouse makes them.
const sweep = (page, n) => page.evaluate(count => {
  const pane = document.getElementById('pane'), r = pane.getBoundingClientRect();
  for (let i = 0; i < count; i++) {
    pane.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerType: 'mouse', clientX: r.left + 100 + i * 40, clientY: r.top + 200 }));
  }
}, n);
const canvasWidth = (page, id) => page.evaluate(i => document.getElementById(i).width, id);

test('effects: ripples and grid waves only while they run and never with reduced motion; particles keep their setting; custom colours follow the background', () => withPage({ native: { settings: { lang: 'ru', fx: 'snow', theme: 'custom', hue: 200, bg: 'light' } } }, async page => {
  assert.ok(await canvasWidth(page, 'fx') > 0, 'snow falls');
  assert.equal(await canvasWidth(page, 'ripples'), 0, 'no ripple canvas while idle');
  for (let i = 0; i < 4; i++) { await sweep(page, 3); await run(page, 150); }
  assert.ok(await canvasWidth(page, 'ripples') > 0, 'the pointer draws rings');
  await run(page, 2000);
  assert.equal(await canvasWidth(page, 'ripples'), 0, 'the canvas lets its pixels go once the rings are gone');
  await page.evaluate(() => ripple(300, 300));
  assert.ok(await page.evaluate(() => document.getElementById('grid').childElementCount) > 0, 'a grid wave makes its cells');
  await run(page, 4000);
  assert.equal(await page.evaluate(() => document.getElementById('grid').childElementCount), 0, 'and drops them after it');

  const light = await page.evaluate(() => document.documentElement.style.getPropertyValue('--ac'));
  await go(page, 'settings');
  await page.click('#p-settings [data-sect="look"]');
  await run(page, 600);
  await page.click('#p-settings [data-seg="bg"] [data-val="dark"]');
  assert.notEqual(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ac')), light, 'the custom colours are recomputed');
  await page.click('#p-settings .sw[data-key="grid"]');
  await page.evaluate(() => ripple(300, 300));
  assert.equal(await page.evaluate(() => document.getElementById('grid').childElementCount), 0, 'no wave without the grid');
  await page.click('#p-settings .sw[data-key="grid"]');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await go(page, 'home');
  for (let i = 0; i < 4; i++) { await sweep(page, 3); await run(page, 150); }
  await page.evaluate(() => ripple(300, 300));
  assert.equal(await canvasWidth(page, 'ripples'), 0, 'reduced motion: no ripples');
  assert.equal(await page.evaluate(() => document.getElementById('grid').childElementCount), 0, 'reduced motion: no grid wave');
  assert.ok(await canvasWidth(page, 'fx') > 0, 'reduced motion: the particles follow their setting');
}));
