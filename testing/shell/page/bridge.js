// The page's end of the wire: promises for bound calls, listeners for events.
(() => {
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  window.__orlixAnswer = a => {
    const p = pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    if (a.ok) p.resolve(a.result); else p.reject(new Error(a.error));
  };
  window.__orlixEvent = e => (listeners.get(e.name) || []).forEach(fn => fn(e.data));
  const send = msg => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.__orlix(JSON.stringify({ id, ...msg }));
  });
  window.B = {
    call: (method, ...args) => send({ method, args }),
    runtime: name => send({ runtime: name, args: [] }),
    on: (name, fn) => listeners.set(name, [...(listeners.get(name) || []), fn]),
    raw: text => window.__orlix(text),
  };
})();
