// The bridge to the installer's bound object `Setup`. `S.Name(args...)`
// returns the promise of the operation Name. Inside the installer window the
// call crosses the shell's binding (app/shell/wire.md); opened in a plain
// browser, where the page is looked at for its design, the preview answerer
// below plays the installer: the mode comes from the address's "mode" key
// (install, upgrade, uninstall) and "fail" names a phase whose first run
// fails (stop, files, service, shortcuts).
(function (root) {
  'use strict';

  const SETUP_ORIGIN = 'https://orlix.app';
  const bound = () => typeof root.__orlix === 'function';
  const inWindow = bound() || root.location?.origin === SETUP_ORIGIN;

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

  root.__orlixAnswer = raw => {
    const a = parse(raw);
    if (!a || typeof a !== 'object' || !pending.has(a.id)) return;
    const { resolve, reject } = pending.get(a.id);
    pending.delete(a.id);
    if (a.ok === true) resolve(a.result === undefined ? null : a.result);
    else reject(new Error(typeof a.error === 'string' ? a.error : 'Ошибка'));
  };

  function dispatch(name, data) {
    for (const fn of listeners.get(name) || []) {
      try { fn(data ?? null); } catch (err) { console.error(err); }
    }
  }

  root.__orlixEvent = raw => {
    const e = parse(raw);
    if (!e || typeof e !== 'object' || typeof e.name !== 'string') return;
    dispatch(e.name, e.data);
  };

  function call(method, args) {
    if (bound()) return send({ method, args });
    if (inWindow) return Promise.reject(new Error('no method ' + method));
    return preview(method, args);
  }

  const S = new Proxy({}, {
    get(_, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      return (...args) => call(name, args);
    },
  });

  const SR = {
    inWindow,
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    ready() { return bound() ? send({ runtime: 'ready', args: [] }) : Promise.resolve(null); },
  };

  // ---- Preview answerer ----

  const query = new URLSearchParams(root.location?.search || '');
  const pv = {
    mode: ['install', 'upgrade', 'uninstall'].includes(query.get('mode')) ? query.get('mode') : 'install',
    fail: query.get('fail') || '',
    dir: 'C:\\Program Files\\ORLIX.net',
    runs: 0,
  };
  const FAILURES = {
    stop: 'open service manager: Access is denied',
    files: 'Не удалось обновить WinDivert64.sys. Закройте программы, использующие WinDivert, или перезагрузите ' +
      'компьютер и повторите установку. rename C:\\Program Files\\ORLIX.net\\zapret\\bin\\WinDivert64.sys: ' +
      'The process cannot access the file because it is being used by another process',
    service: 'service did not reach the running state',
    shortcuts: 'shortcut: the folder for it is unknown',
  };

  const later = (ms, value) => new Promise(r => setTimeout(() => r(typeof value === 'function' ? value() : value), ms));
  const step = (id, state, pct, detail = '') => dispatch('step', { id, state, detail, pct });

  async function previewInstall() {
    const failAt = pv.runs++ === 0 ? pv.fail : '';
    const phases = [['stop', 5, 5, 500], ['files', 10, 70, 0], ['service', 75, 75, 900], ['shortcuts', 92, 92, 400]];
    for (const [id, pct, done, ms] of phases) {
      step(id, 'run', pct);
      if (id === 'files') {
        for (let p = 10; p < 70; p += 4) { await later(80); step('files', 'run', p + 4); }
      } else {
        await later(ms);
      }
      if (failAt === id) {
        step(id, 'fail', pct, FAILURES[id]);
        throw new Error(FAILURES[id]);
      }
      step(id, 'done', done);
    }
    step('finish', 'done', 100);
    return null;
  }

  async function previewUninstall() {
    step('stop', 'run', 10); await later(500); step('stop', 'done', 25);
    step('service', 'run', 30); await later(900); step('service', 'done', 60);
    step('files', 'run', 65); await later(600); step('files', 'done', 100);
    return null;
  }

  const ANSWERS = {
    Info: () => later(150, () => ({ mode: pv.mode, version: '1.0.1', installed: pv.mode === 'install' ? '' : '1.0.0',
      dir: pv.dir })),
    ChooseDir: () => later(300, () => (pv.dir = 'D:\\Apps\\ORLIX.net')),
    Install: () => previewInstall(),
    Uninstall: () => previewUninstall(),
    Launch: () => later(0, null), Quit: () => later(0, null), Minimize: () => later(0, null), OpenURL: () => later(0, null),
  };

  function preview(method, args) {
    const answer = ANSWERS[method];
    if (!answer) return Promise.reject(new Error('no method ' + method));
    if (root.console) console.info('preview:', method, JSON.stringify(args));
    return answer(...args);
  }

  root.S = S;
  root.SR = SR;
})(window);
