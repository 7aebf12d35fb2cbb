// The path a user walks, through the real window: the development stack
// (backend, demo VPN server, OrlixService, ORLIX.net with Chromium), signed
// in through the page, connected in proxy mode with traffic through
// 127.0.0.1:10809 showing in the page's counters, a server switch, a
// disconnect and a sign-out, and nothing left running or set afterwards.
// The product's fixed proxy ports are this machine's: scripts/test.d/e2e.sh
// runs this under the lock the other proxy-mode tests take.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startStack, stopStack, removeStack, until, gsettings, reachable, processesWith, links, shot } from './stack.mjs';
import { signIn, signInThroughBot, connect, disconnect, signOut, sessionMiB, pickServer, show } from './page.mjs';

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

    // Through the page's bridge, as the bypass page and the market screens
    // would call it, until those screens are there.
    await t.test('the Telegram proxy: on, its link, a listener behind it, off', async () => {
      const on = await page.evaluate(() => B.Bypass(null, true));
      assert.equal(on.tg, 'on', JSON.stringify(on));
      const link = new URL(on.tgLink);
      assert.equal(`${link.protocol}//${link.host}`, 'tg://proxy');
      assert.equal(link.searchParams.get('server'), '127.0.0.1');
      assert.match(link.searchParams.get('secret'), /^dd[0-9a-f]{32}$/);
      assert.equal(await reachable(Number(link.searchParams.get('port'))), true);
      const off = await page.evaluate(() => B.Bypass(null, false));
      assert.equal(off.tg, 'off');
      assert.equal(await reachable(Number(link.searchParams.get('port'))), false);
    });

    await t.test('the cat market: a case is paid for in subscription hours', async () => {
      const market = await page.evaluate(() => B.CatMarket());
      assert.equal(market.version, 'dev-1');
      const before = await page.evaluate(() => B.CatShop('state', '', '', 0));
      const opened = await page.evaluate(p => B.CatShop('open', '', 'common', p), market.value.common);
      assert.equal(opened.ok, true, JSON.stringify(opened));
      assert.ok(opened.owned.includes(opened.skin) && opened.skin !== 'plain');
      assert.ok(before.hours - opened.hours >= 24 && before.hours - opened.hours <= 25, `${before.hours} -> ${opened.hours}`);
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
      assert.deepEqual(links(stack), [], 'no link opened so far');
      await signInThroughBot(page, async () => {
        const [link] = await until(() => links(stack).length && links(stack), 'the bot link');
        const bot = new URL(link);
        assert.equal(`${bot.origin}${bot.pathname}`, `https://localhost:${stack.apiPort}/bot`);
        const ca = ['--cacert', join(stack.dir, 'run', 'backend', 'ca.pem')];
        assert.match(curlText([...ca, link]) ?? '', /Запустить/);
        // The bot's "Запустить".
        const start = bot.searchParams.get('start');
        assert.match(curlText([...ca, '--data', `start=${start}`, `${bot.origin}/bot`]) ?? '', /Вход подтверждён/);
      });
      assert.equal(await page.textContent('#sideUser'), '@orlix_demo');
      assert.equal(links(stack).length, 1, 'the bot link was the only link opened');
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
