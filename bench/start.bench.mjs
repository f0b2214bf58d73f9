// Start-up, measured from spawn to the first answered request:
//
//  1. warm start (engine already extracted, no lock file) to the first
//     "/api/ping" answered 200, against the floor server (bench/floor) from
//     spawn to its first 200, both measured by the same code;
//  2. first start (empty LOCALAPPDATA: the whole engine is extracted) to the
//     first "/api/ping" answered 200, against "unzip -o" of the same
//     engine.zip into an empty folder;
//  3. idle resident memory (VmRSS) after a warm start and a few pings, and
//     after a first start.
//
// With BENCH_BEFORE=DIR (a folder holding the "dorvala" of an earlier
// build) the warm start also measures that one, alternated with the other
// two, against the same engine folder.
//
// Usage: [BENCH_BEFORE=DIR] node bench/start.bench.mjs [--runs=N]
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { engineSeed, instanceEnv, seedEngine } from '../tests/system/lib/instance.mjs';
import {
  engineZip,
  exe,
  floorServer,
  killAndWait,
  median,
  now,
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
  statusKiB,
  tempDir,
} from './lib/common.mjs';

requireBuild();
const runs = runCount(21);
const extractRuns = Math.max(3, Math.min(runs, 7));
printMachine();
console.log(`program: ${exe}\nruns: ${runs} warm, ${extractRuns} first-start`);

const PROGRAM_LINE = /^DORVALA_URL http:\/\/127\.0\.0\.1:(\d+)\/\r?$/m;
const FLOOR_LINE = /^PORT (\d+)$/m;

const home = await tempDir('home');
const floor = floorServer();

// Spawn -> start-up line -> GET -> status 200, in milliseconds. tokenOf(port)
// gives the X-DV header value (the program's, from its lock file) or null.
async function spawnToFirst200(cmd, args, lineRe, { env, tokenOf, keep = false }) {
  const t0 = now();
  const { proc, match } = await spawnUntilLine(cmd, args, lineRe, { env, cwd: home, timeout: 300_000 });
  const port = Number(match[1]);
  const token = tokenOf ? tokenOf(port) : null;
  const r = await request(port, '/api/ping', { headers: token ? { 'X-DV': token } : {} });
  const ms = now() - t0;
  if (r.status !== 200) throw new Error(`${cmd}: first request answered ${r.status}: ${r.text}`);
  if (!keep) await killAndWait(proc);
  return { ms, proc, port, token };
}

const lockTokenIn = (localAppData) => () =>
  JSON.parse(fs.readFileSync(path.join(localAppData, 'Dorvala', 'lock.json'), 'utf8')).token;

// ---- 1. warm start ----------------------------------------------------------

const warmLad = await tempDir('warm');
await seedEngine(await engineSeed({ exe }), warmLad);
const warmEnv = instanceEnv({ localAppData: warmLad, home });
const lockFile = path.join(warmLad, 'Dorvala', 'lock.json');

const warmProgram = async () => {
  // As after an idle end: the engine is there and no lock file is left.
  await fsp.rm(lockFile, { force: true });
  return (await spawnToFirst200(exe, [], PROGRAM_LINE, { env: warmEnv, tokenOf: lockTokenIn(warmLad) })).ms;
};
const warmFloor = async () => (await spawnToFirst200(floor, ['once'], FLOOR_LINE, { env: warmEnv })).ms;
const beforeExe = process.env.BENCH_BEFORE ? path.join(process.env.BENCH_BEFORE, 'dorvala') : null;
const warmBefore = async () => {
  await fsp.rm(lockFile, { force: true });
  return (await spawnToFirst200(beforeExe, [], PROGRAM_LINE, { env: warmEnv, tokenOf: lockTokenIn(warmLad) })).ms;
};
const warmSides = beforeExe ? [warmProgram, warmFloor, warmBefore] : [warmProgram, warmFloor];

// A few unmeasured rounds bring the executables into the page cache.
await sideBySide(3, warmSides);
const [warmP, warmF, warmB = []] = await sideBySide(runs, warmSides);

// ---- 2. first start with extraction ----------------------------------------

const firstProgram = async () => {
  const lad = await tempDir('first');
  const env = instanceEnv({ localAppData: lad, home });
  const { ms } = await spawnToFirst200(exe, [], PROGRAM_LINE, { env, tokenOf: lockTokenIn(lad) });
  await fsp.rm(lad, { recursive: true, force: true });
  return ms;
};
const firstUnzip = async () => {
  const dir = await tempDir('unzip');
  const r = await runTimed('unzip', ['-o', '-q', engineZip, '-d', dir]);
  if (r.code !== 0) throw new Error(`unzip failed: ${r.stderr}`);
  await fsp.rm(dir, { recursive: true, force: true });
  return r.ms;
};
await sideBySide(1, [firstProgram, firstUnzip]);
const [firstP, firstU] = await sideBySide(extractRuns, [firstProgram, firstUnzip]);

// ---- 3. idle resident memory ------------------------------------------------

async function idleRss(localAppData) {
  const env = instanceEnv({ localAppData, home });
  await fsp.rm(path.join(localAppData, 'Dorvala', 'lock.json'), { force: true });
  const s = await spawnToFirst200(exe, [], PROGRAM_LINE, { env, tokenOf: lockTokenIn(localAppData), keep: true });
  for (let i = 0; i < 5; i++) await request(s.port, '/api/ping', { headers: { 'X-DV': s.token } });
  await sleep(500); // connection threads gone
  const kib = { rss: statusKiB(s.proc.pid, 'VmRSS'), anon: statusKiB(s.proc.pid, 'RssAnon'), file: statusKiB(s.proc.pid, 'RssFile') };
  await killAndWait(s.proc);
  return kib;
}
const rssWarm = [];
const rssFirst = [];
for (let i = 0; i < 3; i++) rssWarm.push(await idleRss(warmLad));
for (let i = 0; i < 3; i++) rssFirst.push(await idleRss(await tempDir('rss')));
const rssMed = (list, key) => median(list.map((x) => x[key]));

// ---- report -----------------------------------------------------------------

const mWarmP = median(warmP);
const mWarmF = median(warmF);
const mFirstP = median(firstP);
const mFirstU = median(firstU);
const rows = [
  {
    figure: 'warm start to first /api/ping 200',
    unit: 'ms',
    digits: 2,
    program: mWarmP,
    reference: mWarmF,
    refName: 'floor server',
    target: '<= 20 ms and <= 1.5 x floor',
    pass: mWarmP <= 20 && mWarmP <= 1.5 * mWarmF,
  },
  ...(beforeExe ? [{
    figure: 'warm start, earlier build (BENCH_BEFORE)',
    unit: 'ms',
    digits: 2,
    program: median(warmB),
    reference: mWarmF,
    refName: 'floor server',
    target: '-',
  }] : []),
  {
    figure: 'first start (extraction) to first /api/ping 200',
    unit: 'ms',
    program: mFirstP,
    reference: mFirstU,
    refName: 'unzip -o engine.zip',
    target: '<= 1.0 x unzip',
    pass: mFirstP <= mFirstU,
  },
  {
    figure: 'idle VmRSS, warm start + 5 pings',
    unit: 'MiB',
    digits: 2,
    program: rssMed(rssWarm, 'rss') / 1024,
    target: '<= 8 MiB',
    pass: rssMed(rssWarm, 'rss') <= 8 * 1024,
  },
  {
    figure: 'idle VmRSS, first start + 5 pings',
    unit: 'MiB',
    digits: 2,
    program: rssMed(rssFirst, 'rss') / 1024,
    target: '<= 8 MiB',
    pass: rssMed(rssFirst, 'rss') <= 8 * 1024,
  },
];
printTable('start-up', rows);
console.log(`\nwarm start, program ms: ${warmP.map((v) => v.toFixed(2)).join(' ')}`);
console.log(`warm start, floor ms:   ${warmF.map((v) => v.toFixed(2)).join(' ')}`);
if (beforeExe) console.log(`warm start, earlier build ms: ${warmB.map((v) => v.toFixed(2)).join(' ')}`);
console.log(`first start, program ms: ${firstP.map((v) => v.toFixed(0)).join(' ')}`);
console.log(`first start, unzip ms:   ${firstU.map((v) => v.toFixed(0)).join(' ')}`);
console.log(`idle RSS warm (KiB, rss/anon/file): ${rssWarm.map((r) => `${r.rss}/${r.anon}/${r.file}`).join(' ')}`);
console.log(`idle RSS first (KiB, rss/anon/file): ${rssFirst.map((r) => `${r.rss}/${r.anon}/${r.file}`).join(' ')}`);
saveResults('start', rows, { samples: { warmP, warmF, warmB, firstP, firstU, rssWarm, rssFirst } });
await removeTempDirs();
