// The speed limit of the «⋮» menu reaches the engine: a limit saved through
// /api/settings is on the command line of the yt-dlp run of every download
// that starts after it ("--limit-rate NK", KiB/s), and a download started
// with no limit carries none. Real yt-dlp of the embedded engine, on local
// media served slowly enough that its run is there to be read.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { FINAL_STATES, pollJob, processesWithEnv, startDownload, waitFor } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'speed-limit', instance: { seed: true } });
let server, inst;
before(async () => ({ server, inst } = await fx.ready));

// The command line of the yt-dlp download run for link (a helper it forks
// shows the same command line for a moment and is left out).
async function engineRunFor(link) {
  return waitFor(async () => {
    const procs = await processesWithEnv('LOCALAPPDATA', inst.localAppData);
    const runs = procs.filter((p) => p.cmdline.includes('--print-to-file') && p.cmdline.at(-1) === link);
    const pids = new Set(runs.map((p) => p.pid));
    const own = runs.filter((p) => !pids.has(p.ppid));
    return own.length === 1 ? own[0].cmdline : null;
  }, { timeout: 300_000, interval: 50, message: `the engine's run for ${link}` });
}

// The value after --limit-rate, or null when the option is not there.
function limitOf(cmdline) {
  const at = cmdline.indexOf('--limit-rate');
  if (at < 0) return null;
  assert.equal(cmdline.indexOf('--limit-rate', at + 1), -1, 'one --limit-rate');
  return cmdline[at + 1];
}

describe('speed limit', () => {
  test('a saved limit is on the engine\'s command line; none without one', async () => {
    const cases = [
      { what: 'the default, no limit', speedLimit: 0, want: null },
      { what: 'a limit of 300 KiB/s', speedLimit: 300, want: '300K' },
      { what: 'a changed limit', speedLimit: 1024, want: '1024K' },
      { what: 'the limit taken off again', speedLimit: 0, want: null },
    ];
    for (const [n, c] of cases.entries()) {
      const set = await inst.api('/api/settings', { method: 'POST', body: { speedLimit: c.speedLimit } });
      assert.equal(set.status, 200, set.text);
      assert.equal(set.json.speedLimit, c.speedLimit, `${c.what}: ${set.text}`);
      // Served slowly: the run lasts until it is cancelled below.
      const link = server.url(`/rate/4096/${fixtures.clip}?n=${n}`);
      const id = await startDownload(inst, { url: link, kind: 'video', value: 'best', dir: fx.freshDir(`limit-${n}`) });
      const cmdline = await engineRunFor(link);
      assert.equal(limitOf(cmdline), c.want, `${c.what}: ${cmdline.join(' ')}`);
      const cancel = await inst.api(`/api/cancel?id=${id}`);
      assert.equal(cancel.status, 200, cancel.text);
      const { job } = await pollJob(inst, id, { until: FINAL_STATES, timeout: 300_000 });
      assert.equal(job.state, 'canceled', `${c.what}: ${JSON.stringify(job)}`);
    }
  });
});
