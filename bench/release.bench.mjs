// Two builds of the program side by side in one run: "before" (a build of
// an earlier commit: its yt-dlp without bytecode, no deno, "/api/init" that
// runs yt-dlp --version) and "after" (this one: yt-dlp with bytecode, deno
// in the archive, the version learned in the background). Each side runs
// its own program with the engine it extracted itself; runs alternate
// (A B, B A, ...).
//
//  1. the build: executable and archive size, entry by entry;
//  2. first start: spawn with an empty LOCALAPPDATA to the first
//     "/api/ping" answered 200, and the disk the engine folder then takes;
//  3. `yt-dlp --version` of each side's extracted yt-dlp, run directly;
//  4. "/api/info" on a DASH manifest and on a JSON-LD page;
//  5. a download of the DASH manifest (720p + merge), request to "done";
//  6. page open: a fresh tab in headless Chromium on the instance's page
//     until its footer shows the engine's version (what the user waits for
//     after the window appears);
//  7. "/api/init" latency while the engine is busy (a slow download and a
//     hanging probe): 2000 requests from one client on the "after" side,
//     beside as many "/api/ping" (the floor); the "before" side runs yt-dlp
//     for every request, so it gets a few sequential requests.
//
// Build the "before" side from an earlier commit, e.g.
//   git worktree add /tmp/dorvala-before <commit>   (or git archive | tar -x)
//   BENCH_BUILD=/tmp/bench-before bench/build.sh   (run inside that tree)
// then: BENCH_BEFORE=/tmp/bench-before node bench/release.bench.mjs [--runs=N]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { chromiumArgs, CHROMIUM } from '../tests/system/lib/browser.mjs';
import { engineSeed, instanceEnv, seedEngine, startInstance } from '../tests/system/lib/instance.mjs';
import { zipEntries } from '../tests/system/lib/engineZip.mjs';
import { makeMedia } from '../tests/system/lib/media.mjs';
import { startMediaServer } from '../tests/system/lib/mediaServer.mjs';
import {
  buildDir, median, now, pairedMedian, printMachine, printTable, removeTempDirs, request, runCount,
  runTimed, saveResults, sideBySide, tempDir,
} from './lib/common.mjs';

const runs = runCount(7);
const beforeDir = path.resolve(process.env.BENCH_BEFORE || '/tmp/bench-before');
const sides = {
  before: { dir: beforeDir, exe: path.join(beforeDir, 'dorvala'), zip: path.join(beforeDir, 'engine.zip') },
  after: { dir: buildDir, exe: path.join(buildDir, 'dorvala'), zip: path.join(buildDir, 'engine.zip') },
};
for (const s of Object.values(sides)) {
  for (const f of [s.exe, s.zip]) {
    if (!fs.existsSync(f)) {
      console.error(`${f} is missing: build both sides first (see the head of this file)`);
      process.exit(2);
    }
  }
}
const JOB_LIMIT_MS = 180_000;
// Both sides run Debian's /usr/bin/python3 for the zipapp (see README: the
// pyenv shim first on PATH adds ~0.9 s to every start of either side).
const extraEnv = process.env.BENCH_KEEP_PATH ? {} : { PATH: `/usr/bin:${process.env.PATH}` };

printMachine();
console.log(`runs: ${runs}\nbefore: ${sides.before.exe}\nafter:  ${sides.after.exe}`);

const rows = [];
const samples = {};
const MiB = 1024 * 1024;

// A row of "after" against "before".
function row(figure, unit, a, b, { target = '', pass, digits, note } = {}) {
  const ma = median(a);
  const mb = median(b);
  samples[figure] = { after: a, before: b };
  rows.push({
    figure, unit, program: ma, reference: mb, refName: 'before', target, digits,
    pass: pass === undefined ? undefined : pass(ma, mb),
    note: note ?? (a.length > 1 ? `paired difference ${pairedMedian(a, b).toFixed(1)} ${unit}` : undefined),
  });
}

// ---- 1. the build ------------------------------------------------------------

for (const [name, s] of Object.entries(sides)) {
  s.exeBytes = fs.statSync(s.exe).size;
  s.zipBytes = fs.statSync(s.zip).size;
  s.entries = await zipEntries(s.zip);
  console.log(`${name}: exe ${s.exeBytes} B, archive ${s.zipBytes} B: ${s.entries.map((e) => `${e.name} ${e.size}`).join(', ')}`);
}
row('executable size', 'MiB', [sides.after.exeBytes / MiB], [sides.before.exeBytes / MiB], { note: '' });
row('engine archive size', 'MiB', [sides.after.zipBytes / MiB], [sides.before.zipBytes / MiB], { note: '' });

// ---- 2. first start ------------------------------------------------------------

async function firstStart(s) {
  const lad = await tempDir('first');
  const t0 = now();
  const inst = await startInstance({ exe: s.exe, localAppData: lad, env: extraEnv });
  // The start-up line comes right after the listener opens; the first ping
  // answered is what a page could have.
  for (;;) {
    const r = await request(inst.port, '/api/ping', { headers: { 'X-DV': inst.token } }).catch(() => null);
    if (r?.status === 200) break;
    await sleep(2);
  }
  const ms = now() - t0;
  await inst.stop({ keepDirs: true });
  const bytes = Number(execFileSync('du', ['-sb', path.join(lad, 'Dorvala', 'engine')]).toString().split('\t')[0]);
  await fsp.rm(lad, { recursive: true, force: true });
  return { ms, bytes };
}
{
  const [a, b] = await sideBySide(Math.max(3, Math.ceil(runs / 2)), [() => firstStart(sides.after), () => firstStart(sides.before)]);
  row('first start, empty LOCALAPPDATA to first ping 200', 'ms', a.map((x) => x.ms), b.map((x) => x.ms));
  row('engine folder on disk after the first start', 'MiB', [a[0].bytes / MiB], [b[0].bytes / MiB], { note: '' });
}

// ---- instances for the rest --------------------------------------------------

const media = await makeMedia();
const server = await startMediaServer(media.root);
for (const s of Object.values(sides)) {
  s.lad = await tempDir('lad');
  s.home = await tempDir('home');
  await seedEngine(await engineSeed({ exe: s.exe }), s.lad);
  s.engineDir = path.join(s.lad, 'Dorvala', 'engine');
  s.env = instanceEnv({ localAppData: s.lad, home: s.home, env: extraEnv });
  s.inst = await startInstance({ exe: s.exe, localAppData: s.lad, home: s.home, env: extraEnv });
  s.agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  s.api = (p, opts = {}) => request(s.inst.port, p, { ...opts, agent: s.agent, headers: { 'X-DV': s.inst.token } });
}
// The "after" side learns its version in the background; wait for that, so
// that the start-up work does not fall into the first measured runs.
for (let i = 0; i < 600 && (await sides.after.api('/api/init')).json?.ytdlp === '?'; i++) await sleep(50);

let browser;
try {
  // ---- 3. yt-dlp --version ---------------------------------------------------
  {
    const version = (s) => async () => {
      const r = await runTimed(path.join(s.engineDir, 'yt-dlp'), ['--version'], { env: s.env, cwd: s.home });
      if (r.code !== 0) throw new Error(`yt-dlp --version: ${r.code} ${r.stderr}`);
      return r.ms;
    };
    const [a, b] = await sideBySide(runs, [version(sides.after), version(sides.before)]);
    row('yt-dlp --version, run directly', 'ms', a, b, { target: '<= 0.6 x before', pass: (x, y) => x <= 0.6 * y });
  }

  // ---- 4. /api/info ------------------------------------------------------------
  for (const [name, link] of [
    ['DASH manifest', server.url(media.fixtures.dash)],
    ['JSON-LD page', server.url(media.fixtures.page)],
  ]) {
    const info = (s) => async () => {
      const t0 = now();
      const r = await s.api(`/api/info?url=${encodeURIComponent(link)}`);
      if (r.status !== 200 || !r.json || r.json.error) throw new Error(`/api/info: ${r.text}`);
      return now() - t0;
    };
    const [a, b] = await sideBySide(runs, [info(sides.after), info(sides.before)]);
    row(`/api/info, ${name}`, 'ms', a, b, { target: '<= 0.6 x before', pass: (x, y) => x <= 0.6 * y });
  }

  // ---- 5. download ---------------------------------------------------------------
  {
    let n = 0;
    const download = (s) => async () => {
      const t0 = now();
      const dir = path.join(s.home, 'dl', `run-${n++}`);
      const r = await s.api('/api/download', { method: 'POST', body: { url: server.url(media.fixtures.dash), kind: 'video', value: '720', dir } });
      if (!r.json?.id) throw new Error(`/api/download: ${r.text}`);
      for (;;) {
        const j = (await s.api(`/api/job?id=${r.json.id}`)).json;
        if (j.state === 'done') break;
        if (j.state === 'error' || j.state === 'canceled') throw new Error(`job ${j.state}: ${j.error}`);
        if (now() - t0 > JOB_LIMIT_MS) throw new Error('job too slow');
        await sleep(10);
      }
      return now() - t0;
    };
    const [a, b] = await sideBySide(runs, [download(sides.after), download(sides.before)]);
    row('download DASH 720p + merge, request to "done"', 'ms', a, b, { target: '<= 0.6 x before', pass: (x, y) => x <= 0.6 * y });
  }

  // ---- 6. page open --------------------------------------------------------------
  {
    const profile = await tempDir('chromium');
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, args: [...chromiumArgs], viewport: { width: 560, height: 900 },
    });
    const open = (s) => async () => {
      const page = await browser.newPage();
      try {
        const t0 = now();
        await page.goto(s.inst.base);
        await page.waitForFunction(() => /\d{4}\.\d/.test(document.getElementById('ver')?.textContent || ''), null, { timeout: 60_000, polling: 5 });
        return now() - t0;
      } finally {
        await page.close();
      }
    };
    await sideBySide(1, [open(sides.after), open(sides.before)]);  // warm the browser
    const [a, b] = await sideBySide(runs, [open(sides.after), open(sides.before)]);
    row('page open to the engine version in its footer', 'ms', a, b, { target: '<= 0.6 x before', pass: (x, y) => x <= 0.6 * y });
  }

  // ---- 7. /api/init while the engine is busy ---------------------------------
  {
    // A slow download and a probe that hangs keep yt-dlp (and ffmpeg) busy.
    const busy = async (s) => {
      const d = await s.api('/api/download', {
        method: 'POST', body: { url: server.url(`/slow/${media.fixtures.big}`), kind: 'video', value: 'best', dir: path.join(s.home, 'busy') },
      });
      const ctl = new AbortController();
      const probe = http.get({ host: '127.0.0.1', port: s.inst.port, path: `/api/info?url=${encodeURIComponent(server.url(`/hang/${media.fixtures.page}`))}`, headers: { 'X-DV': s.inst.token }, signal: ctl.signal });
      probe.on('error', () => {});
      await sleep(1500);
      return async () => {
        ctl.abort();
        await s.api(`/api/cancel?id=${d.json.id}`).catch(() => {});
      };
    };
    // One client, one persistent connection, as the page asks: "/api/init"
    // and "/api/ping" (the floor: no work at all) alternately.
    const s = sides.after;
    let stop = await busy(s);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const lat = { init: [], ping: [] };
    for (let i = 0; i < 4000; i++) {
      const which = i % 2 ? 'ping' : 'init';
      const t0 = now();
      const r = await request(s.inst.port, `/api/${which}`, { agent, headers: { 'X-DV': s.inst.token } });
      lat[which].push(now() - t0);
      if (r.status !== 200) throw new Error(`/api/${which}: ${r.status}`);
    }
    agent.destroy();
    await stop();
    const pct = (xs, q) => [...xs].sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
    const afterP99 = pct(lat.init, 0.99);

    stop = await busy(sides.before);
    const seq = [];
    for (let i = 0; i < 5; i++) {
      const t0 = now();
      await sides.before.api('/api/init');
      seq.push(now() - t0);
    }
    await stop();
    seq.sort((x, y) => x - y);
    rows.push({
      figure: '/api/init while a download and a probe run: p99', unit: 'ms', digits: 2, program: afterP99,
      reference: seq[seq.length - 1], refName: 'before: slowest of 5 sequential', target: '<= 5 ms', pass: afterP99 <= 5,
      note: `after: 2000 requests on one connection, p50 ${pct(lat.init, 0.5).toFixed(2)} ms, /api/ping p99 ${pct(lat.ping, 0.99).toFixed(2)} ms; before: ${seq.map((x) => x.toFixed(0)).join(' ')} ms`,
    });
  }
} finally {
  await browser?.close().catch(() => {});
  for (const s of Object.values(sides)) {
    s.agent?.destroy();
    await s.inst?.stop();
  }
  await server.close();
}

printTable('this build ("program") against the earlier one ("before")', rows);
for (const [k, v] of Object.entries(samples)) {
  if (v.after.length > 1) console.log(`${k}: after ${v.after.map((x) => x.toFixed(0)).join(' ')} | before ${v.before.map((x) => x.toFixed(0)).join(' ')}`);
}
saveResults('release', rows, { samples, before: sides.before.exe });
await removeTempDirs();
