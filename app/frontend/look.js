// The window's look: the colour theme (four named ones and the custom one),
// the background, and the falling particles. Uses orlix.js only inside
// functions.
'use strict';

// The named themes' colours as style rules on the root's attributes, from
// the one table the swatches also read.
function themeRules() {
  const decl = cols => OXTheme.VARS.map((v, i) => `${v}:${cols[i]}`).join(';');
  let css = '';
  for (const [name, t] of Object.entries(OXTheme.THEMES)) {
    css += `:root[data-theme="${name}"]{${decl(t.dark)}}:root[data-theme="${name}"][data-bg="light"]{${decl(t.light)}}`;
  }
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
}

function applyTheme() {
  const root = document.documentElement;
  root.dataset.theme = S.theme;
  if (S.theme === 'custom') { applyHue(); return; }
  for (const v of [...OXTheme.VARS, '--hue', '--sat-k']) root.style.removeProperty(v);
}

// The custom colours from the three sliders; the hue and the saturation
// factor go to the style sheets too.
function applyHue() {
  if (S.theme !== 'custom') return;
  const root = document.documentElement.style;
  const cols = OXTheme.custom(S.hue, S.sat, S.lit, S.bg === 'light');
  OXTheme.VARS.forEach((v, i) => root.setProperty(v, cols[i]));
  root.setProperty('--hue', String(S.hue));
  root.setProperty('--sat-k', String(S.sat / 100));
}

function setBg(bg) {
  if (!['dark', 'amoled', 'light'].includes(bg)) return;
  S.bg = bg;
  document.documentElement.dataset.bg = bg;
  applyHue();
}

function lookSync() {
  document.documentElement.dataset.bg = S.bg;
  applyTheme();
  $('grid').hidden = !S.grid;
  fit();
  setFx(S.fx);
}

// ------------------------------------------------------------ particles --

const FX = {
  snow: { count: 90, fall: [0.35, 1.05], side: [-0.075, 0.075], sway: 0.35, size: [1, 3.2] },
  sakura: { count: 38, fall: [0.5, 1.0], side: [0.25, 0.6], sway: 0.6, size: [4, 8] },
  ash: { count: 60, fall: [0.25, 0.7], side: [-0.075, 0.075], sway: 0.25, size: [0.8, 2.6] },
};
const rnd = (lo, hi) => lo + Math.random() * (hi - lo);

let fxFrame = 0, fxParts = [];

function particle(kind, w, h, entering) {
  const k = FX[kind];
  return {
    x: rnd(0, w), y: entering ? -20 : rnd(0, h), t: rnd(0, 9), f: rnd(0.6, 1.6), rot: rnd(0, 6), spin: rnd(-0.02, 0.02),
    fall: rnd(...k.fall), side: rnd(...k.side), sway: k.sway, size: rnd(...k.size), alpha: rnd(0.35, 0.85),
  };
}

function drawParticle(ctx, kind, p) {
  ctx.globalAlpha = p.alpha;
  if (kind === 'sakura') {
    ctx.save();
    ctx.translate(p.x, p.y);
    ctx.rotate(p.rot);
    ctx.fillStyle = '#ffc6d9';
    ctx.beginPath();
    ctx.ellipse(0, 0, p.size, p.size * 0.6, 0, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = '#ff9fbf';
    ctx.beginPath();
    ctx.ellipse(p.size * 0.35, 0, p.size * 0.35, p.size * 0.25, 0, 0, Math.PI * 2);
    ctx.fill();
    ctx.restore();
    return;
  }
  ctx.fillStyle = kind === 'snow' ? '#fff' : p.size > 2 ? '#ffb27a' : '#9a93a6';
  ctx.beginPath();
  ctx.arc(p.x, p.y, p.size, 0, Math.PI * 2);
  ctx.fill();
}

// Starts, restarts or stops the particles; nothing runs while hidden or
// signed out, and an idle canvas keeps no pixels.
function setFx(kind) {
  cancelAnimationFrame(fxFrame);
  fxFrame = 0;
  const canvas = $('fx');
  if (!FX[kind] || document.hidden || !S.authed) {
    fxParts = [];
    if (canvas.width) { canvas.width = 0; canvas.height = 0; }
    return;
  }
  const pane = $('pane'), w = pane.clientWidth, h = pane.clientHeight, ratio = devicePixelRatio || 1;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  fxParts = Array.from({ length: FX[kind].count }, () => particle(kind, w, h, false));
  let last = 0;
  const frame = now => {
    fxFrame = requestAnimationFrame(frame);
    if (last && now - last < 32) return;
    const m = last ? Math.min(3, (now - last) / 16.7) : 1;
    last = now;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    for (let i = 0; i < fxParts.length; i++) {
      const p = fxParts[i];
      p.t += 0.016 * m;
      p.y += p.fall * m;
      p.x += (p.side + Math.sin(p.t * p.f) * p.sway) * m;
      p.rot += p.spin * m;
      if (p.y > h + 20 || p.x < -30 || p.x > w + 30) fxParts[i] = particle(kind, w, h, true);
      drawParticle(ctx, kind, fxParts[i]);
    }
    ctx.globalAlpha = 1;
  };
  fxFrame = requestAnimationFrame(frame);
}

function lookInit() {
  themeRules();
  HOOKS.signIn.push(() => setFx(S.fx));
  HOOKS.signOut.push(() => setFx('none'));
  HOOKS.hidden.push(() => setFx(S.fx));
  HOOKS.visible.push(() => setFx(S.fx));
  HOOKS.resize.push(phase => { if (phase === 'canvas') setFx(S.fx); });
}
