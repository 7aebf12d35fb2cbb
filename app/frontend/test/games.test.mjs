// The market's arithmetic and catalogue checks, the casino's faces and the
// theme colours: pure code shared by the window and these tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const G = require('../games.js');
const T = require('../theme.js');
const M = G.BUILT_IN;

// A backend catalogue shaped like the built-in one, changed by `edit`.
function doc(edit = d => d) {
  const d = JSON.parse(JSON.stringify({ version: 'v2', value: M.value, buy: M.buy, cases: M.cases, sellShare: 0.5, reserveHours: 48,
    hero: ['galaxy', 'nobody'], skins: M.skins.map(s => ({ id: s.id, rarity: s.r })) }));
  return edit(d) ?? d;
}

test('the built-in catalogue: weights, prices, sale prices, odds and drops', () => {
  assert.deepEqual(G.KEYS, ['common', 'rare', 'super', 'epic', 'legend', 'mythic']);
  for (const box of G.KEYS) assert.equal(Object.values(M.cases[box]).reduce((a, b) => a + b, 0), 10000, box);
  assert.equal(M.skins.length, 28);
  assert.deepEqual(G.KEYS.map(r => M.skins.filter(s => s.r === r).length), [6, 6, 4, 5, 4, 3]);
  for (const s of M.skins) assert.equal(s.pr.length === 4 && s.pe.length === 4, true, s.id);
  assert.deepEqual(G.KEYS.map(r => G.salePrice(M, r)), [9, 19, 28, 38, 48, 48]);
  assert.equal(G.salePrice({ value: { x: 10 }, sellShare: 0.3 }, 'x'), 3, 'floor after the tiny lift: 10 × 0.3 is 2.9999…');
  assert.deepEqual(G.odds(M, 'common'), [{ r: 'common', pct: 80 }, { r: 'rare', pct: 16 }, { r: 'super', pct: 3.5 }, { r: 'epic', pct: 0.5 }]);
  assert.deepEqual(G.odds(M, 'mythic'), [{ r: 'mythic', pct: 100 }]);
  const common = G.droppable(M, 'common').map(s => s.id);
  assert.equal(common.includes('plain'), false, 'the basic skin never drops');
  assert.equal(common.length, 5 + 6 + 4 + 5);
  assert.deepEqual(G.casesFor(M, 'legend'), ['rare', 'super', 'epic', 'legend']);
  const hidden = { ...M, skins: M.skins.map(s => (s.id === 'galaxy' ? { ...s, hidden: true } : s)) };
  assert.deepEqual(G.droppable(hidden, 'mythic').map(s => s.id), ['fat', 'eclipse'], 'a hidden skin is no longer sold');
});

test('the reserve rule: what stays after paying must cover the reserve, and an unknown balance spends nothing', () => {
  const cases = [[96, 24, true], [95, 24, false], [72, 0, true], [200, 168, false], [240, 168, true], [null, 0, false],
    [undefined, 0, false], [NaN, 0, false], [Infinity, 24, false], ['500', 24, false]];
  for (const [hours, cost, ok] of cases) assert.equal(G.canSpend(M, hours, cost), ok, `${hours} - ${cost}`);
});

test('a backend catalogue is taken whole or not at all', () => {
  const bad = [
    ['not JSON', '{'], ['an array', []], ['null', null],
    ['weights summing to 9999', doc(d => { d.cases.rare.rare = 7799; })],
    ['a fractional weight', doc(d => { d.cases.rare.rare = 7799.5; d.cases.rare.super = 1700.5; })],
    ['a negative weight', doc(d => { d.cases.mythic = { mythic: 10001, legend: -1 }; })],
    ['a zero case price', doc(d => { d.value.epic = 0; })],
    ['a missing buy price', doc(d => { delete d.buy.legend; })],
    ['a text price', doc(d => { d.buy.common = '24'; })],
    ['no cases for a rarity', doc(d => { delete d.cases.super; })],
  ];
  for (const [name, raw] of bad) assert.equal(G.readCatalogue(raw), null, name);
  const draft = G.readCatalogue(JSON.stringify(doc()));
  assert.equal(draft.version, 'v2');
  assert.equal(draft.sellShare, 0.5);
  assert.equal(draft.reserveHours, 48);
  assert.equal(G.readCatalogue(doc(d => { d.sellShare = 3; d.reserveHours = -1; })).sellShare, 0.4, 'out of range falls back');
});

test('backend skins: checked ids, names and phrases falling back, pictures required for new ones', () => {
  const raw = doc(d => {
    d.skins.push({ id: 'Bad-ID', rarity: 'rare' }, { id: 'ghost', rarity: 'nope' }, { id: 'plain', rarity: 'common', ru: 'Дубль' },
      { id: 'newbie', rarity: 'epic', ru: 'Новенький', image: 'newbie.webp', phrasesRu: ['Привет', 7, ''] },
      { id: 'noart', rarity: 'epic', ru: 'Без картинки' }, { id: 'sneaky', rarity: 'rare', image: '../../etc/passwd' });
    d.skins[1] = { id: 'orlix', rarity: 'rare', en: 'Orlix!', hidden: true };
  });
  const draft = G.readCatalogue(raw);
  const ids = draft.skins.map(s => s.id);
  assert.equal(ids.filter(i => i === 'plain').length, 1, 'the first entry of an id counts');
  assert.equal(ids.includes('Bad-ID') || ids.includes('ghost'), false);
  const orlix = draft.skins.find(s => s.id === 'orlix');
  assert.deepEqual([orlix.r, orlix.n, orlix.e, orlix.hidden, orlix.pr[0]], ['rare', 'ORLIX', 'Orlix!', true, 'Я на VPN!']);
  const newbie = draft.skins.find(s => s.id === 'newbie');
  assert.deepEqual([newbie.n, newbie.e, newbie.pr, newbie.pe, newbie.image], ['Новенький', 'Новенький', ['Привет'], [], 'newbie.webp']);
  assert.equal(draft.skins.find(s => s.id === 'sneaky').image, '', 'a picture name with a path is not asked for');
  const cat = G.finishCatalogue(draft, { newbie: 'data:image/webp;base64,AAAA' });
  assert.deepEqual(cat.skins.filter(s => ['newbie', 'noart', 'sneaky'].includes(s.id)).map(s => [s.id, s.art]), [['newbie', 'data:image/webp;base64,AAAA']]);
  assert.deepEqual(cat.hero, ['galaxy'], 'hero ids only for skins that exist');
  assert.equal(G.finishCatalogue(G.readCatalogue(doc(d => { d.skins = d.skins.filter(s => s.id !== 'plain'); })), {}), null, 'no basic skin, no catalogue');
});

test('time texts, skin counts and percentages in both languages', () => {
  const cases = [
    [0, '0 ч', '0 h', '0', '0'], [1, '1 ч', '1 h', '1 ч', '1h'], [24, '1 день', '1 day', '1 д', '1d'], [48, '2 дня', '2 days', '2 д', '2d'],
    [72, '3 дня', '3 days', '3 д', '3d'], [125, '5 дней 5 ч', '5 days 5 h', '5 д 5 ч', '5d 5h'], [11 * 24, '11 дней', '11 days', '11 д', '11d'],
    [21 * 24 + 23.6, '22 дня', '22 days', '22 д', '22d'], [-5, '0 ч', '0 h', '0', '0'], ['x', '0 ч', '0 h', '0', '0'],
  ];
  for (const [h, ru, en, sru, sen] of cases) {
    assert.deepEqual([G.hoursText(h, 'ru'), G.hoursText(h, 'en'), G.hoursShort(h, 'ru'), G.hoursShort(h, 'en')], [ru, en, sru, sen], String(h));
  }
  assert.deepEqual([1, 2, 5, 11, 21, 22].map(n => G.skinsWord(n, 'ru')), ['1 скин', '2 скина', '5 скинов', '11 скинов', '21 скин', '22 скина']);
  assert.deepEqual([1, 2].map(n => G.skinsWord(n, 'en')), ['1 skin', '2 skins']);
  assert.deepEqual([G.percent(80, 'ru'), G.percent(3.5, 'ru'), G.percent(3.5, 'en'), G.percent(0.05, 'ru')], ['80%', '3,5%', '3.5%', '0,05%']);
});

test('case rolls and casino faces follow the answer they show', () => {
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const won = M.skins.find(s => s.id === 'fire');
  const tiles = G.rollTiles(M, 'rare', won, random);
  assert.equal(tiles.length, 52);
  assert.equal(tiles[44], won);
  const allowed = new Set(G.droppable(M, 'rare'));
  assert.equal(tiles.every(t => allowed.has(t)), true, 'every tile is a skin the case can drop');
  for (const [outcome, face] of [['jackpot', 'seven'], ['x5', 'crown'], ['x3', 'gem'], ['x2', 'bolt']]) {
    assert.deepEqual(G.reelFaces(outcome, random), [face, face, face], outcome);
  }
  for (let i = 0; i < 50; i++) {
    const pair = G.reelFaces('x1', random), lose = G.reelFaces('lose', random);
    const counts = Object.values(pair.reduce((m, f) => ({ ...m, [f]: (m[f] || 0) + 1 }), {})).sort();
    assert.deepEqual(counts, [1, 2], 'a pair and one other face');
    assert.equal(['star', 'cherry'].some(f => pair.filter(x => x === f).length === 2), true);
    assert.equal(new Set(lose).size, 3, 'a loss shows three different faces');
  }
  assert.equal(G.oddsLine(undefined, undefined),
    '777 — +30 дней (1%) · корона ×5 (3%) · кристалл ×3 (10%) · молния ×2 (16%) · пара — ставка вернётся (30%) · мимо 40%');
  assert.match(G.oddsLine({ jackpot: 5 }, 21), /^777 — \+21 день \(0,05%\)/);
});

test('theme colours: designed pairs for the named themes, derived ones for the custom theme', () => {
  assert.deepEqual(T.colours('violet', 'dark'), T.THEMES.violet.dark);
  assert.deepEqual(T.colours('ocean', 'amoled'), T.THEMES.ocean.dark, 'AMOLED uses the dark column');
  assert.deepEqual(T.colours('mint', 'light'), T.THEMES.mint.light);
  assert.deepEqual(T.colours('bogus', 'dark'), T.THEMES.violet.dark, 'an unknown theme is violet');
  for (const t of Object.values(T.THEMES)) for (const col of [t.dark, t.light]) assert.equal(col.length, T.VARS.length);
  const lightness = c => Number(/ ([\d.]+)%\)$/.exec(c)[1]);
  const cases = [
    // hue, sat, lit, background, accent lightness, text on accent
    [200, 100, 50, 'dark', 80, 'hsl(200 65% 17%)'], [200, 100, 0, 'dark', 55, '#fff'], [200, 100, 100, 'dark', 94, 'hsl(200 65% 17%)'],
    [10, 40, 50, 'light', 40, '#fff'], [10, 40, 100, 'light', 60, 'hsl(10 26% 17%)'], [10, 40, 0, 'light', 20, '#fff'],
  ];
  for (const [h, s, l, bg, acc, on] of cases) {
    const c = T.colours('custom', bg, h, s, l);
    assert.equal(c.length, 5);
    assert.equal(lightness(c[0]), acc, `${h}/${s}/${l} on ${bg}`);
    assert.equal(c[3], on, `${h}/${s}/${l} on ${bg}`);
    assert.match(c[0], new RegExp(`^hsl\\(${h} `));
  }
  assert.match(T.colours('custom', 'dark', 120, 0, 50)[0], /^hsl\(120 0% /, 'no saturation is grey');
});
