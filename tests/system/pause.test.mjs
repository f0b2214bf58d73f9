// Pause, resume and retry with the real engine: a paused download keeps its
// partial files and continues them, also after the program was restarted;
// a download that ended "error" or "canceled" is retried from the program's
// own record after a restart. Real yt-dlp on slowly served local media.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { pollJob, startDownload, startInstance } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

// "late": a server of this file's own folder, where a test puts a file that
// was missing at first (the shared media folder stays as it was made).
const lateRoot = path.join(os.tmpdir(), `dorvala-pause-late-${process.pid}`);
const fx = systemFixture({
  name: 'pause',
  servers: { late: async () => { await fsp.mkdir(lateRoot, { recursive: true }); return lateRoot; } },
  cleanup: () => fsp.rm(lateRoot, { recursive: true, force: true }),
});
let media, server, body;
before(async () => {
  ({ media, server } = await fx.ready);
  body = await fsp.readFile(path.join(media.root, fixtures.long));
});

const RUNNING = ['waiting', 'starting', 'downloading'];

// Starts a slow download and pauses it once it is under way; resolves with
// its id once it is "paused", its partial files in their staging folder.
async function pausedDownload(inst, dir) {
  const id = await startDownload(inst, { url: server.url(`/slow/${fixtures.long}?id=${path.basename(dir)}`), kind: 'video', value: 'best', dir });
  const under = await pollJob(inst, id, { until: (j) => j.percent >= 10 || !RUNNING.includes(j.state), timeout: 300_000 });
  assert.equal(under.job.state, 'downloading', JSON.stringify(under.job));
  const r = await inst.api(`/api/pause?id=${id}`, { method: 'POST' });
  assert.equal(r.status, 200, r.text);
  const { job } = await pollJob(inst, id, { until: (j) => j.state !== 'downloading', timeout: 120_000 });
  assert.equal(job.state, 'paused', JSON.stringify(job));
  assert.ok((await fsp.readdir(path.join(dir, `.dorvala-${id}`))).length > 0, 'the partial files stay');
  return id;
}

// Resumes id on inst and follows it to a whole, correct file.
async function resumesToTheEnd(inst, id, dir) {
  const r = await inst.api(`/api/resume?id=${id}`, { method: 'POST' });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.id, id, r.text);
  const { job } = await pollJob(inst, id, { timeout: 300_000 });
  assert.equal(job.state, 'done', job.error);
  assert.ok((await fsp.readFile(job.file)).equals(body), 'the file is the whole video');
  assert.deepEqual((await fsp.readdir(dir)).filter((n) => n.startsWith('.dorvala-')), [], 'no staging folder left');
}

test('pause, then resume: the download ends done with the whole file', async () => {
  const inst = await startInstance({ seed: true });
  try {
    const dir = fx.freshDir('pause');
    const id = await pausedDownload(inst, dir);
    // A paused job is not paused again: the refusal is a sentence for the user.
    const again = await inst.api(`/api/pause?id=${id}`, { method: 'POST' });
    assert.equal(typeof again.json?.error, 'string', again.text);
    await resumesToTheEnd(inst, id, dir);
  } finally {
    await inst.stop();
  }
});

test('a paused download stays paused over a restart and resumes', async () => {
  const first = await startInstance({ seed: true });
  let second;
  try {
    const dir = fx.freshDir('paused-restart');
    const id = await pausedDownload(first, dir);
    await first.stop({ keepDirs: true });
    second = await startInstance({ localAppData: first.localAppData, home: first.home });
    const listed = (await second.api('/api/jobs')).json.jobs.find((j) => j.id === id);
    assert.equal(listed?.state, 'paused', JSON.stringify(listed));
    await resumesToTheEnd(second, id, dir);
  } finally {
    await second?.stop();
    await first.stop();
  }
});

// How a download ends before the restart: "error" from a link the server
// does not have yet (it has it by the retry), "canceled" by the user.
const ENDINGS = [
  {
    state: 'error',
    async run(inst, dir) {
      const name = `late-${path.basename(dir)}.mp4`;
      const id = await startDownload(inst, { url: fx.servers.late.url(name), kind: 'video', value: 'best', dir });
      const { job } = await pollJob(inst, id, { timeout: 300_000 });
      await fsp.copyFile(path.join(media.root, fixtures.long), path.join(lateRoot, name));
      return { id, job };
    },
  },
  {
    state: 'canceled',
    async run(inst, dir) {
      const id = await startDownload(inst, { url: server.url(`/slow/${fixtures.long}?id=${path.basename(dir)}`), kind: 'video', value: 'best', dir });
      await pollJob(inst, id, { until: (j) => j.percent >= 10 || !RUNNING.includes(j.state), timeout: 300_000 });
      await inst.api(`/api/cancel?id=${id}`, { method: 'POST' });
      const { job } = await pollJob(inst, id, { timeout: 120_000 });
      return { id, job };
    },
  },
];

for (const ending of ENDINGS) {
  test(`retry after a restart of a download that ended "${ending.state}"`, async () => {
    const first = await startInstance({ seed: true });
    let second;
    try {
      const dir = fx.freshDir(`retry-${ending.state}`);
      const { id, job } = await ending.run(first, dir);
      assert.equal(job.state, ending.state, JSON.stringify(job));
      await first.stop({ keepDirs: true });
      second = await startInstance({ localAppData: first.localAppData, home: first.home });
      const r = await second.api(`/api/retry?id=${id}`, { method: 'POST' });
      assert.equal(r.status, 200, r.text);
      assert.match(r.json.id, /^[0-9a-f]{8}$/, r.text);
      const done = await pollJob(second, r.json.id, { timeout: 300_000 });
      assert.equal(done.job.state, 'done', done.job.error);
      assert.ok((await fsp.readFile(done.job.file)).equals(body), 'the retried file is the whole video');
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
}
