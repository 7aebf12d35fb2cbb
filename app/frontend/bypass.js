// The bypass page: the Discord and Telegram modules that the service runs
// without the VPN, their states, switches and extras, the sidebar badge and
// the home card's chips. Uses orlix.js only inside functions.
'use strict';

const MODULES = ['discord', 'tg'];

const MOD_CARDS = {
  discord: {
    title: 'Discord', origin: 'на основе zapret', icon: 'gamepad',
    desc: 'Голосовые каналы, звонки и сообщения Discord открываются напрямую, без VPN. Остальной трафик не трогается.',
    extra: '<span class="line">Перезапустите Discord, если он был открыт</span>'
      + '<button type="button" class="btn small ghost" data-mod-act="restart" data-ic="refresh"><span>Перезапустить</span></button>',
  },
  tg: {
    title: 'Telegram', origin: 'на основе tg-ws-proxy', icon: 'telegram',
    desc: 'Локальный прокси пускает Telegram Desktop через WebSocket. Работает без VPN: добавьте прокси в Telegram одной кнопкой.',
    extra: '<span class="line" data-tg-proxy>Прокси 127.0.0.1:1443</span>'
      + '<span class="mod-btns"><button type="button" class="btn small ghost" data-mod-act="copy" data-ic="copy"><span>Копировать</span></button>'
      + '<button type="button" class="btn small" data-mod-act="add" data-ic="telegram"><span>Добавить в Telegram</span></button></span>',
  },
};

function bypassPage() {
  const cards = MODULES.map(m => {
    const c = MOD_CARDS[m];
    return `<div class="card mod" data-mod="${m}">`
      + `<div class="mod-top"><span class="mod-ic" data-ic="${c.icon}"></span>`
      + `<span class="mod-name"><b id="modTitle-${m}">${c.title}</b><span class="line">${c.origin}</span></span>`
      + `<button type="button" class="sw" role="switch" aria-checked="false" aria-labelledby="modTitle-${m}" data-mod-switch></button></div>`
      + `<p class="mod-desc">${c.desc}</p>`
      + `<div class="mod-status"><i class="dot"></i><span data-mod-status>Выключено</span></div>`
      + `<div class="mod-extra" inert>${c.extra}</div></div>`;
  }).join('');
  const page = $('p-bypass');
  page.innerHTML = '<header class="head"><div><h1 id="bypassTitle">Обходы</h1>'
    + '<p class="sub">Включаются отдельно от VPN и работают, даже когда он выключен</p></div></header>'
    + `<div class="mods">${cards}</div>`
    + '<p class="card note"><span data-ic="info"></span><span>Обходы ставит и запускает служба ORLIX, поэтому права администратора больше не спрашиваются. '
    + 'Если что-то перестало открываться, выключите модуль: всё вернётся как было. Антивирус может ругаться на WinDivert в обходе Discord: '
    + 'это драйвер перехвата пакетов, он нужен для обхода.</span></p>';
  page.removeAttribute('aria-label');
  page.setAttribute('aria-labelledby', 'bypassTitle');
  fillIcons(page);
  page.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    const card = t && t.closest('[data-mod]');
    if (!card) return;
    const m = card.dataset.mod;
    if (t.closest('[data-mod-switch]')) { setMod(m, !modOn(m)); return; }
    const act = t.closest('[data-mod-act]');
    if (act && !act.disabled && S.bypass[m] === 'ok') modExtra(act.dataset.modAct, act);
  });
}

// The switch reads as on while a module starts or runs; pressing it then
// switches the module off.
const modOn = m => S.bypass[m] === 'busy' || S.bypass[m] === 'ok';

// The port the service's proxy listens on, from its link.
function tgPort() {
  const m = /[?&]port=(\d{1,5})(?:&|$)/.exec(S.tgLink);
  return m ? m[1] : '1443';
}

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
  for (const card of $$('#p-bypass [data-mod]')) {
    const m = card.dataset.mod, state = S.bypass[m];
    card.dataset.state = state;
    const sw = card.querySelector('[data-mod-switch]');
    sw.setAttribute('aria-checked', modOn(m) ? 'true' : 'false');
    const status = { off: 'Выключено', busy: 'Запускается…', ok: 'Работает' }[state] || S.bypassErr[m] || 'Ошибка';
    setText(card.querySelector('[data-mod-status]'), status);
    card.querySelector('.mod-extra').inert = state !== 'ok';
  }
  const proxy = $('p-bypass').querySelector('[data-tg-proxy]');
  if (proxy) setText(proxy, 'Прокси 127.0.0.1:' + tgPort());
  const copy = $('p-bypass').querySelector('[data-mod-act="copy"]');
  if (copy) copy.disabled = !S.tgLink;
  const add = $('p-bypass').querySelector('[data-mod-act="add"]');
  if (add) add.disabled = !S.tgLink;
  hook('settings');
}

// Each answer is applied as it arrives: when the switch is pressed again
// while a module starts, the answer that comes last decides.
async function setMod(mod, on) {
  S.want[mod] = on;
  save();
  S.bypass[mod] = on ? 'busy' : 'off';
  S.bypassErr[mod] = '';
  bypassSync();
  const rev = sessionRevision;
  try {
    const st = await B.Bypass(mod === 'discord' ? on : null, mod === 'tg' ? on : null);
    if (rev !== sessionRevision) return;
    if (!st || typeof st !== 'object') throw new Error('Ошибка');
    applyBypass(st);
  } catch (e) {
    if (rev !== sessionRevision) return;
    S.bypass[mod] = 'error';
    S.bypassErr[mod] = errText(e);
    bypassSync();
  }
}

async function modExtra(act, btn) {
  if (act === 'copy') {
    if (!S.tgLink) return;
    try { await B.CopyText(S.tgLink); toast('Ссылка на прокси скопирована'); } catch (e) { toast(errText(e), true); }
  } else if (act === 'add') {
    if (S.tgLink) B.OpenURL(S.tgLink).catch(e => toast(errText(e), true));
  } else if (act === 'restart') {
    if (btn.classList.contains('busy')) return;
    setBusy(btn, true);
    try { await B.RestartDiscord(); toast('Discord перезапущен'); } catch (e) { toast(errText(e), true); }
    setBusy(btn, false);
  }
}
