import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const T = require('../text.js');

test('plural agrees with Russian numerals', () => {
  const forms = ['день', 'дня', 'дней'];
  const cases = { 0: 'дней', 1: 'день', 2: 'дня', 4: 'дня', 5: 'дней', 11: 'дней', 12: 'дней', 13: 'дней', 14: 'дней',
    21: 'день', 22: 'дня', 25: 'дней', 101: 'день', 111: 'дней', 112: 'дней', 122: 'дня', 3651: 'день' };
  for (const [n, want] of Object.entries(cases)) assert.equal(T.plural(Number(n), ...forms), want, n);
});

test('rates read in Mbit/s from one and Kbit/s below, with the language\'s decimal mark', () => {
  const cases = [
    [0, 'ru', ['0', 'Кбит/с']], [0.0004, 'ru', ['0', 'Кбит/с']], [0.5, 'ru', ['500', 'Кбит/с']],
    [0.9996, 'ru', ['1,0', 'Мбит/с']], [1, 'ru', ['1,0', 'Мбит/с']], [2.34, 'ru', ['2,3', 'Мбит/с']],
    [9.97, 'ru', ['10', 'Мбит/с']], [10.4, 'ru', ['10', 'Мбит/с']], [87.6, 'ru', ['88', 'Мбит/с']],
    [2.34, 'en', ['2.3', 'Mbit/s']], [0.25, 'en', ['250', 'Kbit/s']], [-3, 'ru', ['0', 'Кбит/с']],
  ];
  for (const [mbps, lang, want] of cases) assert.deepEqual(T.rate(mbps, lang), want, `${mbps} ${lang}`);
});

test('sizes: session traffic in MiB with two GiB decimals, subscription traffic with one', () => {
  const session = [[0, 'ru', '0 МБ'], [1023.9, 'ru', '1023 МБ'], [1024, 'ru', '1,00 ГБ'], [1536, 'en', '1.50 GB'], [12, 'en', '12 MB']];
  for (const [mib, lang, want] of session) assert.equal(T.sessionSize(mib, lang), want, `${mib} ${lang}`);
  const GiB = 1073741824;
  const sub = [[0, '0 МБ'], [5 * 1048576, '5 МБ'], [GiB - 1, '1023 МБ'], [GiB, '1,0 ГБ'], [13314398617, '12,4 ГБ']];
  for (const [bytes, want] of sub) assert.equal(T.bytesSize(bytes), want, String(bytes));
});

test('the speed-test figure', () => {
  const cases = [[0, '0'], [NaN, '0'], [0.005, '0,01'], [0.456, '0,46'], [0.999, '1,0'], [1, '1,0'], [5.32, '5,3'], [5.38, '5,4'],
    [9.96, '10'], [87.4, '87'], [120.5, '121']];
  for (const [mbps, want] of cases) assert.equal(T.speedFigure(mbps), want, String(mbps));
});

test('errText names a missing service in Russian and passes other texts through', () => {
  const cases = [
    [new Error('ORLIX.net service is not running'), 'Служба ORLIX не запущена. Переустановите приложение'],
    ['pipe: SERVICE IS NOT RUNNING', 'Служба ORLIX не запущена. Переустановите приложение'],
    [{ message: 'the orlix.net Service went away' }, 'Служба ORLIX не запущена. Переустановите приложение'],
    [new Error('Неверный логин или пароль'), 'Неверный логин или пароль'],
    [new Error(''), 'Ошибка'], [null, 'Ошибка'], [undefined, 'Ошибка'], ['', 'Ошибка'], [42, '42'],
  ];
  for (const [e, want] of cases) assert.equal(T.errText(e), want, String(e && e.message || e));
});

test('esc makes any text inert in markup', () => {
  assert.equal(T.esc('<img src=x onerror=alert(1)>'), '&lt;img src=x onerror=alert(1)&gt;');
  assert.equal(T.esc('"a" & b'), '&quot;a&quot; &amp; b');
  assert.equal(T.esc(null), '');
  assert.equal(T.esc(5), '5');
});

test('days left round up, count only an active subscription and never go below zero', () => {
  const now = Date.parse('2026-03-01T10:00:00Z');
  const at = days => new Date(now + days * 86400000).toISOString();
  const cases = [['active', at(36.2), 37], ['active', at(0.01), 1], ['active', at(-3), 0], ['expired', at(36.2), 0],
    ['active', '', 0], ['active', 'garbage', 0], ['active', at(3651), 3651]];
  for (const [status, exp, want] of cases) assert.equal(T.daysLeft(status, exp, now), want, `${status} ${exp}`);
});

test('clock, latency and dates', () => {
  assert.equal(T.clock(0), '00:00:00');
  assert.equal(T.clock(3723000), '01:02:03');
  assert.equal(T.clock(90000 * 1000), '25:00:00');
  assert.deepEqual([-1, 0, 74].map(T.latency), ['нет ответа', '—', '74 мс']);
  assert.deepEqual([-1, 0, 129, 130, 249, 250].map(T.latencyClass), ['grey', 'grey', 'good', 'warn', 'warn', 'bad']);
  assert.equal(T.dayMonth('2026-03-25T12:00:00Z', 'ru'), '25 марта');
  assert.equal(T.dayMonth('2026-03-25T12:00:00Z', 'en'), '25 March');
  assert.equal(T.dayMonth('nonsense', 'ru'), '');
});
