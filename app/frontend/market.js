// The cat market: the catalogue (built in until the backend's answers), the
// shop calls, and the dialog with the pets view, cases, the collection and
// their sheets, the case roll and the win. The backend decides every
// outcome and moves the subscription time; the page shows its answers.
// Uses orlix.js only inside functions.
'use strict';

let MK = OXGames.BUILT_IN;
const MS = { hours: null, reason: '', view: 'pets', tab: 'cases', flash: '' };
const tr = (ru, en) => (LANG === 'en' ? en : ru);
const hoursText = h => OXGames.hoursText(h, LANG);
const hoursShort = h => OXGames.hoursShort(h, LANG);

const skinOf = id => MK.skins.find(s => s.id === id);
const skinArt = s => s.art || 'cats/' + s.id + '.webp';
const skinName = s => (LANG === 'en' ? s.e : s.n);
const rarityName = r => tr(OXGames.rarity(r).ru, OXGames.rarity(r).en);
const rarityMany = r => tr(OXGames.rarity(r).many, OXGames.rarity(r).en);
const rarityColour = r => OXGames.rarity(r).colour;
const caseName = r => (LANG === 'en' ? rarityName(r) + ' case' : rarityName(r) + ' кейс');
const owns = id => CP.owned.has(id);

// A skin picture shows its first pose; the pose strip holds two.
const picHtml = (s, cls = '') => `<span class="pic ${cls}" style="background-image:url(&quot;${esc(skinArt(s))}&quot;)"></span>`;
const casePic = r => `<img class="case-pic" src="cats/case_${r}.webp" alt="">`;

// ----------------------------------------------------------- catalogue --

let mkReq = null;

// One request at a time, shared by whoever asks meanwhile. A catalogue that
// fails its checks changes nothing.
function refreshMarket() {
  if (mkReq) return mkReq;
  mkReq = (async () => {
    let raw;
    try { raw = await B.CatMarket(); } catch { return false; }
    const draft = OXGames.readCatalogue(raw);
    if (!draft || draft.version === MK.version) return false;
    const arts = {};
    await Promise.all(draft.skins.filter(s => s.image).map(async s => {
      try {
        const art = await B.CatArt(s.id, s.image);
        if (typeof art === 'string' && /^data:image\/(webp|png);base64,[A-Za-z0-9+/=]+$/.test(art)) arts[s.id] = art;
      } catch { /* no picture: the built-in one, if any */ }
    }));
    const cat = OXGames.finishCatalogue(draft, arts);
    if (!cat) return false;
    MK = cat;
    catsBuild();
    return true;
  })().finally(() => { mkReq = null; });
  return mkReq;
}

// ---------------------------------------------------------------- shop --

const MK_REASONS = {
  auth: ['Скины доступны после входа через Telegram', 'Skins are available after signing in with Telegram'],
  no_sub: ['Нужна своя активная подписка', 'You need an active subscription of your own'],
  busy: ['Подождите пару секунд', 'Wait a couple of seconds'],
  pending: ['Проверяем прошлую операцию, платить повторно не нужно', 'Checking the previous operation, no need to pay again'],
  panel: ['Сервер подписок не ответил, дни не тронуты', 'The subscription server did not answer, your days are untouched'],
  price: ['Цены обновились, попробуйте ещё раз', 'Prices changed, try again'],
  complete: ['Всё из этого кейса уже собрано', 'You already have everything from this case'],
  not_owned: ['Этого скина нет в коллекции', 'This skin is not in your collection'],
  skin: ['Такого скина нет', 'No such skin'],
  case: ['Такого кейса нет', 'No such case'],
};

function mkReason(reason, error) {
  if (error) return error;
  if (reason === 'too_few_days') return tr('После оплаты на подписке должно остаться минимум ', 'At least this much must stay on the subscription after paying: ') + hoursText(MK.reserveHours);
  const t = MK_REASONS[reason];
  return t ? tr(t[0], t[1]) : tr('Нет связи с маркетом', 'No connection to the market');
}

// Asks the backend and takes its answer: the owned set, the balance and a
// refusal. A rejected call is the refusal "offline" with its error.
async function mkShop(action, skin, box, hours) {
  let a;
  try {
    a = await B.CatShop(action, skin || '', box || '', hours || 0);
  } catch (e) {
    a = { reason: 'offline', error: errText(e) };
  }
  if (typeof a === 'string') { try { a = JSON.parse(a); } catch { a = null; } }
  if (!a || typeof a !== 'object' || Array.isArray(a)) a = { reason: 'offline' };
  if (Array.isArray(a.owned)) CP.owned = new Set([OXGames.BASIC, ...a.owned.filter(id => typeof id === 'string' && OXGames.SKIN_ID.test(id))]);
  if (typeof a.hours === 'number' && Number.isFinite(a.hours)) {
    MS.hours = a.hours;
    S.days = Math.max(0, Math.floor(a.hours / 24));
    sideSync();
  }
  MS.reason = typeof a.reason === 'string' ? a.reason : '';
  const error = typeof a.error === 'string' && a.error && MS.reason === 'offline' ? a.error : '';
  if (MS.reason === 'price') refreshMarket();
  const ok = !MS.reason && a.ok !== false && (action !== 'open' || typeof a.skin === 'string');
  if (ok && action !== 'state') {
    const kept = CP.sel.filter(owns);
    CP.sel = kept.length ? kept : [OXGames.BASIC];
    save();
    catsBuild();
    loadAccount(true);
  }
  return { ok, skin: typeof a.skin === 'string' ? a.skin : '', reason: MS.reason, text: ok ? '' : mkReason(MS.reason, error) };
}

const spendable = cost => OXGames.canSpend(MK, MS.hours, cost);

// ------------------------------------------------------------- dialog --

let mkDlg = null, shownHours = null, balFrame = 0;

function openCats() {
  MS.view = 'pets';
  MS.flash = '';
  shownHours = null;
  const dlg = openDlg(`<div class="mk" data-view="pets">
    <div class="mk-head"><button type="button" class="icon-btn" data-mk-back aria-label="${tr('Назад', 'Back')}">${ic('back')}</button>
      <h3 data-mk-title></h3>
      <span class="mk-bal" data-mk-bal><span class="label">${tr('Подписка', 'Subscription')}</span><b data-mk-hours>…</b><i class="mk-delta" data-mk-delta></i></span>
      <button type="button" class="icon-btn" data-close aria-label="${tr('Закрыть', 'Close')}">${ic('x')}</button></div>
    <div class="seg mk-tabs" role="tablist">
      <button type="button" role="tab" data-mk-tab="cases">${tr('Кейсы', 'Cases')}</button>
      <button type="button" role="tab" data-mk-tab="mine">${tr('Коллекция', 'Collection')}</button></div>
    <div class="mk-body" data-mk-body></div>
    <div class="mk-sheet" data-mk-sheet><div class="mk-sheet-back" data-sheet-close></div>
      <div class="mk-sheet-box"><button type="button" class="icon-btn sheet-x" data-sheet-close aria-label="${tr('Закрыть', 'Close')}">${ic('x')}</button>
      <div data-sheet-body></div></div></div></div>`);
  dlg.classList.add('market');
  mkDlg = dlg.querySelector('.mk');
  mkDlg.addEventListener('click', mkClick);
  mkDraw(true);
  const body = mkDlg.querySelector('[data-mk-body]');
  const redraw = () => { if (isCurrentDialog(body)) { mkDraw(false); mkBalance(); } };
  refreshMarket().then(redraw);
  mkShop('state').then(redraw);
}

const mkLive = el => !!el && isCurrentDialog(el) && !!mkDlg && mkDlg.contains(el);
const sheetLive = el => mkLive(el) && !!el.closest('.sopen');

function mkSwitch(view) {
  if (view === MS.view) return;
  MS.view = view;
  const body = mkDlg.querySelector('[data-mk-body]');
  body.scrollTop = 0;
  mkDraw(true);
  restart(body, view === 'market' ? 'slide-in' : 'slide-back');
}

// The whole dialog from the state; `enter` plays the cards' entrance.
function mkDraw(enter) {
  if (!mkDlg) return;
  mkDlg.dataset.view = MS.view;
  setText(mkDlg.querySelector('[data-mk-title]'), MS.view === 'pets' ? tr('Котокролы', 'Cat-rabbits') : tr('Маркет', 'Market'));
  for (const b of $$('[data-mk-tab]', mkDlg)) {
    b.classList.toggle('on', b.dataset.mkTab === MS.tab);
    b.setAttribute('aria-selected', b.dataset.mkTab === MS.tab ? 'true' : 'false');
  }
  const body = mkDlg.querySelector('[data-mk-body]');
  body.classList.toggle('enter', !!enter);
  body.innerHTML = MS.view === 'pets' ? petsHtml() : MS.tab === 'cases' ? casesHtml() : collectionHtml();
  if (MS.view === 'pets') laneStart(body.querySelector('[data-lane]'));
  MS.flash = '';
}

// The balance counts from the old figure to the new one, with the
// difference floating beside it.
function mkBalance() {
  if (!mkDlg) return;
  const el = mkDlg.querySelector('[data-mk-hours]');
  if (MS.hours === null) { setText(el, '…'); return; }
  const from = shownHours, to = MS.hours;
  shownHours = to;
  cancelAnimationFrame(balFrame);
  if (from === null || from === to) { setText(el, hoursShort(to)); return; }
  const delta = mkDlg.querySelector('[data-mk-delta]');
  const diff = to - from;
  delta.textContent = (diff > 0 ? '+' : '−') + hoursShort(Math.abs(diff));
  delta.className = 'mk-delta ' + (diff > 0 ? 'up' : 'down');
  restart(delta, 'show');
  const t0 = performance.now();
  let last = 0;
  const step = now => {
    if (!el.isConnected) return;
    if (now - last < 32 && now - t0 < 700) { balFrame = requestAnimationFrame(step); return; }
    last = now;
    const t = Math.min(1, (now - t0) / 700), e = 1 - (1 - t) ** 3;
    setText(el, hoursShort(Math.round(from + (to - from) * e)));
    if (t < 1) balFrame = requestAnimationFrame(step);
  };
  balFrame = requestAnimationFrame(step);
}

function mkClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (t.closest('[data-sheet-close]')) { closeSheet(); return; }
  if (t.closest('[data-mk-back]')) { if (MS.view === 'market') mkSwitch('pets'); else closeDlg(); return; }
  const go = t.closest('[data-mk-go]');
  if (go) { mkSwitch(go.dataset.mkGo); return; }
  const tab = t.closest('[data-mk-tab]');
  if (tab) {
    if (tab.dataset.mkTab !== MS.tab) { MS.tab = tab.dataset.mkTab; mkDlg.querySelector('[data-mk-body]').scrollTop = 0; mkDraw(true); }
    return;
  }
  const pet = t.closest('[data-pet]');
  if (pet) { togglePet(pet.dataset.pet); return; }
  const opt = t.closest('[data-cp] [data-val]');
  if (opt) { setCatOption(opt.closest('[data-cp]').dataset.cp, Number(opt.dataset.val)); return; }
  const box = t.closest('[data-case]');
  if (box) { caseSheet(box.dataset.case); return; }
  const skin = t.closest('[data-skin]');
  if (skin) { skinSheet(skin.dataset.skin); return; }
}

// ----------------------------------------------------------- pets view --

const CAT_OPTIONS = {
  count: { title: ['Сколько', 'How many'], values: [1, 2, 3, 4, 5, 6].map(v => [v, String(v)]) },
  size: { title: ['Размер', 'Size'], values: [[0, ['Мелкие', 'Small']], [1, ['Обычные', 'Normal']], [2, ['Крупные', 'Large']]] },
  speed: { title: ['Скорость', 'Speed'], values: [1, 2, 3, 4, 5].map(v => [v, String(v)]) },
  speech: { title: ['Болтовня', 'Chatter'], values: [[0, ['Молчат', 'Silent']], [1, ['Иногда', 'Sometimes']], [2, ['Часто', 'Often']]] },
};

function petsHtml() {
  const owned = MK.skins.filter(s => owns(s.id));
  const running = Math.min(CP.count, CP.sel.length);
  const pets = owned.map(s => {
    const on = CP.sel.includes(s.id);
    return `<button type="button" class="pet${on ? ' on' : ''}" aria-pressed="${on}" data-pet="${s.id}" style="--rc:${rarityColour(s.r)}">`
      + `${picHtml(s)}<span>${esc(skinName(s))}</span></button>`;
  }).join('');
  const rows = Object.entries(CAT_OPTIONS).map(([key, o]) => `<div class="row"><span class="row-text"><b>${tr(...o.title)}</b></span>`
    + `<div class="seg" role="radiogroup" aria-label="${tr(...o.title)}" data-cp="${key}">`
    + o.values.map(([v, label]) => {
      const on = CP[key] === v;
      return `<button type="button" role="radio" aria-checked="${on}" class="${on ? 'on' : ''}" data-val="${v}">${Array.isArray(label) ? tr(...label) : label}</button>`;
    }).join('') + '</div></div>').join('');
  return `<div class="lane" data-lane aria-hidden="true"></div>
    <div class="mk-sec"><div class="mk-sec-head"><b>${tr('Кто бегает', 'Who runs')}</b>`
    + `<span>${tr('выбрано ' + CP.sel.length + ' из ' + owned.length, CP.sel.length + ' of ' + owned.length + ' chosen')}</span></div>`
    + (CP.sel.length > running ? `<p class="mk-hint">${tr('На экране одновременно ' + CP.count + ', остальные выбегают по очереди', CP.count + ' on screen at once, the others take turns')}</p>` : '')
    + `<div class="pets">${pets}</div></div>
    <button type="button" class="card mk-more" data-mk-go="market">${casePic('mythic')}<span><b>${tr('Больше котокролов', 'More cat-rabbits')}</b>`
    + `<span class="line">${tr('кейсы и коллекция', 'cases and collection')}</span></span><span class="chev">${ic('chevron')}</span></button>
    <div class="card rows">${rows}</div>`;
}

function togglePet(id) {
  if (!owns(id)) return;
  const i = CP.sel.indexOf(id);
  if (i >= 0) {
    if (CP.sel.length === 1) { toast(tr('Хотя бы один котокрол должен бегать', 'At least one cat-rabbit has to run'), true); return; }
    CP.sel.splice(i, 1);
  } else {
    CP.sel.push(id);
    CP.count = Math.min(6, Math.max(CP.count, CP.sel.length));
  }
  save();
  catsBuild();
  mkDraw(false);
}

function setCatOption(key, value) {
  if (!CAT_OPTIONS[key] || !CAT_OPTIONS[key].values.some(([v]) => v === value)) return;
  CP[key] = value;
  save();
  catsBuild();
  mkDraw(false);
}

// The pets view's lane: the chosen skins run back and forth, hop, take
// turns and talk. It stops once it leaves the document.
function laneStart(lane) {
  if (!lane) return;
  const size = [54, 72, 92][CP.size], speed = [0.4, 0.7, 1, 1.5, 2.3][CP.speed - 1];
  const sel = CP.sel.map(skinOf).filter(Boolean);
  const shown = Math.max(1, Math.min(CP.count, sel.length));
  const width = () => lane.clientWidth || 600;
  const runners = [];
  let next = shown % Math.max(1, sel.length);
  for (let i = 0; i < shown; i++) {
    const el = document.createElement('span');
    el.className = 'lane-cat';
    el.style.width = el.style.height = size + 'px';
    lane.append(el);
    const r = { el, skin: sel[i] || skinOf(OXGames.BASIC), x: (i + 0.5) / shown * (width() - size), dir: i % 2 ? -1 : 1, phase: i, say: 0 };
    el.style.backgroundImage = `url("${skinArt(r.skin)}")`;
    runners.push(r);
  }
  let last = 0, swapAt = 3000, talkAt = [0, 3600, 1400][CP.speech], t = 0;
  const reduced = matchMedia('(prefers-reduced-motion: reduce)').matches;
  const frame = now => {
    if (!mkLive(lane)) return;
    requestAnimationFrame(frame);
    if (document.hidden || (last && now - last < 32)) return;
    const dt = last ? Math.min(0.05, (now - last) / 1000) : 0;
    last = now;
    t += dt * 1000;
    const w = width();
    for (const r of runners) {
      if (!reduced) {
        r.x += r.dir * speed * 60 * dt;
        if (r.x < 0) { r.x = 0; r.dir = 1; }
        if (r.x > w - size) { r.x = w - size; r.dir = -1; }
        r.phase += (3 + 3 * speed) * dt;
      }
      const hop = reduced ? 0 : Math.abs(Math.sin(r.phase)) * (6 + 5 * speed);
      r.el.style.transform = `translate(${r.x.toFixed(1)}px, ${(-hop).toFixed(1)}px) scaleX(${r.dir})`;
      r.el.style.setProperty('--flip', r.dir);
      r.el.classList.toggle('air', hop > 4);
    }
    if (sel.length > shown && t >= swapAt) {
      swapAt = t + 3000;
      const r = runners[Math.floor(t / 3000) % runners.length];
      r.skin = sel[next];
      next = (next + 1) % sel.length;
      r.el.style.backgroundImage = `url("${skinArt(r.skin)}")`;
    }
    if (talkAt && t >= talkAt) {
      talkAt = t + [0, 3600, 1400][CP.speech];
      const r = runners[Math.floor(Math.random() * runners.length)];
      const list = LANG === 'en' ? r.skin.pe : r.skin.pr;
      if (list.length) sayIn(lane, r.el, list[Math.floor(Math.random() * list.length)]);
    }
  };
  requestAnimationFrame(frame);
}

// A speech bubble above a runner for 2.2 s, kept inside its box.
function sayIn(box, el, phrase) {
  const old = el.querySelector('.say');
  if (old) old.remove();
  const b = document.createElement('span');
  b.className = 'say';
  b.textContent = phrase;
  el.append(b);
  setTimeout(() => b.remove(), 2200);
}

// --------------------------------------------------------------- cases --

function oddsBar(box) {
  return '<span class="odds">' + OXGames.odds(MK, box).map(o => `<i style="flex:${o.pct};background:${rarityColour(o.r)}"></i>`).join('') + '</span>';
}

function casesHtml() {
  const hero = MK.hero.map(skinOf).filter(Boolean);
  const cards = OXGames.KEYS.map(r => `<button type="button" class="case-card" data-case="${r}" style="--rc:${rarityColour(r)}">${casePic(r)}`
    + `<b>${esc(caseName(r))}</b>${oddsBar(r)}<span class="case-foot"><span class="line">${OXGames.skinsWord(OXGames.droppable(MK, r).length, LANG)}</span>`
    + `<span class="price">${hoursShort(MK.value[r])}</span></span></button>`).join('');
  const share = Math.round(MK.sellShare * 100);
  const how = tr(`Выпадает только тот скин, которого у вас ещё нет. Любой скин, кроме базового, можно продать за ${share}% цены кейса его редкости. `
    + `Скин можно купить и без кейса. Открывать и покупать можно, пока после оплаты на подписке остаётся не меньше ${hoursText(MK.reserveHours)}.`,
  `A case only drops a skin you do not have yet. Any skin except the basic one sells for ${share}% of the price of its rarity's case. `
    + `Skins can also be bought without a case. Opening and buying work while at least ${hoursText(MK.reserveHours)} stays on the subscription after paying.`);
  return `<button type="button" class="mk-hero" data-case="mythic" style="--rc:${rarityColour('mythic')}">`
    + `<span class="hero-text"><span class="tag">${tr('МИФИЧЕСКИЙ КЕЙС', 'MYTHIC CASE')}</span><b>${esc(hero.map(skinName).join(', '))}</b>`
    + `<span class="line">${tr('Только мифические скины', 'Mythic skins only')}</span><span class="price">${hoursShort(MK.value.mythic)}</span></span>`
    + `<span class="hero-pics">${hero.map(s => picHtml(s)).join('')}</span></button>
    <div class="mk-sec-head"><b>${tr('Кейсы', 'Cases')}</b><span>${tr('шансы внутри каждого', 'the odds inside each')}</span></div>
    <div class="case-grid">${cards}</div>
    <div class="card mk-how"><b>${tr('Как это работает', 'How it works')}</b><p>${esc(how)}</p></div>`;
}

// ----------------------------------------------------------- collection --

function skinPrice(s) {
  if (s.id === OXGames.BASIC) return tr('Базовый', 'Basic');
  return owns(s.id) ? '+' + hoursShort(OXGames.salePrice(MK, s.r)) : hoursShort(MK.buy[s.r]);
}

function collectionHtml() {
  const shown = MK.skins.filter(s => !s.hidden || owns(s.id));
  const have = shown.filter(s => owns(s.id)).length;
  let html = `<div class="mk-sec-head"><b>${tr('Собрано ' + have + ' из ' + shown.length, have + ' of ' + shown.length + ' collected')}</b></div>`
    + `<div class="bar mk-bar"><i style="width:${shown.length ? have / shown.length * 100 : 0}%"></i></div>`;
  for (const r of OXGames.KEYS) {
    const list = shown.filter(s => s.r === r);
    if (!list.length) continue;
    html += `<div class="rar-head" style="--rc:${rarityColour(r)}"><b>${rarityMany(r)}</b>`
      + `<span>${tr(list.filter(s => owns(s.id)).length + ' из ' + list.length, list.filter(s => owns(s.id)).length + ' of ' + list.length)}</span></div>`
      + '<div class="skin-grid">' + list.map(s => {
        const mine = owns(s.id);
        return `<button type="button" class="skin-card${mine ? '' : ' locked'}${MS.flash === s.id ? ' flash' : ''}" data-skin="${s.id}" style="--rc:${rarityColour(r)}">`
          + (CP.sel.includes(s.id) ? `<i class="run-mark" title="${tr('Бегает', 'Running')}">${ic('check')}</i>` : '')
          + picHtml(s) + `<b>${mine ? esc(skinName(s)) : '???'}</b><span class="line">${skinPrice(s)}</span></button>`;
      }).join('') + '</div>';
  }
  return html;
}

// --------------------------------------------------------------- sheets --

function openSheet(html, cls = '') {
  const sheet = mkDlg.querySelector('[data-mk-sheet]'), body = sheet.querySelector('[data-sheet-body]');
  body.className = 'sheet ' + cls;
  body.innerHTML = html;
  sheet.classList.add('sopen');
  return body;
}

function closeSheet() {
  if (mkDlg) mkDlg.querySelector('[data-mk-sheet]').classList.remove('sopen');
}

// Two presses: the first asks "Точно?" for three seconds.
function armed(button) {
  if (button.dataset.armed === '1') {
    clearTimeout(button._disarm);
    button.dataset.armed = '';
    button.classList.remove('warn');
    button.innerHTML = button._label;
    return true;
  }
  button._label = button.innerHTML;
  button.dataset.armed = '1';
  button.classList.add('warn');
  button.innerHTML = `<span>${tr('Точно?', 'Sure?')}</span>`;
  button._disarm = setTimeout(() => {
    button.dataset.armed = '';
    button.classList.remove('warn');
    button.innerHTML = button._label;
  }, 3000);
  return false;
}

function refusal(sheet, text) {
  const line = sheet.querySelector('[data-refusal]');
  if (line) { setText(line, text); line.hidden = !text; }
}

function caseSheet(box, autoOpen) {
  if (!OXGames.KEYS.includes(box)) return;
  const drop = OXGames.droppable(MK, box), left = drop.filter(s => !owns(s.id));
  const price = MK.value[box], can = spendable(price);
  const oddsRows = OXGames.odds(MK, box).map(o => `<div class="odds-row" style="--rc:${rarityColour(o.r)}"><i></i><b>${rarityName(o.r)}</b>`
    + `<span class="line">${tr('продажа ', 'sells for ')}${hoursShort(OXGames.salePrice(MK, o.r))}</span><span class="pct">${OXGames.percent(o.pct, LANG)}</span></div>`).join('');
  const sheet = openSheet(`<div class="case-top" style="--rc:${rarityColour(box)}"><span class="case-stage" data-stage>${casePic(box)}</span>`
    + `<div><b class="sheet-title">${esc(caseName(box))}</b><span class="line">${tr('Ещё может выпасть: ', 'Can still drop: ')}${left.length}</span></div></div>`
    + `<div class="drops">${drop.map(s => `<span class="drop${owns(s.id) ? ' have' : ''}" title="${esc(skinName(s))}" style="--rc:${rarityColour(s.r)}">${picHtml(s)}</span>`).join('')}</div>`
    + `<div class="odds-rows">${oddsRows}</div>`
    + `<div class="sheet-btns"><button type="button" class="btn wide" data-open-case ${!left.length || !can ? 'disabled' : ''}>`
    + `<span>${left.length ? tr('Открыть за ', 'Open for ') + hoursShort(price) : tr('Всё уже собрано', 'All collected')}</span></button></div>`
    + `<p class="refusal" data-refusal ${left.length && !can && MS.hours !== null ? '' : 'hidden'}>${esc(mkReason('too_few_days'))}</p>`, 'case-sheet');
  const openBtn = sheet.querySelector('[data-open-case]');
  openBtn.addEventListener('click', () => openCase(box, openBtn));
  if (autoOpen && !openBtn.disabled) openCase(box, openBtn);
}

async function openCase(box, button) {
  if (button.disabled) return;
  const sheet = button.closest('.sheet'), stage = sheet.querySelector('[data-stage]');
  const price = MK.value[box];
  button.disabled = true;
  refusal(sheet, '');
  restart(stage, 'shake');
  const res = await mkShop('open', '', box, price);
  if (!sheetLive(button)) { if (mkLive(mkDlg)) { mkDraw(false); mkBalance(); } return; }
  stage.classList.remove('shake');
  const won = res.ok && skinOf(res.skin);
  if (!won) {
    button.disabled = false;
    refusal(sheet, res.text || mkReason(''));
    mkBalance();
    return;
  }
  mkBalance();
  mkDraw(false);
  stage.classList.add('boom');
  await later(420);
  if (!sheetLive(button)) return;
  caseRoll(box, won);
}

// The strip of 52 tiles rolls to the won skin (tile 44) over 6.2 s, slowing
// hard at the end; the tile under the marker lights as it passes.
function caseRoll(box, won) {
  const tiles = OXGames.rollTiles(MK, box, won);
  const sheet = openSheet(`<b class="sheet-title">${tr('Крутим…', 'Rolling…')}</b><span class="line">${tr('Открываем…', 'Opening…')}</span>`
    + '<div class="roll" data-roll><i class="marker" data-marker></i><div class="strip" data-strip>'
    + tiles.map((s, i) => `<span class="tile-skin" data-i="${i}" style="--rc:${rarityColour(s.r)}">${picHtml(s)}</span>`).join('')
    + '</div></div>', 'roll-sheet');
  const roll = sheet.querySelector('[data-roll]'), strip = sheet.querySelector('[data-strip]'), marker = sheet.querySelector('[data-marker]');
  const half = roll.clientWidth / 2;
  const target = 44 * 112 + 52 - half + (Math.random() * 60 - 30);
  const t0 = performance.now();
  let last = 0, lit = -1;
  const ease = t => 1 - (1 - t) ** 4.2;
  const frame = now => {
    if (!sheetLive(strip)) return;
    if (now - last < 32 && now - t0 < 6200) { requestAnimationFrame(frame); return; }
    last = now;
    const t = Math.min(1, (now - t0) / 6200), x = target * ease(t);
    strip.style.transform = `translateX(${(-x).toFixed(1)}px)`;
    const under = Math.floor((x + half) / 112);
    if (under !== lit) {
      const old = strip.children[lit];
      if (old) old.classList.remove('lit');
      lit = under;
      if (strip.children[lit]) strip.children[lit].classList.add('lit');
      restart(marker, 'pulse');
    }
    if (t < 1) { requestAnimationFrame(frame); return; }
    roll.style.setProperty('--rc', rarityColour(won.r));
    roll.classList.add('done');
    strip.children[44].classList.add('won');
    setTimeout(() => { if (sheetLive(strip)) winSheet(box, won); }, 700);
  };
  requestAnimationFrame(frame);
}

// Sparks thrown from the middle of an element.
function burst(el, n, colour) {
  for (let i = 0; i < n; i++) {
    const s = document.createElement('i');
    s.className = 'spark';
    const a = Math.random() * Math.PI * 2, d = 60 + Math.random() * 90;
    s.style.cssText = `--dx:${(Math.cos(a) * d).toFixed(1)}px;--dy:${(Math.sin(a) * d).toFixed(1)}px;background:${colour};color:${colour};animation-delay:${Math.round(Math.random() * 120)}ms`;
    el.append(s);
    setTimeout(() => s.remove(), 1300);
  }
}

function winSheet(box, won) {
  const big = won.r === 'legend' || won.r === 'mythic', colour = rarityColour(won.r);
  const price = MK.value[box], more = spendable(price) && OXGames.droppable(MK, box).some(s => !owns(s.id));
  const sheet = openSheet(`<span class="label">${tr('Выпал скин', 'You got a skin')}</span>`
    + `<div class="win-stage${big ? ' big' : ''}" data-win style="--rc:${colour}"><i class="rays"></i><i class="halo2"></i>${picHtml(won, 'win-pic')}</div>`
    + `<b class="sheet-title">${esc(skinName(won))}</b><span class="line" style="color:${colour}">${rarityName(won.r)}</span>`
    + `<div class="sheet-btns"><button type="button" class="btn ghost" data-sell><span>${tr('Продать', 'Sell')} +${hoursShort(OXGames.salePrice(MK, won.r))}</span></button>`
    + `<button type="button" class="btn" data-sheet-close><span>${tr('Забрать', 'Keep')}</span><small>${tr('в коллекцию', 'to the collection')}</small></button></div>`
    + `<button type="button" class="btn ghost wide" data-again ${more ? '' : 'disabled'}><span>${tr('Ещё кейс · ', 'Another case · ')}${hoursShort(price)}</span></button>`
    + '<p class="refusal" data-refusal hidden></p>', 'win-sheet');
  const stage = sheet.querySelector('[data-win]');
  burst(stage, big ? 40 : 22, colour);
  if (big) setTimeout(() => { if (sheetLive(stage)) burst(stage, 24, colour); }, 380);
  sheet.querySelector('[data-sell]').addEventListener('click', e => sellSkin(won, e.currentTarget));
  sheet.querySelector('[data-again]').addEventListener('click', e => { if (!e.currentTarget.disabled) caseSheet(box, true); });
}

function skinSheet(id) {
  const s = skinOf(id);
  if (!s) return;
  const mine = owns(id), basic = id === OXGames.BASIC, colour = rarityColour(s.r);
  const facts = basic
    ? `<div class="fact"><b>${tr('Базовый скин', 'Basic skin')}</b><span class="line">${tr('есть у всех', 'everyone has it')}</span></div>`
      + `<div class="fact"><b>${tr('Продажа', 'Sale')}</b><span class="line">${tr('нельзя', 'not possible')}</span></div>`
    : `<div class="fact"><b>${tr('Купить без кейса', 'Buy without a case')}</b><span class="line">${hoursText(MK.buy[s.r])}</span></div>`
      + `<div class="fact"><b>${tr('Продажа', 'Sale')}</b><span class="line">${hoursText(OXGames.salePrice(MK, s.r))}</span></div>`
      + `<div class="fact"><b>${tr('Выпадает из кейсов', 'Drops from cases')}</b><span class="line">${OXGames.casesFor(MK, s.r).map(r => rarityName(r).toLowerCase()).join(', ')}</span></div>`;
  const running = CP.sel.includes(id);
  const put = `<button type="button" class="btn ghost" data-put ${running && CP.sel.length === 1 ? 'disabled' : ''}>`
    + (running ? `<span>${tr('Убрать с экрана', 'Take off the screen')}</span><small>${tr('бегает сейчас', 'running now')}</small>`
      : `<span>${tr('На экран', 'On screen')}</span><small>${tr('будет бегать', 'will run')}</small>`) + '</button>';
  let buttons;
  if (basic) buttons = put;
  else if (mine) buttons = `<button type="button" class="btn ghost" data-sell><span>${tr('Продать', 'Sell')} +${hoursShort(OXGames.salePrice(MK, s.r))}</span></button>` + put;
  else if (s.hidden) buttons = `<p class="line">${tr('Этот скин больше не продаётся', 'This skin is no longer sold')}</p>`;
  else {
    buttons = `<button type="button" class="btn" data-buy ${spendable(MK.buy[s.r]) ? '' : 'disabled'}>`
      + `<span>${tr('Купить за ', 'Buy for ')}${hoursShort(MK.buy[s.r])}</span><small>${tr('спишется с подписки', 'taken from the subscription')}</small></button>`;
  }
  const short = !mine && !basic && !s.hidden && !spendable(MK.buy[s.r]) && MS.hours !== null;
  const sheet = openSheet(`<div class="skin-stage${mine ? '' : ' locked'}" data-stage style="--rc:${colour}">${picHtml(s, 'win-pic')}</div>`
    + `<b class="sheet-title">${mine ? esc(skinName(s)) : '???'}</b><span class="line" style="color:${colour}">${rarityName(s.r)}</span>`
    + `<div class="facts">${facts}</div><div class="sheet-btns">${buttons}</div>`
    + `<p class="refusal" data-refusal ${short ? '' : 'hidden'}>${esc(mkReason('too_few_days'))}</p>`, 'skin-sheet');
  const q = sel => sheet.querySelector(sel);
  if (q('[data-put]')) q('[data-put]').addEventListener('click', e => putSkin(id, e.currentTarget));
  if (q('[data-sell]')) q('[data-sell]').addEventListener('click', e => sellSkin(s, e.currentTarget));
  if (q('[data-buy]')) q('[data-buy]').addEventListener('click', e => buySkin(s, e.currentTarget));
}

function putSkin(id, button) {
  if (button.disabled) return;
  const i = CP.sel.indexOf(id);
  if (i >= 0) {
    if (CP.sel.length === 1) return;
    CP.sel.splice(i, 1);
    save();
    catsBuild();
    skinSheet(id);
    return;
  }
  CP.sel.push(id);
  CP.count = Math.min(6, Math.max(CP.count, CP.sel.length));
  save();
  catsBuild();
  closeSheet();
  MS.flash = id;
  mkDraw(false);
  setTimeout(() => { if (mkLive(mkDlg)) mkSwitch('pets'); }, 260);
}

async function sellSkin(s, button) {
  if (button.disabled || !armed(button)) return;
  const sheet = button.closest('.sheet');
  const price = OXGames.salePrice(MK, s.r);
  button.disabled = true;
  refusal(sheet, '');
  const res = await mkShop('sell', s.id, '', price);
  if (!mkLive(button)) return;
  if (!res.ok) { button.disabled = false; refusal(sheet, res.text); mkBalance(); return; }
  flyToBalance(sheet.querySelector('.win-pic'));
  setTimeout(() => {
    if (!mkLive(mkDlg)) return;
    mkBalance();
    mkDraw(false);
  }, 680);
  setTimeout(() => { if (sheetLive(button)) closeSheet(); }, 420);
  toast((LANG === 'en' ? '“' + skinName(s) + '” sold: +' : '«' + skinName(s) + '» продан: +') + hoursText(price));
}

async function buySkin(s, button) {
  if (button.disabled || !armed(button)) return;
  const sheet = button.closest('.sheet');
  button.disabled = true;
  refusal(sheet, '');
  const res = await mkShop('buy', s.id, '', MK.buy[s.r]);
  if (!mkLive(button)) return;
  mkBalance();
  if (!res.ok) { button.disabled = false; refusal(sheet, res.text); return; }
  mkDraw(false);
  const stage = sheet.querySelector('[data-stage]');
  stage.classList.remove('locked');
  stage.classList.add('unlock');
  burst(stage, 24, rarityColour(s.r));
  setTimeout(() => { if (sheetLive(stage)) skinSheet(s.id); }, 900);
}

// A sold picture flies into the balance.
function flyToBalance(pic) {
  const bal = mkDlg && mkDlg.querySelector('[data-mk-bal]');
  if (!pic || !bal) return;
  const from = pic.getBoundingClientRect(), to = bal.getBoundingClientRect(), box = mkDlg.getBoundingClientRect();
  const zoom = box.width / mkDlg.offsetWidth || 1;
  const fly = pic.cloneNode(true);
  fly.classList.add('fly');
  fly.style.left = (from.left - box.left) / zoom + 'px';
  fly.style.top = (from.top - box.top) / zoom + 'px';
  fly.style.width = from.width / zoom + 'px';
  fly.style.height = from.height / zoom + 'px';
  mkDlg.append(fly);
  requestAnimationFrame(() => {
    fly.style.transform = `translate(${(to.left + to.width / 2 - from.left - from.width / 2) / zoom}px, ${(to.top + to.height / 2 - from.top - from.height / 2) / zoom}px) scale(.15)`;
    fly.style.opacity = '0.2';
  });
  setTimeout(() => fly.remove(), 700);
}
