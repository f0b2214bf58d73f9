// Start-up of the real program: the start-up line, the lock file, the engine
// on a fresh start, the hand-off to a serving instance and the window it
// opens, a start-up line that cannot be written, odd and stale lock files, an
// impostor on a dead instance's port, an engine that cannot be written, the
// background update switch and the idle end.
//
// Where a test looks at the app window, "chromium" is a recording stand-in
// first on the program's PATH: it notes its arguments and opens nothing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  dataDirOf, defaultExe, engineDirOf, engineSeed, instanceEnv, knownVersion, listProcesses, processesWithEnv, request,
  seedEngine, settled, spawnProgram, spendCode, startInstance, waitFor,
} from './lib/instance.mjs';
import { recordingCommand } from './lib/recorder.mjs';
import { repoRoot, run } from './lib/run.mjs';
import { answeringServer, closedPort, silentServer } from './lib/standins.mjs';
import { engineProblems, engineZipPath, zipEntries } from './lib/engineZip.mjs';

const LOCK_FORM = /^\{"port":(\d+),"token":"([0-9a-f]{32})"\}$/;

let scratch;
let seed;

before(async () => {
  scratch = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-startup-'));
  seed = await engineSeed();
});

after(async () => {
  if (scratch) await fsp.rm(scratch, { recursive: true, force: true });
});

// A LOCALAPPDATA and HOME of our own, removed with the scratch folder.
let serial = 0;
async function freshFolders() {
  const root = path.join(scratch, `run-${++serial}`);
  const localAppData = path.join(root, 'lad');
  const home = path.join(root, 'home');
  await fsp.mkdir(localAppData, { recursive: true });
  await fsp.mkdir(home, { recursive: true });
  return { localAppData, home, dataDir: dataDirOf(localAppData), lock: path.join(dataDirOf(localAppData), 'lock.json') };
}

// Waits for a process started with spawnProgram to end by itself; kills it
// and fails when it is still running after ms.
async function exitWithin(p, ms, what) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve('late'), ms);
  });
  const outcome = await Promise.race([p.exited, late]);
  clearTimeout(timer);
  if (outcome === 'late') {
    p.proc.kill('SIGKILL');
    await p.exited;
    assert.fail(`${what} was still running after ${ms} ms; stdout: ${JSON.stringify(p.stdout())}`);
  }
  return outcome;
}

const exists = (file) => fs.existsSync(file);

// A recording "chromium" for the program's PATH, with the window switch on.
async function windowRecorder() {
  const rec = await recordingCommand('chromium');
  return {
    env: { DV_NOWINDOW: '', PATH: `${rec.bin}:${process.env.PATH}` },
    // The address of every window opened so far.
    async addresses() {
      return (await rec.calls()).map((args) => args.find((a) => a.startsWith('--app='))?.slice(6));
    },
    close: () => rec.close(),
  };
}
// The app window opens the page marked as the app window, with a one-time code.
const WINDOW_URL = /^http:\/\/127\.0\.0\.1:(\d+)\/\?app#c=([0-9a-f]{32})$/;
const modeOf = async (file) => (await fsp.stat(file)).mode & 0o777;

// Test builds read DV_TEST_WATCHDOG_SECOND_MS: the idle watchdog counts that
// many milliseconds as a second (tick 3, first-ping grace 90, ping silence
// 240 of them), so that an idle end takes seconds instead of minutes.
const fastWatchdog = (secondMs) => ({ DV_TEST_WATCHDOG_SECOND_MS: String(secondMs) });

// Wraps the engine's yt-dlp in a seeded data folder so that every run of it
// is logged (its arguments, a line per run) before the real program takes
// over: an offline "-U" lives for well under a second, too briefly to be
// caught reliably in the process list of a busy machine. Resolves with a
// function that reads the runs so far.
async function logEngineRuns(localAppData) {
  const dir = engineDirOf(localAppData);
  const log = path.join(localAppData, 'ytdlp-runs.log');
  await fsp.rename(path.join(dir, 'yt-dlp'), path.join(dir, 'yt-dlp.real'));
  await fsp.writeFile(path.join(dir, 'yt-dlp'),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\nexec '${path.join(dir, 'yt-dlp.real')}' "$@"\n`, { mode: 0o755 });
  // Every run begins with "--ignore-config" (checked by the security tests),
  // and the engine's help is read once per engine file: the runs are told
  // without both.
  return async () => (await fsp.readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean)
    .map((l) => l.replace(/^--ignore-config ?/, '')).filter((l) => l !== '--help');
}

describe('fresh start', () => {
  test('one start-up line, a compact 0600 lock file, the engine extracted, only the port saved', async () => {
    // A fresh, empty LOCALAPPDATA: this start extracts the engine itself.
    const inst = await startInstance();
    try {
      assert.match(inst.lockText, LOCK_FORM);
      const [, port, token] = LOCK_FORM.exec(inst.lockText);
      assert.equal(Number(port), inst.port);
      assert.equal(token, inst.token);
      assert.equal(await modeOf(path.join(inst.dataDir, 'lock.json')), 0o600);

      // The lock file names the instance that serves: its token opens the API.
      const ping = await inst.api('/api/ping');
      assert.equal(ping.status, 200);

      for (const name of ['yt-dlp', 'ffmpeg']) {
        const st = await fsp.stat(path.join(inst.engineDir, name));
        assert.ok(st.isFile(), `${name} is a file`);
        assert.equal(st.mode & 0o777, 0o755, `${name} mode`);
      }
      const leftovers = (await fsp.readdir(inst.engineDir)).filter((n) => n.endsWith('.part'));
      assert.deepEqual(leftovers, []);
      // Whole and working, not just present.
      const env = instanceEnv({ localAppData: inst.localAppData, home: inst.home });
      const ff = await run(path.join(inst.engineDir, 'ffmpeg'), ['-hide_banner', '-version'], { env });
      assert.equal(ff.code, 0, ff.stderr);
      assert.match(ff.stdout, /^ffmpeg version /);
      const yt = await run(path.join(inst.engineDir, 'yt-dlp'), ['--version'], { env });
      assert.equal(yt.code, 0, yt.stderr);
      assert.match(yt.stdout, /^\d{4}\.\d{2}\.\d{2}(\.\d+)?\n$/);

      // No window, no download: the data folder holds the engine, the lock
      // files, the private run/ folder and the setting with the port served
      // on alone (no download folder chosen, no profile).
      assert.deepEqual((await fsp.readdir(inst.dataDir)).sort(), ['config.json', 'engine', 'instance.lock', 'lock.json', 'run']);
      assert.equal(await fsp.readFile(path.join(inst.dataDir, 'config.json'), 'utf8'), `{"port":${inst.port}}`);
      assert.equal(await modeOf(path.join(inst.dataDir, 'run')), 0o700);
      assert.deepEqual(await fsp.readdir(path.join(inst.dataDir, 'run')), []);

      assert.equal(inst.stdout(), `DORVALA_URL http://127.0.0.1:${inst.port}/\n`);
      assert.equal(inst.stderr(), '');
    } finally {
      await inst.stop();
    }
  });
});

describe('a new release on an old engine folder', () => {
  // The folder an older release left, with the files this release ships
  // in other versions: every file of the archive is brought up to date,
  // except a yt-dlp that has updated itself past the archive's.
  const NEWER = '2099.01.01';
  const OLDER = '2000.01.01';
  const cases = [
    { name: 'a release that kept no stamp and no record, yt-dlp updated since', record: null, ytdlp: NEWER, replaced: false },
    { name: 'a recorded yt-dlp newer than the archive\'s', record: NEWER, ytdlp: NEWER, replaced: false },
    { name: 'a recorded yt-dlp older than the archive\'s', record: OLDER, ytdlp: OLDER, replaced: true },
  ];
  for (const c of cases) {
    test(`${c.name}: ffmpeg and deno replaced, yt-dlp ${c.replaced ? 'replaced' : 'kept'}`, async () => {
      const f = await freshFolders();
      await seedEngine(seed, f.localAppData);
      const dir = engineDirOf(f.localAppData);
      // What the older release left: another ffmpeg, no deno, no recipe;
      // the stamp of its own archive or none.
      await fsp.rm(path.join(dir, 'ffmpeg'));
      await fsp.writeFile(path.join(dir, 'ffmpeg'), '#!/bin/sh\necho ffmpeg of an older release\n', { mode: 0o755 });
      await fsp.rm(path.join(dir, 'deno'));
      await fsp.rm(path.join(dir, 'engine.json'));
      await fsp.rm(path.join(dir, '.ytdlp-version'));
      if (c.record) {
        await fsp.writeFile(path.join(dir, '.archive-stamp'), 'dorvala engine archive\nffmpeg\t00000000\t1\n');
        await fsp.writeFile(path.join(dir, '.ytdlp-version'), `${c.record}\n`);
      } else {
        await fsp.rm(path.join(dir, '.archive-stamp'));
      }
      const standIn = `#!/bin/sh\necho ${c.ytdlp}\n`;
      await fsp.rm(path.join(dir, 'yt-dlp'));
      await fsp.writeFile(path.join(dir, 'yt-dlp'), standIn, { mode: 0o755 });

      const inst = await startInstance({ localAppData: f.localAppData, home: f.home });
      try {
        const entries = await zipEntries(engineZipPath());
        const recipe = JSON.parse(await fsp.readFile(path.join(dir, 'engine.json'), 'utf8'));
        if (c.replaced) {
          assert.deepEqual(await engineProblems(dir, entries), []);
          assert.equal(await fsp.readFile(path.join(dir, '.ytdlp-version'), 'utf8'), `${recipe['yt-dlp']}\n`);
          assert.equal(await knownVersion(inst), recipe['yt-dlp']);
        } else {
          assert.deepEqual(await engineProblems(dir, entries.filter((e) => e.name !== 'yt-dlp')), []);
          assert.equal(await fsp.readFile(path.join(dir, 'yt-dlp'), 'utf8'), standIn);
          assert.equal(await knownVersion(inst), c.ytdlp);
          // The version learned from it is recorded for the next release.
          await waitFor(async () => (await fsp.readFile(path.join(dir, '.ytdlp-version'), 'utf8').catch(() => '')) === `${c.ytdlp}\n`,
            { timeout: 30_000, message: 'the record of the kept yt-dlp' });
        }
        // Stamped with this archive: the next start does nothing.
        const stamp = ['dorvala engine archive', ...entries.map((e) => `${e.name}\t${e.crc.toString(16).padStart(8, '0')}\t${e.size}`)]
          .join('\n') + '\n';
        assert.equal(await fsp.readFile(path.join(dir, '.archive-stamp'), 'utf8'), stamp);
        assert.deepEqual((await fsp.readdir(dir)).filter((n) => n.endsWith('.part')), []);
      } finally {
        await inst.stop();
      }
    });
  }
});

describe('first start: the page before the engine', () => {
  test('the page is served and says so while the engine is extracted; engine requests wait for it', async () => {
    // The extraction is held at its lock (".extract.lock", which a second
    // start takes too) by flock(1), so the in-between state lasts as long
    // as the test needs it.
    const f = await freshFolders();
    const engine = engineDirOf(f.localAppData);
    await fsp.mkdir(engine, { recursive: true });
    // A group of its own, so that its sleep goes with it.
    const holder = spawn('flock', [path.join(engine, '.extract.lock'), 'sleep', '600'], { stdio: 'ignore', detached: true });
    const release = () => { try { process.kill(-holder.pid, 'SIGKILL'); } catch { /* gone */ } };
    const p = spawnProgram({ localAppData: f.localAppData, home: f.home });
    try {
      await waitFor(() => exists(path.join(engine, '.extract.lock')), { message: 'the holder to take the lock' });
      await waitFor(async () => LOCK_FORM.test(await fsp.readFile(f.lock, 'utf8').catch(() => '')), { message: 'lock.json' });
      const [, port, token] = LOCK_FORM.exec(await fsp.readFile(f.lock, 'utf8'));
      const api = (u) => request(Number(port), u, { headers: { 'X-DV': token } });
      assert.equal((await request(Number(port), '/')).status, 200, 'the page is served');
      assert.equal((await api('/api/engine')).text, '{"error":"","state":"preparing"}\n');
      // The start-up line means "serving with the engine in place".
      assert.equal(p.stdout(), '');
      // init answers at once, the version still unknown ("?"): it is
      // learned from the engine once that is in place.
      assert.equal((await api('/api/init')).json.ytdlp, '?');
      release();
      await waitFor(() => p.stdout().startsWith('DORVALA_URL'), { timeout: 120_000, message: 'the start-up line' });
      assert.equal(p.stdout(), `DORVALA_URL http://127.0.0.1:${port}/\n`);
      assert.equal((await api('/api/engine')).text, '{"error":"","state":"ready"}\n');
      await waitFor(async () => /^\d{4}\.\d{2}\.\d{2}/.test((await api('/api/init')).json.ytdlp),
        { timeout: 120_000, message: 'the version once the engine is in place' });
    } finally {
      release();
      p.proc.kill('SIGKILL');
      await p.exited;
    }
  });
});

describe('hand-off to a serving instance', () => {
  const cases = [
    { name: 'the lock file as the instance wrote it', rewrite: null },
    // Reading tolerates other keys and another key order.
    { name: 'a lock file with extra keys', rewrite: (port, token) => `{"token":"${token}","extra":[1,2],"port":${port}}` },
  ];
  for (const c of cases) {
    test(`${c.name}: the second start ends with 0, prints nothing, touches nothing`, async () => {
      const first = await startInstance({ seed: true });
      try {
        // The first instance's own start-up work (the version query) is over.
        await knownVersion(first);
        await settled(first);
        const lockFile = path.join(first.dataDir, 'lock.json');
        if (c.rewrite) await fsp.writeFile(lockFile, c.rewrite(first.port, first.token));
        // A hand-off extracts nothing: a missing engine file stays missing.
        await fsp.rm(path.join(first.engineDir, 'ffmpeg'));
        const before = await fsp.readFile(lockFile);
        const beforeStat = await fsp.stat(lockFile);

        const browser = await windowRecorder();
        const second = spawnProgram({ localAppData: first.localAppData, home: first.home, env: browser.env });
        const x = await exitWithin(second, 30_000, 'the second start');
        assert.deepEqual(x, { code: 0, signal: null });
        assert.equal(second.stdout(), '');
        assert.equal(second.stderr(), '');

        // The window opens on the first instance with a one-time code that
        // gets its token once.
        const [address] = await waitFor(() => browser.addresses().then((a) => a.length && a), { message: 'the window' });
        await browser.close();
        const [, port, code] = WINDOW_URL.exec(address) ?? assert.fail(`window address ${address}`);
        assert.equal(Number(port), first.port);
        assert.equal(await spendCode(first.port, code), first.token);
        assert.equal(await spendCode(first.port, code), null, 'a code opened twice');

        assert.ok((await fsp.readFile(lockFile)).equals(before), 'lock.json changed');
        const afterStat = await fsp.stat(lockFile);
        assert.equal(afterStat.ino, beforeStat.ino, 'lock.json replaced');
        assert.equal(afterStat.mtimeMs, beforeStat.mtimeMs, 'lock.json rewritten');
        assert.equal(exists(path.join(first.engineDir, 'ffmpeg')), false, 'the hand-off extracted the engine');

        // The first instance is untouched and still alone.
        assert.equal((await first.api('/api/ping')).status, 200);
        assert.equal(first.stdout(), `DORVALA_URL ${first.base}\n`);
        const others = (await first.processes()).filter((p) => p.pid !== first.pid);
        assert.deepEqual(others.map((p) => p.cmdline.join(' ')), []);
      } finally {
        await first.stop();
      }
    });
  }
});

describe('a start-up line that cannot be written', () => {
  // Ways a parent can leave the program without a usable standard output.
  // Each start returns {proc, exitInfo()}.
  const ways = [
    {
      name: 'standard output is a pipe whose reader has gone',
      start: (f) => {
        const p = spawnProgram(f);
        p.proc.stdout.destroy();
        return p;
      },
    },
    {
      name: 'standard output is closed',
      start: (f) => {
        const proc = spawn('/bin/sh', ['-c', 'exec "$0" >&-', defaultExe], {
          cwd: f.home,
          env: instanceEnv(f),
          stdio: ['ignore', 'ignore', 'ignore'],
        });
        let exit = null;
        proc.on('exit', (code, signal) => (exit = { code, signal }));
        return { proc, exitInfo: () => exit };
      },
    },
  ];
  for (const w of ways) {
    test(`${w.name}: the instance serves all the same`, async () => {
      const f = await freshFolders();
      await seedEngine(seed, f.localAppData);
      // The background update starts after the start-up line has been
      // written: its yt-dlp run shows that the program got past the write.
      const runs = await logEngineRuns(f.localAppData);
      const p = w.start({ ...f, env: { DV_NOUPDATE: undefined } });
      try {
        const lock = await waitFor(async () => JSON.parse(await fsp.readFile(f.lock, 'utf8')), {
          timeout: 60_000,
          message: 'lock.json',
        });
        await waitFor(async () => p.exitInfo() || (await runs()).includes('-U'), {
          timeout: 60_000,
          message: 'the background update that follows the start-up line',
        });
        assert.equal(p.exitInfo(), null, `the program ended: ${JSON.stringify(p.exitInfo())}`);
        const r = await request(lock.port, '/api/ping', { headers: { 'X-DV': lock.token } });
        assert.equal(r.status, 200);
      } finally {
        p.proc.kill('SIGKILL');
        for (const q of await processesWithEnv('LOCALAPPDATA', f.localAppData)) {
          try {
            process.kill(q.pid, 'SIGKILL');
          } catch {
            // gone meanwhile
          }
        }
      }
    });
  }
});

describe('odd lock files', () => {
  test('a lock file that cannot be written: the instance serves all the same', async () => {
    const f = await freshFolders();
    await seedEngine(seed, f.localAppData);
    await fsp.mkdir(path.join(f.lock, 'in-the-way'), { recursive: true });
    const browser = await windowRecorder();
    const inst = await startInstance({ localAppData: f.localAppData, home: f.home, env: browser.env });
    try {
      assert.equal(inst.lockText, null);
      assert.ok((await fsp.stat(f.lock)).isDirectory());
      // The window gets in with its code, the page holds no token.
      const [address] = await waitFor(() => browser.addresses().then((a) => a.length && a), { message: 'the window' });
      const [, port, code] = WINDOW_URL.exec(address) ?? assert.fail(`window address ${address}`);
      assert.equal(Number(port), inst.port);
      const token = await spendCode(inst.port, code);
      assert.match(token ?? '', /^[0-9a-f]{32}$/);
      assert.ok(!(await request(inst.port, '/')).text.includes(token));
      assert.equal((await request(inst.port, '/api/ping', { headers: { 'X-DV': token } })).status, 200);
      assert.equal(inst.stdout(), `DORVALA_URL ${inst.base}\n`);
    } finally {
      await inst.stop();
      await browser.close();
    }
  });
});

describe('an impostor on a dead instance\'s port (finding 7)', () => {
  // What may answer on the port that a killed instance's lock.json still
  // names. Each records everything it is sent.
  const impostors = [
    { name: 'answers 200 to every request', reply: () => [200, 'text/plain; charset=utf-8', 'ok\n'] },
    {
      name: 'answers with a made-up proof, challenge and code',
      reply: () => [200, 'application/json', JSON.stringify({ proof: '0'.repeat(64), challenge: 'ab'.repeat(16), code: 'cd'.repeat(16), token: 'ef'.repeat(16) })],
    },
    { name: 'answers 403 like an instance with another token', reply: () => [403, 'text/plain; charset=utf-8', 'forbidden\n'] },
  ];

  for (const imp of impostors) {
    test(`one that ${imp.name} never gets the token: the new start serves itself`, async () => {
      const f = await freshFolders();
      await seedEngine(seed, f.localAppData);
      const dead = await startInstance({ localAppData: f.localAppData, home: f.home });
      const { port, token } = dead;
      await dead.stop(); // kill -9: lock.json stays behind
      assert.equal(JSON.parse(await fsp.readFile(f.lock, 'utf8')).token, token);

      const seen = [];
      const impostor = http.createServer((req, res) => {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          seen.push({ method: req.method, url: req.url, headers: req.headers, body });
          const [status, type, text] = imp.reply(req);
          res.writeHead(status, { 'Content-Type': type });
          res.end(text);
        });
      });
      await new Promise((resolve, reject) => {
        impostor.once('error', reject);
        impostor.listen(port, '127.0.0.1', resolve);
      });
      const browser = await windowRecorder();
      let inst;
      try {
        inst = await startInstance({ localAppData: f.localAppData, home: f.home, env: browser.env });
        assert.ok(seen.length >= 1, 'the impostor was not asked');
        assert.ok(!JSON.stringify(seen).includes(token), `the impostor was sent the token: ${JSON.stringify(seen)}`);
        // A fresh instance of its own, in the lock file and in the window.
        assert.notEqual(inst.port, port);
        assert.notEqual(inst.token, token);
        assert.deepEqual(JSON.parse(await fsp.readFile(f.lock, 'utf8')), { port: inst.port, token: inst.token });
        assert.equal(inst.stdout(), `DORVALA_URL ${inst.base}\n`);
        const addresses = await waitFor(() => browser.addresses().then((a) => a.length && a), { message: 'the window' });
        assert.deepEqual(addresses.map((a) => Number(WINDOW_URL.exec(a)?.[1])), [inst.port]);
      } finally {
        await inst?.stop();
        await browser.close();
        impostor.closeAllConnections();
        await new Promise((r) => impostor.close(r));
      }
    });
  }
});

describe('stale lock files lead to a fresh start', () => {
  const staleToken = 'ab'.repeat(16);
  const lockFor = (port) => `{"port":${port},"token":"${staleToken}"}`;
  // standIn: what listens on the port the lock file names; probed: it must
  // have been asked GET /api/ping with the stored token.
  const cases = [
    { name: 'names a closed port', text: async () => lockFor(await closedPort()) },
    { name: 'names a program that answers 404', standIn: () => answeringServer(404, '404 page not found\n'), probed: true },
    { name: 'names an instance with another token (403)', standIn: () => answeringServer(403, 'forbidden\n'), probed: true },
    { name: 'names a program that answers 500', standIn: () => answeringServer(500, 'oops\n'), probed: true },
    { name: 'names a port that accepts and never answers', standIn: silentServer, silent: true },
    { name: 'is not JSON', text: async () => 'garbage {"port":' },
    { name: 'is empty', text: async () => '' },
    { name: 'has a port that is no number', text: async () => `{"port":"x","token":"${staleToken}"}` },
    { name: 'names port 0', text: async () => lockFor(0) },
    { name: 'names a port beyond 65535', text: async () => lockFor(65536 + (await closedPort())) },
  ];

  for (const c of cases) {
    test(`a lock file that ${c.name}`, async () => {
      const f = await freshFolders();
      await seedEngine(seed, f.localAppData);
      const standIn = c.standIn ? await c.standIn() : null;
      let inst;
      try {
        const old = standIn ? lockFor(standIn.port) : await c.text();
        await fsp.mkdir(f.dataDir, { recursive: true });
        await fsp.writeFile(f.lock, old, { mode: 0o600 });

        const t0 = Date.now();
        inst = await startInstance({ localAppData: f.localAppData, home: f.home });
        const took = Date.now() - t0;

        assert.match(inst.lockText, LOCK_FORM);
        assert.deepEqual(JSON.parse(inst.lockText), { port: inst.port, token: inst.token });
        assert.notEqual(inst.lockText, old);
        assert.notEqual(inst.token, staleToken);
        assert.equal((await inst.api('/api/ping')).status, 200);
        assert.equal(inst.stdout(), `DORVALA_URL ${inst.base}\n`);

        if (c.probed) {
          // The probe asks the instance to prove it knows the token, and
          // sends nothing of it.
          assert.equal(standIn.requests.length, 1, 'one probe');
          const [probe] = standIn.requests;
          assert.equal(probe.method, 'POST');
          assert.equal(probe.url, '/api/hello');
          assert.equal(probe.headers['x-dv'], undefined);
          assert.ok(!JSON.stringify(probe).includes(staleToken), `the probe carries the token: ${JSON.stringify(probe)}`);
        }
        if (c.silent) {
          assert.equal(standIn.connections, 1);
          assert.match(standIn.received(), /^POST \/api\/hello HTTP\/1\.[01]\r\n/);
          assert.ok(!standIn.received().includes(staleToken), 'the probe carries the token');
          // The probe waits about 2 seconds for a reply, then goes on.
          assert.ok(took >= 1500, `the start went on after ${took} ms, before the probe's limit`);
          assert.ok(took < 10_000, `the start took ${took} ms behind a silent port`);
        }
      } finally {
        await inst?.stop();
        await standIn?.close();
      }
    });
  }
});

describe('an engine that cannot be written', () => {
  const breakages = [
    {
      name: 'the engine folder is a regular file',
      apply: async (f) => {
        await fsp.mkdir(f.dataDir, { recursive: true });
        await fsp.writeFile(path.join(f.dataDir, 'engine'), 'not a folder\n');
      },
    },
    {
      name: 'the engine files cannot be created',
      // Folders where the partial files go: as root, modes would not stop
      // the writes, a folder in the way does.
      apply: async (f) => {
        const engine = engineDirOf(f.localAppData);
        await fsp.mkdir(path.join(engine, 'yt-dlp.part'), { recursive: true });
        await fsp.mkdir(path.join(engine, 'ffmpeg.part'), { recursive: true });
      },
    },
  ];
  const locks = [
    { name: 'no lock file', text: null },
    { name: 'the lock file of an instance that is gone', text: async () => `{"port":${await closedPort()},"token":"${'cd'.repeat(16)}"}` },
  ];

  for (const b of breakages) {
    for (const l of locks) {
      // The page is served while the engine is extracted (a first start
      // shows its window at once), so this start has written its own lock
      // file over a stale one; it removes it when it ends. The start-up line
      // comes only once the engine is in place.
      test(`${b.name}, ${l.name}: status 1, no output, no lock file left`, async () => {
        const f = await freshFolders();
        await b.apply(f);
        if (l.text) {
          await fsp.mkdir(f.dataDir, { recursive: true });
          await fsp.writeFile(f.lock, await l.text(), { mode: 0o644 });
        }
        const p = spawnProgram({ localAppData: f.localAppData, home: f.home });
        const x = await exitWithin(p, 60_000, 'a start whose engine cannot be written');
        assert.deepEqual(x, { code: 1, signal: null });
        assert.equal(p.stdout(), '');
        assert.equal(p.stderr(), '');
        assert.equal(exists(f.lock), false, 'a lock file was left behind');
        assert.deepEqual(await processesWithEnv('LOCALAPPDATA', f.localAppData), [], 'something was left running');
      });
    }
  }
});

describe('background update switch', () => {
  // DV_NOUPDATE: any non-empty value, "0" included, switches the update off.
  const cases = [
    { value: '1', update: false },
    { value: '0', update: false },
    { value: '', update: true },
    { value: undefined, update: true },
  ];
  // Every run of the engine's yt-dlp is logged (see logEngineRuns).
  async function loggedEngine() {
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
    await seedEngine(await engineSeed(), localAppData);
    return { localAppData, runs: await logEngineRuns(localAppData) };
  }

  test('DV_NOUPDATE decides whether yt-dlp -U runs after the start', async () => {
    const engines = await Promise.all(cases.map(() => loggedEngine()));
    // Nobody pings these. With the update off, a fast watchdog ends the
    // instance on its own: the update would have started before the
    // watchdog did, and had a first-ping grace of 9 s to show up in the log.
    const insts = await Promise.all(cases.map((c, i) => startInstance({
      localAppData: engines[i].localAppData,
      keepAlive: false,
      env: { DV_NOUPDATE: c.value, ...(c.update ? {} : fastWatchdog(100)) },
    })));
    try {
      const seen = await Promise.all(cases.map(async (c, i) => {
        if (c.update) {
          await waitFor(async () => (await engines[i].runs()).includes('-U'), { timeout: 60_000, message: 'yt-dlp -U' })
            .catch(() => {});
        } else {
          assert.deepEqual(await exitWithin(insts[i], 120_000, 'an instance nobody pings'), { code: 0, signal: null });
        }
        return engines[i].runs();
      }));
      cases.forEach((c, i) => {
        const label = `DV_NOUPDATE=${c.value === undefined ? '(unset)' : JSON.stringify(c.value)}`;
        if (c.update) assert.ok(seen[i].includes('-U'), `${label}: no yt-dlp -U ran; seen: ${JSON.stringify(seen[i])}`);
        // The version query for the page runs either way, the update not.
        else assert.deepEqual(seen[i], ['--version'], `${label}: yt-dlp ran`);
      });
    } finally {
      await Promise.all(insts.map((inst) => inst.stop()));
      await Promise.all(engines.map((e) => fsp.rm(e.localAppData, { recursive: true, force: true })));
    }
  });
});

describe('idle end', () => {
  // A watchdog second of 200 ms: first-ping grace 18 s, ping silence 48 s.
  const SECOND_MS = 200;
  const GRACE_MS = 90 * SECOND_MS;
  const env = fastWatchdog(SECOND_MS);

  test('without pings the process ends after the first-ping grace and removes its lock file; a hand-off probe counts as a ping', async () => {
    const probed = await startInstance({ seed: true, keepAlive: false, env });
    let idle = null;
    try {
      // A second start's probe reaches "probed" with its token: its one ping.
      const handOff = spawnProgram({ localAppData: probed.localAppData, home: probed.home, env });
      assert.deepEqual(await exitWithin(handOff, 30_000, 'the hand-off'), { code: 0, signal: null });

      // Started after that ping, "idle" ends by the grace well before
      // "probed" could end by the silence limit (150 watchdog seconds later).
      const t0 = performance.now();
      idle = await startInstance({ seed: true, keepAlive: false, env });
      const x = await exitWithin(idle, GRACE_MS + 120_000, 'an instance nobody pings');
      const took = performance.now() - t0;
      assert.deepEqual(x, { code: 0, signal: null });
      assert.ok(took > GRACE_MS, `ended after ${Math.round(took)} ms, within the first-ping grace of ${GRACE_MS} ms`);
      assert.equal(exists(path.join(idle.dataDir, 'lock.json')), false, 'lock.json left behind');
      assert.equal(idle.stdout(), `DORVALA_URL ${idle.base}\n`);

      // The watchdog of "probed" started earlier and checks on the same
      // ticks, so its grace has run out too: had the probe not counted as a
      // ping it would have ended before "idle". It waits for the longer
      // silence limit instead.
      assert.equal(probed.exitInfo(), null, 'the probed instance ended too');
      assert.ok(exists(path.join(probed.dataDir, 'lock.json')));
      assert.equal((await probed.api('/api/ping')).status, 200);
    } finally {
      await idle?.stop();
      await probed.stop();
    }
  });
});
