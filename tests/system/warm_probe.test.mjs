// The analysis process started ahead of the link: it answers as a fresh run
// does, never outlives the program, and ends when the page goes idle.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { isWaitingAnalysis, processesWithEnv, request, startInstance, waitFor } from './lib/instance.mjs';

// The local media's server; each test starts its own instances.
const fx = systemFixture({ name: 'warm-probe', scratch: false });
let server;
before(async () => ({ server } = await fx.ready));

// Everything still running that the instance started (its environment marks it).
const started = (inst) => processesWithEnv('LOCALAPPDATA', inst.localAppData);

// The analysis process that waits for its link.
async function waitingRun(inst) {
  return (await started(inst)).find(isWaitingAnalysis);
}
async function waitForWaitingRun(inst, { not } = {}) {
  let found;
  await waitFor(async () => {
    found = await waitingRun(inst);
    return found && found.pid !== not;
  }, { timeout: 180_000, interval: 100, message: 'an analysis process waiting for its link' });
  return found;
}

// The process's CPU time in clock ticks, or null once it is gone (or a zombie).
async function cpuTicks(pid) {
  try {
    const s = await fsp.readFile(`/proc/${pid}/stat`, 'utf8');
    const rest = s.slice(s.lastIndexOf(')') + 2).split(' ');
    if (rest[0] === 'Z') return null;
    return Number(rest[11]) + Number(rest[12]);
  } catch {
    return null;
  }
}
// Whether the process sits in a read of its standard input: its imports
// are over and it waits for the link.
async function readsItsInput(pid) {
  const call = await fsp.readFile(`/proc/${pid}/syscall`, 'utf8').catch(() => '');
  return /^0 0x0 /.test(call);
}

const infoOf = async (inst, link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`, { timeout: 300_000 })).json;

describe('the analysis process started ahead', () => {
  test('a page opening starts it; it answers as a fresh run does, and the next one waits after', async () => {
    const inst = await startInstance({ seed: true });
    try {
      await inst.api('/api/init');
      const first = await waitForWaitingRun(inst);
      await waitFor(() => readsItsInput(first.pid), { timeout: 180_000, message: 'the waiting process to read its input' });
      const idleTicks = await cpuTicks(first.pid);
      const link = server.url(fixtures.dash);

      // Followed while it runs: the waiting process does the work itself.
      let lastTicks = idleTicks;
      let watching = true;
      const watch = (async () => {
        while (watching) {
          const t = await cpuTicks(first.pid);
          if (t === null) break;
          lastTicks = t;
          await new Promise((r) => setTimeout(r, 10));
        }
      })();
      const warm = await infoOf(inst, link);
      watching = false;
      await watch;
      assert.equal(warm.error, undefined, JSON.stringify(warm));
      assert.ok(lastTicks > idleTicks, `the waiting process did not work on the link (${idleTicks} -> ${lastTicks} ticks)`);
      await waitFor(async () => (await cpuTicks(first.pid)) === null, { message: 'the used process to end' });

      // After the analysis the next one waits; killed from outside, it is
      // no use any more, and the analysis falls back to a fresh run.
      const second = await waitForWaitingRun(inst, { not: first.pid });
      process.kill(second.pid, 'SIGKILL');
      await waitFor(async () => (await cpuTicks(second.pid)) === null, { message: 'the killed process to end' });
      const fresh = await infoOf(inst, link);
      assert.deepEqual(warm, fresh);
      await waitForWaitingRun(inst, { not: second.pid });
    } finally {
      await inst.stop();
    }
  });

  test('modules in the program\'s working folder are never what the waiting run imports', async () => {
    // The Linux engine's waiting run is Python started with "-c", which
    // looks in the working folder before anywhere else; a program started
    // from a folder of downloads must not run what was planted there: the
    // engine's optional helpers, a standard module it imports late, itself.
    const cwd = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-cwd-'));
    const marker = path.join(cwd, 'imported');
    const plant = `open(${JSON.stringify(marker)}, 'a').write(__name__ + '\\n')\n`;
    for (const name of ['brotli', 'certifi', 'mutagen', 'websockets', 'sqlite3', 'xml', 'http', 'yt_dlp']) {
      await fsp.mkdir(path.join(cwd, name));
      await fsp.writeFile(path.join(cwd, name, '__init__.py'), plant);
    }
    const inst = await startInstance({ seed: true, cwd });
    try {
      await inst.api('/api/init');
      const waiting = await waitForWaitingRun(inst);
      await waitFor(() => readsItsInput(waiting.pid), { timeout: 180_000, message: 'the waiting process to read its input' });
      const info = await infoOf(inst, server.url(fixtures.dash));
      assert.equal(info.error, undefined, JSON.stringify(info));
      assert.ok(info.formats?.length > 0 || info.options?.length > 0, JSON.stringify(info).slice(0, 300));
      assert.equal(fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : '', '', 'planted modules ran');
    } finally {
      await inst.stop();
      await fsp.rm(cwd, { recursive: true, force: true });
    }
  });

  test('a kill -9 of the program leaves no engine process behind', async () => {
    const inst = await startInstance({ seed: true });
    try {
      await inst.api('/api/init');
      const waiting = await waitForWaitingRun(inst);
      inst.proc.kill('SIGKILL');
      await inst.exited;
      await waitFor(async () => (await started(inst)).length === 0, {
        timeout: 60_000,
        interval: 50,
        message: `the waiting yt-dlp (pid ${waiting.pid}) and everything else to end after the program`,
      });
    } finally {
      await inst.stop();
    }
  });

  test('the page going idle ends it, and the program runs on', async () => {
    // A quarter of a second stands for a second: the page counts as idle
    // after 5 s without a ping, the program ends after 60 s.
    const inst = await startInstance({ seed: true, keepAlive: false, env: { DV_TEST_WATCHDOG_SECOND_MS: '250' } });
    try {
      const ping = () => request(inst.port, '/api/ping', { headers: { 'X-DV': inst.token }, timeout: 10_000 }).catch(() => {});
      // An open page: it pings, and (as a page opening again would) asks
      // its first question until the process waits; on a loaded machine a
      // late ping may count as idle and end one that was still starting.
      const openPage = async (not) => {
        await ping();
        const pinger = setInterval(ping, 250);
        try {
          let found;
          await waitFor(async () => {
            await inst.api('/api/init');
            found = await waitingRun(inst);
            return found && found.pid !== not;
          }, { timeout: 180_000, interval: 500, message: 'an analysis process waiting for its link' });
          return found;
        } finally {
          clearInterval(pinger);
        }
      };
      const waiting = await openPage();
      // No more pings: the page is idle.
      await waitFor(async () => (await cpuTicks(waiting.pid)) === null, {
        timeout: 60_000,
        message: 'the waiting process to end with the page idle',
      });
      assert.equal(inst.proc.exitCode, null, 'the program ended with it');
      // A page that opens again gets one again.
      await openPage(waiting.pid);
    } finally {
      await inst.stop();
    }
  });
});
