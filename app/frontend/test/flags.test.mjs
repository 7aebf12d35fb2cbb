import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const { flag, codes } = require('../flags.js');
const { ic, names } = require('../icons.js');

const WANTED = 'DE NL EE RU AT LT LV HU BG UA PL ID AM LU RS ES TH AR IN FR IT IE BE RO MD MX FI SE NO DK IS CH AL GB US JP KR TR KZ GE CZ PT GR CA AE IL SG HK VN TW AU BR'.split(' ');

test('the 52 countries have their own drawing; anything else is the globe', () => {
  assert.deepEqual([...codes].sort(), [...WANTED].sort());
  const globe = flag('', 42, 10).replace(/fl\d+/g, '');
  for (const c of ['XX', 'ZZ', 'D', '<b>', null]) assert.equal(flag(c, 42, 10).replace(/fl\d+/g, ''), globe);
  for (const c of WANTED) assert.notEqual(flag(c, 42, 10).replace(/fl\d+/g, ''), globe, c);
  assert.equal(flag('de', 42, 10).replace(/fl\d+/g, ''), flag('DE', 42, 10).replace(/fl\d+/g, ''));
});

test('flags and icons are well-formed SVG that a renderer draws', () => {
  const ids = new Set();
  let body = '';
  [...WANTED, 'XX'].forEach((c, i) => {
    const svg = flag(c, 46, 12);
    const id = svg.match(/clipPath id="(fl\d+)"/)[1];
    assert.ok(!ids.has(id), 'clip ids are unique');
    ids.add(id);
    body += `<g transform="translate(${(i % 10) * 50} ${Math.floor(i / 10) * 50})">${svg.replace('<svg ', '<svg xmlns="http://www.w3.org/2000/svg" ')}</g>`;
  });
  assert.equal(names.length, 39);
  names.forEach((n, i) => {
    body += `<g transform="translate(${(i % 10) * 30} ${300 + Math.floor(i / 10) * 30})">${ic(n).replace('<svg ', '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" ')}</g>`;
  });
  assert.equal(ic('no such icon'), '');
  const doc = `<svg xmlns="http://www.w3.org/2000/svg" width="500" height="420">${body}</svg>`;
  const png = execFileSync('rsvg-convert', ['--format=png'], { input: doc });
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
});
