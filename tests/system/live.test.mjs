// Live broadcasts: a growing HLS playlist on 127.0.0.1 (made with Debian's
// ffmpeg) read by the real engine. The analysis says live; a recording runs
// from now until stopped through the API, ends "done" with a file ffprobe
// plays, and ends likewise when the broadcast ends; a finished playlist is
// no broadcast.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { pollJob, startDownload, waitFor } from './lib/instance.mjs';
import { probeFile, startLiveHls } from './lib/liveHls.mjs';

const fx = systemFixture({
  name: 'live',
  media: false,
  instance: { seed: true },
  prepare: async (f) => {
    f.live = await startLiveHls(await f.tempDir('hls-'));
    f.ending = await startLiveHls(await f.tempDir('hls-end-'), { seconds: 30 });
  },
  cleanup: async (f) => {
    await f.live?.close();
    await f.ending?.close();
  },
});
let inst;
before(async () => ({ inst } = await fx.ready));

const info = async (link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`, { timeout: 300_000 })).json;
const WAIT = { timeout: 240_000, interval: 200 };

// Starts a recording into a fresh folder and waits until bytes arrive.
async function recording(server) {
  server.restart(); // a broadcast that has run out of segments would stand still
  const dir = await fx.tempDir('dl-');
  const id = await startDownload(inst, { url: server.url('live.m3u8'), kind: 'live', value: 'record', dir, title: 'بث تجريبي' });
  const seen = await pollJob(inst, id, { until: (j) => j.state !== 'starting' && !(j.state === 'recording' && !(j.size > 0)), ...WAIT });
  assert.equal(seen.job.state, 'recording', JSON.stringify(seen.history));
  assert.equal(typeof seen.job.recorded, 'number');
  return { dir, id };
}

const leftIn = async (dir) => (await fsp.readdir(dir)).sort();

describe('the analysis', () => {
  test('a playlist that keeps growing is live, also behind a master playlist', async () => {
    for (const name of ['live.m3u8', 'master.m3u8']) {
      const r = await info(fx.live.url(name));
      assert.equal(r.live, true, `${name}: ${JSON.stringify(r)}`);
    }
  });

  test('the same segments with an end mark are no broadcast', async () => {
    const r = await info(fx.live.url('vod.m3u8'));
    assert.equal(r.error, undefined, JSON.stringify(r));
    assert.equal(r.live, undefined, JSON.stringify(r));
  });
});

describe('a recording', () => {
  test('stopped after a few segments: the job ends done with a playable MP4 in the folder', async () => {
    const { dir, id } = await recording(fx.live);
    const from = fx.live.segmentsServed;
    await waitFor(() => fx.live.segmentsServed >= from + 3, { ...WAIT, message: 'three more segments recorded' });
    const stop = await inst.api(`/api/stop?id=${id}`, { method: 'POST' });
    assert.deepEqual(stop.json, { ok: true });
    const { job, states } = await pollJob(inst, id, WAIT);
    assert.equal(job.state, 'done', JSON.stringify(job));
    assert.equal(path.dirname(job.file), dir);
    assert.equal(path.basename(job.file), 'بث تجريبي.mp4');
    assert.deepEqual(await leftIn(dir), ['بث تجريبي.mp4']); // the staging folder went
    assert.ok(states.includes('recording'), states.join(' '));
    const probed = await probeFile(job.file);
    assert.deepEqual(probed.kinds, ['audio', 'video']);
    assert.ok(probed.duration >= 2, `duration ${probed.duration}`);
    // A finished recording cannot be stopped again.
    assert.ok((await inst.api(`/api/stop?id=${id}`, { method: 'POST' })).json.error);
  });

  test('a broadcast that ends by itself ends the recording done', async () => {
    const { id } = await recording(fx.ending);
    fx.ending.end();
    const { job } = await pollJob(inst, id, WAIT);
    assert.equal(job.state, 'done', JSON.stringify(job));
    const probed = await probeFile(job.file);
    assert.ok(probed.kinds.includes('video') && probed.duration > 0, JSON.stringify(probed));
  });

  test('cancelled: nothing is kept', async () => {
    const { dir, id } = await recording(fx.live);
    await inst.api(`/api/cancel?id=${id}`, { method: 'POST' });
    const { job } = await pollJob(inst, id, WAIT);
    assert.equal(job.state, 'canceled', JSON.stringify(job));
    await waitFor(async () => (await leftIn(dir)).length === 0, { ...WAIT, message: 'the folder to be empty' });
  });

  test('only a recording stops; a download is never asked for a recording\'s choice wrongly', async () => {
    assert.ok((await inst.api('/api/stop?id=00000000', { method: 'POST' })).json.error);
    // A list cannot be recorded, nor a recording compressed.
    const dir = await fx.tempDir('dl-');
    const bad = await inst.api('/api/download', {
      method: 'POST', body: { url: fx.live.url('live.m3u8'), kind: 'live', value: 'record', dir, compress: 2 },
    });
    assert.equal(bad.status, 400);
  });
});
