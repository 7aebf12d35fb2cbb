// The market's pictures, drawn as SVG: the 28 cat-rabbit skins (two poses
// side by side, standing and mid-hop, each on a glow of its rarity's
// colour) and the six cases. `node draw.mjs DIR` writes one SVG per
// picture into DIR; the build turns them into WebP.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const RARITY = { common: '#b8bcc6', rare: '#6fd39a', super: '#6aa8ff', epic: '#b98cff', legend: '#ffa15c', mythic: '#ff5f7a' };

// ------------------------------------------------------------- colours --

const hex = c => c.replace('#', '').padEnd(6, '0').match(/../g).map(x => parseInt(x, 16));
const toHex = rgb => '#' + rgb.map(v => Math.round(Math.max(0, Math.min(255, v))).toString(16).padStart(2, '0')).join('');
const mix = (a, b, t) => toHex(hex(a).map((v, i) => v + (hex(b)[i] - v) * t));
const dark = (c, t) => mix(c, '#1a1022', t);
const light = (c, t) => mix(c, '#ffffff', t);

// --------------------------------------------------------------- parts --

// One character faces right in a 160-unit square; the head sits at
// (96, 74), the body at (80, 114).
const H = { x: 96, y: 74, r: 30 };

function ears(k, p) {
  const line = dark(k.fur, 0.55), len = k.earLen ?? 30;
  const ear = (x, y, rot, inner) => `<g transform="rotate(${rot} ${x} ${y + len})">`
    + `<ellipse cx="${x}" cy="${y}" rx="9.5" ry="${len}" fill="${k.earFur || k.fur}" stroke="${line}" stroke-width="2.5"/>`
    + (inner ? `<ellipse cx="${x}" cy="${y + 3}" rx="4.6" ry="${len - 8}" fill="${k.ear}"/>` : '') + '</g>';
  const back = p.hop ? -38 : -14, front = p.hop ? -26 : 8;
  return ear(84, 44 - len + 30, back, false) + ear(104, 42 - len + 30, front, true);
}

function body(k, p) {
  const line = dark(k.fur, 0.55), rx = k.bodyRx || 36, ry = k.bodyRy || 30;
  const legs = p.hop
    ? `<ellipse cx="44" cy="130" rx="20" ry="8.5" transform="rotate(28 44 130)" fill="${k.fur}" stroke="${line}" stroke-width="2.5"/>`
    : `<ellipse cx="58" cy="140" rx="19" ry="9" fill="${k.fur}" stroke="${line}" stroke-width="2.5"/>`;
  const paws = p.hop
    ? `<ellipse cx="114" cy="130" rx="10" ry="6.5" transform="rotate(-30 114 130)" fill="${k.paw || k.belly}" stroke="${line}" stroke-width="2.5"/>`
      + `<ellipse cx="104" cy="136" rx="10" ry="6.5" transform="rotate(-15 104 136)" fill="${k.paw || k.belly}" stroke="${line}" stroke-width="2.5"/>`
    : `<ellipse cx="94" cy="142" rx="10" ry="7" fill="${k.paw || k.belly}" stroke="${line}" stroke-width="2.5"/>`
      + `<ellipse cx="112" cy="141" rx="10" ry="7" fill="${k.paw || k.belly}" stroke="${line}" stroke-width="2.5"/>`;
  const tail = `<circle cx="${80 - rx + 2}" cy="112" r="13" fill="${k.tail || light(k.fur, 0.55)}" stroke="${line}" stroke-width="2.5"/>`;
  return (k.tailArt ? k.tailArt(p) : tail) + legs
    + `<ellipse cx="80" cy="${144 - ry}" rx="${rx}" ry="${ry}" fill="url(#fur)" stroke="${line}" stroke-width="2.5"/>`
    + `<ellipse cx="${88 + rx * 0.12}" cy="${150 - ry * 0.8}" rx="${rx * 0.55}" ry="${ry * 0.6}" fill="${k.belly}" opacity=".9"/>`
    + (k.bodyArt ? k.bodyArt(p) : '') + paws;
}

function face(k, p) {
  const line = dark(k.fur, 0.6), eye = k.eye || '#2a1b3d';
  const eyes = p.hop && !k.keepEyes
    ? `<path d="M95 71q5-5 10 0M110 70q4.5-4.5 9 0" fill="none" stroke="${eye}" stroke-width="3" stroke-linecap="round"/>`
    : `<ellipse cx="100" cy="71" rx="5.2" ry="6.2" fill="${eye}"/><ellipse cx="115" cy="70" rx="4.8" ry="5.8" fill="${eye}"/>`
      + '<circle cx="101.8" cy="68.6" r="1.9" fill="#fff"/><circle cx="116.6" cy="67.8" r="1.7" fill="#fff"/>';
  const mouth = p.hop ? '<path d="M113 84q3 5 6 0z" fill="#b8405e"/>' : '';
  return `<ellipse cx="101" cy="84" rx="6" ry="3.6" fill="#ff8fb0" opacity=".45"/><ellipse cx="121" cy="82" rx="4" ry="3" fill="#ff8fb0" opacity=".45"/>`
    + eyes
    + `<path d="M117 78.5l4.5-.5-2.2 3.4z" fill="${k.nose || '#ff7aa2'}" stroke="${line}" stroke-width="1.2" stroke-linejoin="round"/>`
    + `<path d="M119.3 81.5q-1 3.5-4.3 3M119.3 81.5q1.3 3.2 4.3 2.4" fill="none" stroke="${line}" stroke-width="1.6" stroke-linecap="round"/>` + mouth
    + `<path d="M124 80l12-3M124 83l12 1M88 81l-11-3M88 84l-11 1" stroke="${line}" stroke-width="1.3" stroke-linecap="round" opacity=".7"/>`;
}

function head(k, p) {
  const line = dark(k.fur, 0.55), r = k.headR || H.r;
  return `<circle cx="${H.x}" cy="${H.y}" r="${r}" fill="url(#fur)" stroke="${line}" stroke-width="2.5"/>`
    + `<ellipse cx="110" cy="82" rx="15" ry="10" fill="${k.muzzle || light(k.fur, 0.35)}" opacity=".85"/>`
    + (k.headArt ? k.headArt(p) : '') + face(k, p) + (k.faceArt ? k.faceArt(p) : '');
}

function pose(k, p) {
  const t = p.hop ? 'translate(2 -14) rotate(-12 80 112)' : '';
  return `<g transform="${t}">${k.backArt ? k.backArt(p) : ''}${body(k, p)}`
    + `${k.noEars ? '' : ears(k, p)}${head(k, p)}${k.topArt ? k.topArt(p) : ''}</g>`;
}

function skinSvg(k) {
  const glow = RARITY[k.r];
  const defs = `<defs><radialGradient id="glow" cx="50%" cy="58%" r="50%"><stop offset="0" stop-color="${glow}" stop-opacity=".55"/>`
    + `<stop offset=".6" stop-color="${glow}" stop-opacity=".18"/><stop offset="1" stop-color="${glow}" stop-opacity="0"/></radialGradient>`
    + `<linearGradient id="fur" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${light(k.fur, 0.18)}"/><stop offset="1" stop-color="${dark(k.fur, 0.12)}"/></linearGradient>`
    + (k.defs || '') + '</defs>';
  const cell = hop => `<g transform="translate(${hop ? 160 : 0} 0)"><circle cx="80" cy="96" r="74" fill="url(#glow)"/>`
    + `<ellipse cx="80" cy="151" rx="${hop ? 30 : 42}" ry="5" fill="${dark(glow, 0.5)}" opacity="${hop ? 0.25 : 0.4}"/>${pose(k, { hop })}</g>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 160" width="320" height="160">${defs}${cell(false)}${cell(true)}</svg>`;
}

// ----------------------------------------------------------- the skins --

const star = (x, y, r, fill, rot = 0) => {
  let d = '';
  for (let i = 0; i < 10; i++) {
    const a = (Math.PI / 5) * i - Math.PI / 2 + rot, rr = i % 2 ? r * 0.45 : r;
    d += (i ? 'L' : 'M') + (x + Math.cos(a) * rr).toFixed(1) + ' ' + (y + Math.sin(a) * rr).toFixed(1);
  }
  return `<path d="${d}Z" fill="${fill}"/>`;
};
const flower = (x, y, r, fill, centre) => [0, 1, 2, 3, 4].map(i => {
  const a = i * 72 * Math.PI / 180;
  return `<circle cx="${(x + Math.cos(a) * r * 0.55).toFixed(1)}" cy="${(y + Math.sin(a) * r * 0.55).toFixed(1)}" r="${(r * 0.5).toFixed(1)}" fill="${fill}"/>`;
}).join('') + `<circle cx="${x}" cy="${y}" r="${(r * 0.28).toFixed(1)}" fill="${centre}"/>`;
const clipBody = (id, k) => `<clipPath id="${id}"><ellipse cx="80" cy="${144 - (k.bodyRy || 30)}" rx="${k.bodyRx || 36}" ry="${k.bodyRy || 30}"/></clipPath>`;
const clipHead = id => `<clipPath id="${id}"><circle cx="${H.x}" cy="${H.y}" r="${H.r}"/></clipPath>`;

const SKINS = {
  plain: { r: 'common', fur: '#c9c2d6', belly: '#f3eff8', ear: '#f5a8c4' },
  orlix: {
    r: 'common', fur: '#8d63f0', belly: '#dccbff', ear: '#ff9fd6', eye: '#1b0b3a',
    bodyArt: () => '<circle cx="92" cy="116" r="11" fill="#1c0c3c" stroke="#b026ff" stroke-width="2.5"/><circle cx="92" cy="116" r="5.5" fill="none" stroke="#eaddff" stroke-width="2.6"/><path d="M97 110l4-4" stroke="#eaddff" stroke-width="2.6" stroke-linecap="round"/>',
    topArt: () => '<path d="M70 64a28 28 0 0 1 52-6" fill="none" stroke="#1c0c3c" stroke-width="4" stroke-linecap="round"/><rect x="116" y="58" width="9" height="14" rx="4" fill="#b026ff" stroke="#1c0c3c" stroke-width="2"/>',
  },
  bee: {
    r: 'common', fur: '#ffcf3a', belly: '#fff3b0', ear: '#ffb24d', eye: '#2a1a00', nose: '#6b3a00',
    defs: clipBody('beeBody', { }),
    backArt: p => `<g opacity=".85"><ellipse cx="64" cy="${p.hop ? 76 : 82}" rx="16" ry="24" transform="rotate(-28 64 90)" fill="#e6f6ff" stroke="#8fb8d6" stroke-width="2"/>`
      + `<ellipse cx="50" cy="${p.hop ? 86 : 92}" rx="12" ry="18" transform="rotate(-50 50 96)" fill="#e6f6ff" stroke="#8fb8d6" stroke-width="2"/></g>`,
    bodyArt: () => '<g clip-path="url(#beeBody)"><rect x="54" y="84" width="10" height="70" fill="#3a2a10"/><rect x="76" y="84" width="10" height="70" fill="#3a2a10"/><rect x="98" y="84" width="10" height="70" fill="#3a2a10" opacity=".85"/></g>',
    topArt: () => '<path d="M100 46q-4-14-12-18M110 46q4-13 14-15" fill="none" stroke="#3a2a10" stroke-width="2.6" stroke-linecap="round"/><circle cx="88" cy="28" r="4" fill="#3a2a10"/><circle cx="124" cy="31" r="4" fill="#3a2a10"/>',
    earLen: 22,
  },
  frog: {
    r: 'common', fur: '#63c04a', belly: '#e2f6cc', ear: '#a8e07e', eye: '#1d2a10', nose: '#2f6b1f',
    bodyArt: () => '<circle cx="62" cy="102" r="5" fill="#3f8f2c"/><circle cx="72" cy="126" r="4" fill="#3f8f2c"/><circle cx="56" cy="122" r="3" fill="#3f8f2c"/>',
    topArt: () => '<circle cx="96" cy="47" r="11" fill="#63c04a" stroke="#245a18" stroke-width="2.5"/><circle cx="116" cy="50" r="10" fill="#63c04a" stroke="#245a18" stroke-width="2.5"/>'
      + '<circle cx="98" cy="46" r="5.5" fill="#fff"/><circle cx="117" cy="49" r="5" fill="#fff"/><circle cx="99.5" cy="46" r="3" fill="#1d2a10"/><circle cx="118.5" cy="49" r="2.7" fill="#1d2a10"/>'
      + '<circle cx="82" cy="62" r="2.5" fill="#3f8f2c"/><circle cx="90" cy="92" r="2.4" fill="#3f8f2c"/>',
    earLen: 24,
  },
  strawberry: {
    r: 'common', fur: '#ff4d6d', belly: '#ffc9d2', ear: '#ffd0d9', eye: '#3a0712', nose: '#8a1530',
    bodyArt: () => [[60, 100], [72, 92], [66, 118], [56, 132], [78, 132], [84, 104]].map(([x, y]) => `<ellipse cx="${x}" cy="${y}" rx="1.8" ry="3" fill="#ffe27a"/>`).join(''),
    headArt: () => [[78, 66], [86, 56], [82, 86], [92, 92]].map(([x, y]) => `<ellipse cx="${x}" cy="${y}" rx="1.6" ry="2.7" fill="#ffe27a"/>`).join(''),
    topArt: () => '<g transform="translate(96 46)"><path d="M0 0l-16-4 10 9-14 6 16 1-6 12 12-10 10 10-4-13 15-1-13-7 10-9z" fill="#3fbf4a" stroke="#1c6b23" stroke-width="2" stroke-linejoin="round"/><path d="M1 2q2-10 8-14" fill="none" stroke="#1c6b23" stroke-width="3" stroke-linecap="round"/></g>',
    earLen: 24,
  },
  loaf: {
    r: 'common', fur: '#e0a35c', belly: '#f7d8a6', ear: '#f3c88a', earFur: '#c98a42', tail: '#f7d8a6', eye: '#3a2108', nose: '#8a4b1a', bodyRx: 40, bodyRy: 28,
    bodyArt: () => '<path d="M46 110q34-26 70-4" fill="none" stroke="#a96a2a" stroke-width="6" stroke-linecap="round" opacity=".55"/>'
      + '<path d="M56 102l8 10M70 96l8 11M84 94l7 11" stroke="#8a4b1a" stroke-width="3" stroke-linecap="round"/>',
    earLen: 20,
  },
  army: {
    r: 'rare', fur: '#8c9460', belly: '#c9cd9e', ear: '#d8c49a', eye: '#1f2410', nose: '#5a4a2a',
    defs: clipBody('armyBody', {}),
    bodyArt: () => '<g clip-path="url(#armyBody)" opacity=".9"><path d="M50 96q10-8 18 0t-4 12q-12 4-14-12z" fill="#5b6238"/><path d="M80 122q10-10 22-2t-6 14q-14 2-16-12z" fill="#6e5a36"/><path d="M58 128q6-6 12 0t-4 8q-8 0-8-8z" fill="#4a5030"/><path d="M86 94q8-4 12 2t-6 8q-8-2-6-10z" fill="#6e5a36"/></g>',
    topArt: () => '<path d="M64 58q2-26 32-28 30 2 32 26z" fill="#66703c" stroke="#2e3418" stroke-width="2.5"/><path d="M60 58h72" stroke="#2e3418" stroke-width="5" stroke-linecap="round"/><path d="M78 44q8-6 16-2" fill="none" stroke="#8c9460" stroke-width="3" stroke-linecap="round"/><circle cx="102" cy="46" r="4" fill="#ffd166" stroke="#2e3418" stroke-width="1.5"/>',
    earLen: 26,
  },
  santa: {
    r: 'rare', fur: '#eadbcb', belly: '#fff', ear: '#f5a8c4', eye: '#2a1b1b',
    defs: clipBody('santaBody', {}),
    bodyArt: () => '<g clip-path="url(#santaBody)"><rect x="40" y="96" width="90" height="60" fill="#d6283a"/><rect x="40" y="118" width="90" height="8" fill="#2a1b1b"/>'
      + '<rect x="88" y="116" width="11" height="12" rx="2" fill="#ffd166" stroke="#8a5a00" stroke-width="1.5"/><path d="M40 96h90" stroke="#fff" stroke-width="7"/></g>',
    faceArt: () => '<path d="M92 86q6 18 22 20 14-2 18-16-8 6-18 4-14-2-22-8z" fill="#fff" stroke="#d8d0c8" stroke-width="1.5"/>',
    topArt: () => '<path d="M70 54q20-34 56-18 12 8 16 26-8-14-18-14z" fill="#d6283a" stroke="#7a0f1c" stroke-width="2.5"/><path d="M66 56q30-12 62-4" fill="none" stroke="#fff" stroke-width="9" stroke-linecap="round"/><circle cx="144" cy="64" r="7" fill="#fff" stroke="#d8d0c8" stroke-width="1.5"/>',
    noEars: true,
  },
  cowboy: {
    r: 'rare', fur: '#c7925d', belly: '#f1d6b4', ear: '#f0b38a', eye: '#2a1708', nose: '#6b3a1a',
    bodyArt: () => '<path d="M84 92l34 4-14 18z" fill="#d6283a" stroke="#7a0f1c" stroke-width="2"/><circle cx="96" cy="98" r="1.6" fill="#fff"/><circle cx="106" cy="102" r="1.6" fill="#fff"/>',
    topArt: () => '<ellipse cx="96" cy="50" rx="44" ry="8" fill="#7a4a22" stroke="#3a2210" stroke-width="2.5" transform="rotate(-6 96 50)"/><path d="M74 48q0-22 22-22t24 20z" fill="#8a5628" stroke="#3a2210" stroke-width="2.5"/><path d="M75 44q21 6 44-2" fill="none" stroke="#3a2210" stroke-width="4"/>',
    noEars: true,
  },
  pirate: {
    r: 'rare', fur: '#b9b1a5', belly: '#efe9e0', ear: '#f0b1b8', eye: '#1e1a16',
    defs: clipBody('pirBody', {}),
    bodyArt: () => '<g clip-path="url(#pirBody)"><rect x="40" y="96" width="90" height="6" fill="#24305e"/><rect x="40" y="108" width="90" height="6" fill="#24305e"/><rect x="40" y="120" width="90" height="6" fill="#24305e"/><rect x="40" y="132" width="90" height="6" fill="#24305e"/></g>',
    faceArt: () => '<path d="M70 60l56 18" stroke="#1e1a16" stroke-width="2.5"/><ellipse cx="115" cy="71" rx="7" ry="7.5" fill="#1e1a16"/><circle cx="80" cy="90" r="4" fill="none" stroke="#ffc94d" stroke-width="2.2"/>',
    topArt: () => '<path d="M66 62q6-34 34-32 24 2 28 28-30-14-62 4z" fill="#d6283a" stroke="#7a0f1c" stroke-width="2.5"/><circle cx="90" cy="44" r="2.2" fill="#fff"/><circle cx="104" cy="40" r="2.2" fill="#fff"/><circle cx="114" cy="48" r="2.2" fill="#fff"/><path d="M66 60q-12 2-16 12M66 60q-8 8-8 20" fill="none" stroke="#d6283a" stroke-width="5" stroke-linecap="round"/>',
    noEars: true,
  },
  dino: {
    r: 'rare', fur: '#4dbf8b', belly: '#cdf2dc', ear: '#a8e8c8', eye: '#10261b', nose: '#1f6b45',
    backArt: p => [[50, 92], [62, 84], [76, 80]].map(([x, y]) => `<path d="M${x - 8} ${y + 6}l8-16 8 16z" fill="#ff9a3c" stroke="#9a4a10" stroke-width="2" stroke-linejoin="round"/>`).join('')
      + `<path d="M${p.hop ? 34 : 36} 118q-22 6-26-8 12 4 28-6z" fill="#4dbf8b" stroke="#1f6b45" stroke-width="2.5"/>`,
    topArt: () => '<path d="M76 52l6-14 6 12M88 46l8-16 6 14M102 44l8-14 4 14" fill="#ff9a3c" stroke="#9a4a10" stroke-width="2" stroke-linejoin="round"/>',
    noEars: true,
  },
  mafia: {
    r: 'rare', fur: '#5d5763', belly: '#8d8794', ear: '#c99aa8', eye: '#120f14', nose: '#2a2230',
    defs: clipBody('mafBody', {}),
    bodyArt: () => '<g clip-path="url(#mafBody)"><rect x="40" y="84" width="90" height="70" fill="#1f1c24"/>'
      + [52, 62, 72, 82].map(x => `<path d="M${x} 84v70" stroke="#4a4552" stroke-width="1.2"/>`).join('')
      + '<path d="M88 90l12 24 12-22z" fill="#f4f1ec"/><path d="M98 96l4 0 3 14-5 6-5-6z" fill="#c4202e"/></g>',
    topArt: () => '<ellipse cx="96" cy="52" rx="38" ry="7" fill="#17141b" stroke="#000" stroke-width="2"/><path d="M72 50q2-24 24-24t24 22z" fill="#26222b" stroke="#000" stroke-width="2.5"/><path d="M73 45q23 6 46 0" fill="none" stroke="#8a1a24" stroke-width="5"/>',
    faceArt: () => '<path d="M122 86l14 6" stroke="#e8d9b0" stroke-width="2.5" stroke-linecap="round"/>',
    noEars: true,
  },
  sakura: {
    r: 'super', fur: '#ffc3d8', belly: '#fff1f6', ear: '#ff8fb8', eye: '#4a1430', nose: '#e0507f',
    bodyArt: () => flower(62, 108, 11, '#ff8fb8', '#fff2a8') + flower(86, 130, 8, '#ffd6e6', '#ffb0cc'),
    topArt: p => `<g transform="rotate(${p.hop ? -26 : 8} 104 72)">${flower(104, 28, 10, '#fff', '#ff8fb8')}</g>` + flower(76, 62, 7, '#ff8fb8', '#fff2a8')
      + '<ellipse cx="140" cy="40" rx="4" ry="2.4" fill="#ff9fbf" transform="rotate(30 140 40)"/><ellipse cx="30" cy="70" rx="4" ry="2.4" fill="#ffc6d9" transform="rotate(-20 30 70)"/>',
  },
  ninja: {
    r: 'super', fur: '#2e2838', belly: '#4a4258', ear: '#6a5a7a', eye: '#fff', nose: '#2e2838', keepEyes: true,
    defs: clipHead('ninHead'),
    headArt: () => '<g clip-path="url(#ninHead)"><rect x="60" y="62" width="80" height="16" fill="#e9e2f2"/></g>',
    faceArt: () => '<circle cx="100" cy="71" r="2.6" fill="#120e18"/><circle cx="115" cy="70" r="2.4" fill="#120e18"/>',
    topArt: p => '<path d="M66 58q30-10 60-2" fill="none" stroke="#d6283a" stroke-width="7" stroke-linecap="round"/>'
      + `<path d="M68 58q-18 ${p.hop ? 4 : 10}-28 ${p.hop ? 2 : 16}M68 60q-14 ${p.hop ? 12 : 18}-16 ${p.hop ? 16 : 30}" fill="none" stroke="#d6283a" stroke-width="5" stroke-linecap="round"/>`,
  },
  vampire: {
    r: 'super', fur: '#dcd4e8', belly: '#f7f4fb', ear: '#c7a0c8', eye: '#b0102a', nose: '#7a3a5a',
    backArt: () => '<path d="M54 80q-34 34-32 68 9-7 17 0 8-7 16 0 8-7 16 0 8-7 16 0 8-7 16 0 8-7 16 0 8-7 16 0 4-40-30-70z" fill="#1b1020" stroke="#000" stroke-width="2.5" stroke-linejoin="round"/>'
      + '<path d="M58 90q-26 28-28 54 7-5 14 0 7-5 14 0 7-5 14 0 7-5 14 0 7-5 14 0 7-5 14 0 2-32-26-58z" fill="#b0102a"/>',
    bodyArt: () => '<path d="M74 92l-10-14 18 8zM122 92l12-12-4 18z" fill="#1b1020"/>',
    faceArt: p => p.hop ? '' : '<path d="M114 85l1.6 4 1.6-4zM120 85l1.4 3.6 1.4-3.6z" fill="#fff" stroke="#7a3a5a" stroke-width=".8"/>',
    topArt: () => '<path d="M68 60q26-22 56-4-14-6-26 6-6-8-30-2z" fill="#1b1020"/>',
    earLen: 26,
  },
  millionaire: {
    r: 'super', fur: '#d9c79e', belly: '#f6ecd4', ear: '#e8b7a0', eye: '#2a2010', nose: '#7a5a2a',
    bodyArt: () => '<path d="M76 104q10 18 28 14" fill="none" stroke="#ffc94d" stroke-width="2.5" stroke-dasharray="3 2"/><circle cx="64" cy="126" r="9" fill="#ffc94d" stroke="#a8770a" stroke-width="2"/><path d="M64 120v12M60 123h6a2.5 2.5 0 0 1 0 5h-5" fill="none" stroke="#a8770a" stroke-width="1.8"/>',
    faceArt: () => '<circle cx="115" cy="70" r="8" fill="rgba(220,240,255,.35)" stroke="#ffc94d" stroke-width="2.4"/><path d="M122 74q6 10 2 22" fill="none" stroke="#ffc94d" stroke-width="1.4"/>',
    topArt: () => '<path d="M90 100l10 6-10 6zM110 100l-10 6 10 6z" fill="#1b1620"/><circle cx="100" cy="106" r="2.6" fill="#1b1620"/>'
      + '<rect x="74" y="18" width="40" height="30" rx="3" fill="#17141b" stroke="#000" stroke-width="2"/><rect x="74" y="38" width="40" height="6" fill="#ffc94d"/><ellipse cx="94" cy="49" rx="30" ry="6" fill="#17141b" stroke="#000" stroke-width="2"/>',
    noEars: true,
  },
  king: {
    r: 'epic', fur: '#f3e4c4', belly: '#fffaf0', ear: '#f0b0a8', eye: '#2a1a10', nose: '#b05a4a',
    backArt: p => `<path d="M42 ${p.hop ? 90 : 94}q-14 28-4 52h84q10-28-6-54z" fill="#b0172e" stroke="#5a0a16" stroke-width="2.5"/>`,
    bodyArt: () => '<path d="M52 96q30 14 64-2" fill="none" stroke="#fff" stroke-width="10" stroke-linecap="round"/>' + [62, 76, 90, 104].map(x => `<circle cx="${x}" cy="${x === 62 || x === 104 ? 98 : 102}" r="1.8" fill="#1b1620"/>`).join(''),
    topArt: () => '<path d="M72 50l-4-24 14 12 12-18 12 18 14-12-4 24z" fill="#ffc94d" stroke="#a8770a" stroke-width="2.5" stroke-linejoin="round"/><rect x="71" y="46" width="52" height="8" rx="3" fill="#f0a92a" stroke="#a8770a" stroke-width="2"/><circle cx="96" cy="40" r="4" fill="#d6283a"/><circle cx="80" cy="44" r="2.6" fill="#3fbfff"/><circle cx="112" cy="44" r="2.6" fill="#6fe3a5"/>',
    earLen: 22,
  },
  space: {
    r: 'epic', fur: '#ece9f2', belly: '#ffffff', ear: '#f5a8c4', eye: '#1a1830', earLen: 16,
    bodyArt: () => '<rect x="84" y="104" width="22" height="16" rx="4" fill="#4a5a8a" stroke="#22294a" stroke-width="2"/><circle cx="90" cy="112" r="2.4" fill="#ff5f7a"/><circle cx="98" cy="112" r="2.4" fill="#6fe3a5"/><path d="M50 110h14" stroke="#ff9a3c" stroke-width="5"/>',
    topArt: () => '<circle cx="98" cy="68" r="42" fill="rgba(190,225,255,.22)" stroke="#cfe6ff" stroke-width="3.5"/><path d="M72 46q10-14 26-16" fill="none" stroke="#fff" stroke-width="4" stroke-linecap="round" opacity=".8"/><rect x="70" y="104" width="56" height="8" rx="4" fill="#b8c2d8" stroke="#6a7490" stroke-width="2"/>',
  },
  samurai: {
    r: 'epic', fur: '#e8d4b2', belly: '#fbf0dc', ear: '#f0b0a0', eye: '#1e140c', nose: '#8a4a2a',
    backArt: () => '<path d="M46 72l-14 34" stroke="#2a1a10" stroke-width="6" stroke-linecap="round"/><path d="M44 78l-4-3" stroke="#ffc94d" stroke-width="8" stroke-linecap="round"/>',
    defs: clipBody('samBody', {}),
    bodyArt: () => '<g clip-path="url(#samBody)">' + [96, 108, 120].map(y => `<rect x="40" y="${y}" width="90" height="10" fill="#a8182a"/><path d="M40 ${y + 5}h90" stroke="#ffc94d" stroke-width="1.2" stroke-dasharray="4 4"/>`).join('') + '</g>',
    topArt: () => '<path d="M68 54q0-30 28-30t28 28z" fill="#2a1a22" stroke="#000" stroke-width="2.5"/><path d="M64 54q32 6 64-2l5 8q-38 8-74 0z" fill="#a8182a" stroke="#4a0810" stroke-width="2"/>'
      + '<path d="M87 30q-8-9 0-16M105 30q8-9 0-16" fill="none" stroke="#ffc94d" stroke-width="5" stroke-linecap="round"/><circle cx="96" cy="32" r="4" fill="#ffc94d" stroke="#a8770a" stroke-width="1.5"/>',
    noEars: true,
  },
  wizard: {
    r: 'epic', fur: '#a3afe0', belly: '#e4e8fb', ear: '#d0a8e0', eye: '#1a1a40', nose: '#5a4a9a',
    defs: clipBody('wizBody', {}),
    bodyArt: () => '<g clip-path="url(#wizBody)"><path d="M40 104q40-16 90 0v50H40z" fill="#2d3a8c"/>' + star(64, 124, 5, '#ffd24d') + star(96, 130, 4, '#ffd24d') + '</g>'
      + '<path d="M118 136l16-40" stroke="#7a4a22" stroke-width="4" stroke-linecap="round"/>' + star(135, 94, 8, '#ffe14d'),
    topArt: () => '<path d="M64 56q30-12 64-2l-24-48q-4 20-40 50z" fill="#2d3a8c" stroke="#141a4a" stroke-width="2.5" stroke-linejoin="round"/><path d="M64 56q30-12 64-2" fill="none" stroke="#ffd24d" stroke-width="4"/>'
      + star(96, 36, 5, '#ffd24d') + '<path d="M110 22a6 6 0 1 0 4 9 5 5 0 0 1-4-9z" fill="#ffd24d"/>',
    earLen: 24,
  },
  cyborg: {
    r: 'epic', fur: '#9aa3ae', belly: '#d6dbe2', ear: '#c4ccd6', earFur: '#7d8794', eye: '#1a1e24', nose: '#4a525c',
    defs: clipHead('cybHead'),
    headArt: () => '<g clip-path="url(#cybHead)"><path d="M104 40l20 8 8 30-16 14-14-6z" fill="#5e6a78" stroke="#2a3038" stroke-width="2"/><circle cx="115" cy="70" r="3" fill="#3a424c"/></g>'
      + '<path d="M104 48l2 36" stroke="#2a3038" stroke-width="1.5"/>',
    faceArt: () => '<circle cx="115" cy="70" r="6.5" fill="#ff2a3c" opacity=".9"/><circle cx="115" cy="70" r="11" fill="#ff2a3c" opacity=".25"/><circle cx="114" cy="68.5" r="2" fill="#fff"/>',
    bodyArt: () => '<path d="M58 100h12v12h14M64 126h16l6-8h12" fill="none" stroke="#3fbfff" stroke-width="2" stroke-linecap="round"/><circle cx="98" cy="118" r="3" fill="#3fbfff"/>',
    topArt: () => '<path d="M114 46l8-20" stroke="#c4ccd6" stroke-width="3" stroke-linecap="round"/><circle cx="123" cy="24" r="4.5" fill="#ff2a3c" stroke="#2a3038" stroke-width="1.5"/>',
  },
  angel: {
    r: 'legend', fur: '#fbfaff', belly: '#fff3d6', ear: '#ffc4d8', eye: '#2a2040', nose: '#ff9ab8',
    backArt: p => `<g stroke="#d8d4e8" stroke-width="2.2" fill="#fff"><path d="M62 ${p.hop ? 90 : 96}q-30-30-54-16 8 10 4 18 14 0 12 12 18-2 22 10 14-12 16-24z"/>`
      + `<path d="M30 ${p.hop ? 86 : 92}q10 4 14 12M24 ${p.hop ? 98 : 104}q12 0 18 10" fill="none"/></g>`,
    topArt: () => '<ellipse cx="96" cy="30" rx="22" ry="6" fill="none" stroke="#ffd24d" stroke-width="5"/><ellipse cx="96" cy="30" rx="22" ry="6" fill="none" stroke="#fff6b0" stroke-width="1.5"/>',
    earLen: 26,
  },
  demon: {
    r: 'legend', fur: '#d9383f', belly: '#ff9c8c', ear: '#ff8070', eye: '#1a0608', nose: '#6a0a14',
    backArt: p => `<path d="M60 ${p.hop ? 88 : 94}l-30-26 4 16-18-4 10 14-16 4 22 8z" fill="#5a0e1c" stroke="#250408" stroke-width="2.2" stroke-linejoin="round"/>`,
    tailArt: p => `<path d="M46 118q-20 ${p.hop ? -6 : 4}-22-18" fill="none" stroke="#5a0e1c" stroke-width="4" stroke-linecap="round"/><path d="M18 96l8 2-2 8z" fill="#5a0e1c"/>`,
    topArt: () => '<path d="M80 50q-8-16 2-28 0 14 8 22zM110 46q6-18 20-22-8 12-10 26z" fill="#2a1418" stroke="#000" stroke-width="2" stroke-linejoin="round"/>',
    faceArt: () => '<path d="M113 86q5 3 10-1" fill="none" stroke="#6a0a14" stroke-width="1.8" stroke-linecap="round"/>',
    noEars: true,
  },
  ice: {
    r: 'legend', fur: '#bfe6ff', belly: '#f0fbff', ear: '#e0f4ff', earFur: '#a8dcff', eye: '#0e2a4a', nose: '#5aa8e0',
    bodyArt: () => '<path d="M52 134l4 10 4-10M70 140l3 9 3-9M104 138l3 8 3-8" fill="#e8f8ff" stroke="#7ac4f0" stroke-width="1.5"/>'
      + '<g stroke="#fff" stroke-width="2" stroke-linecap="round"><path d="M66 106v16M58 114h16M60 108l12 12M72 108l-12 12"/></g>',
    topArt: () => '<path d="M74 50l4-18 6 12 6-20 6 20 6-14 4 16 8-12-2 18z" fill="#dff6ff" stroke="#5aa8e0" stroke-width="2" stroke-linejoin="round"/>',
    earLen: 24,
  },
  fire: {
    r: 'legend', fur: '#ff7a2e', belly: '#ffd47a', ear: '#ffd47a', earFur: '#ff5a1e', eye: '#2a0a00', nose: '#9a2a00',
    tailArt: p => `<path d="M48 118q-26-4-24-${p.hop ? 18 : 26} 6 8 12 6-6-12 6-22 4 16 14 20z" fill="#ffb02e" stroke="#c43a00" stroke-width="2" stroke-linejoin="round"/>`,
    topArt: () => '<path d="M72 54q-8-20 6-30 0 12 8 12-2-18 12-28 0 18 10 20 0-10 8-12-2 14 6 22 6-4 4-14 10 10 6 30z" fill="#ffb02e" stroke="#c43a00" stroke-width="2" stroke-linejoin="round"/><path d="M86 52q0-10 8-16 0 8 6 10 2-6 6-8 0 8 4 14z" fill="#ffe14d"/>',
    earLen: 22,
  },
  galaxy: {
    r: 'mythic', fur: '#2a2466', belly: '#4a3a9a', ear: '#ff8fd8', eye: '#ffffff', nose: '#ff8fd8', muzzle: '#3a3488', keepEyes: true,
    defs: clipBody('galBody', {}) + clipHead('galHead')
      + '<radialGradient id="neb1"><stop offset="0" stop-color="#ff5fd0" stop-opacity=".8"/><stop offset="1" stop-color="#ff5fd0" stop-opacity="0"/></radialGradient>'
      + '<radialGradient id="neb2"><stop offset="0" stop-color="#3fd8ff" stop-opacity=".75"/><stop offset="1" stop-color="#3fd8ff" stop-opacity="0"/></radialGradient>',
    bodyArt: () => '<g clip-path="url(#galBody)"><circle cx="62" cy="108" r="26" fill="url(#neb1)"/><circle cx="96" cy="128" r="22" fill="url(#neb2)"/>'
      + [[58, 96], [72, 120], [88, 104], [104, 120], [66, 134], [50, 116]].map(([x, y]) => `<circle cx="${x}" cy="${y}" r="1.4" fill="#fff"/>`).join('') + '</g>',
    headArt: () => '<g clip-path="url(#galHead)"><circle cx="84" cy="60" r="20" fill="url(#neb2)"/><circle cx="106" cy="56" r="16" fill="url(#neb1)"/>'
      + [[80, 52], [90, 92], [110, 50], [76, 80]].map(([x, y]) => `<circle cx="${x}" cy="${y}" r="1.3" fill="#fff"/>`).join('') + '</g>',
    faceArt: () => '<circle cx="100" cy="71" r="2.4" fill="#2a2466"/><circle cx="115" cy="70" r="2.2" fill="#2a2466"/>',
    topArt: () => star(36, 40, 7, '#fff') + star(140, 30, 5, '#ffe2ff') + star(130, 120, 4, '#bff4ff') + star(24, 100, 4, '#fff'),
  },
  fat: {
    r: 'mythic', fur: '#f2b46e', belly: '#fff0d8', ear: '#ffb0a0', eye: '#2a1a0a', nose: '#d0606a', bodyRx: 48, bodyRy: 38, headR: 32,
    defs: clipBody('fatBody', { bodyRx: 48, bodyRy: 38 }),
    bodyArt: () => '<g clip-path="url(#fatBody)" stroke="#c47a30" stroke-width="5" stroke-linecap="round" fill="none"><path d="M44 90q6 10 2 22M58 82q8 12 4 26M72 78q8 12 4 24"/></g>',
    headArt: () => '<path d="M88 46q2 8-2 14M98 44q2 8-2 14" stroke="#c47a30" stroke-width="4" stroke-linecap="round" fill="none"/>',
    faceArt: p => p.hop ? '' : '<path d="M116 86q3 6 6 0" fill="#ff7a9a"/>',
    earLen: 24,
  },
  eclipse: {
    r: 'mythic', fur: '#1a1722', belly: '#2e2a3a', ear: '#5a4a2a', eye: '#ffc94d', nose: '#ffc94d', muzzle: '#262232', keepEyes: true,
    defs: '<radialGradient id="corona" cx="50%" cy="50%" r="50%"><stop offset=".55" stop-color="#ffb02e" stop-opacity="0"/><stop offset=".66" stop-color="#ffe7a0" stop-opacity="1"/><stop offset=".8" stop-color="#ffb02e" stop-opacity=".6"/><stop offset="1" stop-color="#ff5f3c" stop-opacity="0"/></radialGradient>',
    backArt: () => '<circle cx="96" cy="70" r="56" fill="url(#corona)"/>',
    faceArt: () => '<circle cx="100" cy="71" r="2.4" fill="#1a1722"/><circle cx="115" cy="70" r="2.2" fill="#1a1722"/><path d="M90 50a9 9 0 1 0 10 12 7 7 0 0 1-10-12z" fill="#ffc94d"/>',
  },
};

// ------------------------------------------------------------- the cases --

const CASES = {
  common: { body: '#8c8f99', lid: '#a9acb6', band: '#5e616b' },
  rare: { body: '#3f9a68', lid: '#5cc48a', band: '#22603e' },
  super: { body: '#3a6fd0', lid: '#5e93f0', band: '#1f3f86', rivets: true },
  epic: { body: '#7446c8', lid: '#9b70ea', band: '#ffc94d', rivets: true },
  legend: { body: '#d66a22', lid: '#ff9a4c', band: '#ffe07a', rivets: true, gems: true },
  mythic: { body: '#c42a4a', lid: '#ff5f7a', band: '#ffe07a', rivets: true, gems: true, light: true },
};

function caseSvg(r, k) {
  const glow = RARITY[r], line = dark(k.body, 0.6);
  const rivets = k.rivets ? [34, 126].map(x => [58, 96, 130].map(y => `<circle cx="${x}" cy="${y}" r="3" fill="${k.band}" stroke="${line}" stroke-width="1.2"/>`).join('')).join('') : '';
  const gems = k.gems ? `<circle cx="52" cy="40" r="5" fill="#3fbfff" stroke="${line}" stroke-width="1.5"/><circle cx="108" cy="40" r="5" fill="#6fe3a5" stroke="${line}" stroke-width="1.5"/>` : '';
  const shine = k.light ? `<path d="M30 66h100" stroke="#fff6c0" stroke-width="5" opacity=".9"/><path d="M30 66h100" stroke="${glow}" stroke-width="14" opacity=".45"/>`
    + star(24, 30, 6, '#fff') + star(140, 24, 5, '#ffe2ff') + star(144, 100, 4, '#fff') : '';
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 160" width="160" height="160"><defs>`
    + `<radialGradient id="glow" cx="50%" cy="55%" r="50%"><stop offset="0" stop-color="${glow}" stop-opacity=".6"/><stop offset="1" stop-color="${glow}" stop-opacity="0"/></radialGradient>`
    + `<linearGradient id="side" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${light(k.body, 0.12)}"/><stop offset="1" stop-color="${dark(k.body, 0.25)}"/></linearGradient>`
    + `<linearGradient id="top" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${light(k.lid, 0.25)}"/><stop offset="1" stop-color="${k.lid}"/></linearGradient></defs>`
    + '<circle cx="80" cy="88" r="76" fill="url(#glow)"/>'
    + `<ellipse cx="80" cy="146" rx="56" ry="7" fill="${dark(glow, 0.6)}" opacity=".45"/>`
    + `<rect x="26" y="66" width="108" height="76" rx="10" fill="url(#side)" stroke="${line}" stroke-width="3"/>`
    + `<path d="M22 68q0-30 26-34h64q26 4 26 34z" fill="url(#top)" stroke="${line}" stroke-width="3" stroke-linejoin="round"/>`
    + `<rect x="22" y="62" width="116" height="12" rx="5" fill="${k.lid}" stroke="${line}" stroke-width="3"/>`
    + `<rect x="46" y="34" width="12" height="108" fill="${k.band}" opacity=".9"/><rect x="102" y="34" width="12" height="108" fill="${k.band}" opacity=".9"/>`
    + rivets + gems + shine
    // the lock, marked with a pair of long ears
    + `<rect x="64" y="78" width="32" height="34" rx="8" fill="${k.band}" stroke="${line}" stroke-width="2.5"/>`
    + `<ellipse cx="75" cy="90" rx="3.4" ry="8" transform="rotate(-12 75 90)" fill="${line}"/><ellipse cx="85" cy="90" rx="3.4" ry="8" transform="rotate(12 85 90)" fill="${line}"/>`
    + `<circle cx="80" cy="102" r="5" fill="${line}"/>`
    + '<path d="M34 44q10-8 26-8" fill="none" stroke="#fff" stroke-width="3.5" stroke-linecap="round" opacity=".45"/></svg>';
}

export function pictures() {
  const out = {};
  for (const [id, k] of Object.entries(SKINS)) out[id] = skinSvg(k);
  for (const [r, k] of Object.entries(CASES)) out['case_' + r] = caseSvg(r, k);
  return out;
}

if (process.argv[2]) {
  mkdirSync(process.argv[2], { recursive: true });
  for (const [name, svg] of Object.entries(pictures())) writeFileSync(join(process.argv[2], name + '.svg'), svg);
}
