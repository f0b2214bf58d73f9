// Starting the real program for black-box tests, talking to its HTTP API,
// and looking at the processes it leaves behind.
//
// Every instance runs with its own temporary LOCALAPPDATA and HOME (the data
// folder, lock file, settings and default download folder all live there),
// DV_NOWINDOW=1 (no browser window) and DV_NOUPDATE=1 (no background
// self-update). The proxy variables always point at the discard port
// 127.0.0.1:9, so anything the program or its children (yt-dlp, ffmpeg) try
// to fetch from outside fails at once. no_proxy=127.0.0.1,localhost lets
// yt-dlp and ffmpeg still reach the media server of the test: both honour
// it, and without it yt-dlp sends even loopback requests to the dead proxy.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildOnce, mergeEnv, offlineEnv, repoRoot } from './run.mjs';

export const defaultExe = process.env.DORVALA_EXE
  ? path.resolve(process.env.DORVALA_EXE)
  : path.join(repoRoot, 'build', 'app', 'dorvala');

// The first start extracts the whole engine (well over 100 MB), so the wait
// for the start-up line is generous.
export const START_TIMEOUT = 180_000;

const URL_LINE = /^DORVALA_URL (http:\/\/127\.0\.0\.1:(\d+)\/)\r?$/m;

// Folders the program derives from LOCALAPPDATA and HOME on this platform.
export function dataDirOf(localAppData) {
  return path.join(localAppData, 'Dorvala');
}
export function engineDirOf(localAppData) {
  return path.join(dataDirOf(localAppData), 'engine');
}
export function defaultDownloadDir(home) {
  return path.join(home, 'Downloads', 'دورفالا');
}

// Every program started here, so that a test run that fails half-way does not
// leave instances behind.
const live = new Set();
process.on('exit', () => {
  for (const p of live) {
    try {
      p.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
});

// The environment an instance runs with: the test runner's own, the
// per-instance folders, the switches and the offline proxy settings. Values
// in env win over everything but the proxy settings; an undefined value
// removes a variable (for instance {DV_NOUPDATE: undefined} lets the
// background update run - offline, through the dead proxy).
export function instanceEnv({ localAppData, home, env } = {}) {
  const forcedProxy = {
    http_proxy: offlineEnv.http_proxy,
    https_proxy: offlineEnv.https_proxy,
    HTTP_PROXY: offlineEnv.HTTP_PROXY,
    HTTPS_PROXY: offlineEnv.HTTPS_PROXY,
  };
  return mergeEnv(
    process.env,
    {
      LOCALAPPDATA: localAppData,
      HOME: home,
      // yt-dlp reads its configuration and keeps its cache under these;
      // keep them inside the temporary home.
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      DV_NOWINDOW: '1',
      DV_NOUPDATE: '1',
      DORVALA_EXE: undefined,
      // No desktop: the folder button's dialog (zenity or kdialog, where
      // installed) must never pop up in a test that does not ask for it.
      DISPLAY: undefined,
      WAYLAND_DISPLAY: undefined,
    },
    offlineEnv,
    env,
    forcedProxy,
  );
}

// Starts the program without waiting for anything. Returns {proc, pid,
// stdout(), stderr(), exited, exitInfo()} where exited resolves with
// {code, signal}. Used directly by tests of the hand-off, where the second
// process is expected to end on its own.
export function spawnProgram({ exe = defaultExe, localAppData, home, env, cwd } = {}) {
  if (!localAppData || !home) throw new Error('spawnProgram needs localAppData and home');
  const proc = spawn(exe, [], {
    cwd: cwd || home,
    env: instanceEnv({ localAppData, home, env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  live.add(proc);
  let out = '';
  let err = '';
  let exit = null;
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stdout.on('data', (s) => (out += s));
  proc.stderr.on('data', (s) => (err += s));
  const exited = new Promise((resolve) => {
    proc.on('error', (e) => {
      live.delete(proc);
      exit = { code: null, signal: null, error: e };
      resolve(exit);
    });
    proc.on('exit', (code, signal) => {
      live.delete(proc);
      exit = { code, signal };
      resolve(exit);
    });
  });
  return {
    proc,
    pid: proc.pid,
    stdout: () => out,
    stderr: () => err,
    exited,
    exitInfo: () => exit,
  };
}

// One HTTP exchange with node:http, so that the path goes out exactly as
// written (fetch would clean "/a/../b") and any Host header can be sent.
// Resolves with {status, headers, body (Buffer), text, json}; json is the
// parsed body, or undefined when the body is no JSON.
// signal (an AbortSignal) drops the exchange early, as a page that goes
// away would.
export function request(port, urlPath, { method = 'GET', headers = {}, body, timeout = 120_000, host = '127.0.0.1', signal, agent = false } = {}) {
  let payload = null;
  const h = { ...headers };
  if (body !== undefined && body !== null) {
    if (typeof body === 'string' || Buffer.isBuffer(body)) {
      payload = Buffer.from(body);
    } else {
      payload = Buffer.from(JSON.stringify(body));
      if (!Object.keys(h).some((k) => k.toLowerCase() === 'content-type')) h['Content-Type'] = 'application/json';
    }
    h['Content-Length'] = payload.length;
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, path: urlPath, method, headers: h, agent, signal }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
    });
    req.setTimeout(timeout, () => req.destroy(new Error(`no reply to ${method} ${urlPath} within ${timeout} ms`)));
    req.on('error', reject);
    req.end(payload);
  });
}

// The hand-off, as a second start of the program does it with the port and
// token of lock.json: the instance proves it knows the token (HMAC of our
// fresh nonce), we prove it in return (HMAC of its challenge) and get a
// one-time code that opens a page on it ("#c=CODE"). The token is never
// sent. Resolves with the code; rejects when the instance fails its proof
// or refuses ours.
const proof = (token, label, nonce) => createHmac('sha256', token).update(`dorvala ${label} proof\n${nonce}`).digest('hex');
export async function handOffCode(port, token) {
  return (await handOff(port, token)).code;
}

// The whole reply of the hand-off: {code, page}, where page says whether a
// page of the instance pinged lately (a second start then opens no tab).
// Both requests go on one connection: the challenge is bound to it.
export async function handOff(port, token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  try {
    const nonce = randomBytes(16).toString('hex');
    const hello = await request(port, '/api/hello', { method: 'POST', body: { nonce }, timeout: 10_000, agent });
    if (hello.status !== 200 || hello.json?.proof !== proof(token, 'instance', nonce)) {
      throw new Error(`/api/hello: ${hello.status} ${hello.text}: no proof of the token`);
    }
    const { challenge } = hello.json;
    const r = await request(port, '/api/handoff', { method: 'POST', body: { challenge, proof: proof(token, 'hand-off', challenge) }, timeout: 10_000, agent });
    if (r.status !== 200 || !/^[0-9a-f]{32}$/.test(r.json?.code ?? '')) throw new Error(`/api/handoff: ${r.status} ${r.text}`);
    return r.json;
  } finally {
    agent.destroy();
  }
}

// The token for a one-time code, as the page gets it.
export async function spendCode(port, code) {
  const r = await request(port, '/api/session', { method: 'POST', body: { code }, timeout: 10_000 });
  return r.status === 200 ? r.json?.token ?? null : null;
}

// Starts the real program and waits for its start-up line. Options:
//   exe           program path (default: DORVALA_EXE or build/app/dorvala)
//   localAppData  data base folder; a fresh temporary one when not given
//   home          home folder; a fresh temporary one when not given
//   env           extra environment (see instanceEnv)
//   cwd           working folder (default: the home folder)
//   seed          copy a ready engine into LOCALAPPDATA first when its
//                 engine folder is empty, so that nothing has to be
//                 extracted (see engineSeed)
//   timeout       longest wait for the start-up line
// Resolves with the instance: {proc, pid, port, token, base, lockText,
// dataDir, engineDir, localAppData, home, downloadDir, stdout(), stderr(),
// exited, api(path, opts), pageCode(), pageUrl(hash), processes(), stop(opts)}.
// keepAlive pings the instance every 4 s as its page would, so that the idle
// watchdog (90 s without a first ping) does not end it during a long test;
// tests of the idle end pass keepAlive: false.
export async function startInstance({ exe = defaultExe, localAppData, home, env, cwd, seed = false, timeout = START_TIMEOUT, keepAlive = true } = {}) {
  try {
    await fsp.access(exe, fsp.constants.X_OK);
  } catch {
    throw new Error(`${exe} is missing or not executable: build the program first, or set DORVALA_EXE`);
  }
  const made = [];
  if (!localAppData) {
    localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
    made.push(localAppData);
  }
  if (seed) {
    const present = await fsp.readdir(engineDirOf(localAppData)).catch(() => []);
    if (present.length === 0) await seedEngine(await engineSeed({ exe }), localAppData);
  }
  if (!home) {
    home = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-home-'));
    made.push(home);
  }
  const removeMade = () => Promise.all(made.map((d) => fsp.rm(d, { recursive: true, force: true })));

  const p = spawnProgram({ exe, localAppData, home, env, cwd });
  let match;
  try {
    match = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no start-up line within ${timeout} ms`)), timeout);
      const check = () => {
        const m = URL_LINE.exec(p.stdout());
        if (m) {
          clearTimeout(timer);
          resolve(m);
        }
      };
      p.proc.stdout.on('data', check);
      check();
      p.exited.then((x) => {
        clearTimeout(timer);
        const m = URL_LINE.exec(p.stdout());
        if (m) resolve(m);
        else reject(new Error(`program ended before its start-up line: ${x.error ? x.error.message : `status ${x.code}, signal ${x.signal}`}`));
      });
    });
  } catch (e) {
    p.proc.kill('SIGKILL');
    await p.exited;
    await killLeftovers(localAppData, p.pid);
    await removeMade();
    e.message += `\nstdout: ${p.stdout()}\nstderr: ${p.stderr()}`;
    throw e;
  }

  const port = Number(match[2]);
  const dataDir = dataDirOf(localAppData);
  // The lock file is written before the start-up line; a missing or odd one
  // is left for the tests to notice (token stays null).
  let lockText = null;
  let token = null;
  try {
    lockText = await fsp.readFile(path.join(dataDir, 'lock.json'), 'utf8');
    const lock = JSON.parse(lockText);
    if (typeof lock.token === 'string') token = lock.token;
  } catch {
    // see above
  }

  let stopped = null;
  let pinger = null;
  if (keepAlive && token) {
    const ping = () => request(port, '/api/ping', { headers: { 'X-DV': token }, timeout: 10_000 }).catch(() => {});
    ping();
    pinger = setInterval(ping, 4000);
    pinger.unref();
  }
  const inst = {
    ...p,
    port,
    token,
    base: match[1],
    lockText,
    dataDir,
    engineDir: engineDirOf(localAppData),
    localAppData,
    home,
    downloadDir: defaultDownloadDir(home),

    // An API call with the instance's token in X-DV (opts.token overrides;
    // null sends no token header).
    api(urlPath, opts = {}) {
      const { token: tok = token, headers = {}, ...rest } = opts;
      const h = { ...headers };
      if (tok !== null && tok !== undefined) h['X-DV'] = tok;
      return request(port, urlPath, { ...rest, headers: h });
    },

    // A one-time code for a page, by the hand-off (see handOffCode).
    pageCode() {
      return handOffCode(port, token);
    },

    // The address a new window gets: the page with a fresh code, and hash
    // ("#u=...") after it.
    async pageUrl(hash = '') {
      const code = await handOffCode(port, token);
      return `${match[1]}#c=${code}${hash ? `&${hash.replace(/^#/, '')}` : ''}`;
    },

    // Live processes started on behalf of this instance (the program, yt-dlp,
    // ffmpeg, ...), recognised by their LOCALAPPDATA; the analysis process
    // while it waits for the page's next link (isWaitingAnalysis) is left out.
    // processesWithEnv('LOCALAPPDATA', inst.localAppData) lists it too.
    async processes() {
      return (await processesWithEnv('LOCALAPPDATA', localAppData)).filter((p) => !isWaitingAnalysis(p));
    },

    // Kills the program (SIGKILL unless another signal is named), then every
    // process it left behind, and removes the temporary folders made for it
    // unless keepDirs is set. Safe to call twice.
    stop({ signal = 'SIGKILL', keepDirs = false } = {}) {
      stopped ??= (async () => {
        if (pinger) clearInterval(pinger);
        if (!p.exitInfo()) p.proc.kill(signal);
        // A SIGKILL ends a process at once unless the kernel holds it
        // (uninterruptible sleep): say so instead of waiting forever.
        const x = await waitFor(() => p.exited, { timeout: 120_000, interval: 250, message: `the program (pid ${p.pid}) to end after ${signal}` });
        await killLeftovers(localAppData, p.pid);
        if (!keepDirs) await removeMade();
        return x;
      })();
      return stopped;
    },
  };
  return inst;
}

async function killLeftovers(localAppData, mainPid) {
  for (let round = 0; round < 20; round++) {
    const left = (await processesWithEnv('LOCALAPPDATA', localAppData)).filter((q) => q.pid !== mainPid);
    if (left.length === 0) return;
    for (const q of left) {
      try {
        process.kill(q.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    await sleep(50);
  }
}

// Copies the engine folder of one LOCALAPPDATA into another. ffmpeg and
// deno (large, never written in place by the program: a newer release
// replaces them by a rename) are hard-linked when the file system allows;
// everything else is copied, because the self-update may rewrite yt-dlp in
// place and must not reach the source through a shared link.
export async function seedEngine(fromLocalAppData, toLocalAppData) {
  const src = engineDirOf(fromLocalAppData);
  const dst = engineDirOf(toLocalAppData);
  await fsp.mkdir(dst, { recursive: true, mode: 0o755 });
  for (const name of await fsp.readdir(src)) {
    if (name.endsWith('.part')) continue;
    const from = path.join(src, name);
    const to = path.join(dst, name);
    if (!(await fsp.stat(from)).isFile()) continue;
    await fsp.rm(to, { force: true });
    let linked = false;
    if (name.startsWith('ffmpeg') || name.startsWith('deno')) {
      try {
        await fsp.link(from, to);
        linked = true;
      } catch {
        linked = false;
      }
    }
    if (!linked) {
      await fsp.copyFile(from, to);
      await fsp.chmod(to, 0o755);
    }
  }
}

const seeds = new Map();

// A LOCALAPPDATA folder whose engine folder was filled by one real start of
// the program. Made once per program build (keyed by the executable's path,
// size and time) in the temporary folder and shared by every test file.
export function engineSeed({ exe = defaultExe, timeout = START_TIMEOUT } = {}) {
  if (!seeds.has(exe)) {
    seeds.set(exe, (async () => {
      const st = await fsp.stat(exe);
      const key = createHash('sha256').update(`${path.resolve(exe)}\0${st.size}\0${st.mtimeMs}`).digest('hex').slice(0, 12);
      return buildOnce(path.join(os.tmpdir(), `dorvala-engine-${key}`), async (work) => {
        const inst = await startInstance({ exe, localAppData: work, timeout });
        await inst.stop();
        for (const extra of ['lock.json', 'config.json', 'profile']) {
          await fsp.rm(path.join(dataDirOf(work), extra), { recursive: true, force: true });
        }
      });
    })());
  }
  return seeds.get(exe);
}

// The yt-dlp version "/api/init" reports once the program has learned it
// (it answers "?" until its background query at start-up has answered).
export async function knownVersion(inst, { timeout = 60_000 } = {}) {
  return waitFor(async () => {
    const r = await inst.api('/api/init');
    return r.status === 200 && r.json?.ytdlp && r.json.ytdlp !== '?' ? r.json.ytdlp : null;
  }, { timeout, interval: 50, message: 'the yt-dlp version in /api/init' });
}

// Waits until the instance runs no child process: its background work at
// start-up (the version query, the bytecode check) is over.
export async function settled(inst, { timeout = 60_000 } = {}) {
  await waitFor(async () => (await inst.processes()).every((p) => p.pid === inst.pid), {
    timeout, interval: 50, message: 'the instance to have no child process',
  });
}

// Polls fn until it returns a truthy value and resolves with that value.
// Errors thrown by fn count as "not yet"; the last one is reported on
// timeout.
export async function waitFor(fn, { timeout = 30_000, interval = 100, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  // A check that never settles (a read of /proc that the kernel holds, a
  // child that never closes its output) must still end the wait at its time
  // limit with the message, rather than hang the whole test file.
  const stuck = Symbol('stuck');
  for (;;) {
    let timer;
    try {
      const limit = new Promise((resolve) => {
        timer = setTimeout(() => resolve(stuck), Math.max(end - Date.now(), 0) + 1000);
        timer.unref?.();
      });
      const v = await Promise.race([Promise.resolve().then(fn), limit]);
      if (v === stuck) last = new Error('the last check did not finish');
      else if (v) return v;
      else last = v;
    } catch (e) {
      last = e;
    } finally {
      clearTimeout(timer);
    }
    if (Date.now() >= end) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${message} (last: ${detail})`);
    }
    await sleep(interval);
  }
}

export const FINAL_STATES = Object.freeze(['done', 'error', 'canceled']);

// Polls "/api/job?id=ID" until the job reaches one of the states in until
// (or until(job) returns true when until is a function). Records every
// distinct (state, percent) pair it sees. Resolves with {job, history,
// states, percents}: history holds {state, percent, speed, eta, t} entries
// (t in ms since polling began), states the sequence of distinct consecutive
// states, percents every distinct percent in the order seen.
export async function pollJob(inst, id, { until = FINAL_STATES, timeout = 180_000, interval = 150 } = {}) {
  const done = typeof until === 'function' ? until : (job) => until.includes(job.state);
  const t0 = Date.now();
  const history = [];
  const states = [];
  const percents = [];
  for (;;) {
    const r = await inst.api(`/api/job?id=${encodeURIComponent(id)}`);
    if (r.status !== 200 || !r.json) throw new Error(`/api/job?id=${id}: status ${r.status}: ${r.text}`);
    const job = r.json;
    const prev = history[history.length - 1];
    if (!prev || prev.state !== job.state || prev.percent !== job.percent) {
      history.push({ state: job.state, percent: job.percent, speed: job.speed, eta: job.eta, t: Date.now() - t0 });
    }
    if (states[states.length - 1] !== job.state) states.push(job.state);
    if (!percents.includes(job.percent)) percents.push(job.percent);
    if (done(job)) return { job, history, states, percents };
    if (Date.now() - t0 > timeout) {
      throw new Error(`job ${id} still "${job.state}" after ${timeout} ms; seen: ${JSON.stringify(history)}`);
    }
    await sleep(interval);
  }
}

async function readOr(file, fallback) {
  try {
    return await fsp.readFile(file);
  } catch {
    return fallback;
  }
}

// Lists the processes visible in /proc: {pid, ppid, state, comm, exe,
// cmdline (array), startTime (clock ticks since boot), env (object, only with
// withEnv)}. Zombies are listed with state "Z"; alive() filters them out.
// exe is null where the link cannot be read.
export async function listProcesses({ withEnv = false } = {}) {
  const result = [];
  for (const name of await fsp.readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const dir = path.join('/proc', name);
    const stat = await readOr(path.join(dir, 'stat'), null);
    if (!stat) continue; // ended meanwhile
    const s = stat.toString('utf8');
    const close = s.lastIndexOf(')');
    const rest = s.slice(close + 2).split(' ');
    const entry = {
      pid: Number(name),
      ppid: Number(rest[1]),
      state: rest[0],
      comm: s.slice(s.indexOf('(') + 1, close),
      startTime: Number(rest[19]),
      exe: null,
      cmdline: (await readOr(path.join(dir, 'cmdline'), Buffer.alloc(0))).toString('utf8').split('\0').filter((x, i, a) => i < a.length - 1 || x !== ''),
    };
    try {
      entry.exe = await fsp.readlink(path.join(dir, 'exe'));
    } catch {
      entry.exe = null;
    }
    if (withEnv) {
      const raw = (await readOr(path.join(dir, 'environ'), Buffer.alloc(0))).toString('utf8');
      entry.env = {};
      for (const kv of raw.split('\0')) {
        const eq = kv.indexOf('=');
        if (eq > 0) entry.env[kv.slice(0, eq)] = kv.slice(eq + 1);
      }
    }
    result.push(entry);
  }
  return result;
}

export const alive = (procs) => procs.filter((p) => p.state !== 'Z');

// The analysis process the program keeps waiting for the page's next link:
// yt-dlp started to read its links from standard input ("-a -"), while it
// sits in that read (/proc/PID/syscall: read, number 0, on descriptor 0):
// its imports are over and no link has come. Once it has its link it is an
// ordinary run. (Its wait channel alone would not tell: a pipe read is also
// how Python waits for a subprocess it starts to exec.)
export function isWaitingAnalysis(p) {
  if (!p.cmdline.some((a, i) => a === '-a' && p.cmdline[i + 1] === '-')) return false;
  try {
    return /^0 0x0 /.test(fs.readFileSync(`/proc/${p.pid}/syscall`, 'utf8'));
  } catch {
    return false; // ended meanwhile
  }
}

// Live (non-zombie) processes whose environment holds key=value exactly.
// Children inherit the environment, so LOCALAPPDATA marks everything an
// instance started, even after the instance itself is gone.
export async function processesWithEnv(key, value) {
  return alive(await listProcesses({ withEnv: true })).filter((p) => p.env[key] === value);
}

// The ids of a process's threads (/proc/PID/task).
export async function threadIds(pid) {
  return (await fsp.readdir(`/proc/${pid}/task`)).map(Number);
}

// The program's threads that live as long as it does once started: the
// server's reusable handler threads and the deadline timer.
const LASTING = new Set(['dv-handler', 'dv-timer']);
async function passingThreadIds(pid) {
  const out = [];
  for (const t of await threadIds(pid).catch(() => [])) {
    const name = (await fsp.readFile(`/proc/${pid}/task/${t}/comm`, 'utf8').catch(() => '')).trim();
    if (!LASTING.has(name)) out.push(t);
  }
  return out;
}

// Takes note of a program's threads; the returned function waits until every
// thread that has appeared since has ended again. Around a job: its run is a
// thread of its own that ends right after writing the job's final record, so
// once it is gone the record can no longer change. Connection threads end
// with their connection. Deadline work (compression, probes, init, update)
// starts the program's one timer thread, which never ends: keep it out of
// the span watched.
export async function threadsToEnd(pid) {
  const before = new Set(await threadIds(pid));
  return (what, timeout = 30_000) => waitFor(async () => {
    const newer = (await passingThreadIds(pid)).filter((t) => !before.has(t));
    if (newer.length > 0) throw new Error(`threads ${newer.join(', ')} still running`);
    return true;
  }, { timeout, interval: 20, message: `the threads started for ${what} to end` });
}

// Starts a download on inst ("/api/download" with body) and resolves with its
// job id; anything but {"id": 8 hex digits} fails the test.
export async function startDownload(inst, body) {
  const r = await inst.api('/api/download', { method: 'POST', body });
  assert.equal(r.status, 200, `/api/download ${JSON.stringify(body)}: ${r.status} ${r.text}`);
  assert.deepEqual(Object.keys(r.json), ['id']);
  assert.match(r.json.id, /^[0-9a-f]{8}$/);
  return r.json.id;
}

// Starts a download and follows it to its end (pollJob's options): resolves
// with {id, job, history, states, percents}.
export async function runDownload(inst, body, opts = {}) {
  const id = await startDownload(inst, body);
  return { id, ...(await pollJob(inst, id, opts)) };
}

// Whether the program still holds the write end of a child's standard input
// pipe: for the analysis process started ahead, it has not been handed its
// link yet. (The program may hold the read end too, to see what the child
// left unread; the open mode in fdinfo tells the ends apart.) null when the
// child is gone.
export async function writesInputOf(programPid, childPid) {
  const pipe = await fsp.readlink(`/proc/${childPid}/fd/0`).catch(() => null);
  if (pipe === null) return null;
  if (!pipe.startsWith('pipe:')) return false;
  for (const fd of await fsp.readdir(`/proc/${programPid}/fd`).catch(() => [])) {
    if ((await fsp.readlink(`/proc/${programPid}/fd/${fd}`).catch(() => null)) !== pipe) continue;
    const info = await fsp.readFile(`/proc/${programPid}/fdinfo/${fd}`, 'utf8').catch(() => '');
    const flags = /^flags:\s+([0-7]+)/m.exec(info);
    if (flags && (parseInt(flags[1], 8) & 3) === 1) return true; // O_WRONLY
  }
  return false;
}
