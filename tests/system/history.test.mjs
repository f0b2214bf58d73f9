// The downloads list across runs: finished jobs are listed by "/api/jobs"
// newest first, survive a restart of the program, can be forgotten one by
// one or all at once (their files stay), and a file that has since gone is
// marked as missing. The real program and engine, media on 127.0.0.1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pollJob, startInstance } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { facts, fixtures } from './lib/media.mjs';

// The instance's data and home folders are the test's own (in scratch):
// they stay when it stops, for another instance to start on them.
const fx = systemFixture({
  name: 'history',
  instance: async (f) => ({ localAppData: await f.tempDir('lad-'), home: await f.tempDir('home-'), seed: true }),
  stopOptions: { keepDirs: true },
});
let media, server, lad, home, inst;
before(async () => ({ media, server, inst, inst: { localAppData: lad, home } } = await fx.ready));

const KEYS = ['id', 'state', 'percent', 'speed', 'eta', 'file', 'size', 'error', 'kept',
  'title', 'thumbnail', 'kind', 'value', 'created', 'missing'];

async function listed(i = inst) {
  const r = await i.api('/api/jobs');
  assert.equal(r.status, 200, r.text);
  return r.json.jobs;
}

async function download(body) {
  const r = await inst.api('/api/download', { method: 'POST', body });
  assert.equal(r.status, 200, r.text);
  const { job } = await pollJob(inst, r.json.id);
  return { id: r.json.id, last: job };
}

test('finished jobs are listed newest first, remembered after a restart and forgotten on request', async () => {
  const dir = path.join(home, 'out');
  const first = await download({
    url: server.url(`/${fixtures.page}`), kind: 'audio', value: 'm4a', dir,
    title: `${facts.titles.page}\u202e\ngnp.exe`, thumbnail: 'javascript:alert(1)',
  });
  assert.equal(first.last.state, 'done', JSON.stringify(first.last));
  const second = await download({
    url: server.url(`/${fixtures.pageArabic}`), kind: 'audio', value: 'm4a', dir,
    title: facts.titles.pageArabic, thumbnail: server.url(`/${fixtures.thumb}`),
  });
  assert.equal(second.last.state, 'done', JSON.stringify(second.last));

  let jobs = await listed();
  assert.deepEqual(jobs.map((j) => j.id), [second.id, first.id]);
  for (const j of jobs) assert.deepEqual(Object.keys(j), KEYS);
  // The page's title comes back as plain text; a thumbnail that is no web link is dropped.
  assert.equal(jobs[1].title, `${facts.titles.page}gnp.exe`);
  assert.equal(jobs[1].thumbnail, '');
  assert.equal(jobs[0].thumbnail, server.url(`/${fixtures.thumb}`));
  assert.equal(jobs[0].kind, 'audio');
  assert.equal(jobs[0].value, 'm4a');
  assert.equal(jobs[0].missing, false);
  assert.ok(jobs[0].created >= jobs[1].created && jobs[1].created > 1_700_000_000);
  // "/api/job" still answers for a finished job.
  const one = await inst.api(`/api/job?id=${first.id}`);
  assert.equal(one.status, 200);
  assert.equal(one.json.state, 'done');

  // A restart remembers both; the first's file has gone meanwhile.
  await inst.stop({ keepDirs: true });
  await fsp.rm(first.last.file);
  inst = fx.inst = await startInstance({ localAppData: lad, home }); // the fixture stops the latest
  jobs = await listed();
  assert.deepEqual(jobs.map((j) => [j.id, j.state, j.file, j.missing]), [
    [second.id, 'done', second.last.file, false],
    [first.id, 'done', first.last.file, true],
  ]);

  // Forgetting removes entries, never files.
  let r = await inst.api(`/api/forget?id=${second.id}`);
  assert.equal(r.status, 200);
  assert.deepEqual((await listed()).map((j) => j.id), [first.id]);
  assert.ok(fs.existsSync(second.last.file), 'the file of a forgotten job stays');
  r = await inst.api('/api/forget?all=1');
  assert.equal(r.status, 200);
  assert.deepEqual(await listed(), []);
  assert.ok(fs.existsSync(second.last.file));
  const gone = await inst.api(`/api/job?id=${second.id}`);
  assert.equal(gone.status, 404);
});

test('a damaged history file is set aside and the program starts with an empty list', async () => {
  await inst.stop({ keepDirs: true });
  const file = path.join(inst.dataDir, 'history.json');
  await fsp.writeFile(file, '{"jobs": [ broken');
  inst = fx.inst = await startInstance({ localAppData: lad, home }); // the fixture stops the latest
  assert.deepEqual(await listed(), []);
  assert.equal(await fsp.readFile(`${file}.bad`, 'utf8'), '{"jobs": [ broken');
});
