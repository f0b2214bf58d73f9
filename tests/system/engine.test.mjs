// The engine through the program's API: extraction on a fresh start, the
// real yt-dlp describing local media, error messages, and the self-update
// with every outside address made unreachable.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures, facts, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';
import { startInstance, waitFor } from './lib/instance.mjs';
import { run } from './lib/run.mjs';

let media;
let server;
let inst;

before(async () => {
  media = await makeMedia();
  server = await startMediaServer(media.root);
  // A fresh, empty LOCALAPPDATA: this start extracts the engine itself.
  inst = await startInstance();
});

after(async () => {
  await inst?.stop();
  await server?.close();
});

const info = async (link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`)).json;
const byId = (options) => Object.fromEntries(options.map((o) => [o.id, o]));

describe('engine extraction and version', () => {
  test('a fresh start extracts both programs, executable, with no leftovers', async () => {
    const names = (await fsp.readdir(inst.engineDir)).filter((n) => !n.startsWith('.')).sort();
    assert.deepEqual(names, ['ffmpeg', 'yt-dlp']);
    for (const n of names) {
      const st = await fsp.stat(path.join(inst.engineDir, n));
      assert.equal(st.mode & 0o777, 0o755, n);
    }
  });

  test('/api/init reports the version the extracted yt-dlp prints', async () => {
    const direct = await run(path.join(inst.engineDir, 'yt-dlp'), ['--version']);
    assert.equal(direct.code, 0);
    const init = (await inst.api('/api/init')).json;
    assert.equal(init.ytdlp, direct.stdout.trim());
    assert.match(init.ytdlp, /^\d{4}\.\d{2}\.\d{2}/);
  });
});

describe('/api/info on local media', () => {
  test('DASH page: one choice per height, sizes from the bit rates and the duration', async () => {
    const r = await info(server.url(fixtures.pageDash));
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.title, facts.titles.pageDash);
    assert.equal(r.duration, facts.shortDuration);
    assert.deepEqual(r.options.map((o) => o.id), ['v720', 'v360', 'amp3', 'am4a']);
    const o = byId(r.options);
    // Video estimates add the separate audio stream's estimate.
    assert.deepEqual(o.v720, { id: 'v720', label: '720p', kind: 'video', value: '720', size: 921600 + 98304, sub: 'HD' });
    assert.deepEqual(o.v360, { id: 'v360', label: '360p', kind: 'video', value: '360', size: 307200 + 98304, sub: '' });
    assert.equal(o.amp3.size, 24000 * facts.shortDuration);
    assert.equal(o.am4a.size, 98304);
    assert.deepEqual([o.amp3.label, o.amp3.sub, o.am4a.label, o.am4a.sub],
      ['صوت فقط MP3', '192 kbps', 'صوت فقط بأعلى جودة', 'بدون تحويل']);
  });

  test('raw DASH manifest: heights without any size hint give size 0 but keep the choices', async () => {
    const r = await info(server.url(fixtures.dash));
    assert.equal(r.title, 'manifest');
    assert.deepEqual(r.options.map((o) => [o.id, o.size]), [['v720', 0], ['v360', 0], ['amp3', 0], ['am4a', 0]]);
  });

  test('HLS page: heights from the master playlist, audio falls back to 16 kB/s', async () => {
    const r = await info(server.url(fixtures.pageHls));
    assert.deepEqual(r.options.map((o) => [o.id, o.size]),
      [['v720', 1094860], ['v360', 419020], ['amp3', 144000], ['am4a', 96000]]);
  });

  test('direct MP4 and a JSON-LD page: one best-quality choice and the page metadata', async () => {
    const raw = await info(server.url(fixtures.clip));
    assert.equal(raw.title, 'clip');
    assert.deepEqual(raw.options.map((o) => o.id), ['vbest', 'amp3', 'am4a']);
    assert.equal(byId(raw.options).vbest.label, 'أفضل جودة');

    const page = await info(server.url(fixtures.pageArabic));
    assert.equal(page.title, facts.titles.pageArabic);
    assert.equal(page.uploader, facts.uploaders.pageArabic);
    assert.equal(page.duration, facts.shortDuration);
    assert.equal(page.thumbnail, server.url(fixtures.thumb));
    assert.deepEqual(page.options.map((o) => [o.id, o.size]), [['vbest', 0], ['amp3', 144000], ['am4a', 96000]]);
  });

  test('failures become Arabic sentences with status 200', async () => {
    const cases = [
      ['http://127.0.0.1:9/video', 'مفيش اتصال بالإنترنت أو الموقع مش بيرد.'],
      [server.url('missing.mp4'), 'مفيش اتصال بالإنترنت أو الموقع مش بيرد.'],
      [server.url(fixtures.noMedia), 'الرابط ده مش مدعوم أو مفيهوش فيديو.'],
      ['ftp://127.0.0.1/x', 'ده مش رابط. الصق رابط يبدأ بـ https://'],
      ['HTTPS://127.0.0.1/x', 'ده مش رابط. الصق رابط يبدأ بـ https://'],
      ['', 'ده مش رابط. الصق رابط يبدأ بـ https://'],
    ];
    for (const [link, want] of cases) {
      const r = await inst.api(`/api/info?url=${encodeURIComponent(link)}`);
      assert.equal(r.status, 200, link);
      assert.deepEqual(r.json, { error: want }, link);
    }
  });

  test('a refused link starts no yt-dlp, and surrounding spaces are trimmed', async () => {
    const before = (await inst.processes()).filter((p) => /yt-dlp/.test(p.cmdline.join(' '))).length;
    const r = await info('javascript:alert(1)');
    assert.ok(r.error);
    assert.equal((await inst.processes()).filter((p) => /yt-dlp/.test(p.cmdline.join(' '))).length, before);
    const padded = await info(`  ${server.url(fixtures.clip)}\t`);
    assert.equal(padded.title, 'clip');
  });

  test('a page that goes away ends its probe', async () => {
    // The media server trickles this page out for ever (yt-dlp, which gives
    // up on a silent server after 20 s, keeps reading); the client gives up.
    const ctl = new AbortController();
    const pending = inst.api(`/api/info?url=${encodeURIComponent(server.url(`drip/${fixtures.page}`))}`, { signal: ctl.signal })
      .catch(() => null);
    const ytdlp = async () => (await inst.processes()).filter((p) => /yt-dlp/.test(p.cmdline.join(' ')));
    await waitFor(async () => (await ytdlp()).length > 0, { timeout: 60_000, message: 'the probe\'s yt-dlp to run' });
    ctl.abort();
    await pending;
    // Well before the program's own 90 s limit for a probe.
    await waitFor(async () => (await ytdlp()).length === 0, { timeout: 45_000, message: 'yt-dlp to stop once the page is gone' });
  });
});

describe('/api/update offline', () => {
  test('reports before, after and an Arabic error; two requests run one after the other', async () => {
    const version = (await inst.api('/api/init')).json.ytdlp;
    const [a, b] = await Promise.all([inst.api('/api/update'), inst.api('/api/update')]);
    for (const r of [a, b]) {
      assert.equal(r.status, 200);
      assert.deepEqual(Object.keys(r.json), ['after', 'before', 'error']);
      assert.equal(r.json.before, version);
      assert.equal(r.json.after, version);
      assert.match(r.json.error, /^تعذّر التحديث: /);
    }
    // The yt-dlp in place still works after the failed update.
    assert.equal((await inst.api('/api/init')).json.ytdlp, version);
  });
});
