// The page inside the app window: the native side is a stand-in behind the
// shell's wire format, and time is a fake clock the tests move.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, inAppPage, calls } from './browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const run = (page, ms) => page.clock.runFor(ms);
const text = (page, sel) => page.locator(sel).innerText();
const N = (page, fn, arg) => page.evaluate(fn, arg);
const count = (page, method) => N(page, m => __native.count(m), method);

const withPage = (opts, fn) => inAppPage(browser, opts, fn);

test('a saved session enters the app, loads the account, probes every server and polls the status', () => withPage({}, async page => {
  assert.equal(await N(page, () => S.authed), true);
  assert.deepEqual(await calls(page, 'Ping'), [[['de-1', 'fi-1', 'nl-1']]]);
  assert.equal(await count(page, 'Connect'), 0, 'no connect without connectOnStart');
  assert.deepEqual(await calls(page, 'UpdateAuto'), [[true]]);
  assert.equal(await text(page, '#sideUser'), '@ivan');
  assert.equal(await text(page, '#sideLine'), 'Ещё 21 день');
  assert.equal(await text(page, '#toast'), '', 'no welcome toast for a saved session');
  const polls = await count(page, 'Status');
  await run(page, 3000);
  assert.ok(await count(page, 'Status') >= polls + 2, 'the status is polled every second');
  assert.ok((await N(page, () => __native.calls.map(c => c.method))).includes('#ready'), 'the page tells the shell it is ready');
}));

test('start-up connects only when asked and when everything is in order', async () => {
  const cases = [
    { name: 'connectOnStart', native: { settings: { lang: 'ru', connectOnStart: true } }, connects: 1 },
    { name: 'started with --connect', native: { info: { connect: true } }, connects: 1 },
    { name: 'service outdated', native: { info: { connect: true, service: 'old' } }, connects: 0, toast: 'Служба ORLIX устарела: переустановите приложение' },
    { name: 'service missing', native: { info: { connect: true, service: 'missing' } }, connects: 0, toast: 'Служба ORLIX не запущена: переустановите приложение' },
    { name: 'inactive subscription', native: { info: { connect: true }, account: { status: 'expired', servers: null } }, connects: 0 },
    { name: 'signed out', native: { session: null, info: { connect: true } }, connects: 0 },
  ];
  for (const c of cases) {
    await withPage({ native: c.native }, async page => {
      await run(page, 1000);
      assert.equal(await count(page, 'Connect'), c.connects, c.name);
      if (c.toast) assert.equal(await text(page, '#toast'), c.toast, c.name);
    });
  }
});

test('the first start switches autostart on once and remembers it', () => withPage({ native: { settings: {} } }, async page => {
  assert.deepEqual(await calls(page, 'SetAutostart'), [[true]]);
  await run(page, 400);
  const doc = await N(page, () => __native.settings);
  assert.equal(doc.autorunInit, true);
  assert.deepEqual(Object.keys(doc).slice(0, 4), ['lang', 'apps', 'appPaths', 'cats']);
}));

test('the settings document and its export form', () => withPage({ native: { settings: { lang: 'en', autorunInit: true, apps: ['steam.exe'], appPaths: { 'steam.exe': 'C:\\Steam\\steam.exe' }, hue: 200 } } }, async page => {
  const doc = await N(page, () => settingsDoc());
  assert.deepEqual(Object.keys(doc), ['lang', 'apps', 'appPaths', 'cats', 'autorunInit', 'theme', 'hue', 'sat', 'lit', 'bg', 'grid', 'ripple',
    'pointerRipples', 'fx', 'zoom', 'mode', 'killSwitch', 'ruDirect', 'ads', 'split', 'connectOnStart', 'showLte', 'closeToTray', 'autoUpdate', 'sel', 'want']);
  assert.deepEqual([doc.lang, doc.apps, doc.appPaths, doc.hue], ['en', ['steam.exe'], { 'steam.exe': 'C:\\Steam\\steam.exe' }, 200]);
  assert.deepEqual(doc.cats, { on: false, count: 4, size: 1, speed: 3, speech: 1, sel: ['plain'] });
  const text = await N(page, () => exportDoc());
  const out = JSON.parse(text);
  assert.deepEqual(Object.keys(out).slice(0, 3), ['app', 'v', 'apps']);
  assert.equal(out.app, 'orlix');
  assert.equal(out.v, 1);
  assert.equal('lang' in out || 'autorunInit' in out, false);
  assert.equal(text.split('\n')[1], '  "app": "orlix",', 'two-space indentation');
  assert.deepEqual(await calls(page, 'Connect'), []);
  assert.deepEqual((await calls(page, 'SaveSettings')).length, 0, 'nothing written at start when autostart was already switched on');
}));

test('pressing the power button twice quickly sends one Connect', () => withPage({}, async page => {
  await N(page, () => __native.hold('Connect'));
  await page.click('#power');
  await page.click('#power');
  await run(page, 200);
  await page.click('#power');
  assert.equal(await count(page, 'Connect'), 1);
  assert.equal(await text(page, '#stateTitle'), 'Подключаемся');
  await N(page, () => __native.release('Connect'));
  await run(page, 100);
  assert.equal(await text(page, '#stateTitle'), 'Подключено');
  const [[id, opts]] = await calls(page, 'Connect');
  assert.equal(id, 'de-1', 'the fastest server is the automatic choice');
  assert.deepEqual(opts, { mode: 'tun', killSwitch: true, ruDirect: true, adBlock: false, splitMode: 'bypass', splitApps: [] });
}));

test("the power button's waves draw while connecting and stop a few rounds after connecting", () => withPage({}, async page => {
  const width = () => N(page, () => document.getElementById('waves').width);
  assert.equal(await width(), 0, 'no backing store while off');
  await N(page, () => __native.hold('Connect'));
  await page.click('#power');
  await run(page, 100);
  assert.ok(await width() > 0);
  await N(page, () => __native.release('Connect'));
  await run(page, 3000);
  assert.ok(await width() > 0, 'still spreading just after connecting');
  await run(page, 5000);
  assert.equal(await width(), 0, 'a connected window stands still');
}));

test('with reduced motion neither the waves nor the grid wave run', () => withPage({}, async page => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.click('#power');
  await run(page, 100);
  assert.equal(await N(page, () => S.st), 'on');
  assert.equal(await N(page, () => document.getElementById('waves').width), 0);
  assert.equal(await N(page, () => document.getElementById('grid').childElementCount), 0);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.mouse.click(700, 650);
  assert.ok(await N(page, () => document.getElementById('grid').childElementCount) > 0, 'a click on an empty spot starts a wave');
}));

test('a status answer overtaken by a disconnect is dropped', () => withPage({}, async page => {
  await page.click('#power');
  await run(page, 100);
  assert.equal(await text(page, '#stateTitle'), 'Подключено');
  await N(page, () => __native.hold('Status'));
  await run(page, 1000);
  assert.equal(await N(page, () => __native.pending('Status')), 1, 'a poll is under way');
  await page.click('#power');
  await run(page, 100);
  assert.equal(await text(page, '#toast'), 'Отключено');
  await N(page, () => __native.release('Status', { state: 'on', since: Date.now() - 5000, server: 'Германия', mode: 'tun', rx: 1, tx: 1, rxRate: 1e6, txRate: 1e5 }));
  await run(page, 100);
  assert.equal(await text(page, '#stateTitle'), 'Отключено');
  assert.equal(await N(page, () => S.st), 'off');
}));

test('a failed connect shows off and the error; a missing service is named', async () => {
  const cases = [
    { fail: 'ORLIX.net service is not running', toast: 'Служба ORLIX не запущена. Переустановите приложение' },
    { answer: { state: 'error', error: 'core: dial tcp: refused' }, toast: 'core: dial tcp: refused' },
    { answer: { state: 'off' }, toast: 'Ошибка' },
  ];
  for (const c of cases) {
    await withPage({}, async page => {
      await N(page, () => __native.hold('Connect'));
      await page.click('#power');
      await N(page, ([a, f]) => __native.release('Connect', a, f), [c.answer, c.fail]);
      await run(page, 100);
      assert.equal(await text(page, '#stateTitle'), 'Отключено');
      assert.equal(await text(page, '#toast'), c.toast);
    });
  }
});

test('the service reported unreachable by a status turns the indicator, and its return is noticed', () => withPage({}, async page => {
  await N(page, () => { __native.handlers.Status = () => ({ state: 'error', error: 'ORLIX.net service is not running' }); });
  await run(page, 1100);
  assert.equal(await text(page, '#serviceText'), 'Служба не запущена');
  await N(page, () => { __native.handlers.Status = () => __native.status; });
  await run(page, 1100);
  assert.equal(await text(page, '#serviceText'), 'Служба работает');
}));

test('a status whose start time changed while on restarts the timer and the sparkline', () => withPage({}, async page => {
  await page.click('#power');
  await run(page, 100);
  await N(page, () => { __native.status.rxRate = 2e6; });
  await run(page, 5000);
  assert.ok(await N(page, () => S.speed[0].length) >= 5);
  assert.match(await text(page, '#stateLine'), /^Германия · 00:00:0[5-6]$/);
  await N(page, () => { __native.status.since = Date.now(); });
  await run(page, 1000);
  assert.equal(await N(page, () => S.speed[0].length), 1);
  assert.equal(await N(page, () => document.getElementById('sparkLine').getAttribute('d')), '');
  assert.match(await text(page, '#stateLine'), /^Германия · 00:00:0[01]$/);
}));

test('leaving the bot login stops its polls and tells the native side', () => withPage({ native: { session: null } }, async page => {
  await page.click('[data-go="tg"]');
  await page.click('#tgOpen');
  await run(page, 2600);
  assert.equal(await count(page, 'TGPoll'), 1);
  await N(page, () => __native.hold('TGPoll'));
  await run(page, 2000);
  assert.equal(await count(page, 'TGPoll'), 2);
  await page.click('[data-step="tg"] [data-back]');
  assert.equal(await count(page, 'CancelTGLogin'), 1);
  await N(page, () => __native.release('TGPoll', { username: 'late', via: 'tg' }));
  await run(page, 10000);
  assert.equal(await count(page, 'TGPoll'), 2, 'no polls after leaving');
  assert.equal(await N(page, () => S.authed), false, 'a confirmation after leaving is ignored');
}));

test('the bot login gives up after five minutes', () => withPage({ native: { session: null } }, async page => {
  await page.click('[data-go="tg"]');
  await page.click('#tgOpen');
  await run(page, 17000);
  assert.equal(await text(page, '#tgLine'), 'Нажмите «Запустить» в чате с ботом, вход завершится сам');
  await run(page, 284000);
  const polls = await count(page, 'TGPoll');
  assert.ok(polls >= 148 && polls <= 150, `${polls} polls in five minutes`);
  assert.equal(await text(page, '#tgLine'), 'Время ожидания истекло, откройте бота ещё раз');
  assert.equal(await page.isHidden('#tgSpin'), true);
  assert.equal(await count(page, 'CancelTGLogin'), 1);
  await run(page, 10000);
  assert.equal(await count(page, 'TGPoll'), polls);
}));

test('a bot confirmation signs in with a welcome', () => withPage({ native: { session: null } }, async page => {
  await N(page, () => { let n = 0; __native.handlers.TGPoll = () => (++n < 2 ? null : { username: 'tguser', via: 'tg' }); });
  await page.click('[data-go="tg"]');
  await page.click('#tgOpen');
  await run(page, 4600);
  assert.equal(await text(page, '#tgLine'), 'Добро пожаловать, @tguser!');
  assert.equal(await page.isDisabled('#tgOpen'), true);
  await run(page, 1000);
  assert.equal(await N(page, () => S.authed), true);
  assert.equal(await text(page, '#toast'), 'Добро пожаловать, @tguser!');
  assert.equal(await text(page, '#accVia'), 'Вход выполнен через Telegram');
}));

test('site login and registration check their fields before any call', () => withPage({ native: { session: null } }, async page => {
  await page.click('[data-go="site"]');
  await page.click('#siteSubmit');
  assert.deepEqual([await page.isVisible('#loginErr'), await page.isVisible('#passErr')], [true, true]);
  await page.fill('#login', '  ivan  ');
  await page.fill('#pass', ' pass word ');
  await N(page, () => { __native.handlers.Login = () => { throw new Error('Неверный логин или пароль'); }; });
  await page.click('#siteSubmit');
  await run(page, 50);
  assert.deepEqual(await calls(page, 'Login'), [['ivan', ' pass word ']]);
  assert.equal(await text(page, '#passErr'), 'Неверный логин или пароль');
  await page.fill('#pass', 'x');
  assert.equal(await page.isVisible('#passErr'), false, 'typing clears the mark');

  await page.click('[data-step="site"] [data-go="reg"]');
  await run(page, 600);
  await page.fill('#regName', ' anna ');
  await page.fill('#regPass', '12345');
  await page.click('#regSubmit');
  assert.equal(await text(page, '#regPassErr'), 'Пароль не короче 6 символов');
  assert.equal(await count(page, 'Register'), 0);
  await page.fill('#regPass', '123456');
  await page.click('#regSubmit');
  await run(page, 50);
  assert.deepEqual(await calls(page, 'Register'), [['anna', '', '123456']]);
  assert.equal(await N(page, () => S.user), 'anna');
}));

test('the account page reads days, devices and traffic', async () => {
  const GiB = 1073741824;
  const cases = [
    { days: 36.2, account: {}, big: '37', word: 'дней осталось', side: 'Ещё 37 дней', bar: 100 },
    { days: 3651, account: {}, big: '∞', word: 'без срока', side: 'Бессрочная подписка', bar: 100, top: 'Подписка бессрочная' },
    { days: 36.2, account: { status: 'expired' }, big: '0', word: 'дней осталось', side: 'Подписка не активна', bar: 0, top: 'Подписка не активна' },
    { days: 1, account: { activeDevices: 0, deviceLimit: 3 }, big: '1', word: 'день остался', side: 'Ещё 1 день', devices: 'до 3', bar: 100 / 30 },
    { days: 22, account: { activeDevices: 2, deviceLimit: 3, usedBytes: 3 * GiB, limitBytes: 10 * GiB }, big: '22', word: 'дня осталось',
      side: 'Ещё 22 дня', devices: '2 из 3', traffic: '3,0 ГБ из 10,0 ГБ', tbar: 30, bar: 100 * 22 / 30 },
    { days: 5, account: { deviceLimit: 0, usedBytes: 700 * 1048576 }, big: '5', word: 'дней осталось', side: 'Ещё 5 дней', devices: '', traffic: '700 МБ · безлимит', bar: 100 * 5 / 30 },
  ];
  for (const c of cases) {
    await withPage({ native: { days: c.days, account: c.account } }, async page => {
      await page.click('#acct');
      await run(page, 500);
      assert.equal(await text(page, '#daysBig'), c.big);
      assert.equal(await text(page, '#daysWord'), c.word);
      assert.equal(await text(page, '#sideLine'), c.side);
      if (c.top) assert.equal(await text(page, '#subLine'), c.top);
      if (c.devices !== undefined) assert.equal(await text(page, '#devCount'), c.devices);
      if (c.traffic) assert.equal((await text(page, '.traffic')).replace(/\s+/g, ' '), c.traffic);
      const width = await N(page, () => parseFloat(document.getElementById('daysBar').style.width));
      assert.ok(Math.abs(width - c.bar) < 0.01, `bar ${width} for ${c.days}`);
      if (c.tbar) assert.equal(await N(page, () => parseFloat(document.getElementById('trafficBar').style.width)), c.tbar);
    });
  }
});

test('the refresh button rests for 30 seconds after a refresh', () => withPage({}, async page => {
  await page.click('#acct');
  await run(page, 300);
  const before = await count(page, 'Account');
  await page.click('#accSync');
  await run(page, 50);
  assert.equal(await text(page, '#toast'), 'Подписка обновлена: серверов 3');
  assert.equal(await text(page, '#accSyncText'), 'Подождите 30 с');
  await run(page, 10000);
  await page.click('#accSync');
  assert.equal(await count(page, 'Account'), before + 1);
  assert.equal(await text(page, '#accSyncText'), 'Подождите 20 с');
  await run(page, 21000);
  assert.equal(await text(page, '#accSyncText'), 'Обновить');
}));

test('an unlinked device is signed out, even while connected', () => withPage({}, async page => {
  await page.click('#power');
  await run(page, 100);
  await N(page, () => { __native.handlers.Account = () => __native.account({ kicked: true, servers: null }); });
  await page.click('#acct');
  await run(page, 300);
  await page.click('#accSync');
  await run(page, 100);
  assert.equal(await text(page, '#toast'), 'Это устройство отвязано от аккаунта, войдите снова');
  assert.equal(await N(page, () => [S.authed, S.st, SRV.length]).then(JSON.stringify), '[false,"off",0]');
  assert.equal(await count(page, 'Logout'), 1);
  await run(page, 700);
  assert.equal(await N(page, () => S.page), 'home');
}));

test('no outside text reaches the markup unescaped', () => withPage({
  native: {
    session: { username: '<img src=x onerror="window.__xss=1">', via: 'site' },
    servers: [{ id: '"><b id=xss>', name: '<img src=x onerror=alert(1)>', country: '"><svg onload=alert(1)>', ai: true, games: true }],
  },
}, async page => {
  await page.click('#nav [data-page="servers"]');
  await run(page, 300);
  assert.equal(await text(page, '#tiles .tile b'), '<img src=x onerror=alert(1)>');
  assert.equal(await page.locator('#tiles img, #tiles svg:not(.flag):not(.ic), #xss').count(), 0);
  await page.click('#tiles .tile', { button: 'right' });
  assert.equal(await text(page, '#menu .menu-head b'), '<img src=x onerror=alert(1)>');
  await page.keyboard.press('Escape');
  await page.click('#nav [data-page="home"]');
  await run(page, 300);
  await page.click('#power');
  await run(page, 100);
  assert.match(await text(page, '#stateLine'), /^<img src=x onerror=alert\(1\)> · /);
  await page.click('#acct');
  await run(page, 300);
  await page.click('#logoutBtn');
  assert.match(await text(page, '#dlg p'), /@<img src=x onerror="window.__xss=1">\?/);
  assert.equal(await page.locator('#win img:not([src="logo.png"])').count(), 0);
  assert.equal(await N(page, () => window.__xss), undefined);
}));

test('a method the native object lacks fails with its name and never shows preview data', async () => {
  await withPage({ native: { missing: ['Ping', 'Account'] } }, async page => {
    await run(page, 100);
    assert.equal(await N(page, () => SRV.length), 0);
    assert.equal(await text(page, '#toast'), 'no method Account');
    assert.equal(await N(page, () => B.Ping([]).then(() => 'answered', e => e.message)), 'no method Ping');
  });
  await withPage({ binding: false }, async page => {
    assert.equal(await N(page, () => B.Info().then(() => 'answered', e => e.message)), 'no method Info');
    assert.equal(await N(page, () => B.Login('a', 'secret1').then(() => 'answered', e => e.message)), 'no method Login');
    assert.equal(await N(page, () => S.service), 'missing');
  });
});

test('settings writes wait 300 ms, never overlap, arrive in order and the last value wins', () => withPage({}, async page => {
  await run(page, 500);
  const before = await count(page, 'SaveSettings');
  await N(page, () => __native.hold('SaveSettings'));
  for (let i = 0; i < 5; i++) {
    await N(page, v => { S.hue = v; save(); }, 300 + i);
    await run(page, 100);
  }
  assert.equal(await count(page, 'SaveSettings'), before, 'nothing written while changes keep coming');
  await run(page, 300);
  assert.equal(await count(page, 'SaveSettings'), before + 1);
  await N(page, () => { S.hue = 10; save(); });
  await run(page, 400);
  assert.equal(await count(page, 'SaveSettings'), before + 1, 'the next write waits for the one under way');
  await N(page, () => __native.release('SaveSettings'));
  await run(page, 10);
  assert.equal(await count(page, 'SaveSettings'), before + 2);
  await N(page, () => { __native.unhold('SaveSettings'); __native.release('SaveSettings'); });
  await run(page, 10);
  const docs = (await calls(page, 'SaveSettings')).slice(before).map(([t]) => JSON.parse(t).hue);
  assert.deepEqual(docs, [304, 10]);
  assert.equal((await N(page, () => __native.settings)).hue, 10);
}));

test('a failed write is retried with the next save, and closing waits for the write under way', () => withPage({}, async page => {
  await run(page, 500);
  await N(page, () => { __native.handlers.SaveSettings = () => { throw new Error('disk full'); }; S.zoom = 115; save(); });
  await run(page, 400);
  assert.equal(await text(page, '#toast'), 'Не удалось сохранить настройки');
  await N(page, () => { __native.handlers.SaveSettings = t => { __native.settings = JSON.parse(t); return null; }; __native.hold('SaveSettings'); });
  await N(page, () => __native.emit('close-request'));
  await run(page, 50);
  assert.equal(await count(page, 'Close'), 0, 'the window waits for the write');
  assert.equal(JSON.parse((await calls(page, 'SaveSettings')).at(-1)[0]).zoom, 115);
  await N(page, () => __native.release('SaveSettings'));
  await run(page, 50);
  assert.deepEqual(await calls(page, 'Close'), [[true]]);
}));

test('tray events toggle, connect and quit', () => withPage({ native: { settings: { lang: 'ru', closeToTray: true } } }, async page => {
  await N(page, () => __native.emit('tray', 'toggle'));
  await run(page, 100);
  assert.equal(await count(page, 'Connect'), 1);
  await N(page, () => __native.emit('tray', 'connect'));
  await run(page, 100);
  assert.equal(await count(page, 'Connect'), 1, 'already on');
  await N(page, () => __native.emit('tray', 'toggle'));
  await run(page, 100);
  assert.equal(await count(page, 'Disconnect'), 1);
  await N(page, () => __native.emit('tray', 'quit'));
  await run(page, 100);
  assert.equal(await count(page, 'QuitAll'), 1);
  assert.equal(await count(page, 'Close'), 0);
}));

test('picking servers: the same one keeps the connection, another reconnects', () => withPage({}, async page => {
  await page.click('#power');
  await run(page, 100);
  await page.click('#nav [data-page="servers"]');
  await run(page, 300);
  await page.click('#tiles .tile[data-id="de-1"]');
  await run(page, 400);
  assert.equal(await count(page, 'Connect'), 1, 'the running server again');
  await page.click('#tiles .tile[data-id="nl-1"]');
  await run(page, 400);
  assert.equal(await count(page, 'Connect'), 2);
  assert.equal(await text(page, '#toast'), 'Переключено на Нидерланды');
  assert.equal((await calls(page, 'Connect'))[1][0], 'nl-1');
  await page.fill('#srvSearch', 'de');
  assert.deepEqual(await page.locator('#tiles .tile:visible').evaluateAll(t => t.map(x => x.dataset.id)), ['de-1']);
  assert.equal(await text(page, '#srvCount'), '1');
  await page.fill('#srvSearch', 'zz');
  assert.equal(await text(page, '#srvEmpty b'), 'Серверы не найдены');
  await page.click('#srvEmpty [data-empty]');
  assert.equal(await text(page, '#srvCount'), '3');
}));

test('latency answers: zero and absent read "нет ответа"; a failed probe keeps the old values', () => withPage({}, async page => {
  await page.click('#nav [data-page="servers"]');
  await run(page, 300);
  await N(page, () => { __native.handlers.Ping = () => ({ 'de-1': 0, 'nl-1': 188 }); });
  await page.click('#pingAll');
  await run(page, 100);
  const lat = () => page.locator('#tiles .tile .lv').allInnerTexts();
  assert.deepEqual(await lat(), ['нет ответа', 'нет ответа', '188 мс']);
  await N(page, () => { __native.handlers.Ping = () => { throw new Error('ORLIX.net service is not running'); }; });
  await page.click('#tiles .tile[data-id="nl-1"]', { button: 'right' });
  await page.click('#menu [data-menu="ping"]');
  await run(page, 100);
  assert.deepEqual(await lat(), ['нет ответа', 'нет ответа', '188 мс']);
  assert.equal(await text(page, '#toast'), 'Служба ORLIX не запущена. Переустановите приложение');
  assert.deepEqual((await calls(page, 'Ping')).at(-1), [['nl-1']]);
}));

test('a click pressed on a tile while a ping round answers still picks it', () => withPage({}, async page => {
  await page.click('#nav [data-page="servers"]');
  await run(page, 300);
  await N(page, () => __native.hold('Ping'));
  await page.click('#pingAll');
  const tile = page.locator('#tiles .tile[data-id="fi-1"]');
  const box = await tile.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await N(page, () => __native.release('Ping', { 'de-1': 40, 'fi-1': 55, 'nl-1': 70 }));
  await run(page, 100);
  assert.equal(await tile.locator('.lv').innerText(), '55 мс', 'the answer reached the tile under the pointer');
  await page.mouse.up();
  assert.equal(await N(page, () => S.sel), 'fi-1');
  assert.match(await tile.getAttribute('class'), /\bsel\b/);
}));

test('servers by category, and the empty states', async () => {
  const only = [{ id: 'lte-1', name: 'Германия LTE', country: 'DE', mobile: true }];
  await withPage({ native: { servers: only } }, async page => {
    await page.click('#nav [data-page="servers"]');
    await run(page, 300);
    assert.equal(await text(page, '#srvEmpty b'), 'Доступны только серверы LTE');
    assert.equal(await text(page, '#srvEmpty [data-empty]'), 'Настройки');
    assert.equal(await text(page, '#srvName'), 'Доступны только серверы LTE');
  });
  await withPage({ native: { servers: only, settings: { lang: 'ru', showLte: true } } }, async page => {
    await page.click('#nav [data-page="servers"]');
    await run(page, 300);
    assert.equal(await text(page, '#autoLine'), 'Автовыбор пропускает серверы LTE');
    assert.equal(await page.isDisabled('#autoCard'), true);
    await page.click('#nav [data-page="home"]');
    await run(page, 300);
    await page.click('#power');
    await run(page, 100);
    assert.equal(await text(page, '#toast'), 'Выберите сервер вручную');
  });
  await withPage({ native: { account: { status: 'expired', servers: null } } }, async page => {
    await page.click('#nav [data-page="servers"]');
    await run(page, 300);
    assert.equal(await text(page, '#srvEmpty b'), 'Подписка не активна');
    await page.click('#srvEmpty [data-empty]');
    assert.deepEqual(await calls(page, 'OpenURL'), [['https://orlix.test/app']]);
  });
  await withPage({}, async page => {
    await page.click('#nav [data-page="servers"]');
    await run(page, 300);
    await page.click('#catSeg [data-cat="games"]');
    // The filter runs inside a view transition, a frame after the click.
    await page.waitForFunction(() => $('catName').textContent === 'Лучшие для игр');
    assert.deepEqual(await page.locator('#tiles .tile:visible').evaluateAll(t => t.map(x => x.dataset.id)), ['fi-1', 'nl-1']);
    assert.equal(await text(page, '#catName'), 'Лучшие для игр');
  });
});

test('switching the mode while connected asks first; cancelling changes nothing', () => withPage({}, async page => {
  await page.click('#power');
  await run(page, 100);
  await page.click('#homeMode [data-mode="1"]');
  assert.equal(await text(page, '#dialogTitle'), 'Перейти на прокси?');
  await page.click('#dlg [data-close]');
  await run(page, 300);
  assert.equal(await N(page, () => S.mode), 0);
  assert.equal(await count(page, 'Connect'), 1);
  await page.click('#homeMode [data-mode="1"]');
  await page.click('#dlg [data-ok]');
  await run(page, 100);
  assert.equal(await count(page, 'Connect'), 2);
  assert.equal((await calls(page, 'Connect'))[1][1].mode, 'proxy');
  assert.equal(await page.getAttribute('#homeMode [data-mode="1"]', 'aria-checked'), 'true');
  await run(page, 400);
  assert.equal((await N(page, () => __native.settings)).mode, 1);
}));

test('dialogs trap the keyboard and give focus back', () => withPage({}, async page => {
  await page.click('#acct');
  await run(page, 300);
  await page.focus('#logoutBtn');
  await page.keyboard.press('Enter');
  const focused = () => page.evaluate(() => document.activeElement.textContent.trim() || document.activeElement.id);
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Отмена');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Выйти');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Отмена');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Выйти');
  assert.equal(await N(page, () => document.getElementById('app').inert), true);
  await page.keyboard.press('Escape');
  assert.equal(await focused(), 'Выйти из аккаунта');
  assert.equal(await N(page, () => document.getElementById('app').inert), false);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await run(page, 700);
  assert.equal(await N(page, () => S.authed), false);
  assert.equal(await count(page, 'Logout'), 1);
}));

test('English: the window reads in English', () => withPage({ native: { settings: { lang: 'en' } } }, async page => {
  await run(page, 200);
  assert.equal(await text(page, '#stateTitle'), 'Disconnected');
  assert.equal(await text(page, '#sideLine'), '21 days left');
  await page.click('#power');
  await run(page, 1100);
  assert.equal(await text(page, '#stateTitle'), 'Connected');
  assert.match(await text(page, '#stateLine'), /^Germany · 00:00:0\d$/);
  await page.click('#nav [data-page="servers"]');
  await run(page, 300);
  assert.deepEqual(await page.locator('#tiles .tile b').allInnerTexts(), ['Germany', 'Finland', 'Netherlands']);
  assert.equal(await page.getAttribute('#srvSearch', 'placeholder'), 'Find a server');
  await page.click('#acct');
  await run(page, 300);
  assert.match(await text(page, '#subLine'), /^Active until \d+ March$/);
  assert.equal(await N(page, () => document.documentElement.lang), 'en');
}));

test('Russian comes back in place once the choice is written; a failed write keeps English', () => withPage({ native: { session: null, settings: { lang: 'en' } } }, async page => {
  assert.equal(await text(page, '[data-step="choose"] h2'), 'How to sign in?');
  await N(page, () => { __native.handlers.SaveSettings = () => { throw new Error('disk full'); }; });
  await page.click('#langBtn');
  await run(page, 600);
  await page.click('[data-lang="ru"]');
  await run(page, 400);
  assert.equal(await N(page, () => LANG), 'en');
  assert.equal(await text(page, '#toast'), 'Could not save the settings');
  assert.equal(await page.getAttribute('#login', 'placeholder'), 'Login or Telegram');
  await N(page, () => { __native.handlers.SaveSettings = t => { __native.settings = JSON.parse(t); return null; }; });
  await page.click('[data-lang="ru"]');
  await run(page, 1000);
  assert.equal(await N(page, () => [LANG, document.documentElement.lang, __native.settings.lang]).then(JSON.stringify), '["ru","ru","ru"]');
  assert.equal(await text(page, '[data-step="choose"] h2'), 'Как войдём?');
  assert.equal(await page.getAttribute('#login', 'placeholder'), 'Логин или Telegram');
  await page.click('[data-go="site"]');
  await page.fill('#login', 'anna');
  await page.fill('#pass', 'secret1');
  await page.click('#siteSubmit');
  await run(page, 200);
  assert.equal(await text(page, '#stateTitle'), 'Отключено', 'what appears later stays Russian');
  assert.equal(await text(page, '#sideLine'), 'Ещё 21 день');
  assert.equal(await N(page, () => __native.count('#ready')), 1, 'the page was never reloaded');
}));
