// The bridge to the native object. `B.Name(args...)` returns the promise of
// the bound operation Name. Inside the app window the call crosses the
// shell's binding (see app/shell/wire.md); a binding that lacks the method
// rejects with "no method Name" and never falls back to canned data. In a
// plain browser, where the page is opened to look at the design, the preview
// answerer below plays the native side.
(function (root) {
  'use strict';

  const APP_ORIGIN = 'https://orlix.app';
  const bound = () => typeof root.__orlix === 'function';
  const inApp = bound() || root.location?.origin === APP_ORIGIN;

  let lastId = 0;
  const pending = new Map();
  const listeners = new Map();

  function send(message) {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        root.__orlix(JSON.stringify({ id, ...message }));
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  const parse = v => {
    if (typeof v !== 'string') return v;
    try { return JSON.parse(v); } catch { return null; }
  };

  // Answers and events come as JSON values or as their text; anything that
  // is not a well-formed answer to a pending call is dropped.
  root.__orlixAnswer = raw => {
    const a = parse(raw);
    if (!a || typeof a !== 'object' || !pending.has(a.id)) return;
    const { resolve, reject } = pending.get(a.id);
    pending.delete(a.id);
    if (a.ok === true) resolve(a.result === undefined ? null : a.result);
    else reject(new Error(typeof a.error === 'string' ? a.error : 'Ошибка'));
  };

  root.__orlixEvent = raw => {
    const e = parse(raw);
    if (!e || typeof e !== 'object' || typeof e.name !== 'string') return;
    for (const fn of listeners.get(e.name) || []) {
      try { fn(e.data ?? null); } catch (err) { console.error(err); }
    }
  };

  function call(method, args) {
    if (bound()) return send({ method, args });
    if (inApp) return Promise.reject(new Error('no method ' + method));
    return preview(method, args);
  }

  const B = new Proxy({}, {
    get(_, name) {
      // Not a thenable: `await B` must not look like a pending call.
      if (typeof name !== 'string' || name === 'then') return undefined;
      return (...args) => call(name, args);
    },
  });

  // The shell's own runtime: events, readiness, the window's maximised state.
  const BR = {
    inApp,
    get present() { return bound(); },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    ready() { return bound() ? send({ runtime: 'ready', args: [] }) : Promise.resolve(null); },
    isMaximised() { return bound() ? send({ runtime: 'isMaximised', args: [] }) : Promise.resolve(false); },
  };

  // ---- Preview answerer: canned data with the delays of a real backend ----

  const SERVERS = [
    { id: 'de-1', name: 'Германия', country: 'DE', ai: true, games: true },
    { id: 'fi-1', name: 'Финляндия', country: 'FI', ai: false, games: true },
    { id: 'nl-1', name: 'Нидерланды', country: 'NL', ai: true, games: false },
    { id: 'se-1', name: 'Швеция', country: 'SE', ai: false, games: false },
    { id: 'ee-1', name: 'Эстония', country: 'EE', ai: false, games: true },
    { id: 'al-1', name: 'Албания', country: 'AL', ai: true, games: false },
    { id: 'de-lte', name: 'Германия LTE', country: 'DE', ai: false, games: false, mobile: true },
  ];
  const LATENCY = { 'de-1': 74, 'fi-1': 96, 'nl-1': 88, 'se-1': 121, 'ee-1': -1, 'al-1': 187, 'de-lte': 142 };
  const DAY = 86400000;
  const pv = {
    session: null, tgPolls: 0, settings: {}, autorun: false,
    status: { state: 'off', since: 0, server: '', mode: '', rx: 0, tx: 0, rxRate: 0, txRate: 0 },
    counter: 0, bypass: { discord: 'off', tg: 'off' },
    update: { current: '1.0.1', latest: '1.0.2', notes: 'Быстрее подключение после сна\nИсправлены мелкие ошибки',
      size: 40370176, available: false, phase: 'idle', progress: 0, error: '', auto: true },
    spins: 3, owned: ['plain', 'bee', 'army'],
  };

  const later = (ms, value) => new Promise(r => setTimeout(() => r(typeof value === 'function' ? value() : value), ms));
  const refuse = (ms, text) => later(ms).then(() => { throw new Error(text); });
  const copy = v => JSON.parse(JSON.stringify(v));

  function tick() {
    const s = pv.status;
    if (s.state !== 'on') { clearInterval(pv.counter); pv.counter = 0; return; }
    const t = (Date.now() - s.since) / 1000;
    s.rxRate = Math.round(1.6e6 + 9e5 * Math.sin(t / 3) + 4e5 * Math.sin(t * 1.7));
    s.txRate = Math.round(2.2e5 + 9e4 * Math.sin(t / 2));
    s.rx += s.rxRate;
    s.tx += s.txRate;
  }

  function off() {
    clearInterval(pv.counter);
    pv.counter = 0;
    Object.assign(pv.status, { state: 'off', since: Date.now() });
  }

  function account() {
    const s = pv.session;
    return { username: s.username, via: s.via, status: 'active', expireAt: new Date(Date.now() + 24.4 * DAY).toISOString(),
      deviceLimit: 3, activeDevices: 1, usedBytes: 13314398617, limitBytes: 0, servers: copy(SERVERS), motd: '', kicked: false };
  }

  function bypassStatus() {
    const b = pv.bypass;
    return { discord: b.discord, tg: b.tg, tgLink: b.tg === 'on' ? 'tg://proxy?server=127.0.0.1&port=1443&secret=ee0000preview' : '' };
  }

  const ANSWERS = {
    Info: () => later(300, () => ({ version: '1.0.1', device: 'ThinkPad X1 Carbon', os: '', settings: copy(pv.settings),
      autorun: pv.autorun, session: pv.session && copy(pv.session), service: 'ok', host: '', updated: false, connect: false })),
    SaveSettings: text => later(300, () => { pv.settings = JSON.parse(text); return null; }),
    SetAutostart: on => later(300, () => { pv.autorun = !!on; return null; }),
    Minimize: () => later(0, null), ToggleMaximize: () => later(0, null), Show: () => later(0, null),
    Close: () => later(0, null), QuitAll: () => later(0, null),
    OpenURL: () => later(300, null), OpenInBrowser: () => later(300, null), CopyText: () => later(300, null),
    Login: (login, password) => String(password || '').length < 6
      ? refuse(900, 'Неверный логин или пароль')
      : later(900, () => (pv.session = { username: String(login).replace(/^@/, ''), via: 'site' })),
    Register: name => later(1200, () => (pv.session = { username: String(name), via: 'site' })),
    TGStart: () => later(700, () => { pv.tgPolls = 0; return { sessionId: 'preview', botUrl: 'https://t.me/orlixnet_bot?start=preview' }; }),
    TGPoll: () => later(300, () => (++pv.tgPolls < 3 ? null : (pv.session = { username: 'orlix_user', via: 'tg' }))),
    CancelTGLogin: () => later(300, null),
    Logout: () => later(400, () => { pv.session = null; off(); pv.bypass = { discord: 'off', tg: 'off' }; return null; }),
    Account: () => pv.session ? later(800, account) : refuse(300, 'not signed in'),
    Connect: (id, opts) => {
      const srv = SERVERS.find(s => s.id === id);
      if (!srv) return refuse(300, 'Сервер не найден, обновите список');
      off();
      Object.assign(pv.status, { state: 'connecting', server: srv.name, mode: opts && opts.mode === 'proxy' ? 'proxy' : 'tun' });
      return later(1400, () => {
        Object.assign(pv.status, { state: 'on', since: Date.now(), rx: 0, tx: 0, rxRate: 0, txRate: 0 });
        pv.counter = setInterval(tick, 1000);
        return copy(pv.status);
      });
    },
    Disconnect: () => later(500, () => { off(); return copy(pv.status); }),
    Status: () => later(300, () => copy(pv.status)),
    Ping: ids => later(1200, () => Object.fromEntries((ids || []).map(id => [id, LATENCY[id] ?? -1]))),
    SpeedTest: () => pv.status.state === 'on' ? later(2500, 87.4) : refuse(1500, 'Не удалось измерить скорость'),
    Bypass: (discord, tg) => later(1100, () => {
      if (discord !== null && discord !== undefined) pv.bypass.discord = discord ? 'on' : 'off';
      if (tg !== null && tg !== undefined) pv.bypass.tg = tg ? 'on' : 'off';
      return bypassStatus();
    }),
    RestartDiscord: () => refuse(1200, 'Discord не найден'),
    RestartService: () => later(1500, null),
    CollectLogs: () => later(2000, 'C:\\Users\\preview\\Desktop\\orlix-report.zip'),
    AdCheck: () => later(1500, true),
    InstalledApps: () => later(900, [
      { name: 'Google Chrome', path: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe' },
      { name: 'Telegram Desktop', path: 'C:\\Users\\preview\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe' },
      { name: 'Steam', path: 'C:\\Program Files (x86)\\Steam\\steam.exe' },
      { name: 'Discord', path: 'C:\\Users\\preview\\AppData\\Local\\Discord\\app-1.0.9\\Discord.exe' },
    ]),
    PickExe: () => later(300, ''),
    ExportSettings: () => later(500, 'C:\\Users\\preview\\Documents\\orlix-settings.json'),
    ImportSettings: () => later(500, ''),
    UpdateCheck: () => later(1300, () => { pv.update.available = true; return copy(pv.update); }),
    UpdateState: () => later(300, () => {
      const u = pv.update;
      if (u.phase === 'downloading') {
        u.progress = Math.min(100, u.progress + 17);
        if (u.progress === 100) u.phase = 'ready';
      } else if (u.phase === 'ready') u.phase = 'installing';
      return copy(u);
    }),
    UpdateInstall: () => later(500, () => { Object.assign(pv.update, { phase: 'downloading', progress: 0 }); return copy(pv.update); }),
    UpdateAuto: on => later(300, () => { pv.update.auto = !!on; return copy(pv.update); }),
    CasinoState: () => later(600, () => ({ success: true, canPlay: pv.spins > 0, leftDays: 24, stakes: [1, 3, 5, 7],
      allStakes: [1, 3, 5, 7], spinsLeft: pv.spins, spinsTotal: 3, nextAt: new Date(Date.now() + 5 * 3600000).toISOString(),
      odds: { jackpot: 100, x5: 300, x3: 1000, x2: 1600, x1: 3000, lose: 4000 }, jackpotDays: 30 })),
    CasinoSpin: stake => later(1600, () => {
      pv.spins = Math.max(0, pv.spins - 1);
      return { ok: true, outcome: 'x2', stake, delta: stake, spinsLeft: pv.spins };
    }),
    CatMarket: () => refuse(400, 'нет каталога в предпросмотре'),
    CatArt: () => refuse(300, 'no picture'),
    CatShop: action => later(700, () => ({ owned: copy(pv.owned), hours: 585, reason: action === 'state' ? '' : 'preview' })),
  };

  function preview(method, args) {
    const answer = Object.prototype.hasOwnProperty.call(ANSWERS, method) && ANSWERS[method];
    if (!answer) return Promise.reject(new Error('no method ' + method));
    return answer(...(args || []));
  }

  root.B = B;
  root.BR = BR;
})(globalThis);
