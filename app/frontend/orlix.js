// The window's page: shared state, primitives, navigation, start-up and
// close, sign-in and account, home and servers. The bypass page lives in
// bypass.js, settings and updates in settings.js, the look in look.js, the
// pointer effect in ripples.js, the market, casino and cat-rabbits in
// market.js, casino.js and cats.js; they use what is defined here only
// inside their functions.
'use strict';

const { plural, esc, errText } = OXText;
const { ic } = OXIcons;
const { flag } = OXFlags;
const $ = id => document.getElementById(id);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// ---------------------------------------------------------------- state --

const FOREVER = 3650;
const SERVICE_DOWN = 'ORLIX.net service is not running';
const BOT_HANDLE = '@' + ORLIX_CONFIG.bot.replace(/\/+$/, '').split('/').pop();

const S = {
  authed: false, page: 'home', st: 'off', t0: 0, sel: 'auto', cat: 'all', sect: 'conn',
  mode: 0, activeMode: undefined, split: 1, apps: new Set(), appPaths: {},
  killSwitch: true, ruDirect: true, ads: false,
  connectOnStart: false, showLte: false, closeToTray: true, autoUpdate: true, autorun: true,
  theme: 'violet', hue: 290, sat: 100, lit: 50, bg: 'dark', fx: 'none', zoom: 100,
  grid: true, ripple: true, pointerRipples: true,
  bypass: { discord: 'off', tg: 'off' }, bypassErr: { discord: '', tg: '' }, want: { discord: false, tg: false },
  tgLink: '', acct: null, user: '', via: 'tg', days: 0, sess: [0, 0], speed: [[], []],
  measuring: new Set(), loading: undefined, loadFailed: undefined, syncLeft: 0, stake: 1,
  service: 'ok', version: '', device: undefined, host: undefined, os: '', tgWeb: '', held: false,
  autorunInit: undefined,
};

// Cat-rabbit settings, saved as `cats` (the market screens use them).
const CP = { on: false, count: 4, size: 1, speed: 3, speech: 1, sel: ['plain'], owned: new Set(['plain']) };

const SAVE_KEYS = ['autorunInit', 'theme', 'hue', 'sat', 'lit', 'bg', 'grid', 'ripple', 'pointerRipples', 'fx', 'zoom',
  'mode', 'killSwitch', 'ruDirect', 'ads', 'split', 'connectOnStart', 'showLte', 'closeToTray', 'autoUpdate', 'sel', 'want'];

const NONE = Object.freeze({ id: '', n: '—', c: '', m: false, cat: Object.freeze([]), p: 0 });
let SRV = [];
const LAT = new Map();           // server id -> measured latency; survives account reloads
let activeServer = null;         // the running or starting connection's server
let busyOp = false;              // a Connect or Disconnect call is under way
let sessionRevision = 0, statusRevision = 0, tgAttempt = 0;
let LANG = null;

// Screens in other files join the page's moments through these lists.
const HOOKS = { signIn: [], signOut: [], hidden: [], visible: [], resize: [], settings: [], enter: {} };
function hook(name, ...args) {
  for (const fn of HOOKS[name]) {
    try { fn(...args); } catch (e) { console.error(e); }
  }
}

// ------------------------------------------------------------ primitives --

function fillIcons(root = document) {
  for (const el of $$('[data-ic]', root)) {
    if (el.querySelector(':scope > svg.ic')) continue;
    el.insertAdjacentHTML('afterbegin', ic(el.dataset.ic));
  }
}

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function restart(el, cls) {
  el.classList.remove(cls);
  void el.offsetWidth;
  el.classList.add(cls);
}

let toastTimer = 0;
function toast(text, bad) {
  const t = $('toast');
  t.classList.remove('show', 'bad');
  t.innerHTML = ic(bad ? 'x' : 'check') + '<span>' + esc(text) + '</span>';
  void t.offsetWidth;
  t.classList.add('show');
  t.classList.toggle('bad', !!bad);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('show'), bad ? 3600 : 2400);
}

function setBusy(btn, on) {
  btn.classList.toggle('busy', on);
  btn.disabled = on;
}

// One modal dialog at a time. Flows that await inside a dialog check
// isCurrentDialog(element) after every await.
let dlgReturn = null;
const dlgOpen = () => $('scrim').classList.contains('open');

function openDlg(content) {
  stopRipples();
  if (!dlgOpen()) dlgReturn = document.activeElement;
  closeMenu();
  const dlg = $('dlg');
  dlg.className = 'dlg';
  dlg.replaceChildren();
  if (typeof content === 'string') dlg.innerHTML = content;
  else dlg.append(content);
  fillIcons(dlg);
  const h = dlg.querySelector('h3');
  if (h) h.id = 'dialogTitle';
  $('app').inert = true;
  $('auth').inert = true;
  $('caption').inert = true;
  $('scrim').inert = false;
  $('scrim').classList.add('open');
  dlg.focus();
  return dlg;
}

function closeDlg() {
  if (!dlgOpen()) return;
  $('scrim').classList.remove('open');
  $('scrim').inert = true;
  $('app').inert = !S.authed;
  $('auth').inert = S.authed;
  $('caption').inert = false;
  const back = dlgReturn;
  dlgReturn = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

function isCurrentDialog(el) {
  return dlgOpen() && !!el && $('dlg').contains(el);
}

// A small confirmation dialog; resolves true when the main button is pressed.
function confirmDlg(title, text, ok, danger) {
  return new Promise(resolve => {
    const dlg = openDlg(`<h3>${esc(title)}</h3><p>${esc(text)}</p><div class="dlg-btns">`
      + `<button type="button" class="btn ghost" data-close>Отмена</button>`
      + `<button type="button" class="btn${danger ? ' danger' : ''}" data-ok>${esc(ok)}</button></div>`);
    const okBtn = dlg.querySelector('[data-ok]');
    okBtn.addEventListener('click', () => { resolve(true); closeDlg(); });
    const watch = new MutationObserver(() => {
      if (!isCurrentDialog(okBtn)) { watch.disconnect(); resolve(false); }
    });
    watch.observe($('scrim'), { attributes: true, childList: true, subtree: true });
  });
}

function dialogFocusables() {
  return $$('button, input, select, textarea, [tabindex]:not([tabindex="-1"])', $('dlg'))
    .filter(el => !el.disabled && !el.closest('[inert]') && el.getClientRects().length > 0);
}

function trapTab(e) {
  const list = dialogFocusables();
  if (!list.length) { e.preventDefault(); return; }
  const i = list.indexOf(document.activeElement);
  const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i < 0 || i === list.length - 1 ? 0 : i + 1);
  e.preventDefault();
  list[next].focus();
}

// ------------------------------------------------------------- settings --

let dirty = false, saveTimer = 0, writing = Promise.resolve();

function settingsDoc() {
  const cats = { on: CP.on, count: CP.count, size: CP.size, speed: CP.speed, speech: CP.speech, sel: [...CP.sel] };
  const doc = { lang: LANG, apps: [...S.apps], appPaths: { ...S.appPaths }, cats };
  for (const k of SAVE_KEYS) if (S[k] !== undefined) doc[k] = k === 'want' ? { ...S.want } : S[k];
  return doc;
}

// The export form: marked as ours, without the per-machine fields.
function exportDoc() {
  const { lang, autorunInit, ...rest } = settingsDoc();
  return JSON.stringify({ app: 'orlix', v: 1, ...rest }, null, 2);
}

function save() {
  dirty = true;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => flushSettings().catch(() => toast('Не удалось сохранить настройки', true)), 300);
}

// Writes reach the disk one at a time and in order; a failed write leaves
// the document dirty for the next save.
function flushSettings() {
  clearTimeout(saveTimer);
  if (!dirty) return writing;
  dirty = false;
  const text = JSON.stringify(settingsDoc());
  writing = writing.catch(() => {}).then(() => B.SaveSettings(text)).catch(e => { dirty = true; throw e; });
  return writing;
}

function applySettings(n) {
  for (const k of SAVE_KEYS) {
    if (!(k in n)) continue;
    if (k === 'want') S.want = { ...S.want, ...n.want };
    else S[k] = n[k];
  }
  if (n.apps) S.apps = new Set(n.apps);
  if (n.appPaths) S.appPaths = n.appPaths;
  if (n.cats) for (const k of ['on', 'count', 'size', 'speed', 'speech', 'sel']) if (k in n.cats) CP[k] = n.cats[k];
  lookSync();
  modeSync();
  catsBuild();
  hook('settings');
}

// ------------------------------------------------------------- language --

let observer = null;

// Every translated text keeps its Russian original beside it (`__ru`), so
// Russian can come back in place.
function translateText(node) {
  const v = node.nodeValue, t = OXLang.translate(v);
  if (t === v) { delete node.__ru; return; }
  node.__ru = v;
  node.nodeValue = t;
}

function translateAttrs(el) {
  for (const a of ['placeholder', 'aria-label', 'title']) {
    const v = el.getAttribute(a);
    if (!v) continue;
    const t = OXLang.translate(v);
    if (t === v) { if (el.__ru) delete el.__ru[a]; continue; }
    (el.__ru = el.__ru || {})[a] = v;
    el.setAttribute(a, t);
  }
}

function translateTree(root) {
  if (root.nodeType === Node.TEXT_NODE) { translateText(root); return; }
  if (root.nodeType !== Node.ELEMENT_NODE) return;
  translateAttrs(root);
  for (const el of root.querySelectorAll('[placeholder], [aria-label], [title]')) translateAttrs(el);
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) translateText(n);
}

function restoreRussian() {
  if (observer) { observer.disconnect(); observer = null; }
  const win = $('win');
  const walk = document.createTreeWalker(win, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.__ru !== undefined) { n.nodeValue = n.__ru; delete n.__ru; }
  }
  for (const el of [win, ...win.querySelectorAll('*')]) {
    if (!el.__ru) continue;
    for (const [a, v] of Object.entries(el.__ru)) el.setAttribute(a, v);
    delete el.__ru;
  }
}

function watchTranslations() {
  if (observer) return;
  const opts = { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['placeholder', 'aria-label', 'title'] };
  observer = new MutationObserver(records => {
    observer.disconnect();
    for (const r of records) {
      if (r.type === 'childList') r.addedNodes.forEach(translateTree);
      else if (r.type === 'characterData') translateText(r.target);
      else translateAttrs(r.target);
    }
    observer.observe($('win'), opts);
  });
  observer.observe($('win'), opts);
}

function setLang(lang) {
  const wasEnglish = LANG === 'en';
  LANG = lang;
  try { localStorage.setItem('ox_lang', lang); } catch { /* storage off: the document keeps it */ }
  document.documentElement.lang = lang;
  $('langLabel').textContent = lang === 'en' ? 'English' : 'Русский';
  accSync();
  if (lang === 'en') {
    translateTree($('win'));
    watchTranslations();
  } else if (wasEnglish) {
    restoreRussian();
  }
  homeSync();
  drawMetrics();
  renderServers();
}

// Back to Russian only once the choice is on disk: a failed write keeps
// English. The page comes back in place; reloading it would ask the window
// shell to close, as every unload of the page does.
async function chooseLang(lang) {
  if (lang === 'ru' && LANG === 'en') {
    setLang('ru');
    save();
    try {
      await flushSettings();
    } catch {
      setLang('en');
      toast('Не удалось сохранить настройки', true);
      return;
    }
    step('choose');
    return;
  }
  setLang(lang);
  save();
  step('choose');
}

// --------------------------------------------------------------- window --

const clampScale = v => Math.min(1.35, Math.max(0.62, v));
let resizeTimers = [];

function fit() {
  const w = innerWidth, h = innerHeight;
  const f = clampScale(Math.min((w - 254) / 926, (h - 50) / 710));
  const scale = Math.round(S.zoom / 100 * f * 10000) / 10000;
  const root = document.documentElement.style;
  root.setProperty('--pz', scale);
  root.setProperty('--wz', clampScale(Math.min(w / 1180, h / 760)).toFixed(4));
  $('pane').classList.toggle('compact', (w - 254) / scale < 860);
}

function onResize() {
  fit();
  placePill();
  stopRipples();
  for (const t of resizeTimers) clearTimeout(t);
  resizeTimers = [
    setTimeout(() => hook('resize', 'layout'), 60),
    setTimeout(syncMaximised, 100),
    setTimeout(() => { buildGrid(); hook('resize', 'canvas'); }, 200),
  ];
  captionSync();
}

// Caption buttons are ours only where the browser draws no frame of its own.
function captionSync() {
  const framed = !BR.inApp || outerHeight - innerHeight > 8;
  $('win').classList.toggle('framed', framed);
  $('caption').hidden = framed;
}

function syncMaximised() {
  BR.isMaximised().then(max => {
    const b = $('capMax');
    const label = max ? 'Восстановить окно' : 'Развернуть';
    b.innerHTML = ic(max ? 'restore' : 'maximize');
    b.setAttribute('aria-label', label);
    b.title = label;
  }, () => {});
}

// ----------------------------------------------------------- navigation --

let navTimer = 0;

function go(page) {
  if (page === S.page || !$('p-' + page)) return;
  closeMenu();
  const from = S.page;
  S.page = page;
  if (from === 'home') stopRipples();
  clearTimeout(navTimer);
  for (const p of $$('.page')) if (p.id !== 'p-' + from) p.classList.remove('current', 'leaving', 'enter');
  $('p-' + from).classList.add('leaving');
  navTimer = setTimeout(() => {
    $('p-' + from).classList.remove('current', 'leaving', 'enter');
    showPage(page);
  }, 170);
  $('halo').classList.toggle('show', page === 'home');
  placePill();
  wavesSync();
}

function showPage(page) {
  const el = $('p-' + page);
  el.scrollTop = 0;
  el.classList.add('current');
  restart(el, 'enter');
  if (HOOKS.enter[page]) HOOKS.enter[page]();
  if (page === 'home') drawMetrics();
}

function placePill() {
  const pill = $('navPill');
  const btn = $$('#nav [data-page]').find(b => b.dataset.page === S.page);
  for (const b of $$('#nav [data-page]')) b.classList.toggle('on', b === btn);
  for (const b of $$('#nav [data-page]')) {
    if (b === btn) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  $('acct').classList.toggle('on', S.page === 'account');
  if (!btn) { pill.classList.add('gone'); return; }
  pill.classList.remove('gone');
  pill.style.transform = `translateY(${btn.offsetTop}px)`;
  pill.style.height = btn.offsetHeight + 'px';
}

// ------------------------------------------------------ close, visibility --

let finishing = false;

async function finishWindow(toTray) {
  if (finishing) return;
  finishing = true;
  try {
    await flushSettings();
  } catch {
    toast('Не удалось сохранить настройки', true);
  }
  try {
    await (toTray ? B.Close(true) : B.QuitAll());
  } catch (e) {
    toast(errText(e), true);
  } finally {
    finishing = false;
  }
}

function onVisibility() {
  wavesSync();
  if (document.hidden) {
    stopRipples();
    closeMenu();
    hook('hidden');
  } else {
    hook('visible');
    pollStatus();
    drawMetrics();
  }
}

// ------------------------------------------------------------- sign-in --

let stepTimer = 0, stepNow = '';

const stepEl = name => $$('#steps .step').find(s => s.dataset.step === name);
const currentStep = () => stepEl(stepNow);

function step(name, back, instant) {
  const steps = $('steps');
  const from = currentStep();
  const to = stepEl(name);
  if (!to || from === to) return;
  stepNow = name;
  clearTimeout(stepTimer);
  if (instant || !from) {
    for (const s of $$('#steps .step')) s.classList.remove('current', 'out', 'in', 'back');
    to.classList.add('current');
    steps.style.height = '';
  } else {
    steps.style.height = from.offsetHeight + 'px';
    for (const s of $$('#steps .step')) if (s !== from) s.classList.remove('current', 'out', 'in', 'back');
    from.classList.remove('in');
    from.classList.toggle('back', !!back);
    from.classList.add('out');
    to.classList.toggle('back', !!back);
    to.classList.add('current');
    restart(to, 'in');
    requestAnimationFrame(() => { steps.style.height = to.offsetHeight + 'px'; });
    stepTimer = setTimeout(() => {
      from.classList.remove('current', 'out', 'back');
      to.classList.remove('back');
      steps.style.height = '';
    }, 560);
  }
  for (const s of $$('#steps .step')) s.inert = s !== to;
  if (name === 'site') setTimeout(() => $('login').focus(), 300);
  if (name === 'reg') setTimeout(() => $('regName').focus(), 300);
}

function markField(id, text) {
  const f = $(id);
  if (text) f.querySelector('.err').textContent = text;
  restart(f, 'bad');
}

function clearMarks(...ids) {
  for (const id of ids) $(id).classList.remove('bad');
}

function stepBusy(form, btn, on) {
  setBusy(btn, on);
  for (const b of $$('[data-back], [data-go]', form)) b.disabled = on;
}

async function siteLogin() {
  const btn = $('siteSubmit');
  if (btn.classList.contains('busy')) return;
  const login = $('login').value.trim(), pass = $('pass').value;
  clearMarks('fLogin', 'fPass');
  $('passErr').textContent = 'Введите пароль';
  if (!login) markField('fLogin');
  if (!pass) markField('fPass');
  if (!login || !pass) return;
  stepBusy($('siteForm'), btn, true);
  try {
    signIn(await B.Login(login, pass));
  } catch (e) {
    markField('fPass', errText(e));
  } finally {
    stepBusy($('siteForm'), btn, false);
  }
}

async function register() {
  const btn = $('regSubmit');
  if (btn.classList.contains('busy')) return;
  const name = $('regName').value.trim(), tg = $('regTg').value.trim(), pass = $('regPass').value;
  clearMarks('fName', 'fRegPass');
  let stop = false;
  if (!name) { markField('fName', 'Введите имя'); stop = true; }
  if (pass.length < 6) { markField('fRegPass', pass ? 'Пароль не короче 6 символов' : 'Введите пароль'); stop = true; }
  if (stop) return;
  stepBusy($('regForm'), btn, true);
  try {
    signIn(await B.Register(name, tg, pass));
  } catch (e) {
    markField('fName', errText(e));
  } finally {
    stepBusy($('regForm'), btn, false);
  }
}

// Telegram bot login: every later step checks that tgAttempt is unchanged.
let tgTimer = 0, tgSession = '';
const TG_WAIT = 'Ожидание подтверждения в боте…';

// Shows the bot wait panel; the card grows to hold it, then lets go.
function showTgWait() {
  const steps = $('steps'), wait = $('tgWait');
  if (!wait.hidden) return;
  const from = steps.offsetHeight;
  steps.style.height = from + 'px';
  wait.hidden = false;
  requestAnimationFrame(() => { steps.style.height = currentStep().offsetHeight + 'px'; });
  clearTimeout(stepTimer);
  stepTimer = setTimeout(() => { steps.style.height = ''; }, 520);
}

async function tgOpen() {
  const btn = $('tgOpen');
  if (btn.classList.contains('busy')) return;
  setBusy(btn, true);
  tgStop();
  const attempt = tgAttempt;
  try {
    const r = await B.TGStart();
    if (attempt !== tgAttempt) return;
    S.tgWeb = r && typeof r.botUrl === 'string' ? r.botUrl : '';
    tgSession = r && typeof r.sessionId === 'string' ? r.sessionId : '';
    showTgWait();
    $('tgCheck').hidden = true;
    $('tgSpin').hidden = false;
    $('tgLine').textContent = TG_WAIT;
    const now = Date.now();
    tgTimer = setTimeout(() => tgPoll(attempt, now + 300000, now + 15000), 2500);
  } catch (e) {
    if (attempt === tgAttempt) toast(errText(e), true);
  } finally {
    setBusy(btn, false);
  }
}

async function tgPoll(attempt, deadline, hint) {
  if (attempt !== tgAttempt) return;
  if (Date.now() > deadline) {
    tgCancel();
    $('tgLine').textContent = 'Время ожидания истекло, откройте бота ещё раз';
    $('tgSpin').hidden = true;
    return;
  }
  let session = null;
  try { session = await B.TGPoll(tgSession); } catch { /* not yet */ }
  if (attempt !== tgAttempt) return;
  if (session && typeof session === 'object') {
    $('tgOpen').disabled = true;
    $('steps').querySelector('[data-step="tg"] [data-back]').disabled = true;
    $('tgSpin').hidden = true;
    $('tgCheck').hidden = false;
    $('tgLine').textContent = 'Добро пожаловать, @' + (session.username || '') + '!';
    tgTimer = setTimeout(() => { if (attempt === tgAttempt) signIn(session); }, 900);
    return;
  }
  if (Date.now() > hint) $('tgLine').textContent = 'Нажмите «Запустить» в чате с ботом, вход завершится сам';
  tgTimer = setTimeout(() => tgPoll(attempt, deadline, hint), 2000);
}

function tgStop() {
  tgAttempt++;
  clearTimeout(tgTimer);
}

function tgCancel() {
  const pending = !!tgSession || !!S.tgWeb;
  tgStop();
  tgSession = '';
  S.tgWeb = '';
  if (pending) B.CancelTGLogin().catch(() => {});
}

function tgReset() {
  $('tgOpen').disabled = false;
  $('steps').querySelector('[data-step="tg"] [data-back]').disabled = false;
  $('tgWait').hidden = true;
  $('tgSpin').hidden = false;
  $('tgCheck').hidden = true;
  $('tgLine').textContent = TG_WAIT;
}

function clearForms() {
  for (const id of ['login', 'pass', 'regName', 'regTg', 'regPass']) $(id).value = '';
  clearMarks('fLogin', 'fPass', 'fName', 'fRegPass');
}

// --------------------------------------------------------- session, account --

function enterApp(session) {
  sessionRevision++;
  S.loadFailed = false;
  S.loading = true;
  S.user = session && typeof session.username === 'string' ? session.username : '';
  S.via = session && session.via ? String(session.via) : 'tg';
  S.authed = true;
  $('win').classList.add('authed');
  $('app').inert = dlgOpen();
  $('auth').inert = true;
  wavesSync();
  hook('signIn');
}

function signIn(session) {
  enterApp(session);
  restart($('p-' + S.page), 'enter');
  accSync();
  sideSync();
  homeSync();
  toast('Добро пожаловать, @' + S.user + '!');
  loadAccount().then(afterLogin);
  setTimeout(() => {
    step('choose', false, true);
    tgCancel();
    tgReset();
    clearForms();
  }, 800);
}

async function afterLogin() {
  if (!S.authed) return;
  const rev = sessionRevision;
  try {
    const st = await B.Bypass(null, null);
    if (rev !== sessionRevision) return;
    applyBypass(st);
  } catch { /* the modules keep their shown state */ }
  if (rev !== sessionRevision || !S.authed) return;
  for (const m of ['discord', 'tg']) if (S.want[m] && S.bypass[m] === 'off') setMod(m, true);
}

let acctReq = null, acctTimer = 0;

function loadAccount(quiet) {
  if (!S.authed) return Promise.resolve(false);
  if (acctReq) return acctReq;
  clearTimeout(acctTimer);
  const rev = sessionRevision;
  S.loading = true;
  if (!SRV.length) renderServers();
  const req = (async () => {
    try {
      const a = await B.Account();
      if (rev !== sessionRevision) return false;
      if (!a || typeof a !== 'object') throw new Error('Ошибка');
      if (a.kicked) {
        toast('Это устройство отвязано от аккаунта, войдите снова', true);
        logout();
        return false;
      }
      S.acct = a;
      if (typeof a.username === 'string' && a.username) S.user = a.username;
      if (typeof a.via === 'string' && a.via) S.via = a.via;
      S.days = OXText.daysLeft(a.status, a.expireAt, Date.now());
      S.loading = false;
      buildSrv();
      renderServers();
      accSync();
      sideSync();
      homeSync();
      measure(SRV.filter(s => s.p === 0).map(s => s.id));
      return true;
    } catch (e) {
      if (rev !== sessionRevision) return false;
      S.loading = false;
      S.loadFailed = true;
      if (!SRV.length) renderServers();
      if (!quiet) toast(errText(e), true);
      return false;
    } finally {
      if (rev === sessionRevision) {
        acctReq = null;
        S.loading = false;
        if (S.authed) acctTimer = setTimeout(() => loadAccount(true), 600000);
      }
    }
  })();
  acctReq = req;
  return req;
}

const active = () => !!S.acct && S.acct.status === 'active';
const lifetime = () => active() && S.days > FOREVER;
const avatarLetter = () => (S.user ? Array.from(S.user)[0].toUpperCase() : 'O');
const siteHost = () => S.host || ORLIX_CONFIG.siteHost;
const siteApp = () => 'https://' + siteHost() + '/app';

function accSync() {
  const a = S.acct;
  setText($('accAvatar'), avatarLetter());
  setText($('accUser'), '@' + S.user);
  setText($('accVia'), S.via === 'site' ? 'Вход выполнен через сайт ' + siteHost() : 'Вход выполнен через Telegram');
  setText($('devName'), S.device || '');
  if (!a) {
    for (const id of ['subLine', 'daysBig', 'daysWord', 'devCount']) setText($(id), '');
    setText($('trafUsed'), '—');
    setText($('trafTail'), '');
    $('daysBar').style.width = '0%';
    $('trafficBar').style.width = '0%';
    return;
  }
  let top = 'Подписка не активна';
  if (lifetime()) top = 'Подписка бессрочная';
  else if (active() && a.expireAt) top = 'Подписка активна до ' + OXText.dayMonth(a.expireAt, LANG);
  setText($('subLine'), top);
  setText($('daysBig'), lifetime() ? '∞' : String(S.days));
  setText($('daysWord'), lifetime() ? 'без срока' : plural(S.days, 'день остался', 'дня осталось', 'дней осталось'));
  $('daysBar').style.width = (lifetime() ? 100 : Math.min(100, S.days / 30 * 100)) + '%';
  const limit = Number(a.deviceLimit) || 0, used = Number(a.activeDevices) || 0;
  setText($('devCount'), !limit ? '' : used > 0 ? used + ' из ' + limit : 'до ' + limit);
  const usedB = Number(a.usedBytes) || 0, limitB = Number(a.limitBytes) || 0;
  setText($('trafUsed'), OXText.bytesSize(usedB));
  setText($('trafTail'), limitB > 0 ? ' из ' + OXText.bytesSize(limitB) : ' · безлимит');
  $('trafficBar').style.width = (limitB > 0 ? Math.min(100, usedB / limitB * 100) : 0) + '%';
}

function sideSync() {
  setText($('sideAvatar'), avatarLetter());
  setText($('sideUser'), '@' + S.user);
  let line = '';
  if (S.acct) {
    if (!active()) line = 'Подписка не активна';
    else if (lifetime()) line = 'Бессрочная подписка';
    else line = 'Ещё ' + S.days + ' ' + plural(S.days, 'день', 'дня', 'дней');
  }
  setText($('sideLine'), line);
  $('acct').classList.toggle('inactive', !!S.acct && !active());
}

// The account refresh button: one press, then 30 seconds of rest.
let syncTimer = 0;

async function accRefresh() {
  const btn = $('accSync');
  if (S.syncLeft > 0 || btn.classList.contains('busy')) return;
  btn.classList.add('busy');
  const ok = await loadAccount(false);
  btn.classList.remove('busy');
  if (!ok || !S.authed) return;
  toast('Подписка обновлена: серверов ' + SRV.length);
  S.syncLeft = 30;
  btn.classList.add('dim');
  const tick = () => {
    if (S.syncLeft <= 0) { syncReset(); return; }
    setText($('accSyncText'), 'Подождите ' + S.syncLeft + ' с');
    S.syncLeft--;
    syncTimer = setTimeout(tick, 1000);
  };
  tick();
}

function syncReset() {
  clearTimeout(syncTimer);
  S.syncLeft = 0;
  $('accSync').classList.remove('dim', 'busy');
  setText($('accSyncText'), 'Обновить');
}

function askLogout() {
  confirmDlg('Выход из аккаунта', 'Вы точно хотите выйти из аккаунта @' + S.user
    + '? VPN и обходы отключатся, войти снова можно через Telegram или сайт.', 'Выйти', true)
    .then(ok => { if (ok) logout(); });
}

function logout() {
  if (!S.authed) return;
  closeDlg();
  closeMenu();
  sessionRevision++;
  statusRevision++;
  tgCancel();
  clearTimeout(acctTimer);
  acctReq = null;
  syncReset();
  S.measuring.clear();
  stopRipples();
  S.authed = false;
  $('win').classList.remove('authed');
  $('app').inert = true;
  $('auth').inert = false;
  hook('signOut');
  B.Logout().catch(e => toast(errText(e), true));
  S.acct = null;
  S.user = '';
  SRV = [];
  LAT.clear();
  S.days = 0;
  S.tgLink = '';
  CP.owned = new Set(['plain']);
  S.sess = [0, 0];
  S.held = false;
  setState('off');
  S.bypass = { discord: 'off', tg: 'off' };
  S.bypassErr = { discord: '', tg: '' };
  bypassSync();
  renderServers();
  accSync();
  sideSync();
  step('choose', false, true);
  tgReset();
  clearForms();
  setTimeout(() => { if (!S.authed) go('home'); }, 600);
}

// ------------------------------------------------------------------ home --

function selectedServer() {
  if (S.sel !== 'auto') {
    const chosen = SRV.find(s => s.id === S.sel);
    if (chosen) return chosen;
  }
  return OXState.bestServer(SRV) || NONE;
}

const shownServer = () => activeServer || selectedServer();

function connectOpts() {
  return {
    mode: S.mode === 1 ? 'proxy' : 'tun',
    killSwitch: S.killSwitch,
    ruDirect: S.ruDirect,
    adBlock: S.ads,
    splitMode: ['off', 'bypass', 'only'][S.split] || 'off',
    splitApps: [...S.apps].map(k => S.appPaths[k] || k),
  };
}

const STATE_TEXT = {
  off: ['Отключено', 'Подключить'],
  busy: ['Подключаемся', 'Подключаемся'],
  on: ['Подключено', 'Отключить'],
  held: ['Интернет заблокирован', 'Отключить'],
};

// A failed rebuild under the kill switch keeps the machine blocked until a
// disconnect; the service says so in the error text of its "error" state.
// The power button then disconnects, which gives the internet back.
const KILL_HOLD = 'Не удалось переподключиться';
const HELD_LINE = 'Kill Switch не пускает интернет мимо VPN. Нажмите, чтобы отключиться';
const isHeld = st => st.state === 'error' && typeof st.error === 'string' && st.error.startsWith(KILL_HOLD);

function setState(st) {
  const prev = S.st;
  S.st = st;
  if (st !== 'off') S.held = false;
  if (st === 'on' && prev !== 'on') {
    S.sess = [0, 0];
    wavesOnAt = performance.now();
    if (S.page === 'home') {
      const p = $('power').getBoundingClientRect(), pane = $('pane').getBoundingClientRect();
      ripple(p.left + p.width / 2 - pane.left, p.top + p.height / 2 - pane.top);
    }
  }
  if (st === 'off') {
    activeServer = null;
    S.speed = [[], []];
  }
  const win = $('win');
  win.classList.toggle('busy', st === 'busy');
  win.classList.toggle('on', st === 'on');
  win.classList.toggle('held', S.held);
  const text = STATE_TEXT[S.held ? 'held' : st];
  const power = $('power');
  power.setAttribute('aria-label', text[1]);
  power.setAttribute('aria-busy', st === 'busy' ? 'true' : 'false');
  setText($('stateTitle'), text[0]);
  wavesSync();
  modeSync();
  homeSync();
  drawMetrics();
}

function homeSync() {
  const srv = shownServer();
  if (S.st === 'off') setText($('stateLine'), S.held ? HELD_LINE : 'Нажмите, чтобы подключиться');
  else if (S.st === 'busy') setText($('stateLine'), srv.n);
  else setText($('stateLine'), srv.n + ' · ' + OXText.clock(Date.now() - S.t0));
  const card = $('srvCard');
  if (srv.id || activeServer) {
    const label = S.sel === 'auto' ? (S.st === 'off' ? 'Автовыбор · самый быстрый' : 'Автовыбор') : 'Сервер';
    if (card.dataset.key !== srv.id + '|' + srv.c) {
      $('srvFlag').innerHTML = flag(srv.c, 46, 12);
      card.dataset.key = srv.id + '|' + srv.c;
    }
    setText($('srvLabel'), label);
    setText($('srvName'), srv.n);
  } else {
    if (card.dataset.key !== '') { $('srvFlag').innerHTML = ic('server'); card.dataset.key = ''; }
    setText($('srvLabel'), 'Серверы');
    setText($('srvName'), emptyServers().title);
  }
}

function drawMetrics() {
  if (S.page !== 'home' || document.hidden) return;
  const on = S.st === 'on', srv = shownServer();
  const ping = on && srv.p > 0;
  setText($('mPing'), ping ? String(srv.p) : '—');
  setText($('mPingUnit'), ping ? (LANG === 'en' ? 'ms' : 'мс') : '');
  const [down, up] = S.speed;
  const last = l => l.length ? OXText.rate(l[l.length - 1], LANG) : ['—', ''];
  const [dv, du] = on ? last(down) : ['—', ''];
  const [uv, uu] = on ? last(up) : ['—', ''];
  setText($('mDown'), dv); setText($('mDownUnit'), du);
  setText($('mUp'), uv); setText($('mUpUnit'), uu);
  setText($('sessDown'), OXText.sessionSize(S.sess[0], LANG));
  setText($('sessUp'), OXText.sessionSize(S.sess[1], LANG));
  drawSpark(down);
}

// The download rate over the last 24 polls, as one smooth curve.
function sparkPath(values) {
  const top = 1.15 * Math.max(10, ...values);
  const pts = values.map((v, i) => [i * 300 / 23, 60 - v / top * 54]);
  let d = `M${pts[0][0].toFixed(1)} ${pts[0][1].toFixed(1)}`;
  for (let i = 1; i < pts.length; i++) {
    const [x0, y0] = pts[i - 1], [x1, y1] = pts[i], mx = ((x0 + x1) / 2).toFixed(1);
    d += `C${mx} ${y0.toFixed(1)} ${mx} ${y1.toFixed(1)} ${x1.toFixed(1)} ${y1.toFixed(1)}`;
  }
  return { line: d, area: d + `L${pts[pts.length - 1][0].toFixed(1)} 64L0 64Z` };
}

function drawSpark(values) {
  const empty = values.length < 2;
  $('sparkEmpty').hidden = !empty;
  const { line, area } = empty ? { line: '', area: '' } : sparkPath(values);
  if ($('sparkLine').getAttribute('d') !== line) {
    $('sparkLine').setAttribute('d', line);
    $('sparkArea').setAttribute('d', area);
  }
}

function noServerText() {
  if (S.acct && !active()) return 'Подписка не активна: продлите её на сайте или в боте';
  return SRV.length ? 'Выберите сервер вручную' : 'Серверы ещё не загрузились';
}

async function connect(server = shownServer()) {
  if (busyOp || S.st === 'busy') return false;
  if (!server || !server.id) {
    toast(noServerText(), true);
    return false;
  }
  const rev = ++statusRevision;
  busyOp = true;
  activeServer = server;
  S.activeMode = S.mode;
  setState('busy');
  try {
    const st = await B.Connect(server.id, connectOpts());
    if (rev !== statusRevision) return false;
    applyStatus(st, true);
    const state = st && st.state;
    if (state !== 'on' && state !== 'connecting') toast(errText(st && st.error), true);
    return state === 'on';
  } catch (e) {
    if (rev === statusRevision) {
      setState('off');
      toast(errText(e), true);
    }
    return false;
  } finally {
    busyOp = false;
    modeSync();
  }
}

async function disconnect() {
  if (busyOp) return;
  const rev = ++statusRevision;
  busyOp = true;
  modeSync();
  try {
    const st = await B.Disconnect();
    if (rev !== statusRevision) return;
    applyStatus(st, true);
    if (st && st.state === 'off' && !st.error) toast('Отключено');
    else toast(errText(st && st.error), true);
  } catch (e) {
    if (rev === statusRevision) toast(errText(e), true);
  } finally {
    busyOp = false;
    modeSync();
  }
}

function toggle() {
  if (busyOp) return;
  if (S.st === 'on' || S.held) disconnect();
  else if (S.st === 'off') connect();
}

let pollReq = null;

function pollStatus() {
  if (!S.authed || busyOp || document.hidden) return Promise.resolve(null);
  if (pollReq) return pollReq;
  const rev = statusRevision;
  pollReq = B.Status().then(st => {
    if (rev !== statusRevision || !S.authed) return null;
    applyStatus(st);
    return st;
  }, () => null).finally(() => { pollReq = null; });
  return pollReq;
}

function applyStatus(st, force) {
  if (!st || typeof st !== 'object') return;
  if (busyOp && !force) return;
  if (st.error === SERVICE_DOWN) {
    if (S.service !== 'missing') svcShow('missing');
  } else if (S.service === 'missing' && st.state !== 'error') {
    svcSync();
  }
  const shown = st.state === 'on' ? 'on' : st.state === 'connecting' ? 'busy' : 'off';
  const before = shownServer().n;
  if (shown !== 'off') activeServer = OXState.resolveServer(SRV, activeServer || selectedServer(), st.server);
  if (st.mode === 'proxy' || st.mode === 'tun') S.activeMode = st.mode === 'proxy' ? 1 : 0;
  const since = Number(st.since) || 0;
  if (shown === 'on' && (S.st !== 'on' || (since && since !== S.t0))) {
    S.speed = [[], []];
    S.t0 = since || Date.now();
  }
  const held = shown === 'off' && isHeld(st);
  if (held !== S.held) {
    S.held = held;
    if (held && !force) toast(errText(st.error), true);
    setState(shown);
  } else if (shown !== S.st) setState(shown);
  else if (shownServer().n !== before) homeSync();
  if (shown === 'on') {
    const push = (list, v) => { list.push((Number(v) || 0) * 8 / 1e6); if (list.length > 24) list.shift(); };
    push(S.speed[0], st.rxRate);
    push(S.speed[1], st.txRate);
    S.sess = [(Number(st.rx) || 0) / 1048576, (Number(st.tx) || 0) / 1048576];
    modeSync();
    homeSync();
    drawMetrics();
  }
}

async function speedTest() {
  const btn = $('speedBtn');
  if (S.st !== 'on') { toast('Сначала подключитесь, чтобы измерить скорость', true); return; }
  if (btn.classList.contains('busy')) return;
  setBusy(btn, true);
  try {
    const mbps = Number(await B.SpeedTest());
    toast('Загрузка ' + OXText.speedFigure(mbps) + ' Мбит/с');
  } catch (e) {
    toast(errText(e), true);
  } finally {
    setBusy(btn, false);
  }
}

// The two mode switches: home shows the running connection's mode.
function modeSync() {
  const lock = S.st === 'busy' || busyOp;
  for (const seg of $$('[data-mode-seg], #homeMode')) {
    const home = seg.id === 'homeMode';
    const mode = home && S.st === 'on' && S.activeMode !== undefined ? S.activeMode : S.mode;
    for (const b of $$('[data-mode]', seg)) {
      const on = Number(b.dataset.mode) === mode;
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
      b.disabled = lock;
    }
  }
}

async function chooseMode(mode, fromHome) {
  if (S.st === 'busy' || busyOp) return;
  if (fromHome && S.st === 'on') {
    if (mode === S.activeMode) return;
    const srv = activeServer;
    if (!srv || !srv.id) { toast('Сервер не найден, обновите список', true); return; }
    const en = LANG === 'en';
    const ok = await confirmDlg(
      en ? (mode === 1 ? 'Switch to proxy?' : 'Switch to VPN?') : (mode === 1 ? 'Перейти на прокси?' : 'Перейти на VPN?'),
      en ? 'The connection will briefly drop while switching modes.' : 'При смене режима соединение ненадолго прервётся.',
      en ? 'Reconnect' : 'Переподключиться');
    if (!ok) return;
    if (S.st !== 'on' || busyOp || !activeServer || activeServer.id !== srv.id) return;
    S.mode = mode;
    save();
    hook('settings');
    connect(srv);
    return;
  }
  if (mode === S.mode) return;
  S.mode = mode;
  hook('settings');
  save();
  modeSync();
  if (S.st === 'on') reconnectHint();
}

// --------------------------------------------------------------- servers --

const CAT_NAMES = { all: 'Все страны', ai: 'Лучшие для AI-сервисов', games: 'Лучшие для игр' };
const regionNames = lang => { try { return new Intl.DisplayNames([lang], { type: 'region' }); } catch { return null; } };
const REGION_EN = regionNames('en'), REGION_RU = regionNames('ru');

function buildSrv() {
  const list = S.acct && Array.isArray(S.acct.servers) ? S.acct.servers : [];
  const seen = new Set();
  SRV = [];
  for (const s of list) {
    if (!s || typeof s !== 'object' || typeof s.id !== 'string' || !s.id || seen.has(s.id)) continue;
    if (s.mobile && !S.showLte) continue;
    seen.add(s.id);
    SRV.push({
      id: s.id,
      n: typeof s.name === 'string' && s.name.trim() ? s.name : s.id,
      c: typeof s.country === 'string' && /^[A-Za-z]{2}$/.test(s.country) ? s.country.toUpperCase() : '',
      m: !!s.mobile,
      cat: [s.ai && 'ai', s.games && 'games'].filter(Boolean),
      p: LAT.get(s.id) || 0,
    });
  }
  if (S.sel !== 'auto' && !SRV.some(s => s.id === S.sel)) { S.sel = 'auto'; save(); }
  if (activeServer && S.st !== 'off') activeServer = OXState.resolveServer(SRV, activeServer, activeServer.n);
}

// The texts a search matches: the name, its English form, the country's
// names in both languages and its code.
function searchText(s) {
  const parts = [s.n, OXLang.words(s.n), s.c];
  if (s.c) {
    try { parts.push(REGION_EN && REGION_EN.of(s.c), REGION_RU && REGION_RU.of(s.c)); } catch { /* unknown code */ }
  }
  return parts.filter(Boolean).join('\n').toLowerCase();
}

function emptyServers() {
  const a = S.acct;
  if (S.loading) return { title: 'Загружаем…', text: 'Проверяем подписку и список серверов' };
  if (a && !active()) return { title: 'Подписка не активна', text: 'Продлите подписку на сайте или в боте, серверы появятся сами', btn: 'Продлить', act: 'renew' };
  if (SRV.length) return { title: 'Выберите сервер вручную', text: 'Автовыбор пропускает серверы LTE' };
  const listed = a && Array.isArray(a.servers) ? a.servers.filter(s => s && typeof s === 'object') : [];
  if (listed.length && listed.every(s => s.mobile) && !S.showLte) {
    return { title: 'Доступны только серверы LTE', text: 'Их можно показать в настройках подключения', btn: 'Настройки', act: 'lte' };
  }
  if (S.loadFailed) return { title: 'Не удалось загрузить серверы', text: 'Проверьте соединение и повторите попытку', btn: 'Повторить', act: 'retry' };
  return { title: a ? 'Серверов пока нет' : 'Загружаем…', text: 'Обновите список серверов через несколько минут', btn: 'Повторить', act: 'retry' };
}

function tileHtml(s) {
  const measuring = S.measuring.has(s.id);
  const lat = measuring ? 'проверяем…' : OXText.latency(s.p);
  return `<button type="button" class="tile${s.id === S.sel ? ' sel' : ''}${measuring ? ' measuring' : ''}" data-id="${esc(s.id)}">`
    + `<span class="tile-flag">${flag(s.c, 42, 11)}<span class="tick">${ic('check')}</span></span>`
    + `<span class="tile-text"><b>${esc(s.n)}</b>${s.m ? '<i class="lte">LTE</i>' : ''}</span>`
    + `<span class="lat ${measuring ? 'grey' : OXText.latencyClass(s.p)}"><i class="dot"></i><span class="lv">${esc(lat)}</span></span></button>`;
}

// Marks what a tile shows beyond the list itself: its selection and latency.
function updateTile(t, s) {
  const measuring = S.measuring.has(s.id);
  t.classList.toggle('sel', s.id === S.sel);
  t.classList.toggle('measuring', measuring);
  const lat = t.querySelector('.lat');
  const cls = 'lat ' + (measuring ? 'grey' : OXText.latencyClass(s.p));
  if (lat.className !== cls) lat.className = cls;
  setText(t.querySelector('.lv'), measuring ? 'проверяем…' : OXText.latency(s.p));
}

let tilesKey = '';

// The tiles are built anew only when the list changes. Ping answers and the
// selection change them in place: a tile replaced between the press and the
// release of a click would never receive that click.
function renderServers() {
  const tiles = $('tiles');
  const key = JSON.stringify([SRV.map(s => [s.id, s.n, s.c, s.m, s.cat]), LANG]);
  if (key !== tilesKey) {
    tilesKey = key;
    tiles.innerHTML = SRV.map(tileHtml).join('');
    for (const t of tiles.children) t._search = searchText(SRV.find(s => s.id === t.dataset.id));
  } else {
    for (const t of tiles.children) {
      const s = SRV.find(x => x.id === t.dataset.id);
      if (s) updateTile(t, s);
    }
  }
  const best = OXState.bestServer(SRV);
  const auto = $('autoCard');
  auto.classList.toggle('sel', S.sel === 'auto');
  auto.disabled = !best;
  let line = 'Самый быстрый по пингу';
  if (SRV.length && !best) line = 'Автовыбор пропускает серверы LTE';
  else if (best && best.p > 0) line = 'Сейчас самый быстрый · ' + best.n;
  setText($('autoLine'), line);
  const ping = $('pingAll');
  ping.disabled = !SRV.length;
  ping.classList.toggle('busy', S.measuring.size > 0);
  filterServers();
  homeSync();
}

function filterServers() {
  const q = $('srvSearch').value.trim().toLowerCase();
  $('srvClear').hidden = !q;
  let shown = 0;
  for (const t of $('tiles').children) {
    const s = SRV.find(x => x.id === t.dataset.id);
    const ok = (S.cat === 'all' || (s && s.cat.includes(S.cat))) && (!q || (t._search || '').includes(q));
    t.hidden = !ok;
    if (ok) shown++;
  }
  setText($('catName'), CAT_NAMES[S.cat]);
  setText($('srvCount'), String(shown));
  for (const b of $$('#catSeg [data-cat]')) {
    b.classList.toggle('on', b.dataset.cat === S.cat);
    b.setAttribute('aria-checked', b.dataset.cat === S.cat ? 'true' : 'false');
  }
  const box = $('srvEmpty');
  let empty = null;
  if (!SRV.length) empty = emptyServers();
  else if (!shown) empty = { title: q ? 'Серверы не найдены' : 'В этой категории пока нет серверов', text: '', btn: 'Все страны', act: 'all' };
  box.hidden = !empty;
  if (empty) {
    const html = `<span class="empty-ic">${ic(empty.act === 'all' ? 'search' : 'server')}</span><b>${esc(empty.title)}</b>`
      + (empty.text ? `<p>${esc(empty.text)}</p>` : '')
      + (empty.btn ? `<button type="button" class="btn small" data-empty="${empty.act}">${esc(empty.btn)}</button>` : '');
    if (box.dataset.html !== html) { box.innerHTML = html; box.dataset.html = html; }
  }
}

function setCat(cat) {
  if (cat === S.cat) return;
  S.cat = cat;
  const reduce = matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (document.startViewTransition && !reduce && S.page === 'servers') document.startViewTransition(filterServers);
  else filterServers();
}

function emptyAction(act) {
  if (act === 'renew') B.OpenURL(siteApp()).catch(e => toast(errText(e), true));
  else if (act === 'retry') loadAccount(false);
  else if (act === 'all') { $('srvSearch').value = ''; setCat('all'); filterServers(); }
  else if (act === 'lte') openSettingsAt('conn', 'showLte');
}

// Settings › a section, focusing one control (the settings screen fills it).
function openSettingsAt(sect, control) {
  showSect(sect);
  go('settings');
  setTimeout(() => {
    const el = $('p-settings').querySelector(`[data-key="${control}"]`);
    if (el) el.focus();
  }, 200);
}

function pick(id) {
  if (busyOp || S.st === 'busy') { toast('Дождитесь завершения подключения'); return; }
  if (id === 'auto' && !OXState.bestServer(SRV)) {
    toast(SRV.length ? 'Выберите сервер вручную' : 'Серверы ещё не загрузились', true);
    return;
  }
  const before = shownServer();
  S.sel = id;
  renderServers();
  save();
  const next = selectedServer();
  if (S.st === 'on' && next.id && next.id !== before.id) {
    connect(next).then(ok => { if (ok) toast('Переключено на ' + next.n); });
  }
}

async function measure(ids) {
  const rev = sessionRevision;
  ids = [...new Set(ids)].filter(id => !S.measuring.has(id));
  if (!ids.length) return;
  for (const id of ids) S.measuring.add(id);
  renderServers();
  try {
    const answer = await B.Ping(ids);
    if (rev !== sessionRevision) return;
    const table = answer && typeof answer === 'object' ? answer : {};
    for (const id of ids) {
      const v = Object.prototype.hasOwnProperty.call(table, id) ? Number(table[id]) : 0;
      LAT.set(id, v > 0 ? Math.round(v) : -1);
    }
    for (const s of SRV) if (LAT.has(s.id)) s.p = LAT.get(s.id);
  } catch (e) {
    if (rev === sessionRevision) toast(errText(e), true);
  } finally {
    if (rev === sessionRevision) {
      for (const id of ids) S.measuring.delete(id);
      renderServers();
      if (S.page === 'servers' && !document.hidden) {
        for (const t of $('tiles').children) if (ids.includes(t.dataset.id)) t.querySelector('.lv').classList.add('roll');
      }
      drawMetrics();
    }
  }
}

// The context menu of a tile, placed at the pointer inside the pane.
let menuFor = '';

function openMenu(id, x, y, keyboard) {
  const s = SRV.find(v => v.id === id);
  if (!s) return;
  const menu = $('menu');
  menuFor = id;
  menu.innerHTML = `<div class="menu-head">${flag(s.c, 28, 8)}<b>${esc(s.n)}</b></div>`
    + `<button type="button" role="menuitem" data-menu="pick">${ic('check')}<span>Выбрать</span></button>`
    + `<button type="button" role="menuitem" data-menu="ping">${ic('gauge')}<span>Проверить пинг</span></button>`;
  menu.inert = false;
  menu.classList.add('open');
  const pane = $('pane').getBoundingClientRect();
  const w = menu.offsetWidth, h = menu.offsetHeight;
  let left = x - pane.left, top = y - pane.top;
  if (left + w > pane.width - 12) left -= w;
  if (top + h > pane.height - 12) top -= h;
  left = Math.max(8, Math.min(left, pane.width - w - 8));
  top = Math.max(8, Math.min(top, pane.height - h - 8));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  if (keyboard) menu.querySelector('button').focus();
}

function closeMenu() {
  const menu = $('menu');
  if (!menu.classList.contains('open')) return;
  const hadFocus = menu.contains(document.activeElement);
  menu.classList.remove('open');
  menu.inert = true;
  if (hadFocus) {
    const tile = $$('#tiles .tile').find(t => t.dataset.id === menuFor);
    if (tile) tile.focus();
  }
  menuFor = '';
}

// -------------------------------------------------------- power waves --

// Rings spread from the power button while connecting, and for a few
// rounds once connected; drawn at most 30 times a second and placed by the
// time that passed, since the window renders without the GPU. A connected
// window then stands still: every drawn frame costs a software composite.
// The canvas holds no pixels while still.
const WAVE_PERIOD = 2000, WAVES_WHEN_ON = 3;
let wavesFrame = 0, wavesStart = 0, wavesOnAt = 0;

function wavesSync() {
  const canvas = $('waves');
  const fresh = S.st === 'busy' || (S.st === 'on' && performance.now() < wavesOnAt + WAVES_WHEN_ON * WAVE_PERIOD);
  const run = fresh && S.page === 'home' && S.authed && !document.hidden && !matchMedia('(prefers-reduced-motion: reduce)').matches;
  const stop = () => {
    cancelAnimationFrame(wavesFrame);
    wavesFrame = 0;
    if (canvas.width) { canvas.width = 0; canvas.height = 0; }
  };
  if (!run) { stop(); return; }
  if (wavesFrame) return;
  const ratio = Math.min(devicePixelRatio || 1, 1.5);
  canvas.width = canvas.height = Math.round(360 * ratio);
  wavesStart = performance.now();
  let last = 0;
  const gap = WAVE_PERIOD / 3;
  const draw = now => {
    wavesFrame = requestAnimationFrame(draw);
    if (now - last < 32) return;
    last = now;
    const elapsed = now - wavesStart;
    // Connected: only rings born within the first rounds after coming on.
    const limit = S.st === 'on' ? wavesOnAt - wavesStart + WAVES_WHEN_ON * WAVE_PERIOD : Infinity;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, 360, 360);
    ctx.strokeStyle = getComputedStyle(canvas).color;
    ctx.lineWidth = 2;
    let alive = 0;
    for (let k = Math.floor(elapsed / gap); k >= 0 && elapsed - k * gap < WAVE_PERIOD; k--) {
      if (k * gap > limit) continue;
      const t = (elapsed - k * gap) / WAVE_PERIOD;
      ctx.globalAlpha = 0.55 * (1 - t);
      ctx.beginPath();
      ctx.arc(180, 180, 94 + (1 - (1 - t) ** 2.2) * 70, 0, Math.PI * 2);
      ctx.stroke();
      alive++;
    }
    if (!alive && elapsed > limit) stop();
  };
  wavesFrame = requestAnimationFrame(draw);
}

// ------------------------------------------------------------ grid wave --

let gridCols = 0, gridRows = 0, gridTimer = 0;

function buildGrid() {
  const pane = $('pane');
  gridCols = Math.ceil(pane.clientWidth / 56);
  gridRows = Math.ceil(pane.clientHeight / 56);
  clearTimeout(gridTimer);
  $('grid').replaceChildren();
}

function ripple(x, y) {
  if (!S.grid || !S.ripple || document.hidden || matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  const grid = $('grid');
  const cx = Math.floor(x / 56), cy = Math.floor(y / 56);
  const cells = document.createDocumentFragment();
  let maxDelay = 0;
  for (let r = 0; r < gridRows; r++) {
    for (let c = 0; c < gridCols; c++) {
      const delay = Math.trunc(Math.hypot(c - cx, r - cy) * 55);
      maxDelay = Math.max(maxDelay, delay);
      const cell = document.createElement('i');
      cell.style.cssText = `left:${c * 56}px;top:${r * 56}px;animation-delay:${delay}ms`;
      cells.append(cell);
    }
  }
  grid.replaceChildren(cells);
  clearTimeout(gridTimer);
  gridTimer = setTimeout(() => grid.replaceChildren(), maxDelay + 1000);
}

// -------------------------------------------------------------- events --

function wire() {
  fillIcons();
  $('powerIcon').innerHTML = ic('power');
  for (const el of $$('.bot-handle')) el.textContent = BOT_HANDLE;

  document.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t === $('scrim') || (t.closest('[data-close]') && dlgOpen() && $('dlg').contains(t))) { closeDlg(); return; }
    const nav = t.closest('[data-page]');
    if (nav && !nav.disabled && $('app').contains(nav)) { go(nav.dataset.page); return; }
    if (t.closest('[data-renew]')) { B.OpenURL(siteApp()).catch(err => toast(errText(err), true)); return; }
    const open = t.closest('[data-open]');
    if (open) {
      const url = { bot: ORLIX_CONFIG.bot, support: ORLIX_CONFIG.support, news: ORLIX_CONFIG.news, site: 'https://' + siteHost() }[open.dataset.open];
      if (url) B.OpenURL(url).catch(err => toast(errText(err), true));
      return;
    }
    if (S.authed && $('pane').contains(t) && !t.closest('button, .card, .tile, input, label, .row, .menu, .cat, a, [role]')) {
      const pane = $('pane').getBoundingClientRect();
      ripple(e.clientX - pane.left, e.clientY - pane.top);
    }
  });

  // Caption strip.
  $('capMin').innerHTML = ic('minimize');
  $('capMax').innerHTML = ic('maximize');
  $('capClose').innerHTML = ic('x');
  $('capMin').addEventListener('click', () => B.Minimize().catch(() => {}));
  $('capMax').addEventListener('click', () => B.ToggleMaximize().catch(() => {}));
  $('capClose').addEventListener('click', () => finishWindow(S.closeToTray));
  $('serviceLink').addEventListener('click', () => openSettingsAt('about', 'service'));

  // Sign-in card.
  $('steps').addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const lang = t.closest('[data-lang]');
    if (lang) { chooseLang(lang.dataset.lang); return; }
    const to = t.closest('[data-go]');
    if (to && !to.disabled) { step(to.dataset.go, to.dataset.go === 'lang' || to.dataset.go === 'choose'); return; }
    const back = t.closest('[data-back]');
    if (back && !back.disabled) {
      if (back.closest('[data-step="tg"]')) { tgCancel(); tgReset(); }
      step('choose', true);
      return;
    }
    const eye = t.closest('[data-eye]');
    if (eye) {
      const input = $(eye.dataset.eye), show = input.type === 'password';
      input.type = show ? 'text' : 'password';
      const label = show ? 'Скрыть пароль' : 'Показать пароль';
      eye.setAttribute('aria-label', label);
      eye.title = label;
      eye.innerHTML = ic(show ? 'eyeOff' : 'eye');
    }
  });
  $('siteForm').addEventListener('submit', e => { e.preventDefault(); siteLogin(); });
  $('regForm').addEventListener('submit', e => { e.preventDefault(); register(); });
  for (const [input, field] of [['login', 'fLogin'], ['pass', 'fPass'], ['regName', 'fName'], ['regPass', 'fRegPass']]) {
    $(input).addEventListener('input', () => $(field).classList.remove('bad'));
  }
  $('tgOpen').addEventListener('click', tgOpen);
  $('tgBrowser').addEventListener('click', () => { if (S.tgWeb) B.OpenInBrowser(S.tgWeb).catch(e => toast(errText(e), true)); });

  // Account.
  $('accSync').addEventListener('click', accRefresh);
  $('logoutBtn').addEventListener('click', askLogout);

  // Home.
  $('power').addEventListener('click', toggle);
  $('speedBtn').addEventListener('click', speedTest);
  $('homeMode').addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-mode]');
    if (b && !b.disabled) chooseMode(Number(b.dataset.mode), true);
  });

  // Servers.
  $('catSeg').addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-cat]');
    if (b) setCat(b.dataset.cat);
  });
  $('autoCard').addEventListener('click', () => pick('auto'));
  $('pingAll').addEventListener('click', () => { if (!S.measuring.size) measure(SRV.map(s => s.id)); });
  $('srvSearch').addEventListener('input', filterServers);
  $('srvClear').addEventListener('click', () => { $('srvSearch').value = ''; filterServers(); $('srvSearch').focus(); });
  $('srvEmpty').addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-empty]');
    if (b) emptyAction(b.dataset.empty);
  });
  const tiles = $('tiles');
  tiles.addEventListener('click', e => {
    const t = e.target instanceof Element && e.target.closest('.tile');
    if (t) pick(t.dataset.id);
  });
  tiles.addEventListener('contextmenu', e => {
    const t = e.target instanceof Element && e.target.closest('.tile');
    if (!t) return;
    e.preventDefault();
    const keyboard = e.button !== 2 && e.clientX === 0 && e.clientY === 0;
    if (keyboard) {
      const r = t.getBoundingClientRect();
      openMenu(t.dataset.id, r.left + r.width / 2, r.top + r.height / 2, true);
    } else {
      openMenu(t.dataset.id, e.clientX, e.clientY, false);
    }
  });
  tiles.addEventListener('animationend', e => { if (e.target.classList.contains('roll')) e.target.classList.remove('roll'); });
  $('menu').addEventListener('click', e => {
    const b = e.target instanceof Element && e.target.closest('[data-menu]');
    if (!b) return;
    const id = menuFor;
    closeMenu();
    if (b.dataset.menu === 'pick') pick(id);
    else measure([id]);
  });
  document.addEventListener('pointerdown', e => {
    if (!$('menu').contains(e.target)) closeMenu();
  }, true);
  $('p-servers').addEventListener('scroll', closeMenu, { passive: true });

  document.addEventListener('keydown', e => {
    if (dlgOpen()) {
      if (e.key === 'Escape') {
        e.preventDefault();
        const sub = $('dlg').querySelector('.sopen');
        if (sub) sub.classList.remove('sopen');
        else { closeDlg(); closeMenu(); }
      } else if (e.key === 'Tab') {
        trapTab(e);
      }
      return;
    }
    if (e.key === 'Escape' && $('menu').classList.contains('open')) { e.preventDefault(); closeMenu(); return; }
    if (S.page === 'servers' && S.authed) {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        $('srvSearch').focus();
        $('srvSearch').select();
      } else if (e.key === 'Escape' && e.target === $('srvSearch')) {
        e.preventDefault();
        $('srvSearch').value = '';
        filterServers();
      }
    }
  });

  addEventListener('resize', onResize);
  document.addEventListener('visibilitychange', onVisibility);
  matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', () => { stopRipples(); wavesSync(); });

  BR.on('tray', what => {
    if (what === 'toggle') { if (S.authed) toggle(); else B.Show().catch(() => {}); }
    else if (what === 'connect') { if (S.authed && S.st === 'off') connect(); }
    else if (what === 'quit') finishWindow(false);
  });
  BR.on('close-request', () => finishWindow(S.closeToTray));
}

// -------------------------------------------------------------- start-up --

const later = ms => new Promise(r => setTimeout(r, ms));

async function start() {
  // 1, 2: the empty, signed-out screens, at home.
  for (const init of [bypassPage, settingsPage, lookInit, ripplesInit, catsInit]) init();
  wire();
  captionSync();
  fit();
  buildGrid();
  step('choose', false, true);
  for (const el of $$('.site-domain')) el.textContent = siteHost();
  renderServers();
  accSync();
  sideSync();
  setState('off');
  bypassSync();
  placePill();
  setInterval(() => { pollStatus(); if (S.st === 'on') homeSync(); }, 1000);
  BR.ready().catch(() => {});
  if (BR.inApp) syncMaximised();

  // 3: what the app knows.
  let info = {};
  try { info = (await B.Info()) || {}; } catch { info = {}; }
  if (typeof info !== 'object') info = {};
  S.version = typeof info.version === 'string' ? info.version : '';
  S.device = typeof info.device === 'string' ? info.device : undefined;
  S.os = typeof info.os === 'string' ? info.os : '';
  S.host = typeof info.host === 'string' && info.host ? info.host : ORLIX_CONFIG.siteHost;
  S.service = ['ok', 'old', 'missing'].includes(info.service) ? info.service : 'missing';
  for (const el of $$('.site-domain')) el.textContent = siteHost();
  hook('settings');

  // 4, 5: the settings document; autostart is switched on once.
  const doc = OXState.normaliseSettings(info.settings);
  applySettings(doc);
  if (typeof info.autorun === 'boolean') S.autorun = info.autorun;
  if (info.settings != null && !S.autorunInit) {
    S.autorunInit = true;
    B.SetAutostart(true).then(() => { S.autorun = true; hook('settings'); }, e => toast(errText(e), true));
    save();
  }

  // 6: language.
  let lang = doc.lang;
  if (!lang) {
    try { lang = localStorage.getItem('ox_lang'); } catch { lang = null; }
    if (lang !== 'ru' && lang !== 'en') lang = null;
  }
  if (lang) setLang(lang);
  else step('lang', false, true);

  // 7: the service.
  svcShow(S.service);
  if (S.service !== 'ok') {
    setTimeout(() => toast(S.service === 'old' ? 'Служба ORLIX устарела: переустановите приложение'
      : 'Служба ORLIX не запущена: переустановите приложение', true), 900);
  }

  // 8: a saved session.
  const session = info.session && typeof info.session === 'object' ? info.session : null;
  if (session) {
    enterApp(session);
    accSync();
    sideSync();
    homeSync();
    const loaded = await loadAccount();
    afterLogin();
    const st = await pollStatus();
    if (st && st.state === 'off' && loaded && S.authed && (S.connectOnStart || info.connect === true)
      && S.st === 'off' && S.service === 'ok') connect();
  }
  performance.mark('orlix:home');

  // 9, 10: updates.
  B.UpdateAuto(S.autoUpdate).catch(() => {});
  if (info.updated === true) {
    setTimeout(() => toast('ORLIX.net обновлён до ' + S.version), 1200);
  } else {
    setTimeout(async () => {
      try {
        const u = await B.UpdateState();
        if (u && u.available && u.phase === 'ready' && S.autoUpdate) toast('Версия ' + u.latest + ' скачана и установится, когда VPN будет выключен');
        else if (!S.autoUpdate) checkUpdate(false);
      } catch { /* the service answers later */ }
    }, 5000);
  }

  // 11: fonts change the entries' sizes.
  document.fonts.ready.then(() => { placePill(); hook('resize', 'layout'); });
  document.documentElement.dataset.ready = '1';
}

start();
