// Shared pieces of the benchmarks: where the release build is, statistics,
// side-by-side runs, /proc readings, the floor server and the result table.
//
// Every benchmark compares the program with a reference measured the same
// way in the same run, alternating the two so that drift of the machine
// (page cache, frequency, other load) hits both alike. Only 127.0.0.1 is
// ever contacted, and every loop is bounded in count and time.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const benchRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = path.resolve(benchRoot, '..');

// The release build to measure: BENCH_BUILD (default /tmp/bench-build, made
// by bench/build.sh), or DORVALA_EXE for the executable alone.
export const buildDir = path.resolve(process.env.BENCH_BUILD || '/tmp/bench-build');
export const exe = path.resolve(process.env.DORVALA_EXE || path.join(buildDir, 'dorvala'));
export const engineZip = path.resolve(process.env.BENCH_ENGINE_ZIP || path.join(buildDir, 'engine.zip'));

export function requireBuild() {
  for (const f of [exe, engineZip]) {
    if (!fs.existsSync(f)) {
      console.error(`${f} is missing: run bench/build.sh first (or set BENCH_BUILD / DORVALA_EXE)`);
      process.exit(2);
    }
  }
}

// "--runs=N" on the command line, else BENCH_RUNS, else the default.
export function runCount(fallback) {
  const arg = process.argv.find((a) => a.startsWith('--runs='));
  const n = Number(arg ? arg.slice(7) : process.env.BENCH_RUNS || fallback);
  return Number.isInteger(n) && n > 0 ? n : fallback;
}

export function median(values) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Median of the differences a[i] - b[i] of runs made in the same round:
// less sensitive than the difference of the medians to a machine whose
// speed drifts during the run.
export function pairedMedian(a, b) {
  return median(a.map((v, i) => v - b[i]));
}

// Runs every function of fns n times, interleaved (A B, B A, A B, ...), and
// returns one array of results per function.
export async function sideBySide(n, fns, { onRound } = {}) {
  const results = fns.map(() => []);
  for (let round = 0; round < n; round++) {
    const order = fns.map((_, i) => i);
    if (round % 2) order.reverse();
    for (const i of order) results[i].push(await fns[i](round));
    if (onRound) onRound(round, results);
  }
  return results;
}

export const now = () => performance.now();

// ---- /proc -----------------------------------------------------------------

const clockTicks = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  } catch {
    return 100;
  }
})();

// CPU seconds of a process from /proc/<pid>/stat: its own (user + system,
// all its threads) and that of its children that it has waited for.
export function cpuTimes(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  // Fields after the name start at field 3 (state): utime is field 14.
  const at = (field) => Number(f[field - 3]) / clockTicks;
  return { self: at(14) + at(15), children: at(16) + at(17), tick: 1 / clockTicks };
}

export function statusKiB(pid, key) {
  const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(s);
  return m ? Number(m[1]) : NaN;
}

// ---- processes and HTTP ----------------------------------------------------

// Spawns cmd and resolves with {proc, match, at} once a line of its standard
// output matches re (at: performance.now() of that moment). Rejects if the
// process ends first or nothing comes within timeout ms.
export function spawnUntilLine(cmd, args, re, { env, cwd, timeout = 180_000 } = {}) {
  const t0 = now();
  const proc = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`${cmd}: no line matching ${re} within ${timeout} ms`));
    }, timeout);
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (s) => {
      out += s;
      const m = re.exec(out);
      if (m) {
        clearTimeout(timer);
        proc.stdout.removeAllListeners('data');
        proc.stdout.resume();
        resolve({ proc, match: m, at: now(), t0 });
      }
    });
    proc.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${cmd} ended (${code ?? signal}) before a line matching ${re}: ${out}`));
    });
  });
}

// Kills a process this benchmark started (by its own handle) and waits for it.
export function killAndWait(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    proc.once('exit', () => resolve());
    proc.kill('SIGKILL');
  });
}

// Runs cmd to its end; resolves with {code, signal, ms, stdout, stderr}.
// timeout kills it.
export function runTimed(cmd, args, { env, cwd, timeout = 300_000 } = {}) {
  return new Promise((resolve, reject) => {
    const t0 = now();
    const proc = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    proc.stdout.on('data', (b) => out.push(b));
    proc.stderr.on('data', (b) => err.push(b));
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeout);
    proc.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        ms: now() - t0,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
  });
}

// One GET (or other method) on 127.0.0.1; resolves with {status, text, json}.
export function request(port, urlPath, { method = 'GET', headers = {}, body, agent = false, timeout = 120_000 } = {}) {
  const h = { ...headers };
  let payload = null;
  if (body !== undefined) {
    payload = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    h['Content-Type'] = 'application/json';
    h['Content-Length'] = payload.length;
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: urlPath, method, headers: h, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, text, json });
      });
    });
    req.setTimeout(timeout, () => req.destroy(new Error(`no reply to ${urlPath} within ${timeout} ms`)));
    req.on('error', reject);
    req.end(payload);
  });
}

// ---- temporary folders -----------------------------------------------------

const made = [];
export async function tempDir(prefix) {
  const d = await fsp.mkdtemp(path.join(os.tmpdir(), `dorvala-bench-${prefix}-`));
  made.push(d);
  return d;
}
export async function removeTempDirs() {
  await Promise.all(made.splice(0).map((d) => fsp.rm(d, { recursive: true, force: true })));
}

// ---- the floor server ------------------------------------------------------

// Compiles bench/floor/floor_server.cpp (once per source change) with the
// same compiler and optimisation as the release build.
export function floorServer() {
  const src = path.join(benchRoot, 'floor', 'floor_server.cpp');
  const out = path.join(buildDir, 'bench', 'floor_server');
  const fresh = fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(src).mtimeMs;
  if (!fresh) {
    fs.mkdirSync(path.dirname(out), { recursive: true });
    execFileSync('g++', ['-std=c++20', '-O2', '-pthread', '-o', out, src], { stdio: 'inherit' });
  }
  return out;
}

// ---- reporting -------------------------------------------------------------

export function machine() {
  const cpu = /^model name\s*:\s*(.*)$/m.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'));
  const mem = /^MemTotal:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  return {
    nproc: os.cpus().length,
    cpu: cpu ? cpu[1].trim() : 'unknown',
    memory: mem ? `${(Number(mem[1]) / 1024 / 1024).toFixed(1)} GiB` : 'unknown',
    kernel: os.release(),
  };
}

export function printMachine() {
  const m = machine();
  console.log(`machine: nproc ${m.nproc}, CPU ${m.cpu}, memory ${m.memory}, kernel ${m.kernel}`);
  console.log(`load average at start: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
}

export const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : String(v));

// rows: {figure, unit, program, reference, refName, target, pass, note}
// program and reference are the medians; ratio = program / reference unless
// the row gives its own.
export function printTable(title, rows) {
  console.log(`\n== ${title}`);
  const withNote = rows.some((r) => r.note);
  const head = ['figure', 'program', 'reference', 'ratio', 'target', 'verdict', ...(withNote ? ['note'] : [])];
  const body = rows.map((r) => [
    r.figure,
    r.program === undefined ? '-' : `${fmt(r.program, r.digits ?? 1)} ${r.unit}`,
    r.reference === undefined ? '-' : `${fmt(r.reference, r.digits ?? 1)} ${r.unit} (${r.refName})`,
    r.ratio !== undefined ? fmt(r.ratio, 3) : r.reference ? fmt(r.program / r.reference, 3) : '-',
    r.target,
    r.pass === undefined ? '-' : r.pass ? 'met' : 'MISSED',
    ...(withNote ? [r.note || ''] : []),
  ]);
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((b) => b[i].length)));
  const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join(' | ');
  console.log(line(head));
  console.log(widths.map((w) => '-'.repeat(w)).join('-|-'));
  for (const b of body) console.log(line(b));
}

// Appends the rows to bench/results/<name>.json for the README table.
export function saveResults(name, rows, extra = {}) {
  const dir = path.join(benchRoot, 'results');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, `${name}.json`),
    `${JSON.stringify({ when: new Date().toISOString(), machine: machine(), loadAtEnd: os.loadavg(), exe, rows, ...extra }, null, 2)}\n`,
  );
}
