// Bypass modules, the service indicator, the reconnect hint and updates:
// the operations the connection screens share with the bypass and settings
// pages. Uses orlix.js only inside functions.
'use strict';

// ---------------------------------------------------------------- service --

let svcReq = null;

function svcShow(state) {
  S.service = state === 'ok' || state === 'old' ? state : 'missing';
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

// ---------------------------------------------------------------- bypass --

const MODULES = ['discord', 'tg'];

function applyBypass(st) {
  if (!st || typeof st !== 'object') return;
  for (const m of MODULES) {
    S.bypass[m] = st[m] === 'on' ? 'ok' : st[m] === 'error' ? 'error' : 'off';
    const err = st[m + 'Error'];
    S.bypassErr[m] = typeof err === 'string' ? err : '';
  }
  S.tgLink = typeof st.tgLink === 'string' ? st.tgLink : '';
  bypassSync();
}

function bypassSync() {
  const running = MODULES.filter(m => S.bypass[m] === 'ok').length;
  const badge = $('bypassBadge');
  setText(badge, String(running));
  badge.classList.toggle('lit', running > 0);
  $('chipDiscord').classList.toggle('lit', S.bypass.discord === 'ok');
  $('chipTg').classList.toggle('lit', S.bypass.tg === 'ok');
  hook('settings');
}

async function setMod(mod, on) {
  S.want[mod] = on;
  save();
  S.bypass[mod] = on ? 'busy' : 'off';
  S.bypassErr[mod] = '';
  bypassSync();
  const rev = sessionRevision;
  try {
    const st = await B.Bypass(mod === 'discord' ? on : null, mod === 'tg' ? on : null);
    if (rev === sessionRevision) applyBypass(st);
  } catch (e) {
    if (rev !== sessionRevision) return;
    S.bypass[mod] = 'error';
    S.bypassErr[mod] = errText(e);
    bypassSync();
  }
}

// ---------------------------------------------------------- reconnect hint --

let hintAt = -Infinity;

function reconnectHint() {
  if (S.st !== 'on' || Date.now() - hintAt < 4000) return;
  hintAt = Date.now();
  toast('Применится при следующем подключении');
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
