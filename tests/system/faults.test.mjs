// The program under faults: killed in the middle of extracting its engine,
// two first starts at the same moment, a cancel that races the end of a
// download, a download folder that runs full, an engine that writes far too
// much, and a crowd of requests while a probe hangs. The real program with
// its real engine throughout; a stand-in takes yt-dlp's place only where the
// real one cannot be made to misbehave (see lib/fakeYtdlp.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { engineProblems, engineZipPath, zipEntries } from './lib/engineZip.mjs';
import { FILE_BYTES, STANDIN_VERSION, installFakeYtdlp } from './lib/fakeYtdlp.mjs';
import {
  FINAL_STATES, engineDirOf, knownVersion, pollJob, processesWithEnv, request, spawnProgram, startDownload, startInstance, threadsToEnd,
  waitFor,
} from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { run } from './lib/run.mjs';

const ACTIVE = ['starting', 'downloading', 'merging', 'compressing'];
const ARABIC = /[\u0600-\u06FF]/;

// inst: a seeded instance shared by the tests that need no special engine.
const fx = systemFixture({ name: 'faults', instance: { seed: true } });
let media, server, inst, scratch, zipList;
before(async () => {
  ({ media, server, inst, scratch } = await fx.ready);
  zipList = await zipEntries(engineZipPath());
});

const { freshDir, tempDir } = fx;

const startJob = startDownload;

// The engine processes an instance has running (everything that carries its
// LOCALAPPDATA except the program itself).
async function children(target) {
  return (await target.processes()).filter((p) => p.pid !== target.pid);
}

async function nothingRunning(target, what) {
  await waitFor(async () => (await children(target)).length === 0, {
    timeout: 15_000,
    message: `no engine process left after ${what}`,
  }).catch(async (e) => {
    const left = (await children(target)).map((p) => `${p.pid} ${p.cmdline.join(' ').slice(0, 200)}`);
    throw new Error(`${e.message}\nstill running:\n${left.join('\n')}`);
  });
}

async function assertEngineWhole(engineDir) {
  const problems = await engineProblems(engineDir, zipList);
  assert.deepEqual(problems, [], `engine folder ${engineDir} against ${engineZipPath()}`);
}

// Ends a program started with spawnProgram and anything it left running.
async function kill(p, localAppData) {
  if (!p.exitInfo()) p.proc.kill('SIGKILL');
  await p.exited;
  for (const q of await processesWithEnv('LOCALAPPDATA', localAppData)) {
    try {
      process.kill(q.pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
}

// Calls onWriting once some file in dir that is not yet a whole engine
// program (a ".part" file, or an entry's name with fewer bytes than the
// archive holds) has at least minBytes: an inotify watch notices the file at
// once, then its size is polled closely. seen resolves with "name size".
function watchForWriting(dir, minBytes, onWriting) {
  const full = new Map(zipList.map((e) => [e.name, e.size]));
  let w;
  let timer;
  const stop = () => {
    w?.close();
    clearInterval(timer);
  };
  const seen = new Promise((resolve) => {
    const look = () => {
      for (const n of fs.readdirSync(dir)) {
        let size = 0;
        try {
          size = fs.statSync(path.join(dir, n)).size;
        } catch {
          continue; // renamed meanwhile
        }
        const writing = n.endsWith('.part') || (full.has(n) && size < full.get(n));
        if (writing && size >= minBytes) {
          onWriting();
          stop();
          resolve(`${n} ${size}`);
          return;
        }
      }
    };
    w = fs.watch(dir, look);
    timer = setInterval(look, 1);
  });
  return { seen, stop };
}

describe('engine extraction under faults', () => {
  test('killed while extracting: the next start repairs the engine folder and serves', async (t) => {
    // The kill has to land while an engine file is being written, with part
    // of its content there. Extraction takes well under a second, so watch
    // the (empty, made in advance) engine folder closely; if the kill still
    // came after everything was in place, try again.
    let localAppData;
    let broken = [];
    let killedAt = null;
    for (let attempt = 1; attempt <= 4 && broken.length === 0; attempt++) {
      localAppData = await tempDir('lad-kill-');
      const home = await tempDir('home-kill-');
      const engineDir = engineDirOf(localAppData);
      await fsp.mkdir(engineDir, { recursive: true, mode: 0o755 });
      let p;
      const watch = watchForWriting(engineDir, 1 << 20, () => p?.proc.kill('SIGKILL'));
      p = spawnProgram({ localAppData, home });
      const serving = waitFor(() => p.stdout().includes('DORVALA_URL') || p.exitInfo(), { timeout: 120_000, interval: 20 }).then(() => null, () => null);
      killedAt = await Promise.race([watch.seen, p.exited.then(() => null), serving]);
      watch.stop();
      await kill(p, localAppData);
      const x = p.exitInfo();
      assert.equal(x.signal, 'SIGKILL', `the program ended by itself: ${JSON.stringify(x)} ${p.stderr()}`);
      // Unless the kill came too late, the engine is now incomplete: that
      // is the state to repair.
      broken = await engineProblems(engineDir, zipList);
      if (broken.length) assert.equal(p.stdout(), '', 'killed before it could serve');
    }
    assert.ok(broken.length > 0, 'could not kill the program while it extracted');
    t.diagnostic(`killed while writing ${killedAt}; then: ${broken.join('; ')}`);

    const again = await startInstance({ localAppData });
    try {
      await assertEngineWhole(again.engineDir);
      const ping = await again.api('/api/ping');
      assert.equal(ping.status, 200);
      // The repaired yt-dlp runs: the program learns its version from it.
      assert.match(await knownVersion(again), /^\d{4}\.\d{2}\.\d{2}/);
      // And so does the repaired ffmpeg.
      const v = await run(path.join(again.engineDir, 'ffmpeg'), ['-hide_banner', '-version']);
      assert.equal(v.code, 0, v.stderr);
    } finally {
      await again.stop();
    }
  });

  test('two first starts at the same moment both end up with a whole engine', async () => {
    // Repeated a few times: two starts that extract side by side write the
    // same ".part" files, and then one start's rename fails or a file ends
    // up cut short - often, not always.
    for (let round = 1; round <= 3; round++) {
      const localAppData = await tempDir(`lad-twin${round}-`);
      const homes = [await tempDir('home-a-'), await tempDir('home-b-')];
      const procs = homes.map((home) => spawnProgram({ localAppData, home }));
      try {
        // Each one either serves (the usual case: neither finds a serving
        // instance when it starts) or hands off to the other and ends with
        // status 0.
        const outcomes = await Promise.all(procs.map((p) => waitFor(() => {
          const m = /^DORVALA_URL http:\/\/127\.0\.0\.1:(\d+)\/$/m.exec(p.stdout());
          if (m) return { port: Number(m[1]) };
          const x = p.exitInfo();
          if (x) return { exit: x };
          return null;
        }, { timeout: 120_000, interval: 20, message: 'both starts to serve or end' })));
        for (const [i, o] of outcomes.entries()) {
          if (o.exit) {
            assert.equal(o.exit.code, 0, `start ${i} ended: ${JSON.stringify(o.exit)} ${procs[i].stderr()}`);
          }
        }
        const serving = outcomes.filter((o) => o.port);
        assert.ok(serving.length >= 1, 'at least one serves');
        await assertEngineWhole(engineDirOf(localAppData));
        // Whatever serves can run the engine it extracted.
        const lock = JSON.parse(await fsp.readFile(path.join(localAppData, 'Dorvala', 'lock.json'), 'utf8'));
        const version = await knownVersion({ api: (p) => request(lock.port, p, { headers: { 'X-DV': lock.token } }) });
        assert.match(version, /^\d{4}\.\d{2}\.\d{2}/);
      } finally {
        for (const p of procs) await kill(p, localAppData);
      }
    }
  });
});

describe('cancel racing the end of a download', () => {
  test('every run ends in exactly one final state; a "done" file is whole', async (t) => {
    const source = await fsp.readFile(path.join(media.root, fixtures.clip));
    // Cancel this long after yt-dlp has moved the finished file into place
    // (the moment its download completes); the last run cancels only once
    // the job reads "done".
    const delays = [0, 2, 10, 30, 60, 120, 250, 'done'];
    const tally = { done: 0, canceled: 0 };
    for (const delay of delays) {
      const dir = freshDir('race');
      await fsp.mkdir(dir, { recursive: true });
      let watcher;
      const complete = new Promise((resolve) => {
        watcher = fs.watch(dir, (event, name) => {
          if (name === fixtures.clip && fs.existsSync(path.join(dir, fixtures.clip))) resolve();
        });
      });
      const runEnded = await threadsToEnd(inst.pid);
      const id = await startJob(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
      try {
        if (delay === 'done') {
          await pollJob(inst, id, { interval: 5 });
        } else {
          // Should the watch miss the moment, the job's end stands in for it.
          await Promise.race([complete, pollJob(inst, id, { interval: 20 })]);
          if (delay > 0) await sleep(delay);
        }
      } finally {
        watcher.close();
      }
      const c = await inst.api(`/api/cancel?id=${id}`);
      assert.equal(c.status, 200);

      const { job, states } = await pollJob(inst, id, { interval: 10, timeout: 30_000 });
      const what = `cancel ${delay === 'done' ? 'after "done"' : `${delay} ms after completion`}`;
      assert.ok(['done', 'canceled'].includes(job.state), `${what}: ${JSON.stringify(job)}`);
      assert.deepEqual(states.filter((x) => !ACTIVE.includes(x)), [job.state], `${what}: states ${states.join(' > ')}`);
      tally[job.state]++;
      if (job.state === 'done') {
        assert.equal(job.percent, 100, what);
        assert.equal(job.file, path.join(dir, fixtures.clip), what);
        assert.equal(job.size, source.length, what);
        assert.ok(source.equals(await fsp.readFile(job.file)), `${what}: the file is whole`);
      } else {
        assert.equal(job.error, '', what);
        assert.equal(job.file, '', what);
      }
      if (delay === 'done') assert.equal(job.state, 'done', 'a finished job stays finished');
      // Final means final: once the job's run has ended, a poll reads the
      // same record.
      const first = (await inst.api(`/api/job?id=${id}`)).body;
      await runEnded(`the job (${what})`);
      const second = (await inst.api(`/api/job?id=${id}`)).body;
      assert.ok(first.equals(second), `${what}: ${first} then ${second}`);
      assert.equal(JSON.parse(second).state, job.state, what);
      await nothingRunning(inst, what);
    }
    t.diagnostic(`outcomes: ${JSON.stringify(tally)}`);
  });
});

describe('a download folder on a full file system', () => {
  let mountPoint = null;
  let mountError = '';

  before(async () => {
    const dir = await tempDir('full-');
    const r = await run('mount', ['-t', 'tmpfs', '-o', 'size=512k,mode=0755', 'tmpfs', dir], { timeout: 10_000 }).catch((e) => ({ code: -1, stderr: e.message }));
    if (r.code === 0) mountPoint = dir;
    else mountError = (r.stderr || '').trim() || `status ${r.code}`;
  });

  after(async () => {
    if (!mountPoint) return;
    const r = await run('umount', [mountPoint], { timeout: 10_000 });
    if (r.code !== 0) await run('umount', ['-l', mountPoint], { timeout: 10_000 });
  });

  test('a download bigger than the folder\'s file system ends "error" in Arabic, and the program goes on', async (t) => {
    if (!mountPoint) {
      t.skip(`cannot mount a 512 KiB tmpfs here (${mountError}); this test needs root`);
      return;
    }
    // long.mp4 is about 2.5 MB, five times what the file system holds.
    const id = await startJob(inst, { url: server.url(fixtures.long), kind: 'video', value: 'best', dir: mountPoint });
    const { job } = await pollJob(inst, id, { interval: 50, timeout: 60_000 });
    assert.equal(job.state, 'error', JSON.stringify(job));
    assert.match(job.error, ARABIC, `an Arabic message: ${job.error}`);
    t.diagnostic(`message: ${job.error}`);
    assert.equal(job.file, '');
    assert.equal(job.size, 0);
    await nothingRunning(inst, 'a download that ran out of space');

    const ping = await inst.api('/api/ping');
    assert.equal(ping.status, 200);
    assert.equal(ping.text, '{"ok":true}\n');
    const dir = freshDir('after-full');
    const next = await startJob(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    const seen = await pollJob(inst, next, { interval: 50, timeout: 60_000 });
    assert.equal(seen.job.state, 'done', JSON.stringify(seen.job));
    const st = await fsp.stat(path.join(dir, fixtures.clip));
    assert.equal(st.size, (await fsp.stat(path.join(media.root, fixtures.clip))).size);
  });
});

describe('an engine that writes too much', () => {
  let fake;

  before(async () => {
    // A stand-in takes yt-dlp's place: the real one cannot be made to write
    // a 2 MiB line or tens of MB of error output.
    const localAppData = await tempDir('lad-fake-');
    await installFakeYtdlp(localAppData);
    fake = await startInstance({ localAppData });
  });

  after(async () => {
    await fake?.stop();
  });

  test('the stand-in is the yt-dlp the program runs', async () => {
    assert.equal(await knownVersion(fake), STANDIN_VERSION);
  });

  test('a 2 MiB line on standard output does not hang the run', async (t) => {
    const dir = freshDir('longline');
    const id = await startJob(fake, { url: 'http://127.0.0.1:9/longline', kind: 'video', value: 'best', dir });
    const { job } = await pollJob(fake, id, { interval: 50, timeout: 60_000 });
    assert.ok(FINAL_STATES.includes(job.state), JSON.stringify(job));
    t.diagnostic(`ended "${job.state}" ${job.error}`);
    const file = path.join(dir, 'longline.mp4');
    // The stand-in got to its last line: nothing kept it waiting on a pipe.
    assert.ok(fs.existsSync(`${file}.exited`), 'the stand-in finished writing and exited by itself');
    if (job.state === 'done') {
      assert.equal(job.file, file);
      assert.equal(job.size, FILE_BYTES);
    } else {
      assert.equal(job.state, 'error', JSON.stringify(job));
      assert.match(job.error, ARABIC);
    }
    await nothingRunning(fake, 'a 2 MiB line');
    assert.equal((await fake.api('/api/ping')).status, 200);
  });

  test('40 MiB on standard error does not hang the run, which ends "done"', async () => {
    const dir = freshDir('flood');
    const id = await startJob(fake, { url: 'http://127.0.0.1:9/flood', kind: 'video', value: 'best', dir });
    const seen = await pollJob(fake, id, { interval: 50, timeout: 90_000 });
    const file = path.join(dir, 'flood.mp4');
    assert.ok(fs.existsSync(`${file}.exited`), 'the stand-in finished writing and exited by itself');
    assert.equal(seen.job.state, 'done', JSON.stringify(seen.job));
    assert.equal(seen.job.file, file);
    assert.equal(seen.job.size, FILE_BYTES);
    assert.equal(seen.job.error, '');
    await nothingRunning(fake, 'a flood of error output');
    assert.equal((await fake.api('/api/ping')).status, 200);
  });
});

describe('many requests while a probe hangs', () => {
  test('200 concurrent ping, init and job requests are all served during a hanging /api/info', async (t) => {
    await knownVersion(inst);  // learned in the background after the start
    // A download runs too, so that "/api/job" reads a job that changes.
    const jobId = await startJob(inst, { url: server.url(`/slow/${fixtures.clip}`), kind: 'video', value: 'best', dir: freshDir('crowd') });
    // A page that trickles in: the probe waits until the page goes away
    // (or the program's own 90 s limit), however long the crowd takes.
    const hangPath = `/drip/${fixtures.page}`;
    const seenBefore = server.requests.filter((r) => r.path === hangPath).length;
    const abort = new AbortController();
    let infoDone = false;
    const info = inst.api(`/api/info?url=${encodeURIComponent(server.url(hangPath))}`, { signal: abort.signal, timeout: 180_000 })
      .then((r) => r, (e) => ({ error: e }))
      .finally(() => {
        infoDone = true;
      });
    // The probe is under way once yt-dlp has asked the media server for the page.
    await waitFor(() => server.requests.filter((r) => r.path === hangPath).length > seenBefore, {
      timeout: 30_000, interval: 20, message: 'yt-dlp to ask for the hanging page',
    });
    assert.equal(infoDone, false, 'the probe is still waiting');

    const kinds = [];
    for (let i = 0; i < 200; i++) kinds.push(i % 20 === 0 ? 'init' : i % 2 === 0 ? 'job' : 'ping');
    const t0 = Date.now();
    const replies = await Promise.all(kinds.map(async (kind) => {
      const p = { ping: '/api/ping', init: '/api/init', job: `/api/job?id=${jobId}` }[kind];
      try {
        const r = await inst.api(p, { timeout: 60_000 });
        return { kind, status: r.status, json: r.json };
      } catch (e) {
        return { kind, error: e.message };
      }
    }));
    const failed = replies.filter((r) => r.error || r.status !== 200);
    assert.deepEqual(failed, [], `${failed.length} of 200 not served`);
    for (const r of replies) {
      if (r.kind === 'ping') assert.deepEqual(r.json, { ok: true });
      if (r.kind === 'init') assert.match(r.json.ytdlp, /^\d{4}\.\d{2}\.\d{2}/);
      if (r.kind === 'job') assert.equal(r.json.id, jobId);
    }
    // All of that happened while the probe still waited.
    assert.equal(infoDone, false, 'the crowd was served while the probe was still waiting');
    t.diagnostic(`200 requests served in ${Date.now() - t0} ms`);

    // Going away ends the probe and its yt-dlp.
    abort.abort();
    const out = await info;
    assert.ok(out.error || out.status === 200, JSON.stringify(out));
    await pollJob(inst, jobId, { timeout: 60_000 });
    await nothingRunning(inst, 'the hanging probe was dropped');
  });
});
