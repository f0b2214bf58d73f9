// A live broadcast through the page in Chromium and the real program: the
// analysis offers «سجّل البث» instead of the quality cards, the job records
// with its time and size and a «وقّف التسجيل» button, and stopping it ends
// the job done. The broadcast is a growing HLS playlist on 127.0.0.1.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { pageFixture } from './lib/fixture.mjs';
import { startLiveHls } from './lib/liveHls.mjs';

const fx = pageFixture('page-live', {
  media: false,
  scratch: true,
  prepare: async (f) => { f.live = await startLiveHls(await f.tempDir('hls-')); },
  cleanup: async (f) => { await f.live?.close(); },
});
before(async () => { await fx.ready; });

test('a live source is recorded from the page and stopped from its entry', async () => {
  const { page, seen } = await fx.openPage();
  await page.waitForFunction(() => document.getElementById('ver').textContent.startsWith('المحرك جاهز'));
  fx.live.restart();
  await page.fill('#url', fx.live.url('live.m3u8'));
  await page.press('#url', 'Enter');
  await page.waitForSelector('#res:not(.hide)');
  assert.equal(await page.textContent('#dl'), 'سجّل البث');
  assert.equal(await page.isVisible('#opts'), false);
  assert.equal(await page.isVisible('#compBox'), false);
  assert.match(await page.textContent('#mt'), /بث مباشر/);

  await page.click('#dl');
  const entry = page.locator('#jobs .job').first();
  const stop = entry.locator('button.stopRec');
  await stop.waitFor({ state: 'visible' });
  assert.equal(await stop.textContent(), 'وقّف التسجيل');
  assert.equal(await entry.locator('button.pause').isVisible(), false);
  // Time and size so far, no share of a whole.
  await page.waitForFunction(() => /اتسجّل .*KB|MB/.test(document.querySelector('#jobs .job .pin').textContent));
  assert.equal(await entry.locator('.pst').textContent(), 'بسجّل البث...');
  assert.equal(await entry.locator('.bar').isVisible(), false); // no share of a whole to show
  const download = JSON.parse(seen.api.find((c) => c.name === 'download').body);
  assert.equal(download.kind, 'live');
  assert.equal(download.value, 'record');

  await stop.click();
  await page.waitForFunction(() => document.querySelector('#jobs .job .pst').textContent === 'تم التحميل ✔');
  assert.equal(await stop.isVisible(), false);
  assert.equal(await entry.locator('button.openf').isVisible(), true);
  assert.match(await entry.locator('.pin').textContent(), /\.mp4/);
  assert.ok(seen.api.some((c) => c.name === 'stop'));
});
