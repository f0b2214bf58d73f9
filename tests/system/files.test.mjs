// Where a download's file lands, with the real yt-dlp and ffmpeg against
// media served on 127.0.0.1: every job works in its own hidden staging
// folder inside the chosen one and moves its one result out under a free
// name built from the title (by bytes, not characters); a cancelled,
// failed or refused job leaves the chosen folder exactly as it found it.
// Each case prints the folder's listing before and after.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pollJob, runDownload, startDownload, startInstance, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { makeSlowConvertMedia } from './lib/slowConvert.mjs';

const ACTIVE = ['starting', 'downloading', 'merging', 'compressing'];
const FAST = 25;
const TWO_VIDEOS = 'الصفحة دي فيها أكتر من فيديو';

const fx = systemFixture({ name: 'files', servers: { talk: makeSlowConvertMedia }, instance: { seed: true } });
let media, server, talkServer, inst, scratch;
before(async () => ({ media, server, servers: { talk: talkServer }, inst, scratch } = await fx.ready));

// A fresh folder that already holds a file of the user's.
async function userDir(name) {
  const dir = fx.freshDir(name);
  await fsp.mkdir(dir, { recursive: true });
  await fsp.writeFile(path.join(dir, 'ملاحظات.txt'), 'the user\'s own file');
  return dir;
}

// Every name under dir (hidden ones too), with the size of each file.
async function listing(dir) {
  const out = [];
  async function walk(d, prefix) {
    for (const e of (await fsp.readdir(d, { withFileTypes: true })).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const rel = prefix + e.name;
      if (e.isDirectory()) {
        out.push(`${rel}/`);
        await walk(path.join(d, e.name), `${rel}/`);
      } else {
        out.push(`${rel} ${(await fsp.lstat(path.join(d, e.name))).size}`);
      }
    }
  }
  await walk(dir, '');
  return out;
}

function show(t, label, list) {
  t.diagnostic(`${label}: ${list.length ? list.join(' | ') : '(empty)'}`);
}

const startJob = (body) => startDownload(inst, body);
const runToEnd = async (body) => (await runDownload(inst, body, { interval: FAST })).job;

async function childrenGone() {
  await waitFor(async () => (await inst.processes()).filter((p) => p.pid !== inst.pid).length === 0, {
    timeout: 10_000,
    message: 'no engine process left',
  });
}

describe('free names', () => {
  test('two different videos with one title into one folder give two files', async (t) => {
    const dir = await userDir('same');
    show(t, 'before', await listing(dir));
    const a = await runToEnd({ url: server.url(fixtures.pageSameA), kind: 'video', value: 'best', dir });
    const b = await runToEnd({ url: server.url(fixtures.pageSameB), kind: 'video', value: 'best', dir });
    assert.equal(a.state, 'done', a.error);
    assert.equal(b.state, 'done', b.error);
    const title = media.facts.titles.pageSame;
    assert.equal(a.file, path.join(dir, `${title}.mp4`));
    assert.equal(b.file, path.join(dir, `${title} (2).mp4`));
    // Each job's file is its own video.
    assert.ok((await fsp.readFile(a.file)).equals(await fsp.readFile(path.join(media.root, fixtures.clip))));
    assert.ok((await fsp.readFile(b.file)).equals(await fsp.readFile(path.join(media.root, fixtures.long))));
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after.map((l) => l.replace(/ \d+$/, '')), [`${title} (2).mp4`, `${title}.mp4`, 'ملاحظات.txt'].sort());
  });

  test('720 then 360 of one link give two files of the two heights', async (t) => {
    const dir = await userDir('heights');
    show(t, 'before', await listing(dir));
    const hi = await runToEnd({ url: server.url(fixtures.dash), kind: 'video', value: '720', dir });
    const lo = await runToEnd({ url: server.url(fixtures.dash), kind: 'video', value: '360', dir });
    assert.equal(hi.state, 'done', hi.error);
    assert.equal(lo.state, 'done', lo.error);
    assert.equal(hi.file, path.join(dir, 'manifest.mp4'));
    assert.equal(lo.file, path.join(dir, 'manifest (2).mp4'));
    assert.ok(hi.size > lo.size, `720 (${hi.size}) is bigger than 360 (${lo.size})`);
    show(t, 'after', await listing(dir));
  });
});

describe('names by bytes', () => {
  const cases = [
    { what: 'a 299-byte Arabic title', fixture: fixtures.pageLongTitle, title: () => media.facts.titles.pageLongTitle },
    { what: 'a title of emoji', fixture: fixtures.pageEmoji, title: () => media.facts.titles.pageEmoji },
  ];
  for (const c of cases) {
    test(`${c.what} downloads under a name that fits, cut at a whole character`, async (t) => {
      const dir = await userDir('bytes');
      show(t, 'before', await listing(dir));
      const job = await runToEnd({ url: server.url(c.fixture), kind: 'video', value: 'best', dir });
      assert.equal(job.state, 'done', job.error);
      const name = path.basename(job.file);
      assert.equal(path.dirname(job.file), dir);
      assert.ok(Buffer.byteLength(name) <= 255 - 40, `room left for suffixes: ${Buffer.byteLength(name)} bytes`);
      assert.ok(name.endsWith('.mp4'));
      const stem = name.slice(0, -4);
      assert.ok(c.title().startsWith(stem), `"${stem}" is the start of the title`);
      assert.ok(stem.length > 40, 'most of the title is kept');
      assert.ok(fs.statSync(job.file).size > 0);
      show(t, 'after', await listing(dir));
    });
  }

  test('a title of dots only gives the fallback name, never a hidden file', async (t) => {
    const dir = await userDir('dots');
    show(t, 'before', await listing(dir));
    const job = await runToEnd({ url: server.url(fixtures.pageDots), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.file, path.join(dir, 'فيديو.mp4'));
    show(t, 'after', await listing(dir));
  });
});

describe('the folder as it was', () => {
  test('a page with two videos is refused and leaves nothing', async (t) => {
    const dir = await userDir('two');
    const before = await listing(dir);
    show(t, 'before', before);
    const job = await runToEnd({ url: server.url(fixtures.pageTwo), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'error');
    assert.ok(job.error.startsWith(TWO_VIDEOS), job.error);
    assert.equal(job.file, '');
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after, before);
  });

  // Each phase is reached with media that keeps it going for seconds.
  const phases = [
    { phase: 'starting', body: () => ({ url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best' }), at: (j) => true },
    { phase: 'downloading', body: () => ({ url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best' }), at: (j) => j.state === 'downloading' && j.percent > 0 },
    { phase: 'downloading two streams', body: () => ({ url: server.url(`/slow/${fixtures.dash}`), kind: 'video', value: '720' }), at: (j) => j.state === 'downloading' && j.percent > 0 },
    { phase: 'merging (conversion to MP3)', body: () => ({ url: talkServer.url('talk.mp4'), kind: 'audio', value: 'mp3' }), at: (j) => j.state === 'merging' },
    // The download is whole by then: a cancel stops the compression only
    // and the download is kept beside the user's files.
    { phase: 'compressing', body: () => ({ url: server.url(fixtures.big), kind: 'video', value: 'best', compress: 1 }), at: (j) => j.state === 'compressing', kept: true },
  ];
  for (const p of phases) {
    test(`cancel while ${p.phase}: the folder is exactly as before${p.kept ? ', and the download' : ''}`, async (t) => {
      const dir = await userDir('cancel');
      const before = await listing(dir);
      show(t, 'before', before);
      const id = await startJob({ ...p.body(), dir });
      const mid = await pollJob(inst, id, { interval: FAST, until: (j) => p.at(j) || !ACTIVE.includes(j.state) });
      assert.ok(ACTIVE.includes(mid.job.state), `still running when cancelled: ${mid.job.state} ${mid.job.error}`);
      show(t, 'during', await listing(dir));
      await inst.api(`/api/cancel?id=${id}`);
      const { job } = await pollJob(inst, id, { interval: FAST, timeout: 20_000 });
      assert.equal(job.state, 'canceled');
      await childrenGone();
      const after = await listing(dir);
      show(t, 'after', after);
      if (p.kept) {
        assert.equal(job.kept, true);
        const name = path.basename(job.file);
        assert.deepEqual(after.filter((e) => !e.startsWith(`${name} `)), before);
        assert.equal(after.length, before.length + 1);
      } else {
        assert.deepEqual(after, before);
      }
    });
  }

  test('a failed job leaves the folder as it was', async (t) => {
    const dir = await userDir('failed');
    const before = await listing(dir);
    show(t, 'before', before);
    const job = await runToEnd({ url: server.url(fixtures.noMedia), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'error');
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after, before);
  });

  test('a staging folder left by a killed program goes at the next job there', async (t) => {
    const dir = await userDir('stale');
    await fsp.mkdir(path.join(dir, '.dorvala-0badc0de'));
    await fsp.writeFile(path.join(dir, '.dorvala-0badc0de', 'dv00001.mp4.part'), 'half');
    show(t, 'before', await listing(dir));
    const job = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'done', job.error);
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after.map((l) => l.replace(/ \d+$/, '')), ['clip.mp4', 'ملاحظات.txt']);
  });
});

describe('compressing a finished download', () => {
  const compressJob = (body) => inst.api('/api/compress', { method: 'POST', body });

  test('a new file beside the original, which stays; a second time takes the next free name', async (t) => {
    const dir = await userDir('later');
    const first = await runToEnd({ url: server.url(fixtures.big), kind: 'video', value: 'best', dir });
    assert.equal(first.state, 'done', first.error);
    const original = await fsp.readFile(first.file);
    const stem = path.basename(first.file, '.mp4');
    for (const want of [`${stem} (مضغوط).mp4`, `${stem} (مضغوط) (2).mp4`]) {
      const r = await compressJob({ id: first.id, level: 3 });
      assert.equal(r.status, 200, r.text);
      assert.match(r.json.id ?? r.text, /^[0-9a-f]{8}$/);
      const { job } = await pollJob(inst, r.json.id, { interval: FAST, timeout: 120_000 });
      assert.equal(job.state, 'done', job.error);
      assert.equal(path.basename(job.file), want);
      assert.equal(job.size, (await fsp.stat(job.file)).size);
    }
    assert.ok((await fsp.readFile(first.file)).equals(original), 'the original changed');
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after.filter((n) => n.startsWith('.')), [], 'a hidden file was left');
    assert.equal(after.length, 4);
  });

  test('cancel while compressing: the folder is as the download left it', async (t) => {
    const dir = await userDir('later-cancel');
    const first = await runToEnd({ url: server.url(fixtures.big), kind: 'video', value: 'best', dir });
    assert.equal(first.state, 'done', first.error);
    const before = await listing(dir);
    const r = await compressJob({ id: first.id, level: 1 });
    assert.equal(r.status, 200, r.text);
    await inst.api(`/api/cancel?id=${r.json.id}`);
    const { job } = await pollJob(inst, r.json.id, { interval: FAST, timeout: 30_000 });
    assert.equal(job.state, 'canceled');
    await childrenGone();
    const after = await listing(dir);
    show(t, 'after', after);
    assert.deepEqual(after, before);
  });

  test('nothing to compress: an Arabic reason, or 400 for a malformed request', async () => {
    const dir = await userDir('later-refused');
    const audio = await runToEnd({ url: server.url(fixtures.clip), kind: 'audio', value: 'm4a', dir });
    assert.equal(audio.state, 'done', audio.error);
    const gone = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    assert.equal(gone.state, 'done', gone.error);
    await fsp.rm(gone.file);
    const cases = [
      [{ id: audio.id, level: 2 }, 'الملف ده صوت بس ومفيهوش فيديو يتضغط.'],
      [{ id: '00000000', level: 2 }, 'التحميل ده مش موجود أو لسه مخلصش.'],
      [{ id: gone.id, level: 2 }, 'الملف مبقاش موجود مكانه.'],
    ];
    for (const [body, message] of cases) {
      const r = await compressJob(body);
      assert.equal(r.status, 200, r.text);
      assert.deepEqual(r.json, { error: message }, JSON.stringify(body));
    }
    for (const body of [{ id: gone.id, level: 0 }, { id: gone.id, level: 4 }, { id: gone.id, level: '2' }, { level: 2 }, []]) {
      assert.equal((await compressJob(body)).status, 400, JSON.stringify(body));
    }
  });
});
