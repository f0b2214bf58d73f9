// Two instances (two users, or two data folders of one) download into one
// folder at the same time. Each job's staging folder is locked while the job
// runs, so the other instance's sweep of stale staging folders leaves it
// alone: both downloads end "done". Real yt-dlp on slowly served media, so
// that the two downloads overlap.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { pollJob, startDownload, startInstance, waitFor } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'shared-folder', instance: { seed: true } });
let server, inst, other;
before(async () => {
  ({ server, inst } = await fx.ready);
  other = await startInstance({ seed: true });
});
after(async () => {
  await other?.stop();
});

test('two instances downloading into one folder at once both end done', async () => {
  const dir = fx.freshDir('shared');
  const first = await startDownload(inst, { url: server.url(`/slow/${fixtures.long}?who=first`), kind: 'video', value: 'best', dir });
  // The first job's staging folder holds a partial file before the second starts.
  const staging = path.join(dir, `.dorvala-${first}`);
  await waitFor(async () => (await fsp.readdir(staging).catch(() => [])).length > 0, {
    timeout: 180_000, message: 'the first download to write into its staging folder',
  });
  const second = await startDownload(other, { url: server.url(`/slow/${fixtures.long}?who=second`), kind: 'video', value: 'best', dir });
  // The second instance sweeps the shared folder as its job begins, while
  // the first job is mid-download.
  const [a, b] = await Promise.all([pollJob(inst, first, { timeout: 600_000 }), pollJob(other, second, { timeout: 600_000 })]);
  assert.equal(a.job.state, 'done', JSON.stringify(a.job));
  assert.equal(b.job.state, 'done', JSON.stringify(b.job));
  const names = await fsp.readdir(dir);
  assert.deepEqual(names.filter((n) => n.startsWith('.dorvala-')), [], 'no staging folder left');
  assert.equal(names.length, 2, `two files: ${names}`);
});
