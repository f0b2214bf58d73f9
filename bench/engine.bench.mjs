// The engine through the API against the same engine run directly, on local
// media served from 127.0.0.1, side by side in one run:
//
//  1. "/api/info?url=LINK" against `yt-dlp -J --flat-playlist --no-playlist --no-warnings
//     LINK` with the same extracted yt-dlp, environment and working folder;
//  2. a download through "/api/download" from the request to the first poll
//     that reads "done", against the very yt-dlp command line the program
//     ran (read from /proc during an unmeasured first job, so the arguments
//     are the same by construction; only the folder and the final-path file
//     differ); plus the program's own CPU time during the downloads against
//     that of its children (yt-dlp and the ffmpeg it merges with), from
//     /proc/<pid>/stat;
//  3. compression: the job's "compressing" phase (first poll that reads it
//     to the first poll that reads "done") against the very ffmpeg command
//     line the program ran, on a copy of the same downloaded file.
//
// Polls go out every POLL_MS on one persistent connection.
//
// On a busy machine one engine run varies by more than the 2 % the program
// may add. "--split" measures the program's share within each run instead:
// yt-dlp and ffmpeg are then started through small timing wrappers (on both
// sides alike) that log how long the real program ran, and the share is
// (API time - engine time) - (direct time - engine time), median over runs.
//
// Usage: node bench/engine.bench.mjs [--runs=N] [--only=info,download,compress] [--split]
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { engineSeed, instanceEnv, seedEngine, startInstance } from '../tests/system/lib/instance.mjs';
import { makeMedia } from '../tests/system/lib/media.mjs';
import { startMediaServer } from '../tests/system/lib/mediaServer.mjs';
import {
  cpuTimes,
  exe,
  median,
  now,
  pairedMedian,
  printMachine,
  printTable,
  removeTempDirs,
  request,
  requireBuild,
  runCount,
  runTimed,
  saveResults,
  sideBySide,
  tempDir,
} from './lib/common.mjs';

requireBuild();
const runs = runCount(11);
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const only = new Set(onlyArg ? onlyArg.slice(7).split(',') : ['info', 'download', 'compress']);
const split = process.argv.includes('--split');
const POLL_MS = Number(process.env.BENCH_POLL_MS || 10);
const PAGE_POLL_MS = 700; // the page's own polling interval
const JOB_LIMIT_MS = 180_000;

printMachine();
console.log(`program: ${exe}\nruns: ${runs}, poll every ${POLL_MS} ms${split ? ', engine behind timing wrappers' : ''}`);

const media = await makeMedia();
const server = await startMediaServer(media.root);
const localAppData = await tempDir('lad');
const home = await tempDir('home');
await seedEngine(await engineSeed({ exe }), localAppData);
const engineDir = path.join(localAppData, 'Dorvala', 'engine');
const ytdlp = path.join(engineDir, 'yt-dlp');
const ffmpeg = path.join(engineDir, 'ffmpeg');

// ---- timing wrappers (--split) -----------------------------------------------

// Each wrapper runs the real program (NAME.real) and appends one line
// "NAME MICROSECONDS" to the log, for ffmpeg only when it compresses
// ("-progress"), not when yt-dlp merges with it or the program reads a
// duration. The wrapper's own start-up lies outside the measured span on
// both sides alike.
const timeLog = path.join(localAppData, 'engine-times.log');
if (split) {
  for (const [file, name, filter] of [
    [ytdlp, 'yt-dlp', '*'],
    [ffmpeg, 'ffmpeg', '*" -progress "*'],
  ]) {
    await fsp.rename(file, `${file}.real`);
    await fsp.writeFile(
      file,
      `#!/bin/sh
t0=$(date +%s%N)
"$0.real" "$@"
rc=$?
t1=$(date +%s%N)
case " $* " in ${filter}) echo "${name} $(( (t1 - t0) / 1000 ))" >> '${timeLog}' ;; esac
exit $rc
`,
      { mode: 0o755 },
    );
  }
}
// Milliseconds of the last logged run of name.
const lastEngineMs = (name) => {
  const lines = fs.readFileSync(timeLog, 'utf8').trim().split('\n').filter((l) => l.startsWith(`${name} `));
  return Number(lines[lines.length - 1].split(' ')[1]) / 1000;
};

// yt-dlp is a zipapp started through "/usr/bin/env python3". The python3
// first on PATH may be a pyenv shim, which alone adds about 0.9 s to every
// start and would hide the program's share; both sides run Debian's
// /usr/bin/python3 instead (BENCH_KEEP_PATH=1 keeps PATH as it is).
const extraEnv = process.env.BENCH_KEEP_PATH ? {} : { PATH: `/usr/bin:${process.env.PATH}` };
const inst = await startInstance({ exe, localAppData, home, env: extraEnv });
const env = instanceEnv({ localAppData, home, env: extraEnv });
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const api = (p, opts = {}) => request(inst.port, p, { ...opts, agent, headers: { 'X-DV': inst.token } });

const rows = [];
const samples = {};

// A row comparing program and direct samples ({ms, engine}) of one figure.
function compare(figure, refName, p, d, factor = 1.02) {
  const pm = p.map((x) => x.ms);
  const dm = d.map((x) => x.ms);
  const mp = median(pm);
  const md = median(dm);
  samples[figure] = { program: pm, direct: dm };
  rows.push({
    figure,
    unit: 'ms',
    program: mp,
    reference: md,
    refName,
    target: `<= ${factor} x direct`,
    pass: mp <= factor * md,
    note: `paired difference ${pairedMedian(pm, dm).toFixed(0)} ms`,
  });
  if (split) {
    // What each side spends around the engine's own run.
    const around = (list) => median(list.map((x) => x.ms - x.engine));
    const share = around(p) - around(d);
    samples[figure].engineProgram = p.map((x) => x.engine);
    samples[figure].engineDirect = d.map((x) => x.engine);
    rows.push({
      figure: `  program's share of it`,
      unit: 'ms',
      program: share,
      reference: md,
      refName: 'direct',
      ratio: 1 + share / md,
      target: '<= 1.02 x direct',
      pass: share <= 0.02 * md,
      note: `engine itself: ${median(p.map((x) => x.engine)).toFixed(0)} ms via API, ${median(d.map((x) => x.engine)).toFixed(0)} ms direct`,
    });
  }
}

try {
  // ---- processes the program starts -----------------------------------------

  // Children of the program right now, as their argv.
  const children = () => {
    const out = [];
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const s = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        const ppid = Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid !== inst.pid) continue;
        out.push(fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').slice(0, -1));
      } catch {
        // ended meanwhile
      }
    }
    return out;
  };

  // The arguments the program gave an engine program: what follows its
  // path in the command line of a child (yt-dlp runs under its interpreter,
  // so argv[0] is python, or sh for a wrapper).
  const argsOf = (argv, program) => {
    const i = argv.indexOf(program);
    return i < 0 ? null : argv.slice(i + 1);
  };

  // Starts a job and polls it to a final state. Returns {ms, job, phases
  // (first time each state was read, ms from the request), cpu (program and
  // children CPU seconds during the job), seen (command lines of children
  // caught while polling, when watch is set)}.
  async function runJobTimed(body, { watch = false, pollMs = POLL_MS } = {}) {
    const cpu0 = cpuTimes(inst.pid);
    const t0 = now();
    const r = await api('/api/download', { method: 'POST', body });
    if (r.status !== 200 || !r.json?.id) throw new Error(`/api/download: ${r.status} ${r.text}`);
    const phases = {};
    const seen = [];
    let job;
    for (;;) {
      const p = await api(`/api/job?id=${r.json.id}`);
      const t = now() - t0;
      job = p.json;
      if (!job) throw new Error(`/api/job: ${p.status} ${p.text}`);
      if (!(job.state in phases)) phases[job.state] = t;
      if (['done', 'error', 'canceled'].includes(job.state)) break;
      if (t > JOB_LIMIT_MS) throw new Error(`job still ${job.state} after ${JOB_LIMIT_MS} ms`);
      if (watch) {
        for (const argv of children()) {
          if (!seen.some((s) => s.join('\0') === argv.join('\0'))) seen.push(argv);
        }
      }
      await sleep(pollMs);
    }
    const ms = now() - t0;
    const cpu1 = cpuTimes(inst.pid);
    if (job.state !== 'done' || job.error) throw new Error(`job ended ${job.state}: ${job.error}`);
    return { ms, job, phases, cpu: { self: cpu1.self - cpu0.self, children: cpu1.children - cpu0.children }, seen };
  }

  const engineMs = (name) => (split ? lastEngineMs(name) : undefined);

  // ---- 1. /api/info ---------------------------------------------------------

  // The analysis process the program starts ahead (yt-dlp with "-a -"):
  // waits until it sits reading its standard input, as it does by the time
  // a user has pasted a link, and returns its pid.
  const pidsOfChildren = () => {
    const out = [];
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const s = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        if (Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]) !== inst.pid) continue;
        const argv = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
        if (argv.some((a, i) => a === '-a' && argv[i + 1] === '-')) out.push(Number(name));
      } catch {
        // ended meanwhile
      }
    }
    return out;
  };
  const warmRss = [];
  async function warmReady() {
    const t0 = now();
    for (;;) {
      for (const pid of pidsOfChildren()) {
        // In a read (system call 0) of descriptor 0, its standard input.
        let call = '';
        try {
          call = fs.readFileSync(`/proc/${pid}/syscall`, 'utf8');
        } catch {
          // ended meanwhile
        }
        if (/^0 0x0 /.test(call)) {
          const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
          if (rss) warmRss.push(Number(rss[1]) / 1024);
          return pid;
        }
      }
      if (now() - t0 > 120_000) throw new Error('no analysis process waiting after 120 s');
      await sleep(20);
    }
  }

  if (only.has('info')) {
    // The page's first question starts the waiting process.
    await api('/api/init');
    for (const [name, link] of [
      ['DASH manifest', server.url(media.fixtures.dash)],
      ['JSON-LD page', server.url(media.fixtures.page)],
      ['a list of 500 videos', server.url(media.fixtures.pageMany)],
    ]) {
      const viaApi = async () => {
        // Untimed: the user pastes the link once the page has been open a
        // moment; and the next waiting process does its imports before the
        // other side runs, so that it does not compete with it.
        if (!split) await warmReady();
        const t0 = now();
        const r = await request(inst.port, `/api/info?url=${encodeURIComponent(link)}`, { headers: { 'X-DV': inst.token } });
        const ms = now() - t0;
        if (r.status !== 200 || !r.json || r.json.error) throw new Error(`/api/info: ${r.text}`);
        if (!split) await warmReady();
        return { ms, engine: engineMs('yt-dlp') };
      };
      const direct = async () => {
        const r = await runTimed(ytdlp, ['-J', '--flat-playlist', '--no-playlist', '--no-warnings', link], { env, cwd: home });
        if (r.code !== 0 || !r.stdout.trim()) throw new Error(`yt-dlp -J: ${r.code} ${r.stderr}`);
        return { ms: r.ms, engine: engineMs('yt-dlp') };
      };
      await sideBySide(1, [viaApi, direct]);
      const [p, d] = await sideBySide(runs, [viaApi, direct]);
      // With the analysis process waiting, the interpreter's start and the
      // imports are off the user's wait.
      compare(`/api/info, ${name}`, 'yt-dlp -J', p, d, split ? 1.02 : 0.65);
    }
    if (warmRss.length) console.log(`waiting analysis process: VmRSS median ${median(warmRss).toFixed(1)} MiB`);
  }

  // ---- 2. download ------------------------------------------------------------

  if (only.has('download')) {
    const link = server.url(media.fixtures.dash);
    let n = 0;
    const freshDir = () => path.join(home, 'dl', `run-${n++}`);
    const body = () => ({ url: link, kind: 'video', value: '720', dir: freshDir() });

    // First job, unmeasured: learn the exact yt-dlp command line.
    const first = await runJobTimed(body(), { watch: true });
    const caught = first.seen.map((argv) => argsOf(argv, ytdlp)).find(Boolean);
    if (!caught) throw new Error('the yt-dlp child was not caught while it ran; no command line to compare with');
    const dirAt = caught.indexOf('-P') + 1;
    const printAt = caught.indexOf('--print-to-file') + 2;
    if (dirAt < 1) throw new Error(`unexpected yt-dlp arguments: ${JSON.stringify(caught)}`);
    console.log(`yt-dlp arguments of the program: ${JSON.stringify(caught)}`);

    const fastCpu = [];
    const viaApi = async () => {
      const r = await runJobTimed(body());
      fastCpu.push(r.cpu);
      return { ms: r.ms, engine: engineMs('yt-dlp') };
    };
    const direct = async (round) => {
      const args = [...caught];
      args[dirAt] = freshDir();
      const printFile = path.join(home, `direct-${round}-${n}.path`);
      if (printAt > 1) args[printAt] = printFile;
      const r = await runTimed(ytdlp, args, { env, cwd: home });
      if (r.code !== 0) throw new Error(`yt-dlp: ${r.code} ${r.stderr}`);
      await fsp.rm(printFile, { force: true });
      return { ms: r.ms, engine: engineMs('yt-dlp') };
    };
    const [p, d] = await sideBySide(runs, [viaApi, direct]);
    compare('download DASH 720p + merge, "starting" to "done"', 'same yt-dlp command', p, d);

    // CPU: /proc/<pid>/stat counts in clock ticks (10 ms), so the sums over
    // all runs are compared. The timed runs above poll every POLL_MS; these
    // poll as the page does, every PAGE_POLL_MS.
    const pageCpu = [];
    for (let i = 0; i < runs; i++) pageCpu.push((await runJobTimed(body(), { pollMs: PAGE_POLL_MS })).cpu);
    samples.cpu = { pagePolls: pageCpu, fastPolls: fastCpu };
    const sum = (list, key) => list.reduce((a, c) => a + c[key], 0);
    for (const [list, how] of [
      [pageCpu, `polled every ${PAGE_POLL_MS} ms as by the page`],
      [fastCpu, `polled every ${POLL_MS} ms`],
    ]) {
      const self = sum(list, 'self');
      const kids = sum(list, 'children');
      rows.push({
        figure: `program CPU in ${runs} downloads, ${how}`,
        unit: 's',
        digits: 2,
        program: self,
        reference: kids,
        refName: 'yt-dlp + ffmpeg CPU',
        ratio: self / kids,
        target: '<= 0.01 x children',
        pass: self <= 0.01 * kids,
      });
      console.log(`CPU per download, ${how} (program/children s): ${list.map((c) => `${c.self.toFixed(2)}/${c.children.toFixed(2)}`).join(' ')}`);
    }
  }

  // ---- 3. compression -------------------------------------------------------

  if (only.has('compress')) {
    const link = server.url(media.fixtures.big);
    let n = 0;
    const freshDir = () => path.join(home, 'cz', `run-${n++}`);
    const body = () => ({ url: link, kind: 'video', value: 'best', dir: freshDir(), compress: 2 });

    // The file the program downloads, kept as the input of the direct runs.
    const plain = await runJobTimed({ ...body(), compress: 0 });
    const input = path.join(home, 'cz', 'input.mp4');
    await fsp.copyFile(plain.job.file, input);

    // First compressing job, unmeasured: learn the exact ffmpeg command line.
    const first = await runJobTimed(body(), { watch: true });
    const caught = first.seen.map((argv) => argsOf(argv, ffmpeg)).find((a) => a && a.includes('-progress'));
    if (!caught) throw new Error('the compressing ffmpeg was not caught while it ran; no command line to compare with');
    const inAt = caught.indexOf('-i') + 1;
    console.log(`ffmpeg arguments of the program: ${JSON.stringify(caught)}`);

    const viaApi = async () => {
      const r = await runJobTimed(body());
      if (!r.job.file.endsWith(' (مضغوط).mp4')) throw new Error(`not compressed: ${r.job.file}`);
      return { ms: r.phases.done - r.phases.compressing, engine: engineMs('ffmpeg') };
    };
    const direct = async (round) => {
      const args = [...caught];
      args[inAt] = input;
      const output = path.join(home, 'cz', `direct-${round}.mp4`);
      args[args.length - 1] = output;
      const r = await runTimed(ffmpeg, args, { env, cwd: home });
      if (r.code !== 0) throw new Error(`ffmpeg: ${r.code} ${r.stderr}`);
      await fsp.rm(output, { force: true });
      return { ms: r.ms, engine: engineMs('ffmpeg') };
    };
    const [p, d] = await sideBySide(runs, [viaApi, direct]);
    compare('compression level 2, 1080p 30 s clip', 'same ffmpeg command', p, d);
  }
} finally {
  agent.destroy();
  await inst.stop();
  await server.close();
}

printTable(`engine through the API${split ? ' (engine behind timing wrappers)' : ''}`, rows);
for (const [k, v] of Object.entries(samples)) {
  if (!v.program) continue;
  console.log(`${k}: program ${v.program.map((x) => x.toFixed(0)).join(' ')} | direct ${v.direct.map((x) => x.toFixed(0)).join(' ')}`);
}
const tag = [onlyArg ? [...only].join('-') : '', split ? 'split' : ''].filter(Boolean).join('-');
saveResults(`engine${tag ? `-${tag}` : ''}`, rows, { samples, pollMs: POLL_MS });
await removeTempDirs();
