// The program under load on 127.0.0.1: many downloads at once from local
// media with the real engine, and a steady stream of "/api/ping" requests
// from wrk while the program's resident memory is watched.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pollJob, startInstance, threadsToEnd, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { run } from './lib/run.mjs';

// wrk runs 20 s by default; DV_LONG_LOAD=1 asks for the full minute.
const LOAD_SECONDS = process.env.DV_LONG_LOAD === '1' ? 60 : 20;
const WARMUP_SECONDS = 3;
const WRK_THREADS = 4;
const WRK_CONNECTIONS = 32;
const MAX_GROWTH_KIB = 2048;

const fx = systemFixture({ name: 'load' });
let media, server, scratch;
before(async () => ({ media, server, scratch } = await fx.ready));

async function vmRssKiB(pid) {
  const status = await fsp.readFile(`/proc/${pid}/status`, 'utf8');
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(status);
  assert.ok(m, `no VmRSS in /proc/${pid}/status`);
  return Number(m[1]);
}

describe('20 downloads at once', () => {
  let inst;
  before(async () => {
    inst = await startInstance({ seed: true });
  });
  after(async () => {
    await inst?.stop();
  });

  test('all end "done", each with a whole copy of the clip', async () => {
    const source = await fsp.readFile(path.join(media.root, fixtures.clip));
    const name = `${media.facts.titles.page}.mp4`;
    // Half through the page that names the clip, half straight from the
    // clip: two ways in for yt-dlp, the same file out.
    const jobs = await Promise.all(Array.from({ length: 20 }, async (_, i) => {
      const dir = path.join(scratch, `job${i}`);
      const viaPage = i % 2 === 0;
      const body = { url: server.url(viaPage ? fixtures.page : fixtures.clip), kind: 'video', value: 'best', dir };
      const r = await inst.api('/api/download', { method: 'POST', body });
      assert.equal(r.status, 200, r.text);
      return { id: r.json.id, dir, file: path.join(dir, viaPage ? name : fixtures.clip) };
    }));
    assert.equal(new Set(jobs.map((j) => j.id)).size, 20, 'every job has its own id');

    const ends = await Promise.all(jobs.map((j) => pollJob(inst, j.id, { interval: 250, timeout: 150_000 })));
    for (const [i, { job }] of ends.entries()) {
      const want = jobs[i];
      assert.equal(job.state, 'done', `job ${i}: ${JSON.stringify(job)}`);
      assert.equal(job.percent, 100);
      assert.equal(job.error, '');
      assert.equal(job.file, want.file);
      assert.equal(job.size, source.length, `job ${i}: size`);
      const got = await fsp.readFile(want.file);
      assert.ok(source.equals(got), `job ${i}: ${want.file} is not a byte-for-byte copy of the clip`);
      assert.deepEqual(await fsp.readdir(want.dir), [path.basename(want.file)], `job ${i}: nothing else in its folder`);
    }
    // Nothing of the twenty runs is left running.
    await waitFor(async () => (await inst.processes()).every((p) => p.pid === inst.pid), {
      timeout: 15_000, message: 'the engine processes of the downloads to end',
    });
  });
});

describe('wrk against /api/ping', () => {
  let inst;
  let luaFile;

  before(async () => {
    // The sanitizer build keeps freed blocks in quarantines (256 MB for the
    // process and more per thread, by default) before it reuses them, which
    // shows as growth of the resident set that the program never asked for.
    // Without them what is measured is the program's own memory; a build
    // without the sanitizer ignores the variable.
    const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=0', 'thread_local_quarantine_size_kb=0']
      .filter(Boolean).join(':');
    inst = await startInstance({ seed: true, env: { ASAN_OPTIONS: asan } });
    // The token goes in through a Lua script. Every reply that is not 2xx is
    // counted per wrk thread and summed at the end, beside wrk's own socket
    // error counts.
    luaFile = path.join(scratch, 'ping.lua');
    await fsp.writeFile(luaFile, `
wrk.method = "GET"
wrk.headers["X-DV"] = "${inst.token}"
local threads = {}
function setup(thread)
  table.insert(threads, thread)
end
function init(args)
  non2xx = 0
end
function response(status, headers, body)
  if status < 200 or status > 299 then
    non2xx = non2xx + 1
  end
end
function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do
    bad = bad + t:get("non2xx")
  end
  local e = summary.errors
  io.write(string.format("DV_SUMMARY requests=%d non2xx=%d connect=%d read=%d write=%d status=%d timeout=%d\\n",
    summary.requests, bad, e.connect, e.read, e.write, e.status, e.timeout))
end
`);
  });

  after(async () => {
    await inst?.stop();
  });

  async function wrk(seconds) {
    const args = ['-t', String(WRK_THREADS), '-c', String(WRK_CONNECTIONS), '-d', `${seconds}s`, '--timeout', '5s',
      '-s', luaFile, `http://127.0.0.1:${inst.port}/api/ping`];
    const r = await run('wrk', args, { timeout: (seconds + 30) * 1000 }).catch((e) => {
      throw new Error(`wrk cannot be started (${e.message}): scripts/setup.sh installs it`);
    });
    assert.equal(r.code, 0, `wrk ${args.join(' ')}: ${r.stdout}${r.stderr}`);
    const m = /^DV_SUMMARY (.*)$/m.exec(r.stdout);
    assert.ok(m, `no summary from wrk:\n${r.stdout}${r.stderr}`);
    const summary = Object.fromEntries(m[1].split(' ').map((kv) => {
      const [k, v] = kv.split('=');
      return [k, Number(v)];
    }));
    return { summary, text: r.stdout };
  }

  test(`${LOAD_SECONDS} s of pings: no socket errors, only 2xx, resident memory steady`, async (t) => {
    // Warm-up: the threads, buffers and allocator pools a run like this
    // needs are in place before the first measurement. Each measurement
    // waits until the threads of wrk's connections have ended.
    const connectionsEnded = await threadsToEnd(inst.pid);
    const warm = await wrk(WARMUP_SECONDS);
    assert.ok(warm.summary.requests > 0, warm.text);
    await connectionsEnded('the warm-up connections');
    const before = await vmRssKiB(inst.pid);

    const { summary, text } = await wrk(LOAD_SECONDS);
    await connectionsEnded('the connections of the load');
    const afterRss = await vmRssKiB(inst.pid);
    t.diagnostic(`${summary.requests} requests in ${LOAD_SECONDS} s; VmRSS ${before} kB -> ${afterRss} kB`);

    assert.ok(summary.requests > 0, text);
    const errors = { connect: summary.connect, read: summary.read, write: summary.write, timeout: summary.timeout };
    assert.deepEqual(errors, { connect: 0, read: 0, write: 0, timeout: 0 }, `socket errors:\n${text}`);
    assert.equal(summary.non2xx, 0, `replies other than 2xx:\n${text}`);
    assert.equal(summary.status, 0, text);
    assert.ok(afterRss - before <= MAX_GROWTH_KIB,
      `resident memory grew by ${afterRss - before} KiB (from ${before} to ${afterRss}) over ${summary.requests} pings`);

    // Still the same program, still serving.
    assert.equal(inst.exitInfo(), null);
    const ping = await inst.api('/api/ping');
    assert.equal(ping.status, 200);
    assert.equal(ping.text, '{"ok":true}\n');
  });
});
