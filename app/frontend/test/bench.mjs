// Figures of the page in Debian's Chromium with the GPU off, as the window
// runs it: start-up to an interactive home with a saved session, frame
// intervals and CPU while its animations run, and CPU while the window is
// hidden. Not a test: run it by hand (node app/frontend/test/bench.mjs) and
// read the lines "name: value unit".
import { startChromium, openApp, cpuSeconds } from './cdp.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const line = (name, value, unit) => console.log(`${name}: ${typeof value === 'number' ? value.toFixed(1) : value} ${unit}`);

const cdp = await startChromium();
try {
  const app = await openApp(cdp, { settings: { lang: 'ru' } });

  // Start-up: from the first paint to the home screen with the account loaded.
  const runs = [];
  for (let i = 0; i < 9; i++) {
    await app.navigate();
    await app.until("performance.getEntriesByName('orlix:home').length > 0");
    runs.push(await app.evaluate(`(() => {
      const paint = performance.getEntriesByName('first-paint')[0] || performance.getEntriesByName('first-contentful-paint')[0];
      const home = performance.getEntriesByName('orlix:home')[0];
      return { paint: paint ? paint.startTime : NaN, home: home.startTime };
    })()`));
  }
  line('startup first paint (median of 9)', median(runs.map(r => r.paint)), 'ms');
  line('startup first paint to interactive home (median of 9)', median(runs.map(r => r.home - r.paint)), 'ms');
  line('startup first paint to interactive home (worst of 9)', Math.max(...runs.map(r => r.home - r.paint)), 'ms');

  // While connecting (the power button's waves), the first seconds connected
  // (waves, the grid wave, the toast) and later (the page stands still).
  const cpu = async ms => { const a = await cpuSeconds(cdp); await sleep(ms); return ((await cpuSeconds(cdp)) - a) / ms * 1e5; };
  await app.evaluate("__native.hold('Connect'); document.getElementById('power').click()");
  await sleep(300);
  line('connecting, waves running: CPU of all browser processes', await cpu(4000), '% of one core');
  await app.evaluate("__native.release('Connect'); __native.unhold('Connect')");
  await app.until("S.st === 'on'");
  line('first 7 s connected (waves, grid wave, toast): CPU', await cpu(7000), '% of one core');
  line('connected, still: CPU of all browser processes', await cpu(5000), '% of one core');

  // Frame intervals and long frames while pages change and grid waves run.
  const frames = async (ms, drive) => app.evaluate(`new Promise(done => {
    const gaps = [], long = [];
    const po = new PerformanceObserver(l => { for (const e of l.getEntries()) long.push(e.duration); });
    try { po.observe({ type: 'long-animation-frame' }); } catch {}
    let last = performance.now(), end = last + ${ms};
    (${drive})();
    const step = t => { gaps.push(t - last); last = t; if (t < end) requestAnimationFrame(step); else { po.disconnect(); done({ gaps, long }); } };
    requestAnimationFrame(step);
  })`);
  const busy = await frames(5000, `() => {
    const pages = ['servers', 'account', 'home'];
    let i = 0;
    const t = setInterval(() => { go(pages[i++ % 3]); if (S.page === 'home') ripple(300, 300); }, 600);
    setTimeout(() => clearInterval(t), 4800);
  }`);
  line('page changes and grid waves: frame interval p50', median(busy.gaps), 'ms');
  line('page changes and grid waves: frame interval p95', pct(busy.gaps, 0.95), 'ms');
  line('page changes and grid waves: frame interval max', Math.max(...busy.gaps), 'ms');
  line('page changes and grid waves: frames with over 50 ms of work', busy.long.length, 'frames');
  await app.evaluate("go('home')");
  await sleep(1500);

  // Hidden: the window minimised, the page left alone for 10 s.
  await app.windowState('minimized');
  await app.until("document.visibilityState === 'hidden'");
  await sleep(1000);
  const polls0 = await app.evaluate("__native.count('Status')");
  const h0 = await cpuSeconds(cdp);
  await sleep(10000);
  const h1 = await cpuSeconds(cdp);
  line('hidden, connected: CPU of all browser processes', (h1 - h0) / 10 * 100, '% of one core');
  line('hidden: status polls in 10 s', (await app.evaluate("__native.count('Status')")) - polls0, 'calls');
  await app.windowState('normal');
  await app.until("document.visibilityState === 'visible'");
  const v0 = await cpuSeconds(cdp);
  await sleep(10000);
  const v1 = await cpuSeconds(cdp);
  line('visible again, connected, still: CPU of all browser processes', (v1 - v0) / 10 * 100, '% of one core');

  // The look's effects: falling snow, four cat-rabbits and pointer ripples
  // driven by a pointer crossing the home page, then all of them hidden.
  await app.evaluate("S.fx = 'snow'; setFx('snow')");
  await sleep(1000);
  line('falling snow: CPU of all browser processes', await cpu(5000), '% of one core');
  await app.evaluate("S.fx = 'none'; setFx('none'); CP.on = true; catsBuild()");
  await sleep(1000);
  line('four cat-rabbits: CPU of all browser processes', await cpu(5000), '% of one core');
  await app.evaluate("S.fx = 'snow'; setFx('snow')");
  await sleep(1000);
  line('snow and four cat-rabbits: CPU of all browser processes', await cpu(5000), '% of one core');
  const fx = await frames(5000, `() => {
    const pane = document.getElementById('pane'), r = pane.getBoundingClientRect();
    let i = 0;
    const t = setInterval(() => {
      const x = r.left + 40 + (i * 23) % (r.width - 80), y = r.top + 60 + (i * 17) % (r.height - 120);
      pane.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y, pointerType: 'mouse' }));
      i++;
    }, 16);
    setTimeout(() => clearInterval(t), 4800);
  }`);
  line('snow, cat-rabbits and pointer ripples: frame interval p50', median(fx.gaps), 'ms');
  line('snow, cat-rabbits and pointer ripples: frame interval p95', pct(fx.gaps, 0.95), 'ms');
  line('snow, cat-rabbits and pointer ripples: frames with over 50 ms of work', fx.long.length, 'frames');
  await app.windowState('minimized');
  await app.until("document.visibilityState === 'hidden'");
  await sleep(1000);
  const e0 = await cpuSeconds(cdp);
  await sleep(10000);
  const e1 = await cpuSeconds(cdp);
  line('hidden with snow and cat-rabbits on: CPU of all browser processes', (e1 - e0) / 10 * 100, '% of one core');
  line('hidden: canvas pixels kept', await app.evaluate("[...document.querySelectorAll('canvas')].reduce((n, c) => n + c.width * c.height, 0)"), 'px');
  line('hidden: cat-rabbits on the page', await app.evaluate("document.querySelectorAll('#catLayer > *').length"), 'elements');
  await app.windowState('normal');
} finally {
  await cdp.close();
}
