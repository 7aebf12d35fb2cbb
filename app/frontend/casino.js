// The casino: stakes in days of subscription, three reels and the
// backend's answers. The backend draws every outcome; the reels only show
// it. Uses orlix.js only inside functions.
'use strict';

// The reels' faces, drawn on a 64-unit square.
const FACE_ART = {
  seven: '<path d="M16 14h34l-17 38" fill="none" stroke="#ff5f7a" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"/><path d="M16 14h34l-17 38" fill="none" stroke="#ffd1d9" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" opacity=".7"/>',
  crown: '<path d="M10 44l-3-26 14 12 11-18 11 18 14-12-3 26z" fill="#ffc94d" stroke="#b9790f" stroke-width="2.5" stroke-linejoin="round"/><rect x="10" y="44" width="44" height="8" rx="3" fill="#f0a92a" stroke="#b9790f" stroke-width="2.5"/><circle cx="32" cy="34" r="4" fill="#ff5f7a"/>',
  gem: '<path d="M20 12h24l12 14-24 28L8 26z" fill="#6ad7ff" stroke="#1d7fb0" stroke-width="2.5" stroke-linejoin="round"/><path d="M8 26h48M20 12l6 14 6 28 6-28 6-14" fill="none" stroke="#1d7fb0" stroke-width="2" stroke-linejoin="round"/><path d="M24 16l-6 8" stroke="#fff" stroke-width="3" stroke-linecap="round" opacity=".7"/>',
  bolt: '<path d="M37 6L14 36h15l-4 22 25-32H34z" fill="#ffe14d" stroke="#c49300" stroke-width="2.5" stroke-linejoin="round"/>',
  star: '<path d="M32 7l7.6 15.9 17.4 2.3-12.7 12.1 3.2 17.3L32 46.2 16.5 54.6l3.2-17.3L7 25.2l17.4-2.3z" fill="#ffd24d" stroke="#c08a00" stroke-width="2.5" stroke-linejoin="round"/>',
  cherry: '<path d="M22 40c4-14 10-24 22-30M44 10c0 12 2 20 0 30" fill="none" stroke="#3d9a3a" stroke-width="3" stroke-linecap="round"/><path d="M44 10c6 0 12 2 14 8-6 2-11 0-14-8z" fill="#55c24a"/><circle cx="20" cy="44" r="11" fill="#ff4060" stroke="#a3122d" stroke-width="2.5"/><circle cx="44" cy="46" r="11" fill="#ff4060" stroke="#a3122d" stroke-width="2.5"/><circle cx="16" cy="40" r="3" fill="#fff" opacity=".6"/><circle cx="40" cy="42" r="3" fill="#fff" opacity=".6"/>',
};
const faceSvg = f => `<svg viewBox="0 0 64 64" class="face" aria-hidden="true">${FACE_ART[f]}</svg>`;
const FACE_HEIGHT = 112;

const CASINO_REASONS = {
  auth: 'Казино доступно после входа через Telegram',
  no_sub: 'Нужна активная подписка',
  too_few_days: 'Не хватает дней подписки для этой ставки',
  busy: 'Подождите пару секунд',
  panel: 'Сервер подписок не ответил, ставка не списана',
  bad_stake: 'Такой ставки нет',
  cooldown: 'Прокрутки кончились',
};
const casinoReason = r => CASINO_REASONS[r] || '';
const daysWord = n => n + ' ' + plural(n, 'день', 'дня', 'дней');

const asRecord = v => {
  if (typeof v === 'string') { try { v = JSON.parse(v); } catch { return null; } }
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
};

function openCasino() {
  const reels = ['seven', 'crown', 'gem'].map(f => `<div class="reel"><div class="reel-strip">${faceSvg(f)}</div></div>`).join('');
  const dlg = openDlg(`<h3>Казино</h3><p class="cas-text" data-cas-text>Ставка — дни подписки.</p>`
    + `<div class="reels" data-reels>${reels}</div><p class="line cas-rule">Три одинаковых — выигрыш</p>`
    + '<div class="cas-stakes"><b>Ставка</b><div class="seg" role="radiogroup" aria-label="Ставка" data-stakes></div></div>'
    + '<p class="cas-spins" data-spins role="status"></p>'
    + '<button type="button" class="btn wide" data-spin disabled data-ic="dice"><span>Крутить</span></button>'
    + '<p class="cas-result" data-result role="status"></p><p class="cas-odds" data-odds></p>'
    + '<div class="dlg-btns"><button type="button" class="btn ghost" data-close>Закрыть</button></div>');
  dlg.classList.add('casino');
  const q = sel => dlg.querySelector(sel);
  const cas = { canPlay: false, spinsLeft: 0, spinning: false, shown: [] };
  const spin = q('[data-spin]');

  const stakesRow = (all, allowed) => {
    const row = q('[data-stakes]');
    if (JSON.stringify(all) !== JSON.stringify(cas.shown)) {
      cas.shown = all;
      row.innerHTML = all.map(v => `<button type="button" role="radio" data-stake="${v}">${esc(daysWord(v))}</button>`).join('');
      S.stake = all[0];
    }
    const ok = v => !allowed || allowed.includes(v);
    if (!ok(S.stake)) S.stake = all.find(ok) ?? S.stake;
    for (const b of $$('[data-stake]', row)) {
      const v = Number(b.dataset.stake);
      b.disabled = !ok(v);
      b.classList.toggle('on', v === S.stake);
      b.setAttribute('aria-checked', v === S.stake ? 'true' : 'false');
    }
  };
  const spinSync = () => { spin.disabled = cas.spinning || !cas.canPlay || cas.spinsLeft <= 0; };

  const showState = st => {
    const d = OXGames.CASINO_DEFAULTS;
    const days = Number.isInteger(st.leftDays) ? st.leftDays : null;
    if (days !== null) {
      S.days = Math.max(0, days);
      sideSync();
      q('[data-cas-text]').innerHTML = `Ставка — дни подписки. Сейчас на счету <b>${esc(daysWord(days))}</b>.`;
    }
    const reason = typeof st.reason === 'string' ? st.reason : '';
    cas.canPlay = st.success !== false && st.canPlay === true;
    cas.spinsLeft = st.success === false ? 0 : Number(st.spinsLeft) || 0;
    let line;
    if (reason && reason !== 'cooldown') line = casinoReason(reason) || 'Не получилось, попробуйте позже';
    else if (cas.spinsLeft > 0) line = 'Осталось ' + cas.spinsLeft + ' ' + plural(cas.spinsLeft, 'прокрутка', 'прокрутки', 'прокруток') + ' сегодня';
    else {
      const at = new Date(typeof st.nextAt === 'string' ? st.nextAt : NaN);
      line = Number.isFinite(at.getTime())
        ? 'Новые прокрутки в ' + String(at.getHours()).padStart(2, '0') + ':' + String(at.getMinutes()).padStart(2, '0')
        : 'Новые прокрутки через 24 часа';
    }
    setText(q('[data-spins]'), line);
    setText(q('[data-odds]'), OXGames.oddsLine(st.odds, st.jackpotDays));
    const ints = v => (Array.isArray(v) ? v.filter(x => Number.isInteger(x) && x > 0).slice(0, 8) : null);
    const all = ints(st.allStakes);
    stakesRow(all && all.length ? all : cas.shown.length ? cas.shown : d.stakes, ints(st.stakes));
    spinSync();
  };

  const askState = async () => {
    let st;
    try {
      st = asRecord(await B.CasinoState());
    } catch (e) {
      if (!isCurrentDialog(spin)) return;
      setText(q('[data-spins]'), errText(e));
      cas.canPlay = false;
      spinSync();
      return;
    }
    if (isCurrentDialog(spin)) showState(st || { success: false, reason: '' });
  };

  const result = (text, cls) => {
    const el = q('[data-result]');
    el.className = 'cas-result' + (cls ? ' ' + cls : '');
    setText(el, text);
  };

  const roll = faces => {
    $$('.reel', dlg).forEach((reel, i) => {
      const n = 18 + 6 * i, strip = reel.querySelector('.reel-strip');
      const fill = Array.from({ length: n }, () => OXGames.FACES[Math.floor(Math.random() * OXGames.FACES.length)]);
      strip.style.transition = 'none';
      strip.style.transform = 'translateY(0)';
      strip.innerHTML = [strip.lastElementChild ? strip.lastElementChild.outerHTML : '', ...fill.map(faceSvg), faceSvg(faces[i])].join('');
      void strip.offsetHeight;
      strip.style.transition = `transform ${(1.4 + 0.45 * i).toFixed(2)}s cubic-bezier(.16,.84,.3,1)`;
      strip.style.transform = `translateY(${-(n + 1) * FACE_HEIGHT}px)`;
    });
  };

  spin.addEventListener('click', async () => {
    if (spin.disabled || cas.spinning) return;
    cas.spinning = true;
    spinSync();
    q('[data-reels]').classList.remove('won');
    result('Крутим…');
    let a;
    try {
      a = asRecord(await B.CasinoSpin(S.stake)) || { ok: false };
    } catch (e) {
      a = { ok: false, error: errText(e) };
    }
    if (!isCurrentDialog(spin)) { loadAccount(true); return; }
    if (a.ok !== true || !OXGames.OUTCOMES.includes(a.outcome)) {
      cas.spinning = false;
      result(casinoReason(a.reason) || (typeof a.error === 'string' && a.error) || 'Не получилось, попробуйте позже', 'lost');
      askState();
      return;
    }
    roll(OXGames.reelFaces(a.outcome));
    await later(2380);
    if (!isCurrentDialog(spin)) { loadAccount(true); return; }
    cas.spinning = false;
    const delta = Number.isInteger(a.delta) ? a.delta : 0;
    if (delta > 0) { result('Выигрыш: +' + daysWord(delta), 'won'); q('[data-reels]').classList.add('won'); }
    else if (delta < 0) result('Мимо: −' + daysWord(-delta), 'lost');
    else result('Ставка вернулась');
    askState();
    loadAccount(true);
  });
  q('[data-stakes]').addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-stake]');
    if (!b || b.disabled || cas.spinning) return;
    S.stake = Number(b.dataset.stake);
    for (const x of $$('[data-stake]', dlg)) {
      x.classList.toggle('on', x === b);
      x.setAttribute('aria-checked', x === b ? 'true' : 'false');
    }
  });

  const d = OXGames.CASINO_DEFAULTS;
  stakesRow(d.stakes, null);
  setText(q('[data-odds]'), OXGames.oddsLine(d.odds, d.jackpotDays));
  askState();
}
