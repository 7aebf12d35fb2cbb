// The cat-rabbits on the window: the chosen skins fall in, wander along
// the pane's floor, hop when clicked, fly when thrown and now and then say
// something. Drawn at most 30 times a second; while every runner stands
// and thinks, the loop sleeps until the first of them wants to move.
// Uses orlix.js only inside functions.
'use strict';

const CAT_SIZE = [46, 62, 82], CAT_SPEED = [0.35, 0.65, 1, 1.65, 2.6];
const GRAVITY = 2000, THROW_CAP = 1600;
const between = (lo, hi) => lo + Math.random() * (hi - lo);

let cats = null;

function catsStop() {
  if (!cats) return;
  cancelAnimationFrame(cats.frame);
  clearTimeout(cats.sleep);
  clearInterval(cats.swap);
  removeEventListener('pointermove', cats.move);
  removeEventListener('pointerup', cats.up);
  removeEventListener('pointercancel', cats.up);
  cats = null;
  $('catLayer').replaceChildren();
}

// The skins on screen: all chosen ones when they fit, else a window of
// `count` over the selection.
function catSkins() {
  const sel = CP.sel.map(skinOf).filter(Boolean);
  return sel.length ? sel : [skinOf(OXGames.BASIC)];
}

function catsBuild() {
  catsStop();
  if (!CP.on || !S.authed || document.hidden) return;
  const layer = $('catLayer'), pane = $('pane');
  const size = CAT_SIZE[CP.size], k = CAT_SPEED[CP.speed - 1], h = size / 2;
  const sel = catSkins(), n = CP.count;
  const c = cats = { runners: [], frame: 0, sleep: 0, swap: 0, last: 0, width: pane.clientWidth, height: pane.clientHeight, held: null };
  for (let i = 0; i < n; i++) {
    const el = document.createElement('span');
    el.className = 'cat';
    el.style.width = el.style.height = size + 'px';
    const r = { el, skin: sel[i % sel.length], x: (i + 0.5) / n * c.width, y: -between(0, 200), vx: 0, vy: 0,
      state: 'air', think: 0, target: 0, dir: Math.random() < 0.5 ? -1 : 1, phase: 0, hop: 0, rot: 0, bubble: null, bubbleEnd: 0 };
    el.style.backgroundImage = `url("${skinArt(r.skin)}")`;
    el.addEventListener('pointerdown', e => grab(r, e));
    layer.append(el);
    c.runners.push(r);
  }
  if (sel.length > n) {
    c.swap = setInterval(() => {
      const shown = new Set(c.runners.map(r => r.skin.id));
      const rest = sel.filter(s => !shown.has(s.id));
      if (!rest.length) return;
      const r = c.runners[Math.floor(Math.random() * c.runners.length)];
      r.skin = rest[Math.floor(Math.random() * rest.length)];
      r.el.style.backgroundImage = `url("${skinArt(r.skin)}")`;
    }, 9000);
  }
  c.move = e => {
    if (!c.held) return;
    const p = panePoint(e), r = c.held;
    const now = performance.now(), dt = Math.max(1, now - r.grabT) / 1000;
    r.vx = (p.x - r.x) / dt;
    r.vy = (p.y + h - r.y) / dt;
    r.grabT = now;
    if (Math.hypot(p.x - r.grabX, p.y - r.grabY) > 5) r.dragged = true;
    r.x = p.x;
    r.y = p.y + h;
  };
  c.up = () => {
    const r = c.held;
    if (!r) return;
    c.held = null;
    r.el.classList.remove('held');
    if (!r.dragged) {
      r.vy = -between(620, 820);
      r.vx = between(-130, 130);
      speak(r, true);
    } else {
      r.vx = Math.max(-THROW_CAP, Math.min(THROW_CAP, r.vx));
      r.vy = Math.max(-THROW_CAP, Math.min(THROW_CAP, r.vy));
    }
    r.state = 'air';
    wake();
  };
  addEventListener('pointermove', c.move);
  addEventListener('pointerup', c.up);
  addEventListener('pointercancel', c.up);
  wake();
}

function panePoint(e) {
  const r = $('pane').getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

function grab(r, e) {
  if (!cats || e.button !== 0) return;
  e.preventDefault();
  const p = panePoint(e);
  cats.held = r;
  Object.assign(r, { state: 'held', grabX: p.x, grabY: p.y, grabT: performance.now(), dragged: false, vx: 0, vy: 0, hop: 0 });
  r.el.classList.add('held');
  wake();
}

// A random phrase of the active language, forced on a click, never when
// the cat-rabbits are silent.
function speak(r, forced) {
  if (!CP.speech || (!forced && Math.random() >= [0, 0.35, 0.75][CP.speech])) return;
  const list = LANG === 'en' ? r.skin.pe : r.skin.pr;
  if (!list.length) return;
  if (r.bubble) r.bubble.remove();
  r.bubble = document.createElement('span');
  r.bubble.className = 'say';
  r.bubble.textContent = list[Math.floor(Math.random() * list.length)];
  $('catLayer').append(r.bubble);
  r.bubbleEnd = performance.now() + 2200;
}

function wake() {
  if (!cats) return;
  clearTimeout(cats.sleep);
  cats.sleep = 0;
  if (!cats.frame) cats.frame = requestAnimationFrame(catFrame);
}

function stepRunner(r, dt, c) {
  const size = CAT_SIZE[CP.size], k = CAT_SPEED[CP.speed - 1], h = size / 2, floor = c.height - 8;
  if (r.state === 'held') return;
  if (r.state === 'idle') {
    r.hop = 0;
    r.rot *= 0.85;
    r.think -= dt * k;
    if (r.think <= 0) {
      r.target = between(h, Math.max(h, c.width - h));
      r.dir = r.target >= r.x ? 1 : -1;
      r.state = 'run';
    }
  } else if (r.state === 'run') {
    r.phase += 2.6 * Math.max(0.6, k) * dt;
    const stepX = 95 * k * dt;
    if (Math.abs(r.target - r.x) <= stepX) {
      r.x = r.target;
      r.state = 'idle';
      r.think = between(0.8, 3.4);
      r.hop = 0;
      speak(r, false);
    } else {
      r.x += r.dir * stepX;
      r.hop = Math.abs(Math.sin(Math.PI * r.phase)) * 0.26 * size;
      r.rot = 6 * Math.sin(2 * Math.PI * r.phase);
    }
    r.y = floor;
  } else if (r.state === 'air') {
    r.vy += GRAVITY * dt;
    r.x += r.vx * dt;
    r.y += r.vy * dt;
    if (r.x < h) { r.x = h; r.vx = -r.vx / 2; }
    if (r.x > c.width - h) { r.x = c.width - h; r.vx = -r.vx / 2; }
    if (r.vx) r.dir = r.vx > 0 ? 1 : -1;
    r.rot = Math.max(-25, Math.min(25, r.vx / 40));
    if (r.y >= floor) {
      r.y = floor;
      if (r.vy > 420) {
        r.vy *= -0.32;
        r.vx *= 0.6;
      } else {
        Object.assign(r, { state: 'idle', vx: 0, vy: 0, think: between(0.5, 1.5), rot: 0 });
      }
    }
  }
}

function drawRunner(r, now, c) {
  const size = CAT_SIZE[CP.size];
  const top = r.y - size - r.hop;
  r.el.style.transform = `translate(${(r.x - size / 2).toFixed(1)}px, ${top.toFixed(1)}px) rotate(${r.rot.toFixed(1)}deg) scaleX(${r.dir})`;
  r.el.classList.toggle('air', r.state === 'air' || r.state === 'held' || r.hop > size * 0.12);
  if (r.bubble) {
    if (now >= r.bubbleEnd) { r.bubble.remove(); r.bubble = null; return; }
    const w = r.bubble.offsetWidth, bh = r.bubble.offsetHeight;
    const x = Math.max(4, Math.min(c.width - w - 4, r.x - w / 2));
    const y = Math.max(4, top - bh - 6);
    r.bubble.style.transform = `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px)`;
  }
}

function catFrame(now) {
  const c = cats;
  if (!c) return;
  c.frame = 0;
  if (c.last && now - c.last < 32) { c.frame = requestAnimationFrame(catFrame); return; }
  const dt = c.last ? Math.min(0.05, (now - c.last) / 1000) : 0;
  c.last = now;
  for (const r of c.runners) stepRunner(r, dt, c);
  for (const r of c.runners) drawRunner(r, now, c);
  // Everyone standing still: sleep until the first one moves off.
  const still = c.runners.every(r => r.state === 'idle' && Math.abs(r.rot) < 0.05 && !r.bubble);
  if (!still) { c.frame = requestAnimationFrame(catFrame); return; }
  const k = CAT_SPEED[CP.speed - 1];
  const wait = Math.min(...c.runners.map(r => r.think / k)) * 1000;
  const slept = performance.now();
  c.sleep = setTimeout(() => {
    const s = (performance.now() - slept) / 1000;
    for (const r of c.runners) r.think -= s * k;
    c.last = 0;
    c.sleep = 0;
    c.frame = requestAnimationFrame(catFrame);
  }, Math.max(0, wait));
}

function catsInit() {
  HOOKS.signIn.push(catsBuild);
  HOOKS.signOut.push(catsBuild);
  HOOKS.hidden.push(catsStop);
  HOOKS.visible.push(catsBuild);
  HOOKS.resize.push(phase => {
    if (phase !== 'canvas' || !cats) return;
    cats.width = $('pane').clientWidth;
    cats.height = $('pane').clientHeight;
    wake();
  });
}
