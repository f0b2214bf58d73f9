// The analysis process started ahead answers for a link only when it took
// the link: one that ended before it read it leaves the analysis to a fresh
// run, and a link the engine fails on fails once.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { isWaitingAnalysis, processesWithEnv, startInstance, waitFor, writesInputOf } from './lib/instance.mjs';

// The local media's server; each test starts its own instances.
const fx = systemFixture({ name: 'warm-probe-taken', scratch: false });
let server;
before(async () => ({ server } = await fx.ready));

async function waitForWaitingRun(inst, { not } = {}) {
  let found;
  await waitFor(async () => {
    found = (await processesWithEnv('LOCALAPPDATA', inst.localAppData)).find(isWaitingAnalysis);
    return found && found.pid !== not;
  }, { timeout: 180_000, interval: 100, message: 'an analysis process waiting for its link' });
  return found;
}

async function gone(pid) {
  const s = await fsp.readFile(`/proc/${pid}/stat`, 'utf8').catch(() => null);
  return s === null || s.slice(s.lastIndexOf(')') + 2).startsWith('Z');
}

const infoOf = async (inst, link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`, { timeout: 300_000 })).json;
const requestsFor = (pathPart) => server.requests.filter((r) => r.path.includes(pathPart)).length;

describe('the analysis process started ahead, taking its link', () => {
  test('killed after its link was written and before it read it: a fresh run answers', async () => {
    const inst = await startInstance({ seed: true });
    try {
      await inst.api('/api/init');
      const waiting = await waitForWaitingRun(inst);
      // Stopped, it cannot read: the link stays in its input pipe.
      process.kill(waiting.pid, 'SIGSTOP');
      const link = server.url(fixtures.dash);
      const before = requestsFor(fixtures.dash);
      const answer = infoOf(inst, link);
      await waitFor(async () => (await writesInputOf(inst.pid, waiting.pid)) === false, {
        timeout: 60_000,
        interval: 20,
        message: 'the program to write the link and close the input',
      });
      process.kill(waiting.pid, 'SIGKILL');
      const info = await answer;
      assert.equal(info.error, undefined, JSON.stringify(info));
      assert.ok(await gone(waiting.pid));
      assert.equal(requestsFor(fixtures.dash) - before, 1, 'one fresh run fetched the manifest');
      // The next one, started after the analysis, answers the same.
      const next = await waitForWaitingRun(inst, { not: waiting.pid });
      const again = await infoOf(inst, link);
      assert.deepEqual(again, info);
      await waitFor(() => gone(next.pid), { message: 'the next one to have done the work and ended' });
    } finally {
      await inst.stop();
    }
  });

  test('a link the engine fails on is reported from the process that took it, without a second run', async () => {
    const inst = await startInstance({ seed: true });
    try {
      await inst.api('/api/init');
      const waiting = await waitForWaitingRun(inst);
      const missing = '/no-such-page-for-the-waiting-run.html';
      const info = await infoOf(inst, server.url(missing.slice(1)));
      assert.equal(typeof info.error, 'string', JSON.stringify(info));
      assert.ok(await gone(waiting.pid), 'the waiting process took the link');
      assert.equal(requestsFor(missing), 1, 'the link was asked for once');
    } finally {
      await inst.stop();
    }
  });
});
