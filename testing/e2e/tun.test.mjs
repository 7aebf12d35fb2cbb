// The walk in TUN mode, inside the client namespace that e2e_tun_walk made:
// the stack of scripts/run with the demo VPN server in the internet
// namespace, connected through the page in VPN mode with the kill switch on
// (the page's default). curl without any proxy setting reaches the page
// server through the tunnel, a connection that goes around the tunnel is
// blocked, the counters move, and after the disconnect and the stop the
// namespace's routes, firewall and resolver are as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startStack, stopStack, removeStack, until, processesWith, shot } from './stack.mjs';
import { signIn, connect, disconnect, signOut, sessionMiB, pickServer } from './page.mjs';

const E = process.env;
const page4 = `http://${E.ORLIX_E2E_PAGE4}`;
const page6 = `http://${E.ORLIX_E2E_PAGE6}`;

function curl(args) {
  try {
    return execFileSync('curl', ['-sS', '--noproxy', '*', '--max-time', '8', ...args], { maxBuffer: 64 << 20 });
  } catch {
    return null;
  }
}
// The address the page server saw the connection come from.
const peer = args => curl([...args, `${page6}/ip`])?.toString().trim() ?? null;

function sh(...argv) {
  return execFileSync(argv[0], argv.slice(1), { encoding: 'utf8' });
}
const network = () => ({
  links: sh('ip', '-o', 'link').split('\n').map(l => l.split(':')[1]?.trim()).filter(Boolean).sort(),
  routes: sh('ip', 'route') + sh('ip', '-6', 'route'),
  rules: sh('ip', 'rule') + sh('ip', '-6', 'rule'),
  tables: sh('nft', 'list', 'tables'),
  resolver: readFileSync('/etc/resolv.conf', 'utf8'),
});

test('TUN mode with the kill switch through the real window', async (t) => {
  const before = network();
  assert.equal(before.resolver, E.ORLIX_E2E_RESOLV_CONF);
  assert.equal(peer([]), E.ORLIX_E2E_CLIENT6, 'before connecting the page server sees the client');

  const stack = await startStack({
    ORLIX_RUN_DEMO_HOST: E.ORLIX_E2E_DEMO_HOST,
    ORLIX_RUN_DEMO_EXEC: `ip netns exec ${E.ORLIX_E2E_INTERNET_NS}`,
    ORLIX_RUN_REACHABLE: E.ORLIX_E2E_REACHABLE,
    ORLIX_RUN_PROBE_HOST: E.ORLIX_E2E_PAGE4,
  });
  const { page } = stack;
  let stopped = false;
  try {
    await t.test('sign in and connect in VPN mode', async () => {
      await signIn(page, 'demo', 'demo123');
      await connect(page, 'vpn');
      await shot(page, 'tun-on');
    });

    await t.test('curl without a proxy goes through the tunnel and the counters move', async () => {
      assert.equal(peer([]), E.ORLIX_E2E_REMOTE6, 'the demo server, not the client, reached the page server');
      const before = await sessionMiB(page);
      assert.equal(curl([`${page6}/__down?bytes=6000000`])?.length, 6000000);
      await until(async () => (await sessionMiB(page)) >= before + 5, 'the session counter to count the download', 10000);
    });

    await t.test('the kill switch blocks a connection around the tunnel', async () => {
      assert.notEqual(network().tables, before.tables, 'the kill switch has its firewall table');
      assert.equal(peer(['--interface', 'eth0']), null);
    });

    await t.test('switching servers keeps the tunnel', async () => {
      await pickServer(page, 'Финляндия');
      assert.equal(peer([]), E.ORLIX_E2E_REMOTE6);
    });

    await t.test('disconnect: the direct way is open again', async () => {
      await disconnect(page);
      assert.equal(peer([]), E.ORLIX_E2E_CLIENT6);
      assert.equal(peer(['--interface', 'eth0']), E.ORLIX_E2E_CLIENT6);
      await signOut(page);
    });

    await t.test('the stop leaves the namespace as it was', async () => {
      assert.equal(await stopStack(stack), 0, stack.output());
      stopped = true;
      assert.deepEqual(processesWith(stack.mark), []);
      assert.deepEqual(network(), before);
    });
  } finally {
    if (!stopped) await stopStack(stack);
    removeStack(stack);
  }
});
