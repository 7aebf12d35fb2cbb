// A stand-in for the native side of the window, speaking the shell's wire
// format (app/shell/wire.md): the page calls window.__orlix(text), answers
// come back through window.__orlixAnswer, events through __orlixEvent.
// Tests steer it through window.__native: replace handlers, hold a method's
// answers until they release them, read the calls made.
(() => {
  const cfg = window.__nativeConfig || {};
  const DAY = 86400000;
  const SERVERS = [
    { id: 'de-1', name: 'Германия', country: 'DE', ai: true, games: false },
    { id: 'fi-1', name: 'Финляндия', country: 'FI', ai: false, games: true },
    { id: 'nl-1', name: 'Нидерланды', country: 'NL', ai: true, games: true },
  ];
  const off = { state: 'off', since: 0, server: '', mode: '', rx: 0, tx: 0, rxRate: 0, txRate: 0 };

  const N = window.__native = {
    calls: [],
    held: {},       // method -> list of pending calls while held
    holding: new Set(),
    settings: cfg.settings === undefined ? { lang: 'ru' } : cfg.settings,
    session: cfg.session === undefined ? { username: 'ivan', via: 'site' } : cfg.session,
    servers: cfg.servers || SERVERS,
    status: { ...off },
    info: cfg.info || {},
    account(extra) {
      return { username: N.session ? N.session.username : '', via: N.session ? N.session.via : '', status: 'active',
        expireAt: new Date(Date.now() + (cfg.days ?? 20.5) * DAY).toISOString(), deviceLimit: 3, activeDevices: 1,
        usedBytes: 5368709120, limitBytes: 0, servers: N.servers, motd: '', kicked: false, ...(cfg.account || {}), ...(extra || {}) };
    },
    count(method) { return N.calls.filter(c => c.method === method).length; },
    // While a method is held its calls wait; release answers the oldest one,
    // with `value` when given, else with what its handler gives, or rejects
    // it with `error`.
    hold(method) { N.holding.add(method); N.held[method] = N.held[method] || []; },
    unhold(method) { N.holding.delete(method); },
    pending(method) { return (N.held[method] || []).length; },
    release(method, value, error) {
      const call = (N.held[method] || []).shift();
      if (!call) throw new Error('nothing held for ' + method);
      if (error !== undefined) return N.answer(call.id, undefined, error);
      return N.run(call, value);
    },
    emit(name, data) { window.__orlixEvent({ name, data: data === undefined ? null : data }); },
    answer(id, result, error) {
      const a = error === undefined ? { id, ok: true, result: result === undefined ? null : result } : { id, ok: false, error };
      Promise.resolve().then(() => window.__orlixAnswer(JSON.stringify(a)));
    },
    run(call, value) {
      const fn = N.handlers[call.method];
      if (value !== undefined) return N.answer(call.id, value);
      if (!fn) return N.answer(call.id, undefined, 'no method ' + call.method);
      Promise.resolve().then(() => fn(...call.args)).then(r => N.answer(call.id, r), e => N.answer(call.id, undefined, String(e && e.message || e)));
    },
    handlers: {
      Info: () => ({ version: '1.0.1', device: 'Test PC', os: 'Linux', settings: N.settings, autorun: true, session: N.session,
        service: 'ok', host: 'orlix.test', updated: false, connect: false, ...N.info }),
      SaveSettings: text => { N.settings = JSON.parse(text); return null; },
      SetAutostart: () => null,
      UpdateAuto: on => ({ available: false, phase: 'idle', auto: on }),
      UpdateState: () => ({ available: false, phase: 'idle' }),
      UpdateCheck: () => ({ available: false, phase: 'idle' }),
      Account: () => N.account(),
      Status: () => N.status,
      Connect: (id, opts) => {
        const s = N.servers.find(x => x.id === id);
        if (!s) throw new Error('Сервер не найден, обновите список');
        N.status = { ...off, state: 'on', since: Date.now(), server: s.name, mode: opts.mode };
        return N.status;
      },
      Disconnect: () => { N.status = { ...N.status, state: 'off', since: Date.now() }; return N.status; },
      Ping: ids => Object.fromEntries(ids.map((id, i) => [id, 40 + 30 * i])),
      SpeedTest: () => 93.4,
      Bypass: () => ({ discord: 'off', tg: 'off' }),
      Login: login => { N.session = { username: login, via: 'site' }; return N.session; },
      Register: name => { N.session = { username: name, via: 'site' }; return N.session; },
      TGStart: () => ({ sessionId: 'tg-1', botUrl: 'https://t.me/orlixnet_bot?start=tg-1' }),
      TGPoll: () => null,
      CancelTGLogin: () => null,
      Logout: () => { N.session = null; N.status = { ...off }; return null; },
      Minimize: () => null, ToggleMaximize: () => null, Show: () => null, Close: () => null, QuitAll: () => null,
      OpenURL: () => null, OpenInBrowser: () => null, CopyText: () => null,
    },
  };
  for (const m of cfg.missing || []) delete N.handlers[m];

  window.__orlix = text => {
    const m = JSON.parse(text);
    if (m.runtime) {
      N.calls.push({ method: '#' + m.runtime, args: m.args });
      N.answer(m.id, m.runtime === 'isMaximised' ? false : null);
      return;
    }
    const call = { id: m.id, method: m.method, args: m.args, at: Date.now() };
    N.calls.push(call);
    if (N.holding.has(m.method)) { N.held[m.method].push(call); return; }
    N.run(call);
  };
})();
