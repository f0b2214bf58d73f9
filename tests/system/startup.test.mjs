// Start-up of the real program: the start-up line, the lock file, the engine
// on a fresh start, the hand-off to a serving instance, a start-up line that
// cannot be written, odd and stale lock files, an engine that cannot be
// written, the background update switch and the idle end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  dataDirOf, defaultExe, engineDirOf, engineSeed, instanceEnv, listProcesses, processesWithEnv, request, seedEngine,
  spawnProgram, startInstance, waitFor,
} from './lib/instance.mjs';
import { repoRoot, run } from './lib/run.mjs';
import { answeringServer, closedPort, silentServer } from './lib/standins.mjs';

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
const modeOf = async (file) => (await fsp.stat(file)).mode & 0o777;

describe('fresh start', () => {
  test('one start-up line, a compact 0600 lock file, the engine extracted, no config.json', async () => {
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

      // No window, no download: the data folder holds the engine and the
      // lock file and nothing else (no config.json, no profile).
      assert.deepEqual((await fsp.readdir(inst.dataDir)).sort(), ['engine', 'lock.json']);

      assert.equal(inst.stdout(), `DORVALA_URL http://127.0.0.1:${inst.port}/\n`);
      assert.equal(inst.stderr(), '');
    } finally {
      await inst.stop();
    }
  });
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
      // init asks the engine for its version: it waits, and so does a probe.
      let initDone = false;
      const init = api('/api/init').then((r) => { initDone = true; return r; });
      assert.equal((await api('/api/engine')).json.state, 'preparing');
      assert.equal(initDone, false);
      release();
      await waitFor(() => p.stdout().startsWith('DORVALA_URL'), { timeout: 120_000, message: 'the start-up line' });
      assert.equal(p.stdout(), `DORVALA_URL http://127.0.0.1:${port}/\n`);
      assert.equal((await api('/api/engine')).text, '{"error":"","state":"ready"}\n');
      assert.match((await init).json.ytdlp, /^\d{4}\.\d{2}\.\d{2}/);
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
        const lockFile = path.join(first.dataDir, 'lock.json');
        if (c.rewrite) await fsp.writeFile(lockFile, c.rewrite(first.port, first.token));
        // A hand-off extracts nothing: a missing engine file stays missing.
        await fsp.rm(path.join(first.engineDir, 'ffmpeg'));
        const before = await fsp.readFile(lockFile);
        const beforeStat = await fsp.stat(lockFile);

        const second = spawnProgram({ localAppData: first.localAppData, home: first.home });
        const x = await exitWithin(second, 30_000, 'the second start');
        assert.deepEqual(x, { code: 0, signal: null });
        assert.equal(second.stdout(), '');
        assert.equal(second.stderr(), '');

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
      const p = w.start(f);
      try {
        const lock = await waitFor(async () => JSON.parse(await fsp.readFile(f.lock, 'utf8')), {
          timeout: 60_000,
          message: 'lock.json',
        });
        // Past the start-up line: the line comes right after the lock file.
        await sleep(1500);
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
  test('a lock file naming any program that answers 200 counts as a serving instance', async () => {
    // Only the status of the probe's reply matters, not who gives it.
    const f = await freshFolders();
    const standIn = await answeringServer(200, 'not Dorvala\n');
    try {
      const lock = `{"port":${standIn.port},"token":"${'ef'.repeat(16)}"}`;
      await fsp.mkdir(f.dataDir, { recursive: true });
      await fsp.writeFile(f.lock, lock, { mode: 0o600 });
      const p = spawnProgram(f);
      assert.deepEqual(await exitWithin(p, 30_000, 'a start handed off to a stand-in'), { code: 0, signal: null });
      assert.equal(p.stdout(), '');
      assert.equal(await fsp.readFile(f.lock, 'utf8'), lock);
      assert.equal(standIn.requests.length, 1);
      assert.deepEqual(await fsp.readdir(engineDirOf(f.localAppData)).catch(() => []), [], 'the engine was extracted');
    } finally {
      await standIn.close();
    }
  });

  test('a lock file that cannot be written: the instance serves all the same', async () => {
    const f = await freshFolders();
    await seedEngine(seed, f.localAppData);
    await fsp.mkdir(path.join(f.lock, 'in-the-way'), { recursive: true });
    const inst = await startInstance({ localAppData: f.localAppData, home: f.home });
    try {
      assert.equal(inst.lockText, null);
      assert.ok((await fsp.stat(f.lock)).isDirectory());
      // The page carries the token in place of its placeholder.
      const source = await fsp.readFile(path.join(repoRoot, 'web', 'index.html'), 'utf8');
      const page = (await request(inst.port, '/')).text;
      const token = page.slice(source.indexOf('__TOKEN__'), source.indexOf('__TOKEN__') + 32);
      assert.match(token, /^[0-9a-f]{32}$/);
      assert.equal((await request(inst.port, '/api/ping', { headers: { 'X-DV': token } })).status, 200);
      assert.equal(inst.stdout(), `DORVALA_URL ${inst.base}\n`);
    } finally {
      await inst.stop();
    }
  });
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
          assert.equal(standIn.requests.length, 1, 'one probe');
          const [probe] = standIn.requests;
          assert.equal(probe.method, 'GET');
          assert.equal(probe.url, '/api/ping');
          assert.equal(probe.headers['x-dv'], staleToken);
        }
        if (c.silent) {
          assert.equal(standIn.connections, 1);
          assert.match(standIn.received(), /^GET \/api\/ping HTTP\/1\.[01]\r\n/);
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
  const WATCH_MS = 8_000;

  // Every run of the engine's yt-dlp is logged by a thin wrapper that then
  // hands over to the real program: an offline "-U" lives for well under a
  // second, too briefly to be caught reliably in the process list of a busy
  // machine.
  async function loggedEngine() {
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
    await seedEngine(await engineSeed(), localAppData);
    const dir = engineDirOf(localAppData);
    const log = path.join(localAppData, 'ytdlp-runs.log');
    await fsp.rename(path.join(dir, 'yt-dlp'), path.join(dir, 'yt-dlp.real'));
    await fsp.writeFile(path.join(dir, 'yt-dlp'),
      `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\nexec '${path.join(dir, 'yt-dlp.real')}' "$@"\n`, { mode: 0o755 });
    return { localAppData, log };
  }

  test('DV_NOUPDATE decides whether yt-dlp -U runs after the start', async () => {
    const engines = await Promise.all(cases.map(() => loggedEngine()));
    const insts = await Promise.all(cases.map((c, i) =>
      startInstance({ localAppData: engines[i].localAppData, env: { DV_NOUPDATE: c.value } })));
    const runsOf = async (i) => (await fsp.readFile(engines[i].log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
    try {
      const seen = await Promise.all(cases.map(async (c, i) => {
        // With the update on, wait until it has run; with it off, watch a while.
        const end = Date.now() + (c.update ? 60_000 : WATCH_MS);
        while (Date.now() < end) {
          if (c.update && (await runsOf(i)).includes('-U')) break;
          await sleep(100);
        }
        return runsOf(i);
      }));
      cases.forEach((c, i) => {
        const label = `DV_NOUPDATE=${c.value === undefined ? '(unset)' : JSON.stringify(c.value)}`;
        if (c.update) assert.ok(seen[i].includes('-U'), `${label}: no yt-dlp -U ran; seen: ${JSON.stringify(seen[i])}`);
        else assert.deepEqual(seen[i], [], `${label}: yt-dlp ran`);
      });
    } finally {
      await Promise.all(insts.map((inst) => inst.stop()));
      await Promise.all(engines.map((e) => fsp.rm(e.localAppData, { recursive: true, force: true })));
    }
  });
});

describe('idle end', () => {
  test('without pings the process ends after about 90 s and removes its lock file; a hand-off probe counts as a ping', { timeout: 300_000 }, async () => {
    const idle = await startInstance({ seed: true, keepAlive: false });
    const t0 = Date.now();
    const probed = await startInstance({ seed: true, keepAlive: false });
    try {
      // The second start's probe reaches "probed" with its token.
      const handOff = spawnProgram({ localAppData: probed.localAppData, home: probed.home });
      assert.deepEqual(await exitWithin(handOff, 30_000, 'the hand-off'), { code: 0, signal: null });

      const x = await exitWithin(idle, 150_000, 'an instance nobody pings');
      const took = Date.now() - t0;
      assert.deepEqual(x, { code: 0, signal: null });
      assert.ok(took >= 85_000, `ended after ${took} ms, before the first-ping grace`);
      assert.ok(took <= 105_000, `ended only after ${took} ms`);
      assert.equal(exists(path.join(idle.dataDir, 'lock.json')), false, 'lock.json left behind');
      assert.equal(idle.stdout(), `DORVALA_URL ${idle.base}\n`);

      // The probed instance has had its ping and waits for the longer
      // silence limit: it is still there a few watchdog ticks later.
      await sleep(7_000);
      assert.equal(probed.exitInfo(), null, 'the probed instance ended too');
      assert.ok(exists(path.join(probed.dataDir, 'lock.json')));
      assert.equal((await probed.api('/api/ping')).status, 200);
    } finally {
      await idle.stop();
      await probed.stop();
    }
  });
});
