// Steps the shell tests and the browser driver check: each result goes back
// through the bound method "Report".
const log = (text) => {
  const li = document.createElement('li');
  li.textContent = text;
  document.getElementById('log').append(li);
};
const report = (what, data) => B.call('Report', what, data ?? null);
const state = document.getElementById('state');

B.on('close-request', () => { log('close-request'); report('close-request', { marker: window.marker === 42 }); });
B.on('tray', d => { log('tray ' + d); report('tray', d); });
B.on('hello', d => report('hello', d));
B.on('reload', () => location.reload());

document.getElementById('echo').onclick = async () => {
  const r = await B.call('Echo', { clicked: true });
  log('echo ' + JSON.stringify(r));
  report('clicked-echo', r);
};
document.getElementById('fail').onclick = () => B.call('Fail', 'нажато').catch(e => { log(e.message); report('clicked-fail', e.message); });
document.getElementById('maximise').onclick = async () => {
  await B.call('ToggleMaximise');
  report('maximised', await B.runtime('isMaximised'));
};
document.getElementById('close').onclick = () => B.call('TryClose');

window.marker = 42;
window.addEventListener('message', e => { if (e.data === 'frame-called') report('frame-called'); });

async function steps() {
  await B.runtime('ready');
  state.textContent = 'Готово';
  report('ready');

  const nested = { list: [1, 2.5, null, true, { deep: ['в', 'глубине', '😀'] }], text: 'Привет, мир — «ёлка»' };
  const big = 'я'.repeat(512 * 1024);  // 1 MiB of UTF-8
  const echoed = await B.call('Echo', nested, big);
  report('echo', { same: JSON.stringify(echoed) === JSON.stringify([nested, big]) });

  try { await B.call('Fail', 'нет'); } catch (e) { report('rejected', e.message); }
  try { await B.call('Missing'); } catch (e) { report('missing', e.message); }

  const served = await fetch('/data.json').then(async r => ({ status: r.status, cache: r.headers.get('cache-control'), body: await r.json() }));
  const missing = await fetch('/nothing.txt').then(r => r.status);
  const foreign = await fetch('https://example.com/').then(() => 'reached', () => 'refused');
  const lookalike = await fetch('https://orlix.app.example.com/x').then(() => 'reached', () => 'refused');
  report('fetches', { served, missing, foreign, lookalike });

  const frames = ['frame.html', 'data:text/html,<script>window.__orlix(JSON.stringify({id:1,method:"Forbidden",args:["data frame"]}));parent.postMessage("frame-called","*")</script>'];
  for (const src of frames) {
    const f = document.createElement('iframe');
    f.src = src;
    f.hidden = true;
    document.body.append(f);
  }
  report('steps-done');
}
steps();
