// The settings page (four sections with a sliding highlight), its switches
// and their saves or bound calls, the split-tunnelling dialog, the service
// indicator and restart, diagnostics, export and import, the ad-block check
// and updates. Uses orlix.js only inside functions.
'use strict';

const ENGINE = 'ORLIX Engine';
const AD_HOSTS = 'doubleclick.net и an.yandex.ru';

const SECTIONS = [
  { id: 'conn', title: 'Подключение', line: 'Режим, запуск, программы', icon: 'bolt' },
  { id: 'look', title: 'Внешний вид', line: 'Цвет, фон, шрифт', icon: 'sparkle' },
  { id: 'memes', title: 'Мемасики', line: 'Казино, котокролы', icon: 'dice' },
  { id: 'about', title: 'О программе', line: 'Обновления, ссылки', icon: 'info' },
];

const AD_TEXT = {
  vpn: 'Баннеры и трекеры на сайтах и в программах, через AdGuard DNS внутри туннеля. Рекламу внутри YouTube и соцсетей так не убрать: она идёт с тех же адресов, что и видео',
  proxy: 'Только в режиме VPN: в режиме прокси программы спрашивают DNS сами, мимо туннеля',
};

// ----------------------------------------------------------------- rows --

const rowText = (key, title, desc) => `<span class="row-text"><b id="rt-${key}">${title}</b>`
  + (desc ? `<span class="line" data-desc="${key}">${desc}</span>` : '') + '</span>';

const swHtml = key => `<button type="button" class="sw" role="switch" aria-checked="false" aria-labelledby="rt-${key}" data-key="${key}"></button>`;

const swRow = (key, title, desc) => `<div class="row sw-row" data-row="${key}">${rowText(key, title, desc)}${swHtml(key)}</div>`;

function segHtml(key, label, options) {
  return `<div class="seg" role="radiogroup" aria-label="${label}" data-seg="${key}">`
    + options.map(([v, text]) => `<button type="button" role="radio" aria-checked="false" data-val="${v}">${text}</button>`).join('') + '</div>';
}

const segRow = (key, title, desc, options) => `<div class="row" data-row="${key}">${rowText(key, title, desc)}${segHtml(key, title, options)}</div>`;

const btnRow = (key, title, desc, buttons) => `<div class="row" data-row="${key}">${rowText(key, title, desc)}<span class="row-act">${buttons}</span></div>`;

const btn = (act, text, icon, extra = '') => `<button type="button" class="btn small ghost" data-act="${act}"${icon ? ` data-ic="${icon}"` : ''}${extra}><span>${text}</span></button>`;

const group = (title, rows) => `<div class="group"><span class="group-title">${title}</span><div class="card rows">${rows}</div></div>`;

function slider(key, title, desc, label, max) {
  return `<div class="row slide-row" data-row="${key}">${rowText(key, title, desc)}`
    + `<span class="slide"><input type="range" min="0" max="${max}" step="1" data-key="${key}" aria-label="${label}"><output data-out="${key}"></output></span></div>`;
}

const THEMES = [['violet', 'Лаванда'], ['ocean', 'Океан'], ['mint', 'Мята'], ['sunset', 'Закат'], ['custom', 'Своя']];

function sectionHtml(id) {
  if (id === 'conn') {
    return group('Режим',
      `<div class="row" data-row="mode">${rowText('mode', 'Как подключаться', 'VPN пропускает через себя весь компьютер. Прокси — только браузер и программы, которые умеют прокси')}`
        + `<div class="seg" role="radiogroup" aria-label="Как подключаться" data-mode-seg data-key="mode">`
        + '<button type="button" role="radio" data-mode="0">VPN</button><button type="button" role="radio" data-mode="1">Прокси</button></div></div>'
        + swRow('killSwitch', 'Kill Switch', 'Если VPN оборвался, интернет блокируется до переподключения')
        + swRow('ruDirect', 'Российские сайты и приложения напрямую', 'Банки, Госуслуги, маркетплейсы идут мимо VPN')
        + swRow('ads', 'Блокировка рекламы', AD_TEXT.vpn)
        + `<div class="row sub-row" data-row="adCheck">${rowText('adCheck', 'Проверка', 'Проверим, что рекламные адреса не открываются')}`
        + `<span class="row-act"><span class="ad-line" id="adLine" role="status"></span>${btn('adCheck', 'Проверить', 'shield')}</span></div>`)
      + group('Запуск',
        swRow('autorun', 'Запускать вместе с Windows', 'Свёрнутым в трей, без окна')
        + swRow('connectOnStart', 'Подключаться при запуске', 'Сразу к выбранному серверу')
        + swRow('closeToTray', 'Крестик сворачивает в трей', 'VPN продолжает работать, окно прячется'))
      + group('Программы', btnRow('split', 'Раздельное туннелирование', 'Все программы идут через VPN', btn('apps', 'Настроить', 'sliders', ' data-key="split"')))
      + group('Дополнительно', swRow('showLte', 'Серверы для мобильной сети',
        'Серверы LTE не подходят для подключения по Wi-Fi и кабелю: на компьютере они медленнее и тратят ограниченный трафик. Включайте, только если компьютер раздаёт интернет с телефона'));
  }
  if (id === 'look') {
    return group('Цвет',
      `<div class="row theme-row" data-row="theme">${rowText('theme', 'Тема', 'Те же цвета, что на сайте')}`
        + '<div class="swatches" role="radiogroup" aria-label="Тема" data-key="theme">'
        + THEMES.map(([v, name]) => `<button type="button" role="radio" aria-checked="false" class="swatch" data-theme-pick="${v}" aria-label="${name}" title="${name}"><i></i><span>${name}</span></button>`).join('')
        + '</div></div>'
        + '<div class="custom" data-custom>'
        + slider('hue', 'Оттенок своей темы', 'Цвета всего окна меняются сразу', 'Оттенок', 359)
        + slider('sat', 'Насыщенность', 'От спокойного серого до яркого цвета', 'Насыщенность', 100)
        + slider('lit', 'Яркость', 'Темнее или светлее акцентный цвет', 'Яркость', 100)
        + '</div>')
      + group('Фон',
        segRow('bg', 'Фон окна', '', [['dark', 'Тёмный'], ['amoled', 'AMOLED'], ['light', 'Светлый']])
        + swRow('grid', 'Сетка на фоне', 'Как на сайте')
        + swRow('ripple', 'Волна по сетке', 'При подключении и по клику на пустое место')
        + swRow('pointerRipples', 'Рябь от курсора', 'Волны из символов на главном экране')
        + segRow('fx', 'Падающие частицы', '', [['none', 'Нет'], ['snow', 'Снег'], ['sakura', 'Сакура'], ['ash', 'Пепел']]))
      + group('Текст', segRow('zoom', 'Размер шрифта', 'Для содержимого окна', [85, 100, 115, 130].map(z => [z, z + '%'])));
  }
  if (id === 'memes') {
    return group('Казино', btnRow('casino', 'Казино', 'Ставка — дни подписки, 3 прокрутки в сутки', btn('casino', 'Играть', 'dice')))
      + group('Котокролы', `<div class="row sw-row" data-row="cats">${rowText('cats', 'Котокролы', 'Скачут по окну. Схватите и бросьте, по клику подпрыгивают')}`
        + `<span class="row-act">${btn('skins', 'Скины', 'sparkle')}${swHtml('cats')}</span></div>`);
  }
  return group('Приложение',
    btnRow('version', 'ORLIX.net для Windows', 'ядро ' + ENGINE, btn('update', 'Проверить обновления', 'download'))
      + swRow('autoUpdate', 'Обновлять автоматически', 'Новая версия скачивается и ставится сама, когда VPN выключен')
      + btnRow('service', 'Служба ORLIX', 'Держит подключение и обходы, права администратора больше не нужны',
        '<span class="svc-state" id="svcState">Проверяем…</span>' + btn('restartService', 'Перезапустить', 'refresh', ' data-key="service"'))
      + btnRow('logs', 'Диагностика', 'Отчёт для поддержки: версия, логи, сеть', btn('logs', 'Собрать', 'download')))
    + group('Ссылки', '<div class="row links">'
      + [['bot', 'Бот', 'telegram'], ['site', 'Сайт', 'globe'], ['support', 'Поддержка', 'user'], ['news', 'Новостной канал', 'external']]
        .map(([k, t, i]) => `<button type="button" class="btn small ghost" data-open="${k}" data-ic="${i}"><span>${t}</span></button>`).join('')
      + '</div>')
    + group('Перенос настроек', btnRow('transfer', 'Экспорт и импорт', 'Все настройки одним файлом, например на другой компьютер',
      btn('export', 'Экспорт', 'up') + btn('import', 'Импорт', 'down')));
}

function settingsPage() {
  const page = $('p-settings');
  page.removeAttribute('aria-label');
  page.setAttribute('aria-labelledby', 'setTitle');
  page.innerHTML = '<header class="head"><div><h1 id="setTitle">Настройки</h1></div></header>'
    + '<div class="set"><div class="sects" role="tablist" aria-label="Разделы настроек"><span class="pill sect-pill" aria-hidden="true"></span>'
    + SECTIONS.map(s => `<button type="button" role="tab" aria-selected="false" data-sect="${s.id}" aria-controls="sb-${s.id}">`
      + `<span class="sect-ic" data-ic="${s.icon}"></span><span><b>${s.title}</b><span class="line">${s.line}</span></span></button>`).join('')
    + '</div><div class="set-body" id="setBody">'
    + SECTIONS.map(s => `<div class="sect" role="tabpanel" id="sb-${s.id}" data-body="${s.id}" hidden>${sectionHtml(s.id)}</div>`).join('')
    + '</div></div>';
  fillIcons(page);
  page.addEventListener('click', onSettingsClick);
  page.addEventListener('input', e => {
    const t = e.target;
    if (t instanceof HTMLInputElement && t.type === 'range') setSlider(t.dataset.key, Number(t.value));
  });
  HOOKS.settings.push(settingsSync);
  HOOKS.enter.settings = () => { showSect(S.sect); };
  HOOKS.resize.push(phase => { if (phase === 'layout') placeSectPill(); });
  showSect(S.sect);
}

function onSettingsClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const sect = t.closest('[data-sect]');
  if (sect) { showSect(sect.dataset.sect); return; }
  const mode = t.closest('[data-mode-seg] [data-mode]');
  if (mode) { if (!mode.disabled) chooseMode(Number(mode.dataset.mode), false); return; }
  const seg = t.closest('[data-seg] [data-val]');
  if (seg) { if (!seg.disabled) setSeg(seg.closest('[data-seg]').dataset.seg, seg.dataset.val); return; }
  const sw = t.closest('[data-theme-pick]');
  if (sw) { pickTheme(sw.dataset.themePick); return; }
  const act = t.closest('[data-act]');
  if (act) { if (!act.disabled) settingsAction(act.dataset.act, act); return; }
  if (t.closest('.seg, button:not(.sw), input, a')) return;
  const row = t.closest('.sw-row');
  if (row) flip(row.dataset.row);
}

// Settings › a section; its rows start at the top.
function showSect(id) {
  if (!SECTIONS.some(s => s.id === id)) id = 'conn';
  const changed = S.sect !== id;
  S.sect = id;
  for (const b of $$('#p-settings [data-sect]')) {
    const on = b.dataset.sect === id;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const body of $$('#p-settings [data-body]')) {
    const on = body.dataset.body === id;
    if (on && body.hidden) restart(body, 'enter');
    body.hidden = !on;
  }
  if (changed) $('setBody').scrollTop = 0;
  placeSectPill();
}

function placeSectPill() {
  const pill = $('p-settings').querySelector('.sect-pill');
  const b = $('p-settings').querySelector(`[data-sect="${S.sect}"]`);
  if (!pill || !b || !b.offsetHeight) return;
  pill.style.transform = `translateY(${b.offsetTop}px)`;
  pill.style.height = b.offsetHeight + 'px';
}

// ------------------------------------------------------------ switches --

const reconnecting = v => { reconnectHint(); return v; };

// What each switch shows and what flipping it does before the save. A
// `system` switch asks the native side first.
const SWITCHES = {
  killSwitch: { get: () => S.killSwitch, set: v => { S.killSwitch = reconnecting(v); } },
  ruDirect: { get: () => S.ruDirect, set: v => { S.ruDirect = reconnecting(v); } },
  ads: { get: () => S.mode !== 1 && S.ads, off: () => S.mode === 1, set: v => { S.ads = reconnecting(v); } },
  autorun: { get: () => S.autorun, system: on => B.SetAutostart(on) },
  connectOnStart: { get: () => S.connectOnStart, set: v => { S.connectOnStart = v; } },
  closeToTray: { get: () => S.closeToTray, set: v => { S.closeToTray = v; } },
  showLte: {
    get: () => S.showLte,
    set: v => {
      S.showLte = v;
      buildSrv();
      renderServers();
      if (v) toast('Серверы LTE не подходят для Wi-Fi: используйте их только с мобильным интернетом', true);
    },
  },
  autoUpdate: { get: () => S.autoUpdate, system: on => B.UpdateAuto(on) },
  grid: { get: () => S.grid, set: v => { S.grid = v; lookSync(); } },
  ripple: { get: () => S.ripple, off: () => !S.grid, set: v => { S.ripple = v; } },
  pointerRipples: { get: () => S.pointerRipples, set: v => { S.pointerRipples = v; if (!v) stopRipples(); } },
  cats: { get: () => CP.on, set: v => { CP.on = v; catsBuild(); } },
};

const switchOf = key => $('p-settings').querySelector(`.sw[data-key="${key}"]`);

function flip(key) {
  const def = SWITCHES[key], sw = switchOf(key);
  if (!def || !sw || sw.disabled || (def.off && def.off())) return;
  if (def.system) { systemSwitch(key, def, sw); return; }
  def.set(!def.get());
  save();
  hook('settings');
}

// The native side decides: the switch waits for it and falls back to the
// old position when it refuses.
async function systemSwitch(key, def, sw) {
  const next = !def.get();
  sw.disabled = true;
  sw.setAttribute('aria-checked', String(next));
  try {
    await def.system(next);
    S[key] = next;
    save();
  } catch (e) {
    toast(errText(e), true);
  }
  sw.disabled = false;
  hook('settings');
}

function setSeg(key, value) {
  if (key === 'bg') setBg(value);
  else if (key === 'fx') { S.fx = value; setFx(value); }
  else if (key === 'zoom') { S.zoom = Number(value); fit(); placePill(); placeSectPill(); }
  else return;
  save();
  hook('settings');
}

function setSlider(key, value) {
  if (!['hue', 'sat', 'lit'].includes(key)) return;
  S[key] = value;
  applyHue();
  save();
  settingsSync();
}

function pickTheme(theme) {
  if (!THEMES.some(([v]) => v === theme)) return;
  S.theme = theme;
  applyTheme();
  save();
  hook('settings');
}

// Every control from the state; run whenever settings, the service, the
// bypass modules or the mode change.
function settingsSync() {
  const page = $('p-settings');
  if (!page.firstChild) return;
  for (const [key, def] of Object.entries(SWITCHES)) {
    const sw = switchOf(key);
    if (!sw) continue;
    const off = !!(def.off && def.off());
    // A system switch waiting for the native side keeps showing where it goes.
    if (!(def.system && sw.disabled) || off) sw.setAttribute('aria-checked', def.get() ? 'true' : 'false');
    const row = sw.closest('.row');
    row.classList.toggle('off', off);
    if (!def.system) sw.disabled = off;
  }
  for (const seg of $$('[data-seg]', page)) {
    const v = String({ bg: S.bg, fx: S.fx, zoom: S.zoom }[seg.dataset.seg]);
    for (const b of $$('[data-val]', seg)) {
      b.classList.toggle('on', b.dataset.val === v);
      b.setAttribute('aria-checked', b.dataset.val === v ? 'true' : 'false');
    }
  }
  for (const b of $$('[data-theme-pick]', page)) {
    b.classList.toggle('on', b.dataset.themePick === S.theme);
    b.setAttribute('aria-checked', b.dataset.themePick === S.theme ? 'true' : 'false');
  }
  page.querySelector('[data-custom]').classList.toggle('open', S.theme === 'custom');
  page.querySelector('[data-custom]').inert = S.theme !== 'custom';
  for (const key of ['hue', 'sat', 'lit']) {
    const input = page.querySelector(`input[data-key="${key}"]`);
    if (Number(input.value) !== S[key]) input.value = S[key];
    setText(page.querySelector(`[data-out="${key}"]`), String(S[key]));
  }
  adSync();
  setText(page.querySelector('[data-desc="split"]'), appsDesc());
  const os = typeof S.os === 'string' ? S.os : '';
  setText($('rt-version'), os && !/windows/i.test(os) ? 'ORLIX.net для Linux' : 'ORLIX.net для Windows');
  setText(page.querySelector('[data-desc="version"]'), S.version ? 'Версия ' + S.version + ' · ядро ' + ENGINE : 'ядро ' + ENGINE);
  const state = $('svcState');
  setText(state, svcRestarting ? 'Перезапуск…' : !svcKnown ? 'Проверяем…'
    : { ok: 'Работает', old: 'Устарела, переустановите' }[S.service] || 'Не запущена');
  state.classList.toggle('bad', svcKnown && !svcRestarting && S.service !== 'ok');
}

// ------------------------------------------------------------ actions --

function settingsAction(act, button) {
  if (act === 'adCheck') adCheck(button);
  else if (act === 'apps') openApps();
  else if (act === 'update') checkUpdate(true, button);
  else if (act === 'restartService') restartService(button);
  else if (act === 'logs') collectLogs(button);
  else if (act === 'export') exportSettings(button);
  else if (act === 'import') importSettings(button);
  else if (act === 'casino') openCasino();
  else if (act === 'skins') openCats();
}

// The ad-blocking row follows the mode: in proxy mode programs ask DNS
// themselves, so the filter inside the tunnel cannot reach them.
function adSync() {
  const page = $('p-settings');
  const desc = page.querySelector('[data-desc="ads"]');
  if (!desc) return;
  setText(desc, S.mode === 1 ? AD_TEXT.proxy : AD_TEXT.vpn);
  const open = S.mode !== 1 && S.ads;
  const sub = page.querySelector('[data-row="adCheck"]');
  sub.classList.toggle('open', open);
  sub.inert = !open;
}

async function adCheck(button) {
  if (button.classList.contains('busy')) return;
  const line = $('adLine');
  setBusy(button, true);
  line.className = 'ad-line';
  setText(line, 'Проверяем ' + AD_HOSTS + '…');
  try {
    const blocked = await B.AdCheck();
    if (S.st !== 'on') { line.className = 'ad-line warn'; setText(line, 'Сначала подключите VPN: без туннеля провайдер подменяет ответы DNS'); }
    else if (blocked === true) { line.className = 'ad-line good'; setText(line, 'Работает: рекламные адреса не открываются'); }
    else { line.className = 'ad-line warn'; setText(line, 'Реклама не блокируется: переподключитесь, чтобы фильтр включился'); }
  } catch { /* the line keeps what it said */ }
  setBusy(button, false);
}

async function collectLogs(button) {
  if (button.classList.contains('busy')) return;
  setBusy(button, true);
  try {
    await B.CollectLogs();
    toast('Отчёт сохранён на рабочий стол');
  } catch (e) {
    toast(errText(e), true);
  }
  setBusy(button, false);
}

async function exportSettings(button) {
  if (button.classList.contains('busy')) return;
  setBusy(button, true);
  try {
    const path = await B.ExportSettings(exportDoc());
    if (typeof path === 'string' && path) toast('Настройки сохранены в файл');
  } catch (e) {
    toast(errText(e), true);
  }
  setBusy(button, false);
}

// A file is ours when it says so and leaves something after normalisation.
function importedSettings(text) {
  let doc;
  try { doc = JSON.parse(text); } catch { return null; }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc) || doc.app !== 'orlix' || doc.v !== 1) return null;
  const n = OXState.normaliseSettings(doc);
  delete n.autorunInit;
  delete n.lang;
  return Object.keys(n).length ? n : null;
}

async function importSettings(button) {
  if (button.classList.contains('busy')) return;
  setBusy(button, true);
  let text = '';
  try {
    text = await B.ImportSettings();
  } catch (e) {
    toast(errText(e), true);
  }
  setBusy(button, false);
  if (typeof text !== 'string' || !text) return;
  const n = importedSettings(text);
  if (!n) { toast('Это не файл настроек ORLIX.net', true); return; }
  const autoUpdate = S.autoUpdate;
  applySettings(n);
  buildSrv();
  renderServers();
  save();
  if (S.autoUpdate !== autoUpdate) B.UpdateAuto(S.autoUpdate).catch(e => toast(errText(e), true));
  toast('Настройки импортированы');
}

// ---------------------------------------------------------------- service --

let svcReq = null, svcKnown = false, svcRestarting = false;

function svcShow(state) {
  S.service = state === 'ok' || state === 'old' ? state : 'missing';
  svcKnown = true;
  const link = $('serviceLink');
  link.dataset.state = S.service;
  setText($('serviceText'), { ok: 'Служба работает', old: 'Обновите службу' }[S.service] || 'Служба не запущена');
  hook('settings');
}

// Shows the state from an Info answer, or asks for one.
function svcSync(info) {
  if (info) { svcShow(info.service); return Promise.resolve(); }
  if (svcReq) return svcReq;
  svcReq = B.Info()
    .then(i => svcShow(i && typeof i === 'object' ? i.service : 'missing'), () => svcShow('missing'))
    .finally(() => { svcReq = null; });
  return svcReq;
}

async function restartService(button) {
  if (svcRestarting) return;
  svcRestarting = true;
  setBusy(button, true);
  settingsSync();
  try { await B.RestartService(); } catch { /* the state asked below tells */ }
  await new Promise(r => setTimeout(r, 4000));
  svcRestarting = false;
  await svcSync();
  setBusy(button, false);
  if (S.service === 'ok') toast('Служба перезапущена');
  else toast('Служба не отвечает', true);
}

// ---------------------------------------------------------- reconnect hint --

let hintAt = -Infinity;

function reconnectHint() {
  if (S.st !== 'on' || Date.now() - hintAt < 4000) return;
  hintAt = Date.now();
  toast('Применится при следующем подключении');
}

// ------------------------------------------------------ split tunnelling --

const appKey = path => String(path).split(/[\\/]/).pop().toLowerCase();
const noExe = name => String(name).replace(/\.exe$/i, '');
const fileName = path => noExe(String(path).split(/[\\/]/).pop());

// The installed programs, asked once per window life (a failure is asked
// again on the next opening).
let installedReq = null, installed = null;

function installedApps() {
  if (installed) return Promise.resolve(installed);
  if (!installedReq) {
    installedReq = B.InstalledApps().then(list => {
      const seen = new Set(), out = [];
      for (const a of Array.isArray(list) ? list : []) {
        if (!a || typeof a.path !== 'string' || !a.path.trim()) continue;
        const key = appKey(a.path);
        if (!key || seen.has(key)) continue;
        seen.add(key);
        out.push({ key, name: typeof a.name === 'string' && a.name.trim() ? a.name.trim() : fileName(a.path), path: a.path });
      }
      installed = out;
      return out;
    }).finally(() => { installedReq = null; });
  }
  return installedReq;
}

function appName(key, paths = S.appPaths) {
  const inst = installed && installed.find(a => a.key === key);
  if (inst) return inst.name;
  if (paths[key]) return fileName(paths[key]);
  return noExe(key);
}

function appsDesc() {
  if (S.split === 0 || !S.apps.size) return 'Все программы идут через VPN';
  return (S.split === 1 ? 'Мимо VPN: ' : 'Только через VPN: ') + [...S.apps].map(k => appName(k)).join(', ');
}

// Rows by app key: installed programs, then added paths, then chosen keys
// that neither knows.
function appRows(list, paths, chosen) {
  const rows = new Map();
  for (const a of list) rows.set(a.key, { key: a.key, name: a.name, path: a.path });
  for (const [key, path] of Object.entries(paths)) if (!rows.has(key)) rows.set(key, { key, name: fileName(path), path });
  for (const key of chosen) if (!rows.has(key)) rows.set(key, { key, name: noExe(key), path: key });
  return [...rows.values()];
}

// The letter tile's hue follows the name, so a program keeps its colour.
function nameHue(name) {
  let h = 0;
  for (const ch of String(name)) h = (h * 31 + ch.codePointAt(0)) % 360;
  return h;
}

const SPLIT_LINES = ['Все программы идут через VPN', 'Отмеченные программы ходят в интернет напрямую, даже когда VPN включён',
  'Через VPN идут только отмеченные программы, остальные напрямую'];

function openApps() {
  const chosen = new Set(S.apps), paths = { ...S.appPaths };
  let mode = S.split, list = null;
  const dlg = openDlg('<h3>Раздельное туннелирование</h3>'
    + `<div class="seg split-seg" role="radiogroup" aria-label="Режим раздельного туннелирования">`
    + ['Все через VPN', 'Выбранные мимо', 'Только выбранные'].map((t, i) => `<button type="button" role="radio" data-split="${i}">${t}</button>`).join('')
    + '</div><p class="split-line" data-split-line></p>'
    + '<div class="apps-box"><div class="apps-tools"><label class="search"><span data-ic="search"></span>'
    + '<input type="search" placeholder="Найти программу" aria-label="Найти программу" autocomplete="off" spellcheck="false" data-app-search></label>'
    + '<button type="button" class="btn small ghost" data-app-add data-ic="plus"><span>Добавить</span></button></div>'
    + '<div class="apps" data-apps role="list"><p class="apps-empty">Ищем программы…</p></div></div>'
    + '<div class="dlg-btns apps-foot"><span class="count-line" data-app-count></span>'
    + '<button type="button" class="btn ghost" data-close>Отмена</button><button type="button" class="btn" data-app-save>Сохранить</button></div>');
  dlg.classList.add('wide');
  const box = dlg.querySelector('[data-apps]'), search = dlg.querySelector('[data-app-search]');

  const draw = () => {
    for (const b of $$('[data-split]', dlg)) {
      b.classList.toggle('on', Number(b.dataset.split) === mode);
      b.setAttribute('aria-checked', Number(b.dataset.split) === mode ? 'true' : 'false');
    }
    setText(dlg.querySelector('[data-split-line]'), SPLIT_LINES[mode]);
    dlg.querySelector('.apps-box').classList.toggle('dim', mode === 0);
    dlg.querySelector('.apps-box').inert = mode === 0;
    setText(dlg.querySelector('[data-app-count]'), 'Выбрано: ' + chosen.size);
    if (!list) return;
    const q = search.value.trim().toLowerCase();
    const rows = appRows(list, paths, chosen)
      .filter(r => !q || r.name.toLowerCase().includes(q) || r.key.includes(q))
      .sort((a, b) => (chosen.has(b.key) - chosen.has(a.key)) || a.name.localeCompare(b.name, LANG === 'en' ? 'en' : 'ru'));
    box.innerHTML = rows.length ? rows.map(r => {
      const on = chosen.has(r.key), letter = Array.from(r.name)[0] || '?';
      return `<button type="button" class="app-row${on ? ' on' : ''}" role="listitem" aria-pressed="${on}" data-app="${esc(r.key)}">`
        + `<span class="letter" style="background:hsl(${nameHue(r.name)} 45% 42%)">${esc(letter.toUpperCase())}</span>`
        + `<span class="app-text"><b>${esc(r.name)}</b><span class="line">${esc(r.path)}</span></span>`
        + `<span class="check">${ic('check')}</span></button>`;
    }).join('') : '<p class="apps-empty">Ничего не нашлось. Добавьте программу кнопкой справа сверху</p>';
  };
  draw();
  setTimeout(() => { if (isCurrentDialog(search)) search.focus(); }, 200);

  installedApps().then(l => { list = l; }, e => {
    list = [];
    if (isCurrentDialog(box)) toast(errText(e), true);
  }).then(() => { if (isCurrentDialog(box)) draw(); });

  dlg.addEventListener('click', async e => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const seg = t.closest('[data-split]');
    if (seg) { mode = Number(seg.dataset.split); draw(); return; }
    const row = t.closest('[data-app]');
    if (row) {
      const key = row.dataset.app;
      if (chosen.has(key)) chosen.delete(key); else chosen.add(key);
      draw();
      return;
    }
    if (t.closest('[data-app-add]')) {
      let path = '';
      try { path = await B.PickExe(); } catch { return; }
      if (!isCurrentDialog(box) || typeof path !== 'string' || !path.trim()) return;
      const key = appKey(path);
      if (!key) return;
      paths[key] = path;
      chosen.add(key);
      draw();
      return;
    }
    if (t.closest('[data-app-save]')) {
      const rows = appRows(list || [], paths, chosen);
      S.apps = new Set(chosen);
      S.split = mode;
      S.appPaths = {};
      for (const r of rows) if (chosen.has(r.key) && r.path !== r.key) S.appPaths[r.key] = r.path;
      closeDlg();
      save();
      hook('settings');
      reconnectHint();
    }
  });
  search.addEventListener('input', draw);
}

// ---------------------------------------------------------------- updates --

const mib = bytes => (bytes / 1048576).toFixed(1).replace('.', ',');

async function checkUpdate(manual, button) {
  if (button) setBusy(button, true);
  try {
    const u = await B.UpdateCheck();
    if (u && u.available) openUpdate(u);
    else if (manual) {
      if (u && u.error) toast(u.error, true);
      else toast('У вас последняя версия');
    }
  } catch {
    if (manual) toast('Не удалось проверить обновления', true);
  } finally {
    if (button) setBusy(button, false);
  }
}

function openUpdate(u) {
  const size = Number(u.size) > 0 ? ' Размер ' + mib(Number(u.size)) + ' МБ.' : '';
  const after = S.st === 'on' ? 'На время установки VPN отключится, окно откроется заново само.'
    : 'Окно закроется на время установки и откроется заново само.';
  const dlg = openDlg(`<h3>Доступна версия ${esc(u.latest)}</h3>`
    + `<p>Сейчас установлена ${esc(u.current)}.${esc(size)}<br>${esc(after)}</p>`
    + (u.notes ? `<div class="notes">${esc(u.notes)}</div>` : '')
    + '<div class="progress" hidden><div class="bar"><i></i></div><span class="line"></span></div>'
    + '<div class="dlg-btns"><button type="button" class="btn ghost" data-close>Позже</button>'
    + '<button type="button" class="btn" data-install data-ic="download"><span>Обновить</span></button></div>');
  dlg.querySelector('[data-install]').addEventListener('click', e => installUpdate(e.currentTarget));
}

async function installUpdate(btn) {
  const dlg = $('dlg'), box = dlg.querySelector('.progress');
  setBusy(btn, true);
  box.hidden = false;
  try {
    await B.UpdateInstall();
  } catch (e) {
    if (isCurrentDialog(btn)) { toast(errText(e), true); setBusy(btn, false); }
    return;
  }
  const bar = box.querySelector('i'), line = box.querySelector('.line');
  while (isCurrentDialog(btn)) {
    let u;
    try {
      u = await B.UpdateState();
    } catch {
      await new Promise(r => setTimeout(r, 1000)); // the service restarts during the install
      continue;
    }
    if (!isCurrentDialog(btn)) return;
    if (!u || typeof u !== 'object') u = {};
    if (u.phase === 'error') {
      setText(line, u.error || 'Не удалось обновить');
      setBusy(btn, false);
      return;
    }
    const p = u.phase === 'downloading' ? Number(u.progress) || 0 : u.phase === 'idle' || u.phase === 'checking' ? 0 : 100;
    bar.style.width = Math.max(0, Math.min(100, p)) + '%';
    setText(line, u.phase === 'downloading' ? 'Скачиваем… ' + p + '%'
      : u.phase === 'installing' || u.phase === 'ready' ? 'Устанавливаем, окно сейчас закроется' : 'Готовим…');
    await new Promise(r => setTimeout(r, 700));
  }
}
