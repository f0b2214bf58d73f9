// Sources shaped like the ones real sites serve, made here with Debian's
// ffmpeg: an HLS master without CODECS, a DASH manifest without a duration
// holding only a picture, one holding only sound, and streams the engine
// cannot finish (sample encryption, a missing fragment, a missing page).
// What the analysis offers and what a failure says come from the real
// yt-dlp of the program's engine.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { runDownload, waitFor } from './lib/instance.mjs';
import { runOk } from './lib/run.mjs';

const FFMPEG = '/usr/bin/ffmpeg'; // Debian's, from scripts/setup.sh

const SENTENCES = Object.freeze({
  notFound: 'الصفحة أو الملف مش موجود، اتأكد من الرابط.',
  encrypted: 'الفيديو ده متشفّر بطريقة البرنامج ميعرفش يفكّها، فمينفعش يتنزّل.',
  missingFragment: 'جزء من الفيديو مش موجود على الموقع، فمقدرتش أكمّل. جرّب تاني بعد شوية أو اختار جودة تانية.',
});

const ff = (...args) => runOk(FFMPEG, ['-v', 'error', '-y', ...args], { timeout: 120_000 });
const picture = (size) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=10:duration=2`];
const sound = ['-f', 'lavfi', '-i', 'sine=duration=2'];

// Makes the sources in dir and resolves with it.
async function makeSources(dir) {
  for (const d of ['hls', 'vonly', 'aonly', 'enc']) await fsp.mkdir(path.join(dir, d));
  // Two muxed variants, and a master that names neither codec.
  await ff(...picture('160x120'), ...sound, '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-f', 'hls',
    '-hls_time', '1', '-hls_playlist_type', 'vod', path.join(dir, 'hls', 'low.m3u8'));
  await ff(...picture('320x240'), ...sound, '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-f', 'hls',
    '-hls_time', '1', '-hls_playlist_type', 'vod', '-hls_segment_filename', path.join(dir, 'hls', 'high%d.ts'),
    path.join(dir, 'hls', 'high.m3u8'));
  await fsp.writeFile(path.join(dir, 'hls', 'master.m3u8'), [
    '#EXTM3U',
    '#EXT-X-STREAM-INF:BANDWIDTH=300000,AVERAGE-BANDWIDTH=200000,RESOLUTION=320x240', 'high.m3u8',
    '#EXT-X-STREAM-INF:BANDWIDTH=150000,AVERAGE-BANDWIDTH=100000,RESOLUTION=160x120', 'low.m3u8', ''].join('\n'));
  // A picture alone, its manifest without a duration (the fragments have one).
  await ff(...picture('320x240'), '-c:v', 'libx264', '-f', 'dash', '-seg_duration', '1',
    path.join(dir, 'vonly', 'manifest.mpd'));
  const mpd = path.join(dir, 'vonly', 'manifest.mpd');
  await fsp.writeFile(mpd, (await fsp.readFile(mpd, 'utf8')).replace(/\s*mediaPresentationDuration="[^"]*"/, ''));
  // Sound alone.
  await ff(...sound, '-c:a', 'aac', '-f', 'dash', '-seg_duration', '1', path.join(dir, 'aonly', 'manifest.mpd'));
  // Sample encryption with a plain key, and a playlist whose first fragment is not there.
  await fsp.copyFile(path.join(dir, 'hls', 'low0.ts'), path.join(dir, 'enc', 'seg0.ts'));
  await fsp.writeFile(path.join(dir, 'enc', 'key.bin'), Buffer.alloc(16));
  const media = (lines) => ['#EXTM3U', '#EXT-X-VERSION:5', '#EXT-X-TARGETDURATION:2', ...lines, '#EXT-X-ENDLIST', ''].join('\n');
  await fsp.writeFile(path.join(dir, 'enc', 'sample-aes.m3u8'), media([
    '#EXT-X-KEY:METHOD=SAMPLE-AES,URI="key.bin",IV=0x00000000000000000000000000000001', '#EXTINF:2.0,', 'seg0.ts']));
  await fsp.writeFile(path.join(dir, 'enc', 'hole.m3u8'), media([
    '#EXT-X-PLAYLIST-TYPE:VOD', '#EXTINF:2.0,', 'missing0.ts', '#EXTINF:2.0,', 'seg0.ts']));
  return dir;
}

let root; // the sources, made before the scratch folder is
const fx = systemFixture({
  name: 'sources',
  media: false,
  servers: { sources: async () => (root = await makeSources(await fsp.mkdtemp(path.join(os.tmpdir(), 'dv-sources-')))) },
  instance: { seed: true },
  cleanup: () => root && fsp.rm(root, { recursive: true, force: true }),
});
let server;
let inst;
before(async () => ({ servers: { sources: server }, inst } = await fx.ready));

const info = async (link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`, { timeout: 300_000 })).json;
const ids = (reply) => reply.options.map((o) => o.id);

describe('what the analysis offers', () => {
  test('an HLS master without CODECS: a card for every height, and the sound choices', async () => {
    const r = await info(server.url('hls/master.m3u8'));
    assert.deepEqual(ids(r), ['v240', 'v120', 'amp3', 'am4a'], JSON.stringify(r));
  });

  test('a picture without sound, manifest without duration: heights only, sized from the fragments', async () => {
    const r = await info(server.url('vonly/manifest.mpd'));
    assert.deepEqual(ids(r), ['v240'], JSON.stringify(r));
    assert.equal(r.duration, 2);
    const card = r.options[0];
    assert.ok(card.size > 0, JSON.stringify(card));
    assert.equal(card.approx, true); // a bit rate over the duration
  });

  test('sound without a picture: no video card', async () => {
    const r = await info(server.url('aonly/manifest.mpd'));
    assert.deepEqual(ids(r), ['amp3', 'am4a'], JSON.stringify(r));
    assert.equal(r.duration, 2);
    assert.ok(r.options.every((o) => o.size > 0 && o.approx === true), JSON.stringify(r.options));
  });

  test('a page that is not there', async () => {
    const r = await info(server.url('nothere.html'));
    assert.equal(r.error, SENTENCES.notFound);
    assert.match(r.details, /404/);
  });
});

describe('what a finished download says', () => {
  test('a video asked for at "1080 or lower" names the height it got', async () => {
    const dir = await fx.tempDir('dl-');
    try {
      const seen = await runDownload(inst, { url: server.url('vonly/manifest.mpd'), kind: 'video', value: '1080', dir });
      assert.equal(seen.job.state, 'done', JSON.stringify(seen.job));
      assert.equal(seen.job.height, 240);
      const listed = (await inst.api('/api/jobs')).json.jobs.find((j) => j.id === seen.id);
      assert.equal(listed.height, 240);
    } finally {
      await fsp.rm(dir, { recursive: true, force: true });
    }
  });
});

describe('a list in the downloads list', () => {
  test('its items keep the page\'s order, running and finished alike', async () => {
    const dir = await fx.tempDir('dl-');
    try {
      const items = [1, 2, 3].map((index) => ({ index, url: server.url(`vonly/manifest.mpd?n=${index}`), title: `item ${index}` }));
      const r = await inst.api('/api/downloadlist', {
        method: 'POST', body: { url: server.url('list'), kind: 'video', value: 'best', dir, items },
      });
      assert.equal(r.status, 200, r.text);
      const ids = r.json.ids;
      const order = async () => (await inst.api('/api/jobs')).json.jobs.map((j) => j.id).filter((id) => ids.includes(id));
      assert.deepEqual(await order(), ids); // while they wait and run
      await waitFor(async () => {
        const jobs = (await inst.api('/api/jobs')).json.jobs.filter((j) => ids.includes(j.id));
        return jobs.length === 3 && jobs.every((j) => ['done', 'error', 'canceled'].includes(j.state));
      }, { timeout: 300_000, message: 'the list to finish' });
      assert.deepEqual(await order(), ids); // and once each has moved to the history
    } finally {
      await fsp.rm(dir, { recursive: true, force: true });
    }
  });
});

describe('what a failed download says', () => {
  for (const [name, file, want] of [
    ['sample encryption the engine cannot read', 'enc/sample-aes.m3u8', SENTENCES.encrypted],
    ['a fragment that is not on the server', 'enc/hole.m3u8', SENTENCES.missingFragment],
  ]) {
    test(name, async () => {
      const dir = await fx.tempDir('dl-');
      try {
        const seen = await runDownload(inst, { url: server.url(file), kind: 'video', value: 'best', dir });
        assert.equal(seen.job.state, 'error', JSON.stringify(seen.job));
        assert.equal(seen.job.error, want);
        assert.ok(seen.job.details, 'the engine\'s own words go to the details');
        assert.deepEqual((await fsp.readdir(dir)).filter((n) => !n.startsWith('.')), []);
      } finally {
        await fsp.rm(dir, { recursive: true, force: true });
      }
    });
  }
});
