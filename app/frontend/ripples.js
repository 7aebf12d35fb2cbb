// The home page's pointer effect: rings of small symbols spread from where
// the pointer passes. Symbols sit on a fixed 14-px lattice, so the rings
// move through them instead of dragging them along; each frame only the
// area the rings touched is cleared and drawn, from a strip of pre-drawn
// symbols, at most 30 times a second. With no rings left the canvas gives
// its pixels back.
'use strict';

const RIPPLE = { life: 1380, every: 135, step: 14, maxDrops: 4, gap: 32, fade: 135 };
const RIPPLE_SYMBOLS = ['·', '+', '×', '✦', '∙'];

function rippleSymbol(col, row, energy) {
  if (energy < 0.15) return 0;
  const seed = (73 * col + 31 * row + 17 * col * row) % 19;
  return seed < 3 ? 3 : seed < 8 ? 1 : seed < 13 ? 2 : 4;
}

// How strongly a lattice point at `behind` px inside a ring's front lights:
// the front itself, then two fainter echoes.
function rippleWave(behind) {
  if (behind < -22 || behind > 105) return 0;
  const a = Math.abs(behind);
  return Math.max(0, 1 - a / 18, 0.68 - Math.abs(behind - 43) / 23, 0.38 - Math.abs(behind - 82) / 32);
}

function createSymbolRipples(pane, canvas, enabled) {
  let drops = [], pending = null, frame = 0, last = 0;
  let ready = false, width = 0, height = 0, ratio = 1, radius = 175, box = null;
  let strip = null, stripColour = '';

  function prepare() {
    width = pane.clientWidth;
    height = pane.clientHeight;
    radius = Math.min(256, Math.max(175, 0.32 * Math.min(width, height)));
    ratio = Math.min(devicePixelRatio || 1, 1.5, Math.sqrt(1800000 / Math.max(1, width * height)));
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    box = null;
    ready = true;
  }

  // Five symbols in 40-px cells, drawn once per accent colour.
  function symbols() {
    const colour = getComputedStyle(canvas).color;
    if (strip && colour === stripColour) return strip;
    strip = document.createElement('canvas');
    strip.width = Math.ceil(200 * ratio);
    strip.height = Math.ceil(40 * ratio);
    const ctx = strip.getContext('2d');
    ctx.scale(ratio, ratio);
    ctx.fillStyle = colour;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    RIPPLE_SYMBOLS.forEach((s, i) => {
      ctx.font = `${i === 0 ? 'bold 36px' : '30px'} "Segoe UI Symbol", sans-serif`;
      ctx.fillText(s, i * 40 + 20, 21);
    });
    stripColour = colour;
    return strip;
  }

  function stop() {
    cancelAnimationFrame(frame);
    frame = 0;
    drops = [];
    pending = null;
    ready = false;
    box = null;
    if (canvas.width) { canvas.width = 0; canvas.height = 0; }
  }

  function draw(now) {
    frame = 0;
    if (!enabled()) { stop(); return; }
    if (now - last < 32) { frame = requestAnimationFrame(draw); return; }
    last = now;
    if (!ready) prepare();
    const newest = drops[drops.length - 1];
    if (pending && (!newest || now - newest.born >= RIPPLE.every)) {
      const r = pane.getBoundingClientRect(), x = pending.x - r.left, y = pending.y - r.top;
      pending = null;
      if (!newest || Math.hypot(x - newest.x, y - newest.y) >= RIPPLE.gap) {
        drops.push({ x, y, born: now, fadeAt: 0 });
        if (drops.length > RIPPLE.maxDrops) drops.shift();
        if (drops.length === RIPPLE.maxDrops && !drops[0].fadeAt) drops[0].fadeAt = now;
      }
    }
    while (drops.length && (now - drops[0].born > RIPPLE.life || (drops[0].fadeAt && now - drops[0].fadeAt >= RIPPLE.fade))) drops.shift();
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (box) ctx.clearRect(box[0] - 12, box[1] - 12, box[2] - box[0] + 24, box[3] - box[1] + 24);
    if (!drops.length) { stop(); return; }

    const rings = drops.map(d => {
      const age = (now - d.born) / RIPPLE.life;
      let opacity = (1 - age) ** 1.15;
      if (d.fadeAt) opacity *= Math.max(0, 1 - (now - d.fadeAt) / RIPPLE.fade);
      return { x: d.x, y: d.y, front: 5 + radius * (1 - (1 - age) ** 1.55), opacity };
    });
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const r of rings) {
      const reach = r.front + 25;
      x0 = Math.min(x0, r.x - reach); y0 = Math.min(y0, r.y - reach);
      x1 = Math.max(x1, r.x + reach); y1 = Math.max(y1, r.y + reach);
    }
    box = [x0, y0, x1, y1];
    const img = symbols(), cell = 40 * ratio;
    const step = RIPPLE.step;
    for (let py = Math.max(0, Math.ceil(y0 / step)) * step; py <= Math.min(height, y1); py += step) {
      for (let px = Math.max(0, Math.ceil(x0 / step)) * step; px <= Math.min(width, x1); px += step) {
        let energy = 0;
        for (const r of rings) {
          const w = rippleWave(r.front - Math.hypot(px - r.x, py - r.y)) * r.opacity;
          if (w > energy) energy = w;
        }
        if (energy < 0.032) continue;
        const sym = rippleSymbol(px / step, py / step, energy);
        // The strip's glyphs fill three quarters of their cell.
        const size = (13 + 7 * energy) * 40 / 30;
        ctx.globalAlpha = Math.min(0.82, 1.15 * energy);
        ctx.drawImage(img, sym * cell, 0, cell, cell, px - size / 2, py - size / 2, size, size);
      }
    }
    ctx.globalAlpha = 1;
    frame = requestAnimationFrame(draw);
  }

  pane.addEventListener('pointermove', e => {
    if (e.pointerType === 'touch' || e.buttons || !enabled()) return;
    pending = { x: e.clientX, y: e.clientY };
    if (!frame) frame = requestAnimationFrame(draw);
  }, { passive: true });
  pane.addEventListener('pointerdown', () => { pending = null; }, { passive: true });

  return { stop };
}

let symbolRipples = null;

function ripplesInit() {
  const reduced = matchMedia('(prefers-reduced-motion: reduce)');
  symbolRipples = createSymbolRipples($('pane'), $('ripples'),
    () => S.authed && S.page === 'home' && S.pointerRipples && !dlgOpen() && !document.hidden && !reduced.matches);
}

function stopRipples() {
  if (symbolRipples) symbolRipples.stop();
}
