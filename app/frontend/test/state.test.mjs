import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const { bestServer, resolveServer, normaliseSettings } = require('../state.js');

const srv = (id, p, extra = {}) => ({ id, n: id.toUpperCase(), c: '', m: false, cat: [], p, ...extra });

test('bestServer prefers the fastest answering server, then an unprobed one, never a mobile one', () => {
  const cases = [
    { list: [srv('lte', 20, { m: true }), srv('a', -1), srv('b', 0), srv('c', 80)], want: 'c' },
    { list: [srv('a', -1), srv('b', 0)], want: 'b' },
    { list: [srv('a', -1)], want: 'a' },
    { list: [srv('x', 20, { m: true }), srv('y', 0, { m: true })], want: null },
    { list: [], want: null },
    { list: [srv('a', 90), srv('b', 40), srv('c', 40)], want: 'b' },   // first on ties
    { list: [srv('a', 0), srv('b', 0)], want: 'a' },
  ];
  for (const { list, want } of cases) assert.equal(bestServer(list)?.id ?? null, want, JSON.stringify(list));
});

test('resolveServer lets the requested id win among servers that share a name', () => {
  const list = [srv('de-1', 0, { n: 'Германия' }), srv('de-2', 0, { n: 'Германия' }), srv('fi', 0, { n: 'Финляндия' })];
  assert.equal(resolveServer(list, list[1], 'Германия').id, 'de-2');
  assert.equal(resolveServer(list, list[2], 'Германия').id, 'de-1');
  assert.equal(resolveServer(list, list[2], ''), list[2]);
  assert.deepEqual(resolveServer(list, list[0], 'Швеция'), { id: '', n: 'Швеция', c: '', m: false, cat: [], p: 0 });
});

test('normaliseSettings keeps valid fields and drops wrong ones, so defaults stay', () => {
  const doc = {
    zoom: 90, hue: 360, theme: 'red', cats: { count: 0, on: true }, sat: 40, lit: 100, bg: 'amoled', fx: 'snow',
    mode: 1, split: 2, killSwitch: false, sel: 'de-1', lang: 'en', want: { discord: true, tg: 'yes' },
  };
  assert.deepEqual(normaliseSettings(doc), {
    killSwitch: false, lang: 'en', bg: 'amoled', fx: 'snow', mode: 1, split: 2, sat: 40, lit: 100, sel: 'de-1',
    want: { discord: true }, cats: { on: true },
  });
});

test('normaliseSettings survives hostile documents', () => {
  const cases = [
    ['not json', {}], ['[1,2]', {}], ['null', {}], [null, {}], [42, {}], [[], {}], ['"text"', {}],
    [{ grid: 'true', ripple: 1, zoom: '100', hue: 12.5, sat: -1, sel: '   ', want: 'all', apps: 'chrome.exe' }, {}],
    [{ mode: '1', split: true, theme: ['violet'], lang: 'de' }, {}],
    [{ want: { discord: 1, tg: null } }, {}],
    [{ cats: { count: 7, speed: 0, size: 3, speech: -1, sel: ['../x', 'A', ''] } }, {}],
  ];
  for (const [raw, want] of cases) assert.deepEqual(normaliseSettings(raw), want, JSON.stringify(raw));
});

test('normaliseSettings never takes names every object inherits', () => {
  const text = '{"appPaths":{"__proto__":{"polluted":"yes"},"constructor":"x.exe","toString":"t.exe","chrome.exe":"C:\\\\c.exe"},'
    + '"__proto__":{"grid":false},"cats":{"sel":["__proto__","plain"]}}';
  const out = normaliseSettings(text);
  assert.deepEqual(Object.keys(out.appPaths), ['chrome.exe']);
  assert.equal(Object.getPrototypeOf(out.appPaths), Object.prototype);
  assert.equal({}.polluted, undefined);
  assert.equal(out.grid, undefined);
  assert.deepEqual(out.cats.sel, ['__proto__', 'plain']); // a valid skin id pattern, kept as text only
});

test('normaliseSettings reduces lists to distinct non-blank names and bounds huge ones', () => {
  assert.deepEqual(normaliseSettings({ apps: ['chrome.exe', '', ' ', 'chrome.exe', 7, null, 'steam.exe'] }).apps,
    ['chrome.exe', 'steam.exe']);
  const huge = Array.from({ length: 50000 }, (_, i) => 'app' + i + '.exe');
  const paths = Object.fromEntries(huge.map(k => [k, 'C:\\' + k]));
  const out = normaliseSettings(JSON.stringify({ apps: huge, appPaths: paths, cats: { sel: huge } }));
  assert.ok(out.apps.length <= 500 && Object.keys(out.appPaths).length <= 500);
  assert.ok(out.apps.every(a => typeof a === 'string'));
  assert.deepEqual(normaliseSettings({ cats: { sel: ['plain', 'bee', 'plain', 'x'.repeat(33)] } }).cats, { sel: ['plain', 'bee'] });
});
