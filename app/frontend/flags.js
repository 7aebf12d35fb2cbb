// Country flags, drawn by us: simplified vector flags in a 30-unit square,
// never with coats of arms. flag(code, size, radius) gives inline SVG
// markup; an unknown or empty code gives a neutral globe.
(function (root) {
  'use strict';

  const W = '#ffffff';
  const r = v => Math.round(v * 100) / 100;
  const rect = (x, y, w, h, fill) => `<rect x="${r(x)}" y="${r(y)}" width="${r(w)}" height="${r(h)}" fill="${fill}"/>`;
  const circle = (cx, cy, rad, fill) => `<circle cx="${r(cx)}" cy="${r(cy)}" r="${r(rad)}" fill="${fill}"/>`;

  function starPath(cx, cy, outer, points = 5, ratio = 0.4, turn = -90) {
    let d = '';
    for (let i = 0; i < points * 2; i++) {
      const rad = i % 2 ? outer * ratio : outer;
      const a = (turn + i * 180 / points) * Math.PI / 180;
      d += (i ? 'L' : 'M') + r(cx + rad * Math.cos(a)) + ' ' + r(cy + rad * Math.sin(a));
    }
    return d + 'Z';
  }
  const star = (cx, cy, outer, fill, points, ratio) => `<path d="${starPath(cx, cy, outer, points, ratio)}" fill="${fill}"/>`;

  // Horizontal bands, top to bottom, with their relative heights.
  function bands(colors, weights = colors.map(() => 1)) {
    const total = weights.reduce((a, b) => a + b, 0);
    let y = 0, out = '';
    colors.forEach((c, i) => {
      const h = 30 * weights[i] / total;
      out += rect(0, y, 30, h + 0.01, c);
      y += h;
    });
    return out;
  }
  // Vertical tricolours, hoist to fly.
  const tricolour = colors => colors.map((c, i) => rect(i * 10, 0, 10.01, 30, c)).join('');
  // A Nordic cross sits towards the hoist; the inner cross is optional.
  function nordic(ground, cross, inner) {
    let out = rect(0, 0, 30, 30, ground) + rect(8, 0, 6.4, 30, cross) + rect(0, 11.8, 30, 6.4, cross);
    if (inner) out += rect(9.6, 0, 3.2, 30, inner) + rect(0, 13.4, 30, 3.2, inner);
    return out;
  }

  // The union flag in a box of side s at the origin.
  function union(s) {
    const k = s / 30;
    return `<g transform="scale(${r(k)})">` + rect(0, 0, 30, 30, '#012169')
      + '<path d="M0 0L30 30M30 0L0 30" stroke="#fff" stroke-width="6"/>'
      + '<path d="M0 0L30 30M30 0L0 30" stroke="#c8102e" stroke-width="2"/>'
      + rect(12, 0, 6, 30, W) + rect(0, 12, 30, 6, W)
      + rect(13.2, 0, 3.6, 30, '#c8102e') + rect(0, 13.2, 30, 3.6, '#c8102e') + '</g>';
  }

  function sun(cx, cy, core, rays, len, fill) {
    let d = '';
    for (let i = 0; i < rays; i++) {
      const a = i * 2 * Math.PI / rays, b = a + Math.PI / rays;
      const o = core + len;
      d += `M${r(cx + core * Math.cos(a - 0.12))} ${r(cy + core * Math.sin(a - 0.12))}`
        + `L${r(cx + o * Math.cos(a + Math.PI / rays / 2))} ${r(cy + o * Math.sin(a + Math.PI / rays / 2))}`
        + `L${r(cx + core * Math.cos(b + 0.12))} ${r(cy + core * Math.sin(b + 0.12))}Z`;
    }
    return `<path d="${d}" fill="${fill}"/>` + circle(cx, cy, core, fill);
  }

  const DRAW = {
    DE: () => bands(['#000000', '#dd0000', '#ffce00']),
    NL: () => bands(['#ae1c28', W, '#21468b']),
    EE: () => bands(['#0072ce', '#000000', W]),
    RU: () => bands([W, '#0039a6', '#d52b1e']),
    AT: () => bands(['#ed2939', W, '#ed2939']),
    LT: () => bands(['#fdb913', '#006a44', '#c1272d']),
    LV: () => bands(['#9e3039', W, '#9e3039'], [2, 1, 2]),
    HU: () => bands(['#ce2939', W, '#477050']),
    BG: () => bands([W, '#00966e', '#d62612']),
    UA: () => bands(['#0057b7', '#ffd700']),
    PL: () => bands([W, '#dc143c']),
    ID: () => bands(['#ce1126', W]),
    AM: () => bands(['#d90012', '#0033a0', '#f2a800']),
    LU: () => bands(['#ed2939', W, '#00a1de']),
    RS: () => bands(['#c6363c', '#0c4076', W]),
    ES: () => bands(['#aa151b', '#f1bf00', '#aa151b'], [1, 2, 1]),
    TH: () => bands(['#a51931', W, '#2d2a4a', W, '#a51931'], [1, 1, 2, 1, 1]),
    AR: () => bands(['#74acdf', W, '#74acdf']) + sun(15, 15, 2.3, 12, 1.6, '#f6b40e'),
    IN: () => bands(['#ff9933', W, '#138808'])
      + `<circle cx="15" cy="15" r="3.3" fill="none" stroke="#000080" stroke-width="0.9"/>` + circle(15, 15, 0.9, '#000080'),
    FR: () => tricolour(['#0055a4', W, '#ef4135']),
    IT: () => tricolour(['#009246', W, '#ce2b37']),
    IE: () => tricolour(['#169b62', W, '#ff883e']),
    BE: () => tricolour(['#000000', '#fdda24', '#ef3340']),
    RO: () => tricolour(['#002b7f', '#fcd116', '#ce1126']),
    MD: () => tricolour(['#0046ae', '#ffd200', '#cc092f']),
    MX: () => tricolour(['#006847', W, '#ce1126']),
    FI: () => nordic(W, '#003580'),
    SE: () => nordic('#006aa7', '#fecc00'),
    NO: () => nordic('#ba0c2f', W, '#00205b'),
    DK: () => nordic('#c8102e', W),
    IS: () => nordic('#02529c', W, '#dc1e35'),
    CH: () => rect(0, 0, 30, 30, '#da291c') + rect(12.6, 7, 4.8, 16, W) + rect(7, 12.6, 16, 4.8, W),
    // A plain black double-headed bird, not the emblem itself.
    AL: () => {
      const wing = 'M13.6 12.6L6.2 8.4l.9 2.3-2.3.3 1.7 1.8-2.1.7 2 1.4-1.6 1.3 2.6.3-.8 1.9 2.8-.7.1 1.8 4.5-3z';
      const head = 'M13.9 13.2c-.9-1-1.2-2.2-.8-3.3l-1.9-.5 1.3-.8.3-1.1c1.3-.4 2.4.2 2.6 1.6l-.1 4.1z';
      return rect(0, 0, 30, 30, '#e41e20') + '<g fill="#000">'
        + `<path d="${wing}"/><path d="${wing}" transform="matrix(-1 0 0 1 30 0)"/>`
        + `<path d="${head}"/><path d="${head}" transform="matrix(-1 0 0 1 30 0)"/>`
        + '<ellipse cx="15" cy="16.2" rx="2.3" ry="4.6"/><path d="M13.4 19.6L15 24.4l1.6-4.8z"/>'
        + '<path d="M13.2 20.2l-1.6 2.2h1.2zM16.8 20.2l1.6 2.2h-1.2z"/></g>';
    },
    GB: () => union(30),
    US: () => {
      let out = '';
      for (let i = 0; i < 13; i++) out += rect(0, i * 30 / 13, 30, 30 / 13 + 0.01, i % 2 ? W : '#b22234');
      out += rect(0, 0, 13.5, 30 * 7 / 13, '#3c3b6e');
      for (let y = 0; y < 4; y++) for (let x = 0; x < 3 + (y % 2 ? 0 : 1); x++) {
        out += circle(2 + x * 3.2 + (y % 2 ? 1.6 : 0), 2.2 + y * 3.6, 0.75, W);
      }
      return out;
    },
    JP: () => rect(0, 0, 30, 30, W) + circle(15, 15, 6.3, '#bc002d'),
    KR: () => {
      const bars = (x, y, a) => `<g transform="translate(${x} ${y}) rotate(${a})">`
        + rect(-3, -2.2, 6, 1.1, '#000') + rect(-3, -0.55, 6, 1.1, '#000') + rect(-3, 1.1, 6, 1.1, '#000') + '</g>';
      return rect(0, 0, 30, 30, W)
        + '<path d="M9.6 15a5.4 5.4 0 0 1 10.8 0 2.7 2.7 0 0 1-5.4 0 2.7 2.7 0 0 0-5.4 0z" fill="#cd2e3a"/>'
        + '<path d="M9.6 15a2.7 2.7 0 0 1 5.4 0 2.7 2.7 0 0 0 5.4 0 5.4 5.4 0 0 1-10.8 0z" fill="#0047a0"/>'
        + bars(6, 7, -56) + bars(24, 23, -56) + bars(24, 7, 56) + bars(6, 23, 56);
    },
    TR: () => rect(0, 0, 30, 30, '#e30a17') + circle(12, 15, 6.6, W) + circle(13.7, 15, 5.3, '#e30a17')
      + `<path d="${starPath(20.2, 15, 3, 5, 0.4, 180)}" fill="#fff"/>`,
    KZ: () => rect(0, 0, 30, 30, '#00afca') + sun(16, 13, 3.4, 16, 2, '#fec50c')
      + '<path d="M9.5 20.5c2.2 1.8 4.4 2.5 6.5 2.5s4.3-.7 6.5-2.5c-2 .6-4.2.9-6.5.9s-4.5-.3-6.5-.9z" fill="#fec50c"/>'
      + rect(2.6, 3, 1.4, 24, '#fec50c'),
    GE: () => {
      const small = (x, y) => rect(x - 0.8, y - 2.6, 1.6, 5.2, '#ff0000') + rect(x - 2.6, y - 0.8, 5.2, 1.6, '#ff0000');
      return rect(0, 0, 30, 30, W) + rect(12.8, 0, 4.4, 30, '#ff0000') + rect(0, 12.8, 30, 4.4, '#ff0000')
        + small(6.5, 6.5) + small(23.5, 6.5) + small(6.5, 23.5) + small(23.5, 23.5);
    },
    CZ: () => bands([W, '#d7141a']) + '<path d="M0 0L15 15L0 30z" fill="#11457e"/>',
    PT: () => rect(0, 0, 12, 30, '#046a38') + rect(12, 0, 18, 30, '#da291c')
      + `<circle cx="12" cy="15" r="4.6" fill="none" stroke="#ffe900" stroke-width="1.6"/>` + circle(12, 15, 2.4, W),
    GR: () => {
      let out = '';
      for (let i = 0; i < 9; i++) out += rect(0, i * 30 / 9, 30, 30 / 9 + 0.01, i % 2 ? W : '#0d5eaf');
      return out + rect(0, 0, 30 * 5 / 9, 30 * 5 / 9, '#0d5eaf') + rect(6.67, 0, 3.33, 16.67, W) + rect(0, 6.67, 16.67, 3.33, W);
    },
    CA: () => rect(0, 0, 30, 30, W) + rect(0, 0, 7.5, 30, '#d80621') + rect(22.5, 0, 7.5, 30, '#d80621')
      + '<path d="M15 7l1.3 2.6 1.5-.6-.5 4 2-1.8.5 1.3 2-.4-.8 2.4 1 .5-3.8 3 .4 1.5-3.2-.5V22h-.8v-3l-3.2.5.4-1.5-3.8-3 1-.5-.8-2.4 2 .4.5-1.3 2 1.8-.5-4 1.5.6z" fill="#d80621"/>',
    AE: () => rect(0, 0, 30, 10, '#00732f') + rect(0, 10, 30, 10, W) + rect(0, 20, 30, 10, '#000') + rect(0, 0, 8.5, 30, '#ff0000'),
    IL: () => rect(0, 0, 30, 30, W) + rect(0, 3.5, 30, 3.6, '#0038b8') + rect(0, 22.9, 30, 3.6, '#0038b8')
      + '<path d="M15 9.6l4.7 8.1h-9.4zM15 20.4l-4.7-8.1h9.4z" fill="none" stroke="#0038b8" stroke-width="1.1" stroke-linejoin="round"/>',
    SG: () => {
      let out = rect(0, 0, 30, 15, '#ef3340') + rect(0, 15, 30, 15, W) + circle(8.3, 7.5, 4.6, W) + circle(10, 7.5, 4.3, '#ef3340');
      for (let i = 0; i < 5; i++) {
        const a = (-90 + i * 72) * Math.PI / 180;
        out += star(13.2 + 2.3 * Math.cos(a), 7.6 + 2.3 * Math.sin(a), 0.95, W);
      }
      return out;
    },
    HK: () => {
      let out = rect(0, 0, 30, 30, '#de2910');
      for (let i = 0; i < 5; i++) {
        out += `<ellipse cx="15" cy="10.6" rx="2.4" ry="4.4" fill="#fff" transform="rotate(${i * 72} 15 15)"/>`;
      }
      return out + circle(15, 15, 1.1, '#de2910');
    },
    VN: () => rect(0, 0, 30, 30, '#da251d') + star(15, 15.6, 7.4, '#ffcd00'),
    TW: () => rect(0, 0, 30, 30, '#fe0000') + rect(0, 0, 15, 15, '#000095') + sun(7.5, 7.5, 2.6, 12, 2.2, W) + circle(7.5, 7.5, 2, '#000095')
      + circle(7.5, 7.5, 1.6, W),
    AU: () => rect(0, 0, 30, 30, '#012169') + union(15) + star(7.5, 22.5, 3.2, W, 7, 0.45)
      + star(22.5, 24.5, 1.6, W, 7, 0.45) + star(18.5, 14.5, 1.6, W, 7, 0.45) + star(22.5, 7.5, 1.6, W, 7, 0.45)
      + star(26, 13, 1.6, W, 7, 0.45) + star(24.2, 17.6, 0.9, W, 5, 0.45),
    BR: () => rect(0, 0, 30, 30, '#009c3b') + '<path d="M3 15L15 5.2L27 15L15 24.8z" fill="#ffdf00"/>'
      + circle(15, 15, 5.6, '#002776') + '<path d="M9.6 13.6c3.6-.6 7.4.1 10.8 2.2l-.3 1c-3.4-2.1-7-2.8-10.6-2.2z" fill="#fff"/>',
  };

  const GLOBE = rect(0, 0, 30, 30, '#221d2d')
    + '<g fill="none" stroke="#a99fbd" stroke-width="1.3"><circle cx="15" cy="15" r="8.2"/>'
    + '<path d="M6.8 15h16.4M15 6.8c2.4 2.3 3.5 5 3.5 8.2s-1.1 5.9-3.5 8.2c-2.4-2.3-3.5-5-3.5-8.2s1.1-5.9 3.5-8.2z"/></g>';

  let serial = 0;
  function flag(code, size = 42, radius = 10) {
    const c = String(code || '').toUpperCase();
    const draw = Object.prototype.hasOwnProperty.call(DRAW, c) ? DRAW[c] : null;
    const id = 'fl' + (++serial);
    const k = r(Math.max(0, radius) * 30 / size);
    return `<svg class="flag" width="${size}" height="${size}" viewBox="0 0 30 30" aria-hidden="true" focusable="false">`
      + `<clipPath id="${id}"><rect width="30" height="30" rx="${k}"/></clipPath>`
      + `<g clip-path="url(#${id})">${draw ? draw() : GLOBE}</g>`
      + `<rect x="0.4" y="0.4" width="29.2" height="29.2" rx="${r(Math.max(0, k - 0.4))}" fill="none" stroke="#fff" stroke-opacity="0.16" stroke-width="0.8"/></svg>`;
  }

  const OXFlags = { flag, codes: Object.keys(DRAW) };
  root.OXFlags = OXFlags;
  if (typeof module === 'object' && module.exports) module.exports = OXFlags;
})(typeof globalThis !== 'undefined' ? globalThis : this);
