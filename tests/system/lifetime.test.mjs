// The program's children end with it. However the program ends - killed
// outright (SIGKILL), asked to stop (SIGTERM, SIGINT, SIGHUP) - the engine
// it started is gone at once: a yt-dlp waiting on a site that never answers,
// the ffmpeg of a compression, and the ffmpeg that yt-dlp itself started for
// a conversion to MP3. The browser window is the exception: it was started
// to outlive the program, and it does.
//
// The real program with the real yt-dlp and ffmpeg of its engine, against
// media served on 127.0.0.1. Each case gets an instance of its own, because
// each ends it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pollJob, startInstance, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { ffmpegPath, fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';
import { buildOnce, runOk } from './lib/run.mjs';
import { makeSlowConvertMedia } from './lib/slowConvert.mjs';

// Left alone, each engine child here runs on for 20 s or much longer: a
// yt-dlp on a silent site waits for its 20 s socket timeout, the encodings
// take minutes. Children that die with the program are gone within
// milliseconds; this deadline only absorbs a busy machine.
const GONE_WITHIN = 10_000;

// Media that keep ffmpeg busy for minutes, made by looping the shared
// fixtures without re-encoding them (seconds to make):
//   marathon.mp4  big.mp4 (1080p, 30 s) ten times: a 5-minute 1080p
//                 re-encoding for the compression
//   longtalk.mp4  talk.mp4 (5 minutes of tone) twelve times: an hour of
//                 sound for the conversion to MP3
async function makeLongMedia() {
  const ffmpeg = await ffmpegPath();
  const media = await makeMedia();
  const talk = await makeSlowConvertMedia();
  const recipes = [
    ['marathon.mp4', '9', path.join(media.root, fixtures.big)],
    ['longtalk.mp4', '11', path.join(talk, 'talk.mp4')],
  ];
  const key = createHash('sha256').update(JSON.stringify([recipes, media.root, talk])).digest('hex').slice(0, 12);
  return buildOnce(path.join(os.tmpdir(), `dorvala-lifetime-${key}`), async (work) => {
    for (const [name, loops, input] of recipes) {
      await runOk(ffmpeg, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-stream_loop', loops, '-i', input,
        '-c', 'copy', '-movflags', '+faststart', name], { cwd: work, timeout: 120_000 });
    }
  });
}

// A stand-in for Chromium, which cannot open a window here: found on PATH
// under its name, it records its arguments and sleeps, as a window would
// stay open.
async function makeFakeBrowser(dir) {
  const bin = path.join(dir, 'bin');
  await fsp.mkdir(bin, { recursive: true });
  const script = path.join(bin, 'chromium');
  await fsp.writeFile(script, '#!/bin/sh\nprintf "%s\\n" "$@" > "$0.args"\nexec sleep 300\n', { mode: 0o755 });
  return { bin, argsFile: `${script}.args` };
}

const fx = systemFixture({
  name: 'lifetime', servers: { long: makeLongMedia }, prepare: async (f) => { f.fakeBrowser = await makeFakeBrowser(f.scratch); },
});
let server, longServer, scratch, browser;
before(async () => ({ server, servers: { long: longServer }, scratch, fakeBrowser: browser } = await fx.ready));

const isYtdlp = (p) => p.cmdline.some((a) => /yt-dlp/.test(a));
const isFfmpeg = (p) => p.exe !== null && path.basename(p.exe) === 'ffmpeg';
const isWindow = (p) => p.comm === 'sleep';

// An instance whose "browser window" is the stand-in above.
async function windowedInstance() {
  const inst = await startInstance({
    seed: true,
    env: { DV_NOWINDOW: undefined, PATH: `${browser.bin}:${process.env.PATH}` },
  });
  const procs = async () => (await inst.processes()).filter((p) => p.pid !== inst.pid);
  const window = await waitFor(async () => (await procs()).find(isWindow), { message: 'the browser window' });
  return { inst, procs, window };
}

// What each case sets running before the program ends, and how it knows
// that the child in question runs.
const activities = {
  async 'a hanging analysis'(inst, procs) {
    // The media server accepts this request and never answers.
    inst.api(`/api/info?url=${encodeURIComponent(server.url(`hang/${fixtures.clip}`))}`).catch(() => null);
    return waitFor(async () => (await procs()).find(isYtdlp), { message: 'yt-dlp analysing' });
  },
  async 'a compression'(inst, procs) {
    const dir = path.join(scratch, `compress-${inst.pid}`);
    const r = await inst.api('/api/download', { method: 'POST', body: { url: longServer.url('marathon.mp4'), kind: 'video', value: 'best', dir, compress: 1 } });
    assert.equal(r.status, 200, r.text);
    const seen = await pollJob(inst, r.json.id, { until: (j) => j.state !== 'starting' && j.state !== 'downloading' && j.state !== 'merging' });
    assert.equal(seen.job.state, 'compressing', seen.job.error);
    return waitFor(async () => (await procs()).find((p) => isFfmpeg(p) && p.cmdline.includes('-progress')), { message: 'the compressing ffmpeg' });
  },
  async "the conversion to MP3 (yt-dlp's own ffmpeg)"(inst, procs) {
    const dir = path.join(scratch, `mp3-${inst.pid}`);
    const r = await inst.api('/api/download', { method: 'POST', body: { url: longServer.url('longtalk.mp4'), kind: 'audio', value: 'mp3', dir } });
    assert.equal(r.status, 200, r.text);
    return waitFor(async () => {
      const all = await procs();
      const ytdlp = all.filter(isYtdlp).map((p) => p.pid);
      return all.find((p) => isFfmpeg(p) && ytdlp.includes(p.ppid));
    }, { timeout: 60_000, message: "yt-dlp's converting ffmpeg" });
  },
};

// Waits until nothing the instance started runs any more but its window.
async function engineGone(procs, window, what) {
  const left = async () => (await procs()).filter((p) => p.pid !== window.pid);
  try {
    await waitFor(async () => (await left()).length === 0, { timeout: GONE_WITHIN, interval: 50, message: what });
  } catch (e) {
    const shown = (await left()).map((p) => `${p.pid} ${p.comm} ${p.cmdline.slice(0, 3).join(' ')}`);
    e.message += `\nstill running: ${shown.join('; ')}`;
    throw e;
  }
}

async function windowStays(procs, window) {
  const still = (await procs()).find((p) => p.pid === window.pid && p.startTime === window.startTime);
  assert.ok(still, 'the browser window, started to outlive the program, was ended with it');
}

describe('killed outright, the program takes its engine along', () => {
  for (const [what, start] of Object.entries(activities)) {
    test(`kill -9 during ${what}`, async () => {
      const { inst, procs, window } = await windowedInstance();
      try {
        const child = await start(inst, procs);
        inst.proc.kill('SIGKILL');
        await inst.exited;
        await engineGone(procs, window, `${child.comm} (pid ${child.pid}) and everything else to end after the program`);
        await windowStays(procs, window);
      } finally {
        await inst.stop();
      }
    });
  }
});

describe('asked to stop, the program ends cleanly', () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} during an analysis: status 0, lock removed, engine gone, window stays`, async () => {
      const { inst, procs, window } = await windowedInstance();
      try {
        const lock = path.join(inst.dataDir, 'lock.json');
        assert.ok(fs.existsSync(lock));
        await activities['a hanging analysis'](inst, procs);
        inst.proc.kill(signal);
        assert.deepEqual(await inst.exited, { code: 0, signal: null });
        assert.equal(fs.existsSync(lock), false, 'lock.json stays behind');
        await engineGone(procs, window, 'yt-dlp to end after the program');
        await windowStays(procs, window);
      } finally {
        await inst.stop();
      }
    });
  }

  test('SIGTERM with no engine ever started: status 0, lock removed', async () => {
    const inst = await startInstance({ seed: true });
    try {
      const lock = path.join(inst.dataDir, 'lock.json');
      assert.ok(fs.existsSync(lock));
      inst.proc.kill('SIGTERM');
      assert.deepEqual(await inst.exited, { code: 0, signal: null });
      assert.equal(fs.existsSync(lock), false);
    } finally {
      await inst.stop();
    }
  });
});
