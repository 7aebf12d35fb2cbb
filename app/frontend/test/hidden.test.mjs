// A real minimised window (over the DevTools pipe, as the shell drives the
// browser): hidden, the page leaves the service alone; shown again, it asks
// for the status at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startChromium, openApp } from './cdp.mjs';

const sleep = ms => new Promise(r => setTimeout(r, ms));

test('a hidden window polls nothing and polls at once when shown again', async () => {
  const cdp = await startChromium();
  try {
    const app = await openApp(cdp, { settings: { lang: 'ru' } });
    await app.navigate();
    await app.evaluate("document.getElementById('power').click()");
    await app.until("S.st === 'on'");
    await app.windowState('minimized');
    await app.until("document.visibilityState === 'hidden'");
    assert.equal(await app.evaluate("document.getElementById('waves').width"), 0, 'no backing store while hidden');
    const before = await app.evaluate("__native.count('Status')");
    await sleep(2200); // two ticks of the one-second poll timer
    assert.equal(await app.evaluate("__native.count('Status')"), before);
    await app.windowState('normal');
    await app.until("document.visibilityState === 'visible'");
    await app.until(`__native.count('Status') > ${before}`, 500);
  } finally {
    await cdp.close();
  }
});
