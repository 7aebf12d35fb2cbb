// The path a user walks, through the real window: the development stack
// (backend, demo VPN server, OrlixService, ORLIX.net with Chromium), signed
// in through the page, connected in proxy mode with traffic through
// 127.0.0.1:10809 showing in the page's counters, a server switch, the
// Telegram bypass and a market case through their screens, a disconnect
// and a sign-out, and nothing left running or set afterwards.
// The product's fixed proxy ports are this machine's: scripts/test.d/e2e.sh
// runs this under the lock the other proxy-mode tests take.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startStack, stopStack, removeStack, until, gsettings, reachable, processesWith, links, shot } from './stack.mjs';
import { signIn, signInThroughBot, connect, disconnect, signOut, sessionMiB, pickServer, show, telegramBypass, openCase, keepSkin, hoursOf } from './page.mjs';

// The body curl fetched, or null when it failed.
function curl(args) {
  try {
    return execFileSync('curl', ['-sS', '--max-time', '20', ...args], { maxBuffer: 64 << 20 });
  } catch {
    return null;
  }
}
const curlText = args => curl(args)?.toString('utf8') ?? null;

test('proxy mode through the real window, and nothing left behind', async (t) => {
  const stack = await startStack();
  const { page, env, sitePort } = stack;
  const site = `http://localhost:${sitePort}`;
  let stopped = false;
  try {
    await t.test('sign in with the demo account', async () => {
      await signIn(page, 'demo', 'demo123');
      assert.equal(await page.textContent('#sideUser'), '@orlix_demo');
      await shot(page, 'home');
    });

    await t.test('connect in proxy mode: the system proxy points at the app', async () => {
      await connect(page, 'proxy');
      assert.equal(gsettings(env, 'org.gnome.system.proxy', 'mode'), "'manual'");
      assert.equal(gsettings(env, 'org.gnome.system.proxy.http', 'host'), "'127.0.0.1'");
      assert.equal(gsettings(env, 'org.gnome.system.proxy.http', 'port'), '10809');
    });

    await t.test('a page and a download through 127.0.0.1:10809 move the counters', async () => {
      const demo = curlText(['-x', 'http://127.0.0.1:10809', `${site}/`]);
      assert.match(demo ?? '', /демо-страница/);
      const before = await sessionMiB(page);
      const body = curl(['-x', 'http://127.0.0.1:10809', `${site}/__down?bytes=6000000`]);
      assert.equal(body?.length, 6000000);
      await until(async () => (await sessionMiB(page)) >= before + 5, 'the session counter to count the download', 10000);
      await shot(page, 'counters');
    });

    await t.test('switching servers reconnects to the chosen one', async () => {
      await pickServer(page, 'Нидерланды');
      await until(async () => (await page.textContent('#stateLine')).startsWith('Нидерланды'), 'the new server on the home page');
      assert.match(curlText(['-x', 'http://127.0.0.1:10809', `${site}/`]) ?? '', /демо-страница/);
      await shot(page, 'switched');
    });

    await t.test('the account page shows the backend\'s figures', async () => {
      await show(page, 'account', '#acct');
      await until(async () => (await page.textContent('#devCount')).trim() === '2 из 3', 'the device count');
      assert.match(await page.textContent('#trafUsed'), /^12,4 ГБ/);
      assert.match(await page.textContent('#trafTail'), /200,0 ГБ/);
      await shot(page, 'account');
    });

    await t.test('the Telegram bypass: its switch, its link as the card shows it, a listener behind it, off', async () => {
      const card = await telegramBypass(page, true);
      const shown = /^Прокси 127\.0\.0\.1:(\d+)$/.exec((await page.textContent(`${card} [data-tg-proxy]`)).trim());
      assert.ok(shown, 'the card names the proxy');
      const port = Number(shown[1]);
      assert.equal(await reachable(port), true);
      assert.equal((await page.textContent('#bypassBadge')).trim(), '1');
      // "Добавить в Telegram" hands the link to Telegram (the link recorder).
      await page.click(`${card} [data-mod-act="add"]`);
      const [opened] = await until(() => links(stack).length && links(stack), 'the Telegram link');
      const link = new URL(opened);
      assert.equal(`${link.protocol}//${link.host}`, 'tg://proxy');
      assert.equal(link.searchParams.get('server'), '127.0.0.1');
      assert.equal(Number(link.searchParams.get('port')), port);
      assert.match(link.searchParams.get('secret'), /^dd[0-9a-f]{32}$/);
      await shot(page, 'telegram');
      await telegramBypass(page, false);
      assert.equal(await reachable(port), false);
      assert.equal((await page.textContent('#bypassBadge')).trim(), '0');
    });

    await t.test('the cat market: a case opened for subscription hours, the skin won, the subscription shorter', async () => {
      const c = await openCase(page, 'common');
      assert.match(c.price, /^Открыть за 1 д$/);
      assert.ok(c.skin && c.skin !== '???', c.skin);
      const paid = hoursOf(c.before) - hoursOf(c.after);
      assert.ok(paid >= 24 && paid <= 25, `${c.before} -> ${c.after}`);
      assert.match(c.delta, /^−1 д/);
      await shot(page, 'market');
      await keepSkin(page);
    });

    await t.test('the update check asks the development backend', async () => {
      const state = await page.evaluate(() => B.UpdateCheck());
      assert.equal(state.error, undefined, JSON.stringify(state));
      assert.equal(state.available, false);
      assert.equal(state.latest, '1.0.1');
      assert.ok(state.checkedAt > 0);
    });

    await t.test('disconnect: the proxy is gone and so is the system proxy setting', async () => {
      await disconnect(page);
      assert.equal(gsettings(env, 'org.gnome.system.proxy', 'mode'), "'none'");
      assert.equal(await reachable(10809), false);
      assert.equal(curl(['-x', 'http://127.0.0.1:10809', `${site}/`]), null);
    });

    await t.test('sign out, and in again through the Telegram bot', async () => {
      await signOut(page);
      await shot(page, 'signed-out');
      assert.equal(links(stack).length, 1, 'no link opened since the Telegram one');
      await signInThroughBot(page, async () => {
        const [, link] = await until(() => links(stack).length > 1 && links(stack), 'the bot link');
        const bot = new URL(link);
        assert.equal(`${bot.origin}${bot.pathname}`, `https://localhost:${stack.apiPort}/bot`);
        const ca = ['--cacert', join(stack.dir, 'run', 'backend', 'ca.pem')];
        assert.match(curlText([...ca, link]) ?? '', /Запустить/);
        // The bot's "Запустить".
        const start = bot.searchParams.get('start');
        assert.match(curlText([...ca, '--data', `start=${start}`, `${bot.origin}/bot`]) ?? '', /Вход подтверждён/);
      });
      assert.equal(await page.textContent('#sideUser'), '@orlix_demo');
      assert.equal(links(stack).length, 2, 'the bot link was the only link opened since');
      await signOut(page);
    });

    await t.test('Ctrl+C stops everything and leaves nothing set', async () => {
      const code = await stopStack(stack);
      stopped = true;
      assert.equal(code, 0, stack.output());
      assert.match(stack.output(), /run: everything stopped/);
      assert.deepEqual(processesWith(stack.mark), []);
      assert.equal(await reachable(10808), false);
      assert.equal(await reachable(10809), false);
      assert.equal(existsSync(join(stack.dir, 'run', 'orlix-net-dev.sock')), false);
      assert.equal(gsettings(env, 'org.gnome.system.proxy', 'mode'), "'none'");
    });
  } finally {
    if (!stopped) await stopStack(stack);
    removeStack(stack);
  }
});
