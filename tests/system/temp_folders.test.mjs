// The per-child temporary folders ("dorvala-PID-N-R" in the system's
// temporary folder) do not pile up: the ordinary end by SIGTERM, SIGINT or
// SIGHUP while an engine child runs removes the child's folder, and a start
// removes the folders of instances that are gone (kill -9), but nothing else.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startInstance, waitFor } from './lib/instance.mjs';

const ours = async (tmp) => (await fsp.readdir(tmp)).filter((n) => n.startsWith('dorvala-'));

// A pid that no process has any more: a child that has ended and been reaped.
const deadPid = () => spawnSync('/bin/true').pid;

// A page that never answers, so that the engine's analysis runs until it is ended.
async function silentServer() {
  const held = new Set();
  const server = http.createServer((req, res) => held.add(res));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/video`,
    close: () => {
      for (const res of held) res.destroy();
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} while the engine runs leaves no temporary folder; a start sweeps those of dead instances`, async () => {
    const tmp = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-tmp-test-'));
    const site = await silentServer();
    const stale = `dorvala-${deadPid()}-0-12345`;
    const other = 'dorvala-notours';
    await fsp.mkdir(path.join(tmp, stale));
    await fsp.writeFile(path.join(tmp, stale, 'left.bin'), 'x');
    await fsp.mkdir(path.join(tmp, other));
    const inst = await startInstance({ seed: true, env: { TMPDIR: tmp } });
    try {
      await waitFor(async () => !(await ours(tmp)).includes(stale), { timeout: 60_000, message: 'the dead instance\'s folder to go' });
      const analysis = inst.api(`/api/info?url=${encodeURIComponent(site.url)}`).catch(() => null);
      const mine = new RegExp(`^dorvala-${inst.pid}-\\d+-\\d+$`);
      await waitFor(async () => (await ours(tmp)).some((n) => mine.test(n)), { timeout: 120_000, message: 'the engine child\'s folder' });
      inst.proc.kill(signal);
      const x = await inst.exited;
      assert.equal(x.code, 0, `${signal} is the ordinary end: ${JSON.stringify(x)}`);
      await analysis;
      assert.deepEqual(await ours(tmp), [other]);
    } finally {
      await inst.stop();
      await site.close();
      await fsp.rm(tmp, { recursive: true, force: true });
    }
  });
}
