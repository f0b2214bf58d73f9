// Download jobs end to end through the HTTP API: the real program drives the
// real yt-dlp and ffmpeg from its embedded engine against media served on
// 127.0.0.1. Covers the job record and its endpoints, the download run with
// its progress, audio extraction, compression, cancelling and the folder
// setting.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pollJob, runDownload, startDownload, startInstance, threadsToEnd, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { describeMedia, fixtures } from './lib/media.mjs';
import { makeSlowConvertMedia } from './lib/slowConvert.mjs';

const COMPRESSED = ' (مضغوط).mp4';
const MSG = Object.freeze({
  compressFailed: 'التحميل خلص بس الضغط فشل، الملف الأصلي محفوظ.',
  noFolder: 'مقدرتش أعمل المجلد ده: ',
  network: 'الموقع رافض الاتصال دلوقتي. اتأكد من الرابط أو جرّب تاني بعد شوية.',
});
const ACTIVE = ['starting', 'downloading', 'merging', 'compressing'];
// Fast polling, so that short phases such as a merge are not missed.
const FAST = 25;

const fx = systemFixture({ name: 'downloads', servers: { talk: makeSlowConvertMedia }, instance: { seed: true } });
let media, server, talkServer, inst, scratch;
before(async () => ({ media, server, servers: { talk: talkServer }, inst, scratch } = await fx.ready));

// A fresh download folder per job, so that jobs never meet in one folder.
const { freshDir } = fx;

const startJob = (body) => startDownload(inst, body);

async function jobRecord(id) {
  const r = await inst.api(`/api/job?id=${id}`);
  assert.equal(r.status, 200, r.text);
  return r;
}

// Starts a job and follows it to its end.
const runToEnd = (body, opts = {}) => runDownload(inst, body, { interval: FAST, ...opts });

// Helpers of the instance other than the program itself: yt-dlp (python),
// ffmpeg and anything they started.
async function children() {
  return (await inst.processes()).filter((p) => p.pid !== inst.pid);
}

async function nothingRunning(what) {
  await waitFor(async () => (await children()).length === 0, {
    timeout: 10_000,
    message: `no engine process left after ${what}`,
  }).catch(async (e) => {
    const left = (await children()).map((p) => `${p.pid} ${p.cmdline.join(' ')}`);
    throw new Error(`${e.message}\nstill running:\n${left.join('\n')}`);
  });
}

// The per-job file where yt-dlp writes the final path (in the program's
// private folder) must not outlive the run.
async function noPathFileLeft(id) {
  const left = (await fsp.readdir(path.join(inst.dataDir, 'run'))).filter((n) => n.startsWith(`${id}-`));
  assert.deepEqual(left, [], 'the final-path file of the job is removed');
}

// Checks the record of a job that ended "done" against the disk.
async function checkDone(seen, { dir, name, error = '' }) {
  const { job } = seen;
  assert.equal(job.state, 'done', `job ended ${job.state}: ${job.error}; seen ${JSON.stringify(seen.history)}`);
  assert.equal(job.percent, 100);
  assert.equal(job.error, error);
  assert.equal(job.file, path.join(dir, name));
  const st = await fsp.stat(job.file);
  assert.equal(job.size, st.size, 'size is the size on disk');
  assert.ok(st.size > 0);
  await noPathFileLeft(job.id);
  return job.file;
}

// Every record of a job has exactly these keys, in this order.
const KEYS = ['id', 'state', 'percent', 'speed', 'eta', 'file', 'size', 'error', 'kept'];

// The states the polls saw follow the job's lifecycle: the first one is
// "starting" or "downloading", the last one the final state, each active
// state only among the ones expected.
function checkStates(seen, allowed, final) {
  const { states } = seen;
  assert.ok(['starting', 'downloading'].includes(states[0]), `first state ${states[0]}`);
  assert.equal(states[states.length - 1], final);
  for (const s of states.slice(0, -1)) assert.ok(allowed.includes(s), `unexpected state ${s} in ${states.join(' > ')}`);
  for (const h of seen.history) {
    const top = h.state === 'done' ? 100 : 99;
    assert.ok(h.percent >= 0 && h.percent <= top, `percent ${h.percent} while "${h.state}"`);
  }
}

function percentsIn(seen, state) {
  return seen.history.filter((h) => h.state === state).map((h) => h.percent);
}

// At least two different percents in the phase, its last one above its first.
function checkRising(seen, state) {
  const p = percentsIn(seen, state);
  assert.ok(p.length >= 2, `"${state}" showed one percent at most: ${JSON.stringify(seen.history)}`);
  assert.ok(p[p.length - 1] > p[0], `"${state}" percents did not rise: ${p.join(', ')}`);
  assert.ok(Math.max(...p) <= 99, `"${state}" reached ${Math.max(...p)} before "done"`);
}

const kbps = (d) => {
  const line = d.text.split('\n').find((l) => /Stream #.*Audio:/.test(l)) || '';
  const m = /(\d+) kb\/s/.exec(line);
  return m ? Number(m[1]) : null;
};

const configPath = () => path.join(inst.dataDir, 'config.json');
const readConfig = () => fsp.readFile(configPath(), 'utf8');

describe('downloading video', () => {
  test('DASH at 720 downloads both streams with progress, merges and ends as one MP4', async () => {
    const dir = freshDir();
    const seen = await runToEnd({
      url: server.url(`/slow/${fixtures.pageDash}`), kind: 'video', value: '720', dir, compress: 0, duration: 6,
    });
    checkStates(seen, ['starting', 'downloading', 'merging'], 'done');
    assert.ok(seen.states.includes('merging'), `no "merging" seen: ${seen.states.join(' > ')}`);
    assert.ok(seen.states.indexOf('downloading') < seen.states.indexOf('merging'));
    checkRising(seen, 'downloading');
    // The video's bytes carry the percent to about one half, the sound's
    // on to 99, and it never falls back on the way, a little jitter of the
    // estimated totals aside. yt-dlp's first estimate of a fragmented file
    // comes from its first fragment alone and may be far too small, so the
    // first readings of each file (below 20 % of the video's half, below
    // 70 % for the sound's) can drop once the estimate settles.
    const down = percentsIn(seen, 'downloading');
    assert.ok(down.some((p) => p > 0 && p < 50) && down.some((p) => p > 50), `percents ${down.join(', ')}`);
    const settling = (p) => p < 20 || (p >= 50 && p < 70);
    for (let i = 1; i < down.length; i++) {
      if (settling(down[i - 1])) continue;
      assert.ok(down[i] > down[i - 1] - 5, `percent fell back: ${down.join(', ')}`);
    }
    assert.ok(seen.history.some((h) => h.state === 'downloading' && h.speed && h.eta), 'speed and time left shown');
    // yt-dlp's words for "no figure yet" never reach the page.
    for (const h of seen.history) {
      for (const v of [h.speed, h.eta]) assert.doesNotMatch(v, /^(NA|N\/A|Unknown|--:--:--)/i, JSON.stringify(h));
    }
    for (const h of seen.history.filter((x) => x.state === 'merging')) {
      assert.equal(h.percent, 99);
      assert.equal(h.speed, '');
      assert.equal(h.eta, '');
    }
    const file = await checkDone(seen, { dir, name: `${media.facts.titles.pageDash}.mp4` });
    const d = await describeMedia(file);
    assert.equal(d.video?.codec, 'h264');
    assert.equal(d.video.width, 1280);
    assert.equal(d.video.height, 720);
    assert.equal(d.audio?.codec, 'aac');
    assert.ok(Math.abs(d.duration - 6) < 0.5, `duration ${d.duration}`);
    assert.deepEqual(await fsp.readdir(dir), [path.basename(file)], 'only the merged file stays');
  });

  test('the height of a choice picks the matching stream; "best" takes the file as it is', async () => {
    const table = [
      { body: { url: server.url(fixtures.dash), kind: 'video', value: '360' }, name: 'manifest.mp4', height: 360, merged: true },
      { body: { url: server.url(fixtures.dash), kind: 'video', value: 'best' }, name: 'manifest.mp4', height: 720, merged: true },
      // No "compress" and no "duration": both are optional.
      { body: { url: server.url(fixtures.page), kind: 'video', value: 'best' }, name: `${media.facts.titles.page}.mp4`, height: 360 },
    ];
    for (const c of table) {
      const dir = freshDir();
      const seen = await runToEnd({ ...c.body, dir });
      checkStates(seen, ['starting', 'downloading', 'merging'], 'done');
      const file = await checkDone(seen, { dir, name: c.name });
      const d = await describeMedia(file);
      assert.equal(d.video?.height, c.height, `${JSON.stringify(c.body)}`);
      assert.equal(d.audio?.codec, 'aac');
      if (!c.merged) {
        assert.ok(!seen.states.includes('merging'), 'nothing to merge');
        const original = await fsp.readFile(path.join(media.root, fixtures.clip));
        assert.ok(original.equals(await fsp.readFile(file)), 'a direct file arrives byte for byte');
      }
    }
  });
});

describe('downloading sound', () => {
  test('mp3 is extracted at about 192 kb/s, showing "merging" while it converts', async () => {
    const dir = freshDir();
    const seen = await runToEnd({ url: server.url(fixtures.pageLong), kind: 'audio', value: 'mp3', dir, compress: 0, duration: 24 });
    checkStates(seen, ['starting', 'downloading', 'merging'], 'done');
    assert.ok(seen.states.includes('merging'), `no "merging" seen: ${seen.states.join(' > ')}`);
    const file = await checkDone(seen, { dir, name: `${media.facts.titles.pageLong}.mp3` });
    const d = await describeMedia(file);
    assert.equal(d.video, null);
    assert.equal(d.audio?.codec, 'mp3');
    const rate = kbps(d);
    assert.ok(rate >= 170 && rate <= 215, `mp3 at ${rate} kb/s`);
    assert.ok(Math.abs(d.duration - 24) < 0.5, `duration ${d.duration}`);
    assert.deepEqual(await fsp.readdir(dir), [path.basename(file)], 'the downloaded video is not kept');
  });

  test('m4a keeps the AAC sound; a compression level is ignored for sound', async () => {
    const dir = freshDir();
    const seen = await runToEnd({ url: server.url(fixtures.page), kind: 'audio', value: 'm4a', dir, compress: 2, duration: 6 });
    checkStates(seen, ['starting', 'downloading', 'merging'], 'done');
    assert.ok(!seen.states.includes('compressing'), `states ${seen.states.join(' > ')}`);
    const file = await checkDone(seen, { dir, name: `${media.facts.titles.page}.m4a` });
    const d = await describeMedia(file);
    assert.equal(d.video, null);
    assert.equal(d.audio?.codec, 'aac');
    assert.deepEqual(await fsp.readdir(dir), [path.basename(file)]);
  });
});

describe('compression', () => {
  // big.mp4 is 1080p, long.mp4 720p: each level caps the height, and level 1
  // on a smaller picture leaves its height alone.
  const table = [
    { level: 1, fixture: 'big', height: 1080 },
    { level: 2, fixture: 'big', height: 720 },
    // A file of the output's name is never replaced: the copy takes the next free name.
    { level: 3, fixture: 'long', height: 480, stale: true },
  ];
  for (const c of table) {
    test(`level ${c.level} re-encodes ${c.fixture}.mp4 to H.264 at ${c.height} lines and removes the download`, async () => {
      const dir = freshDir(`level${c.level}`);
      if (c.stale) {
        await fsp.mkdir(dir, { recursive: true });
        await fsp.writeFile(path.join(dir, `${c.fixture}${COMPRESSED}`), 'stale');
      }
      const seen = await runToEnd({ url: server.url(fixtures[c.fixture]), kind: 'video', value: 'best', dir, compress: c.level });
      checkStates(seen, ['starting', 'downloading', 'merging', 'compressing'], 'done');
      assert.equal(seen.states[seen.states.length - 2], 'compressing');
      checkRising(seen, 'compressing');
      assert.equal(percentsIn(seen, 'compressing')[0] < 50, true, 'compression starts from the bottom');
      for (const h of seen.history.filter((x) => x.state === 'compressing')) {
        assert.equal(h.speed, '');
        assert.equal(h.eta, '');
      }
      const name = c.stale ? `${c.fixture} (مضغوط) (2).mp4` : `${c.fixture}${COMPRESSED}`;
      const file = await checkDone(seen, { dir, name });
      if (c.stale) {
        assert.equal(await fsp.readFile(path.join(dir, `${c.fixture}${COMPRESSED}`), 'utf8'), 'stale', 'the older file stays as it was');
        assert.deepEqual((await fsp.readdir(dir)).sort(), [`${c.fixture}${COMPRESSED}`, name].sort(), 'the original is gone');
      } else {
        assert.deepEqual(await fsp.readdir(dir), [path.basename(file)], 'the original is gone');
      }
      const d = await describeMedia(file);
      const duration = media.facts[`${c.fixture}Duration`];
      assert.ok(Math.abs(d.duration - duration) < 0.5, `duration ${d.duration}`);
      assert.equal(d.video?.codec, 'h264');
      assert.equal(d.video.height, c.height);
      assert.equal(d.audio?.codec, 'aac');
      assert.ok(kbps(d) <= 110, `sound at ${kbps(d)} kb/s`);
    });
  }

  test('a compression that fails ends "done" with the original kept and the compression message', async () => {
    // Text under a video's name: yt-dlp fetches it whole, ffmpeg cannot read it.
    const dir = freshDir();
    const seen = await runToEnd({ url: server.url(fixtures.broken), kind: 'video', value: 'best', dir, compress: 2 });
    checkStates(seen, ['starting', 'downloading', 'merging', 'compressing'], 'done');
    await checkDone(seen, { dir, name: 'broken.mp4', error: MSG.compressFailed });
    assert.deepEqual(await fsp.readdir(dir), ['broken.mp4']);
  });

  test('a level above the highest is refused before anything starts', async () => {
    for (const compress of [4, 7]) {
      const dir = freshDir();
      const r = await inst.api('/api/download', { method: 'POST', body: { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir, compress } });
      assert.equal(r.status, 400, r.text);
      assert.equal(r.text.trim(), 'bad');
      assert.equal(fs.existsSync(dir), false);
    }
  });
});

describe('cancelling', () => {
  test('during a throttled download: "canceled", nothing recorded, nothing left running', async () => {
    const dir = freshDir();
    const runEnded = await threadsToEnd(inst.pid);
    const id = await startJob({ url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best', dir });
    const mid = await pollJob(inst, id, { interval: FAST, until: (j) => (j.state === 'downloading' && j.percent > 0) || !ACTIVE.includes(j.state) });
    assert.equal(mid.job.state, 'downloading');
    assert.ok(mid.job.percent < 90, `too late to cancel: ${mid.job.percent}`);
    assert.ok((await children()).length > 0, 'yt-dlp runs while downloading');
    const c = await inst.api(`/api/cancel?id=${id}`);
    assert.equal(c.status, 200);
    assert.equal(c.text, '{"ok":true}\n');
    const { job } = await pollJob(inst, id, { interval: FAST, timeout: 20_000 });
    assert.equal(job.state, 'canceled');
    assert.equal(job.error, '');
    assert.equal(job.file, '');
    assert.equal(job.size, 0);
    await nothingRunning('a cancelled download');
    await noPathFileLeft(id);
    // Final: once the job's run has ended, it still says "canceled".
    await runEnded('the job');
    assert.equal((await jobRecord(id)).json.state, 'canceled');
  });

  test('right after the reply, before yt-dlp runs: "canceled" as well', async () => {
    const dir = freshDir();
    const id = await startJob({ url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best', dir });
    await inst.api(`/api/cancel?id=${id}`);
    const { job } = await pollJob(inst, id, { interval: FAST, timeout: 20_000 });
    assert.equal(job.state, 'canceled');
    assert.equal(job.error, '');
    assert.equal(job.file, '');
    await nothingRunning('an early cancel');
    await noPathFileLeft(id);
  });

  test('during compression: ffmpeg is stopped and the whole download is kept, the partial copy is not', async () => {
    const dir = freshDir();
    const id = await startJob({ url: server.url(fixtures.big), kind: 'video', value: 'best', dir, compress: 1 });
    const mid = await pollJob(inst, id, { interval: FAST, until: (j) => j.state === 'compressing' || !ACTIVE.includes(j.state) });
    assert.equal(mid.job.state, 'compressing');
    // ffmpeg has opened its output, in the job's staging folder, once it runs.
    const staging = path.join(dir, `.dorvala-${id}`);
    const compressing = () => fs.existsSync(staging) && fs.readdirSync(staging).some((n) => n.endsWith(COMPRESSED));
    await waitFor(compressing, { timeout: 10_000, interval: FAST, message: 'the compressed file to appear' });
    await inst.api(`/api/cancel?id=${id}`);
    const { job } = await pollJob(inst, id, { interval: FAST, timeout: 20_000 });
    assert.equal(job.state, 'canceled');
    assert.equal(job.error, '');
    assert.equal(job.kept, true);
    assert.equal(path.dirname(job.file), dir);
    assert.equal(job.size, (await fsp.stat(job.file)).size);
    await nothingRunning('a cancelled compression');
    // The download left staging under its own name; the partial compressed
    // copy went with the staging folder.
    assert.deepEqual(await fsp.readdir(dir), [path.basename(job.file)], 'only the download stays');
    assert.ok(!path.basename(job.file).includes(COMPRESSED.replace('.mp4', '')), job.file);
    const listed = (await inst.api('/api/jobs')).json.jobs.find((j) => j.id === id);
    assert.equal(listed.kept, true);
    assert.equal(listed.missing, false);
  });

  test('during the conversion to MP3: yt-dlp and the ffmpeg it started both stop', async () => {
    const dir = freshDir();
    const id = await startJob({ url: talkServer.url('talk.mp4'), kind: 'audio', value: 'mp3', dir });
    const mid = await pollJob(inst, id, { interval: FAST, until: (j) => j.state === 'merging' || !ACTIVE.includes(j.state) });
    assert.equal(mid.job.state, 'merging');
    const ffmpeg = path.join(inst.engineDir, 'ffmpeg');
    await waitFor(async () => (await children()).some((p) => p.exe === ffmpeg), { timeout: 10_000, interval: FAST, message: 'the converting ffmpeg' });
    await inst.api(`/api/cancel?id=${id}`);
    const { job } = await pollJob(inst, id, { interval: FAST, timeout: 20_000 });
    assert.equal(job.state, 'canceled');
    assert.equal(job.error, '');
    assert.equal(job.file, '');
    await nothingRunning('a cancelled conversion');
    await noPathFileLeft(id);
  });

  test('a job that is "done" stays "done" and unchanged; polls without change are identical', async () => {
    const dir = freshDir();
    const seen = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    await checkDone(seen, { dir, name: 'clip.mp4' });
    const first = await jobRecord(seen.id);
    const second = await jobRecord(seen.id);
    assert.ok(first.body.equals(second.body), 'two polls, same bytes');
    assert.deepEqual(Object.keys(first.json), KEYS);
    const c = await inst.api(`/api/cancel?id=${seen.id}`);
    assert.equal(c.text, '{"ok":true}\n');
    const third = await jobRecord(seen.id);
    assert.ok(first.body.equals(third.body), `after a cancel: ${third.text}`);
    assert.ok(fs.existsSync(path.join(dir, 'clip.mp4')));
  });
});

describe('failures', () => {
  test('a folder that cannot be made', async () => {
    const blocker = path.join(scratch, 'a-file');
    await fsp.writeFile(blocker, 'not a folder');
    const dir = path.join(blocker, 'sub', 'folder');
    const seen = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    assert.equal(seen.job.state, 'error');
    assert.equal(seen.job.error, `${MSG.noFolder}${dir}`);
    assert.equal(seen.job.file, '');
    assert.equal(seen.job.size, 0);
  });

  test('a closed port gives the network message', async () => {
    const dir = freshDir();
    const seen = await runToEnd({ url: 'http://127.0.0.1:9/x', kind: 'video', value: 'best', dir });
    checkStates(seen, ['starting', 'downloading'], 'error');
    assert.equal(seen.job.error, MSG.network);
    assert.equal(seen.job.file, '');
    await noPathFileLeft(seen.id);
    await nothingRunning('a failed download');
  });

  test('a merge that cannot run (no ffmpeg) fails instead of reporting a file that is not there', async () => {
    // yt-dlp exits 0 and names the merged file all the same; only the two
    // parts are on disk.
    const ffmpeg = path.join(inst.engineDir, 'ffmpeg');
    const away = `${ffmpeg}.away`;
    const dir = freshDir();
    await fsp.rename(ffmpeg, away);
    let seen;
    try {
      seen = await runToEnd({ url: server.url(fixtures.dash), kind: 'video', value: '720', dir });
    } finally {
      await fsp.rename(away, ffmpeg);
    }
    assert.equal(seen.job.state, 'error', JSON.stringify(seen.job));
    assert.equal(seen.job.error, 'حصلت مشكلة ومقدرتش أكمّل. جرّب تاني، ولو فضلت تحصل شوف التفاصيل.');
    assert.equal(seen.job.file, '');
    assert.equal((await fsp.readdir(dir)).some((n) => n === 'manifest.mp4'), false);
    await noPathFileLeft(seen.id);
  });

  test('unusable requests are refused with 400 "bad" and leave nothing behind', async () => {
    const url = server.url(fixtures.clip);
    const dir = freshDir('refused');
    const before = fs.existsSync(configPath()) ? await readConfig() : null;
    const table = [
      ['empty body', ''],
      ['not JSON', 'url=http://127.0.0.1/'],
      ['a JSON array', JSON.stringify([{ url, dir }])],
      ['{}', '{}'],
      ['no url', { kind: 'video', value: 'best', dir }],
      ['empty url', { url: '', kind: 'video', value: 'best', dir }],
      ['compress with a fraction', { url, kind: 'video', value: 'best', dir, compress: 2.5 }],
      ['compress as text', { url, kind: 'video', value: 'best', dir, compress: '2' }],
      ['url as a number', { url: 5, dir }],
      // A scheme in capitals and spaces around the link are taken as pasted
      // (tests/engine/link_intake_test.cpp); a bare address without a name is not.
      ['ftp', { url: 'ftp://127.0.0.1/clip.mp4', kind: 'video', value: 'best', dir }],
      ['no scheme', { url: '127.0.0.1/clip.mp4', kind: 'video', value: 'best', dir }],
    ];
    for (const [what, body] of table) {
      const r = await inst.api('/api/download', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
      assert.equal(r.status, 400, what);
      assert.equal(r.text.trim(), 'bad', what);
    }
    const afterText = fs.existsSync(configPath()) ? await readConfig() : null;
    assert.equal(afterText, before, 'the folder setting is untouched');
    assert.equal(fs.existsSync(dir), false, 'no folder made');
    assert.deepEqual(await children(), [], 'no engine started');
  });

  test('unknown, missing and empty job ids', async () => {
    for (const q of ['?id=00000000', '?id=nothing', '?id=', '']) {
      const r = await inst.api(`/api/job${q}`);
      assert.equal(r.status, 404, q);
      assert.equal(r.text.trim(), 'none', q);
      const c = await inst.api(`/api/cancel${q}`);
      assert.equal(c.status, 200, q);
      assert.equal(c.text, '{"ok":true}\n', q);
    }
  });
});

describe('folders and names', () => {
  test('an Arabic folder and an Arabic title arrive intact; the folder is remembered', async () => {
    const dir = path.join(scratch, 'تنزيلات', 'مجلد جديد');
    const seen = await runToEnd({ url: server.url(fixtures.pageArabic), kind: 'video', value: 'best', dir });
    const name = `${media.facts.titles.pageArabic}.mp4`;
    const file = await checkDone(seen, { dir, name });
    assert.deepEqual(await fsp.readdir(dir), [name]);
    assert.ok(Buffer.from(path.basename(file), 'utf8').equals(Buffer.from(name, 'utf8')));
    const text = await readConfig();
    assert.equal(JSON.parse(text).dir, dir);
    assert.ok(text.includes('مجلد جديد'), `Arabic written as it is: ${text}`);
  });

  test('an empty folder means the saved one, or the default, which is then saved', async () => {
    await fsp.rm(configPath(), { force: true });
    const first = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best', dir: '' });
    await checkDone(first, { dir: inst.downloadDir, name: 'clip.mp4' });
    assert.equal(JSON.parse(await readConfig()).dir, inst.downloadDir);

    const saved = freshDir('saved');
    await fsp.writeFile(configPath(), JSON.stringify({ dir: saved }));
    const second = await runToEnd({ url: server.url(fixtures.clip), kind: 'video', value: 'best' });
    await checkDone(second, { dir: saved, name: 'clip.mp4' });
    assert.equal(JSON.parse(await readConfig()).dir, saved);
  });

  test('a named folder is saved before the run, even when the run then fails', async () => {
    const dir = freshDir('remembered');
    const id = await startJob({ url: 'http://127.0.0.1:9/x', kind: 'video', value: 'best', dir });
    assert.equal(JSON.parse(await readConfig()).dir, dir);
    assert.equal((await pollJob(inst, id, { interval: FAST })).job.state, 'error');
  });
});

describe('several jobs at once', () => {
  test('four different downloads run three at a time and all end with the right files', async () => {
    const cases = [
      { body: { url: server.url(`/slow/${fixtures.page}`), kind: 'video', value: 'best' }, name: `${media.facts.titles.page}.mp4`, check: (d) => d.video?.height === 360 },
      { body: { url: server.url(`/slow/${fixtures.pageArabic}`), kind: 'audio', value: 'mp3' }, name: `${media.facts.titles.pageArabic}.mp3`, check: (d) => !d.video && d.audio?.codec === 'mp3' },
      { body: { url: server.url(`/slow/${fixtures.dash}`), kind: 'video', value: '360' }, name: 'manifest.mp4', check: (d) => d.video?.height === 360 && d.audio?.codec === 'aac' },
      { body: { url: server.url(`/slow/${fixtures.hls}`), kind: 'video', value: '720' }, name: 'master.mp4', check: (d) => d.video?.height === 720 && d.audio?.codec === 'aac' },
    ];
    const dirs = cases.map(() => freshDir('together'));
    const ids = [];
    for (const [i, c] of cases.entries()) ids.push(await startJob({ ...c.body, dir: dirs[i] }));
    assert.equal(new Set(ids).size, ids.length, 'distinct ids');
    // Three are under way together (the default number at once); the
    // fourth waits its turn.
    const states = await Promise.all(ids.map(async (id) => (await jobRecord(id)).json.state));
    assert.ok(states.slice(0, 3).every((s) => ACTIVE.includes(s)), `states right after the start: ${states}`);
    assert.ok([...ACTIVE, 'waiting'].includes(states[3]), `states right after the start: ${states}`);
    const seen = await Promise.all(ids.map((id) => pollJob(inst, id, { interval: 100 })));
    for (const [i, c] of cases.entries()) {
      const file = await checkDone(seen[i], { dir: dirs[i], name: c.name });
      const d = await describeMedia(file);
      assert.ok(c.check(d), `${c.name}: ${d.text}`);
    }
    await nothingRunning('four finished jobs');
  });
});
