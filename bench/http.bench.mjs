// The HTTP server under load from wrk (4 threads, 32 persistent connections,
// a fixed duration per run), side by side in one run:
//
//  1. "/api/ping" of the program against the floor server's answer to every
//     request (bench/floor, thread per connection as well);
//  2. "/api/job?id=ONE" with 100 registered jobs against "/api/ping" of the
//     same instance. The jobs are made against a port on 127.0.0.1 that is
//     closed, so each ends "error" after one short yt-dlp run.
//
// Every request of the program carries the token (bench/wrk/xdv.lua); any
// answer other than 200 fails the run. The program's CPU time per request is
// read from /proc/<pid>/stat.
//
// Usage: node bench/http.bench.mjs [--runs=N] [--seconds=S]
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { engineSeed, seedEngine, startInstance } from '../tests/system/lib/instance.mjs';
import { closedPort } from '../tests/system/lib/standins.mjs';
import {
  benchRoot,
  cpuTimes,
  exe,
  floorServer,
  killAndWait,
  median,
  printMachine,
  printTable,
  removeTempDirs,
  request,
  requireBuild,
  runCount,
  runTimed,
  saveResults,
  sideBySide,
  spawnUntilLine,
  tempDir,
} from './lib/common.mjs';

requireBuild();
const runs = runCount(3);
const secArg = process.argv.find((a) => a.startsWith('--seconds='));
const seconds = Math.min(60, Math.max(1, Number(secArg ? secArg.slice(10) : 10) || 10));
const JOBS = 100;
printMachine();
console.log(`program: ${exe}\nruns: ${runs} x wrk -t4 -c32 -d${seconds}s`);

const script = path.join(benchRoot, 'wrk', 'xdv.lua');

const unit = { us: 1e-3, ms: 1, s: 1000 };
const toMs = (num, u) => Number(num) * unit[u];

// One wrk run against 127.0.0.1; resolves with {rps, p50, p99, requests, non2xx}.
async function wrk(port, urlPath, token) {
  const r = await runTimed(
    'wrk',
    ['-t4', '-c32', `-d${seconds}s`, '--latency', '-s', script, `http://127.0.0.1:${port}${urlPath}`],
    { env: { ...process.env, DV_TOKEN: token || '' }, timeout: (seconds + 30) * 1000 },
  );
  if (r.code !== 0) throw new Error(`wrk: ${r.code} ${r.stderr}`);
  const out = r.stdout;
  const pick = (re) => {
    const m = re.exec(out);
    if (!m) throw new Error(`wrk output without ${re}:\n${out}`);
    return m;
  };
  const p50 = pick(/^\s+50%\s+([\d.]+)(us|ms|s)\s*$/m);
  const p99 = pick(/^\s+99%\s+([\d.]+)(us|ms|s)\s*$/m);
  const non = /Non-2xx or 3xx responses:\s+(\d+)/.exec(out);
  const errs = /Socket errors:[^\n]*/.exec(out);
  return {
    rps: Number(pick(/^Requests\/sec:\s+([\d.]+)/m)[1]),
    requests: Number(pick(/(\d+) requests in/)[1]),
    p50: toMs(p50[1], p50[2]),
    p99: toMs(p99[1], p99[2]),
    non2xx: non ? Number(non[1]) : 0,
    socketErrors: errs ? errs[0] : '',
  };
}

const localAppData = await tempDir('lad');
const home = await tempDir('home');
await seedEngine(await engineSeed({ exe }), localAppData);
const inst = await startInstance({ exe, localAppData, home });
const floorBin = floorServer();
const floor = await spawnUntilLine(floorBin, ['serve'], /^PORT (\d+)$/m);
const floorPort = Number(floor.match[1]);

const rows = [];
const samples = {};
try {
  // ---- 100 jobs that end "error" quickly ---------------------------------------
  const dead = await closedPort();
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const api = (p, o = {}) => request(inst.port, p, { ...o, agent, headers: { 'X-DV': inst.token } });
  const ids = [];
  const batch = 10; // a few yt-dlp runs at a time, not 100 at once
  for (let i = 0; i < JOBS; i += batch) {
    const made = await Promise.all(
      Array.from({ length: Math.min(batch, JOBS - i) }, (_, k) =>
        api('/api/download', {
          method: 'POST',
          body: { url: `http://127.0.0.1:${dead}/video-${i + k}`, kind: 'video', value: 'best', dir: path.join(home, 'jobs') },
        })),
    );
    for (const r of made) {
      if (r.status !== 200 || !r.json?.id) throw new Error(`/api/download: ${r.status} ${r.text}`);
      ids.push(r.json.id);
    }
    const t0 = Date.now();
    for (const id of ids.slice(i)) {
      for (;;) {
        const j = (await api(`/api/job?id=${id}`)).json;
        if (['done', 'error', 'canceled'].includes(j.state)) break;
        if (Date.now() - t0 > 120_000) throw new Error(`job ${id} still ${j.state}`);
        await sleep(50);
      }
    }
  }
  agent.destroy();
  const probeId = ids[JOBS >> 1];
  const probe = await request(inst.port, `/api/job?id=${probeId}`, { headers: { 'X-DV': inst.token } });
  console.log(`${ids.length} jobs registered; polling ${probeId}: ${probe.text.trim()}`);

  // ---- wrk runs, interleaved ----------------------------------------------------
  const withCpu = async (pid, fn) => {
    const c0 = cpuTimes(pid);
    const r = await fn();
    r.cpuUsPerRequest = ((cpuTimes(pid).self - c0.self) / r.requests) * 1e6;
    if (r.non2xx) throw new Error(`${r.non2xx} answers were not 200`);
    return r;
  };
  const [ping, flo, job] = await sideBySide(runs, [
    () => withCpu(inst.pid, () => wrk(inst.port, '/api/ping', inst.token)),
    () => withCpu(floor.proc.pid, () => wrk(floorPort, '/api/ping', '')),
    () => withCpu(inst.pid, () => wrk(inst.port, `/api/job?id=${probeId}`, inst.token)),
  ]);
  samples.ping = ping;
  samples.floor = flo;
  samples.job = job;

  const m = (list, key) => median(list.map((x) => x[key]));
  rows.push({
    figure: '/api/ping, 32 connections: requests/s',
    unit: 'req/s',
    digits: 0,
    program: m(ping, 'rps'),
    reference: m(flo, 'rps'),
    refName: 'floor server',
    target: '>= 20000 req/s',
    pass: m(ping, 'rps') >= 20000,
  });
  rows.push({
    figure: '/api/ping, 32 connections: p99 latency',
    unit: 'ms',
    digits: 2,
    program: m(ping, 'p99'),
    reference: m(flo, 'p99'),
    refName: 'floor server',
    target: '< 5 ms',
    pass: m(ping, 'p99') < 5,
  });
  rows.push({
    figure: `/api/job, ${JOBS} jobs registered: p99 latency`,
    unit: 'ms',
    digits: 2,
    program: m(job, 'p99'),
    reference: m(ping, 'p99'),
    refName: '/api/ping',
    target: '< 5 ms',
    pass: m(job, 'p99') < 5,
  });
  rows.push({
    figure: `/api/job, ${JOBS} jobs registered: requests/s`,
    unit: 'req/s',
    digits: 0,
    program: m(job, 'rps'),
    reference: m(ping, 'rps'),
    refName: '/api/ping',
    target: '(for reference)',
  });
  rows.push({
    figure: 'server CPU per request, /api/ping',
    unit: 'us',
    digits: 1,
    program: m(ping, 'cpuUsPerRequest'),
    reference: m(flo, 'cpuUsPerRequest'),
    refName: 'floor server',
    target: '(for reference)',
  });
  rows.push({
    figure: 'server CPU per request, /api/job',
    unit: 'us',
    digits: 1,
    program: m(job, 'cpuUsPerRequest'),
    reference: m(ping, 'cpuUsPerRequest'),
    refName: '/api/ping',
    target: '(for reference)',
  });
} finally {
  await killAndWait(floor.proc);
  await inst.stop();
}

printTable('HTTP under load (wrk)', rows);
const line = (name, list) =>
  console.log(`${name}: ${list.map((r) => `${r.rps.toFixed(0)} req/s p50 ${r.p50.toFixed(2)} p99 ${r.p99.toFixed(2)} ms${r.socketErrors ? ` (${r.socketErrors})` : ''}`).join(' | ')}`);
line('ping', samples.ping);
line('floor', samples.floor);
line('job', samples.job);
saveResults('http', rows, { samples, seconds });
await removeTempDirs();
