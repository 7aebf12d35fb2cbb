// What a user does in the window, as steps of the end-to-end walks: each
// clicks what the user clicks and waits for what the user would see.
import { until } from './stack.mjs';

const text = (page, sel) => page.textContent(sel).then(t => (t ?? '').trim());

export async function toastSays(page, wanted, ms = 15000) {
  let last = '';
  try {
    return await until(async () => (last = await text(page, '#toast')).includes(wanted), `the toast "${wanted}"`, ms);
  } catch (e) {
    e.message += ` (it says "${last}"; the state line "${await text(page, '#stateLine')}")`;
    throw e;
  }
}

export async function signIn(page, login, password) {
  if (await page.isVisible('[data-step="lang"] [data-lang="ru"]')) await page.click('[data-lang="ru"]');
  await page.click('[data-step="choose"] [data-go="site"]');
  await page.fill('#login', login);
  await page.fill('#pass', password);
  await page.click('#siteSubmit');
  await page.waitForSelector('#win.authed', { timeout: 20000 });
  // The account has loaded once the server card names a server.
  await until(async () => !['', 'Загружаем…'].includes(await text(page, '#srvName')), 'the account', 20000);
}

// Shows a page of the sidebar and waits for its entrance to end.
export async function show(page, name, button = `#nav [data-page="${name}"]`) {
  await page.click(button);
  await page.waitForFunction(n => {
    const p = document.getElementById('p-' + n);
    return p.classList.contains('current') && getComputedStyle(p).opacity === '1' &&
      p.getAnimations().every(a => a.playState !== 'running');
  }, name);
}

export const goHome = page => show(page, 'home');

// The Telegram route: the app opens the bot's link (the test's link
// recorder stands where the browser would be) and the page waits for the
// bot to confirm. `confirm(link)` does what the user does in the bot.
export async function signInThroughBot(page, confirm) {
  if (await page.isVisible('[data-step="lang"] [data-lang="ru"]')) await page.click('[data-lang="ru"]');
  await page.click('[data-step="choose"] [data-go="tg"]');
  await page.click('#tgOpen');
  await page.waitForSelector('#tgWait', { state: 'visible' });
  await confirm();
  await page.waitForSelector('#win.authed', { timeout: 20000 });
  await until(async () => !['', 'Загружаем…'].includes(await text(page, '#srvName')), 'the account', 20000);
}

// mode: "proxy" or "vpn".
export async function connect(page, mode) {
  await goHome(page);
  const wanted = mode === 'proxy' ? '1' : '0';
  const button = `#homeMode [data-mode="${wanted}"]`;
  if ((await page.getAttribute(button, 'aria-checked')) !== 'true') await page.click(button);
  await page.click('#power');
  await until(async () => (await text(page, '#stateTitle')) === 'Подключено', 'the connection', 30000);
}

export async function disconnect(page) {
  await goHome(page);
  await page.click('#power');
  await until(async () => (await text(page, '#stateTitle')) === 'Отключено', 'the disconnection', 30000);
}

export async function pickServer(page, name) {
  await show(page, 'servers');
  // The page measures the servers when it is shown and draws the tiles anew
  // with each answer; a click whose press and release fall on two drawings
  // of the tile reaches neither, so pick once the figures are in.
  await page.waitForSelector('#pingAll:not(.busy)');
  await page.click(`#tiles .tile:has-text("${name}")`);
  await toastSays(page, 'Переключено на ' + name, 30000);
}

export async function signOut(page) {
  await show(page, 'account', '#acct');
  await page.click('#logoutBtn');
  await page.click('#dlg button:has-text("Выйти")');
  await until(async () => !(await page.getAttribute('#win', 'class')).split(' ').includes('authed'), 'the sign-in screen');
  await page.waitForSelector('[data-step="choose"]', { state: 'visible' });
  // The signed-in area has faded out and the sign-in card has come in.
  await page.waitForFunction(() => getComputedStyle(document.getElementById('auth')).opacity === '1' &&
    getComputedStyle(document.getElementById('app')).visibility === 'hidden' &&
    document.getElementById('steps').getAnimations({ subtree: true }).every(a => a.playState !== 'running'));
}

// The session's download figure of the home page, in MiB.
export async function sessionMiB(page) {
  const t = await text(page, '#sessDown');
  const n = parseFloat(t.replace(',', '.'));
  return t.includes('ГБ') ? n * 1024 : n;
}

// The Telegram bypass's switch on its card of the bypass page; resolves
// once the card shows the module running (on) or stopped (off).
export async function telegramBypass(page, on) {
  await show(page, 'bypass');
  const card = '#p-bypass [data-mod="tg"]';
  await page.click(`${card} [data-mod-switch]`);
  const wanted = on ? 'ok' : 'off';
  await until(async () => (await page.getAttribute(card, 'data-state')) === wanted, `the Telegram bypass ${wanted}`, 20000);
  return card;
}

// A subscription figure as the page writes it ("29 д 23 ч", "0"), in hours.
export function hoursOf(shown) {
  const d = /(\d+) д/.exec(shown), h = /(\d+) ч/.exec(shown);
  return (d ? Number(d[1]) * 24 : 0) + (h ? Number(h[1]) : 0);
}

// The market from the settings' memes section, a case chosen, its "Открыть
// за …" pressed (the sheet with the price is the confirmation) and the roll
// watched to the won skin. Resolves with the skin's name and the
// subscription as the dialog showed it before and after. The won sheet
// stays open for the caller.
export async function openCase(page, box) {
  await show(page, 'settings');
  await page.click('#p-settings [data-sect="memes"]');
  await page.click('#p-settings [data-act="skins"]');
  await page.click('#dlg [data-mk-go="market"]');
  const balance = '#dlg [data-mk-hours]';
  await until(async () => !['', '…'].includes(await text(page, balance)), 'the subscription in the market', 15000);
  const before = await text(page, balance);
  await page.click(`#dlg [data-case="${box}"]`);
  const open = '#dlg .case-sheet [data-open-case]';
  await page.waitForSelector(open, { state: 'visible' });
  const price = await text(page, open);
  await page.click(open);
  await page.waitForSelector('#dlg .win-sheet .sheet-title', { state: 'visible', timeout: 20000 });
  const skin = await text(page, '#dlg .win-sheet .sheet-title');
  // The balance counts down to the figure the backend answered.
  const final = await page.evaluate(() => OXGames.hoursShort(MS.hours, LANG));
  await until(async () => (await text(page, balance)) === final, `the subscription to read ${final}`);
  const after = final;
  return { price, skin, before, after, delta: await text(page, '#dlg [data-mk-delta]') };
}

// The won skin kept and the market closed.
export async function keepSkin(page) {
  await page.click('#dlg .win-sheet [data-sheet-close]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !dlgOpen());
}
