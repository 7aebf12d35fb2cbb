// OXState: the page's pure state functions. Nothing here touches the page,
// so the same file runs in the window and under node's test runner.
(function (root) {
  'use strict';

  // The automatic choice: the fastest answering server, else one not yet
  // probed, else anything at all; mobile-network servers never qualify.
  function bestServer(servers) {
    let fastest = null, unknown = null, any = null;
    for (const s of servers || []) {
      if (!s || s.m) continue;
      if (any === null) any = s;
      if (s.p > 0 && (fastest === null || s.p < fastest.p)) fastest = s;
      if (s.p === 0 && unknown === null) unknown = s;
    }
    return fastest || unknown || any;
  }

  // The service reports only the running server's display name; an id the
  // page asked for wins over other servers sharing that name.
  function resolveServer(servers, requested, serverName) {
    if (!serverName) return requested;
    const list = servers || [];
    if (requested && requested.id) {
      const same = list.find(s => s.id === requested.id && s.n === serverName);
      if (same) return same;
    }
    const named = list.find(s => s.n === serverName);
    if (named) return named;
    return { id: '', n: serverName, c: '', m: false, cat: [], p: 0 };
  }

  const CHOICES = {
    lang: ['ru', 'en'],
    theme: ['violet', 'ocean', 'mint', 'sunset', 'custom'],
    bg: ['dark', 'amoled', 'light'],
    fx: ['none', 'snow', 'sakura', 'ash'],
    zoom: [85, 100, 115, 130],
    mode: [0, 1],
    split: [0, 1, 2],
  };
  const BOOLS = ['autorunInit', 'grid', 'ripple', 'pointerRipples', 'killSwitch', 'ruDirect', 'ads',
    'connectOnStart', 'showLte', 'closeToTray', 'autoUpdate'];
  // Lists longer than any real document are cut, so a hostile file cannot
  // make the page walk millions of entries on every save.
  const MAX_ITEMS = 500;

  const isObject = v => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isText = v => typeof v === 'string' && v.trim() !== '';
  const intIn = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  // Names every object inherits ("__proto__", "constructor", "toString", ...)
  // are never taken as app keys.
  const inherited = k => k in Object.prototype;

  function distinctTexts(list, keep) {
    const seen = new Set(), out = [];
    for (const v of list.slice(0, MAX_ITEMS)) {
      if (!keep(v) || seen.has(v)) continue;
      seen.add(v);
      out.push(v);
    }
    return out;
  }

  // Keeps only what the controls can show; anything else is left out, so the
  // current value stays in force.
  function normaliseSettings(raw) {
    let doc = raw;
    if (typeof doc === 'string') {
      try { doc = JSON.parse(doc); } catch { return {}; }
    }
    if (!isObject(doc)) return {};
    const out = {};
    for (const k of BOOLS) if (own(doc, k) && typeof doc[k] === 'boolean') out[k] = doc[k];
    for (const [k, values] of Object.entries(CHOICES)) {
      if (own(doc, k) && values.includes(doc[k])) out[k] = doc[k];
    }
    if (own(doc, 'hue') && intIn(doc.hue, 0, 359)) out.hue = doc.hue;
    for (const k of ['sat', 'lit']) if (own(doc, k) && intIn(doc[k], 0, 100)) out[k] = doc[k];
    if (own(doc, 'sel') && isText(doc.sel)) out.sel = doc.sel;
    if (own(doc, 'want') && isObject(doc.want)) {
      const want = {};
      for (const k of ['discord', 'tg']) if (own(doc.want, k) && typeof doc.want[k] === 'boolean') want[k] = doc.want[k];
      if (Object.keys(want).length) out.want = want;
    }
    if (own(doc, 'apps') && Array.isArray(doc.apps)) out.apps = distinctTexts(doc.apps, isText);
    if (own(doc, 'appPaths') && isObject(doc.appPaths)) {
      const paths = {};
      for (const k of Object.keys(doc.appPaths).slice(0, MAX_ITEMS)) {
        const v = doc.appPaths[k];
        if (isText(k) && isText(v) && !inherited(k)) paths[k] = v;
      }
      out.appPaths = paths;
    }
    if (own(doc, 'cats') && isObject(doc.cats)) {
      const c = doc.cats, cats = {};
      if (own(c, 'on') && typeof c.on === 'boolean') cats.on = c.on;
      if (own(c, 'count') && intIn(c.count, 1, 6)) cats.count = c.count;
      if (own(c, 'speed') && intIn(c.speed, 1, 5)) cats.speed = c.speed;
      if (own(c, 'size') && intIn(c.size, 0, 2)) cats.size = c.size;
      if (own(c, 'speech') && intIn(c.speech, 0, 2)) cats.speech = c.speech;
      if (own(c, 'sel') && Array.isArray(c.sel)) {
        const sel = distinctTexts(c.sel, v => typeof v === 'string' && /^[a-z0-9_]{1,32}$/.test(v));
        if (sel.length) cats.sel = sel;
      }
      if (Object.keys(cats).length) out.cats = cats;
    }
    return out;
  }

  const OXState = { bestServer, resolveServer, normaliseSettings };
  root.OXState = OXState;
  if (typeof module === 'object' && module.exports) module.exports = OXState;
})(typeof globalThis !== 'undefined' ? globalThis : this);
