// Running helper programs (ffmpeg, yt-dlp) from tests: argument arrays only,
// output collected, a time limit that kills the child rather than hanging the
// test run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// Proxy settings for every child a test starts. Anything not meant for the
// loopback interface goes to the discard port and fails at once; media on
// 127.0.0.1 bypasses the proxy through no_proxy. Python's urllib (yt-dlp)
// and ffmpeg both honour these variables, and both need the no_proxy part:
// without it yt-dlp sends even 127.0.0.1 requests to the dead proxy and fails
// with "Connection refused".
export const offlineEnv = Object.freeze({
  http_proxy: 'http://127.0.0.1:9',
  https_proxy: 'http://127.0.0.1:9',
  HTTP_PROXY: 'http://127.0.0.1:9',
  HTTPS_PROXY: 'http://127.0.0.1:9',
  no_proxy: '127.0.0.1,localhost',
  NO_PROXY: '127.0.0.1,localhost',
});

// Merges environment overlays onto a base; a key whose value is undefined or
// null is removed.
export function mergeEnv(base, ...overlays) {
  const env = { ...base };
  for (const overlay of overlays) {
    for (const [key, value] of Object.entries(overlay || {})) {
      if (value === undefined || value === null) delete env[key];
      else env[key] = String(value);
    }
  }
  return env;
}

// Runs cmd with args and resolves with {code, signal, stdout, stderr,
// timedOut}. Never rejects for a non-zero status; rejects only when the
// program cannot be started at all.
export function run(cmd, args, { cwd, env, timeout = 120_000, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, {
      cwd,
      env: env || process.env,
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeout);
    child.stdout.on('data', (b) => out.push(b));
    child.stderr.on('data', (b) => err.push(b));
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        timedOut,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

// Like run, but rejects with the collected output when the status is not 0.
export async function runOk(cmd, args, opts) {
  const r = await run(cmd, args, opts);
  if (r.code !== 0) {
    const tail = r.stderr.trim().split('\n').slice(-15).join('\n');
    throw new Error(`${path.basename(cmd)} ${args.join(' ')}\nexited ${r.code ?? r.signal}${r.timedOut ? ' (time limit)' : ''}\n${tail}`);
  }
  return r;
}

// A lock older than this is taken to be left by a builder that died.
const STALE_LOCK_MS = 180_000;

// Makes the folder root once for everybody: test files run in parallel
// processes, so one of them builds while the others wait. build(work) fills a
// private temporary folder, which is then marked complete and renamed into
// place; a folder without the mark is never used.
export async function buildOnce(root, build) {
  const complete = path.join(root, '.complete');
  const lock = `${root}.lock`;
  for (;;) {
    if (fs.existsSync(complete)) return root;
    try {
      await fsp.mkdir(lock);
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      try {
        const st = await fsp.stat(lock);
        if (Date.now() - st.mtimeMs > STALE_LOCK_MS) await fsp.rm(lock, { recursive: true, force: true });
      } catch {
        // released meanwhile
      }
      await sleep(200);
      continue;
    }
    try {
      if (fs.existsSync(complete)) return root;
      const work = await fsp.mkdtemp(`${root}.tmp-`);
      try {
        await build(work);
        await fsp.chmod(work, 0o755); // mkdtemp makes it owner-only
        await fsp.writeFile(path.join(work, '.complete'), `${new Date().toISOString()}\n`);
        await fsp.rm(root, { recursive: true, force: true }); // an incomplete leftover
        await fsp.rename(work, root);
      } catch (e) {
        await fsp.rm(work, { recursive: true, force: true });
        throw e;
      }
      return root;
    } finally {
      await fsp.rm(lock, { recursive: true, force: true });
    }
  }
}
