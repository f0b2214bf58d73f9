// The program's folders and files are its user's alone, whatever the umask
// it was started with: the data folder, engine/ and run/ are 0700 (also when
// they were there before with wider rights), config.json, history.json and
// lock.json 0600, and nothing under the data folder is writable by group or
// others. A data folder of another user is refused with a sentence for the
// user, before anything is written into it.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { dataDirOf, pollJob, spawnProgram, startDownload, startInstance, waitFor } from './lib/instance.mjs';

const mode = async (p) => (await fsp.stat(p)).mode & 0o7777;
const octal = (m) => `0${m.toString(8)}`;

async function walk(dir, out = []) {
  for (const e of await fsp.readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out.push(p);
    if (e.isDirectory()) await walk(p, out);
  }
  return out;
}

// Starts the program with the given umask in force (children inherit the
// umask of the process that spawns them).
async function startWithUmask(mask, opts) {
  const old = process.umask(mask);
  try {
    return await startInstance(opts);
  } finally {
    process.umask(old);
  }
}

for (const [mask, before] of [
  [0o002, 'no data folder yet'],
  [0o000, 'a data folder and engine folder that are world-writable'],
]) {
  test(`umask ${octal(mask)}, ${before}: every folder and file of the program is private`, async () => {
    const lad = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
    const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-home-'));
    const data = dataDirOf(lad);
    if (mask === 0o000) {
      await fsp.mkdir(path.join(data, 'engine'), { recursive: true });
      await fsp.chmod(data, 0o777);
      await fsp.chmod(path.join(data, 'engine'), 0o777);
    }
    // A real first start: the engine is extracted under this umask.
    const inst = await startWithUmask(mask, { localAppData: lad, home });
    try {
      // A download that fails at once writes the setting and the history.
      const dir = path.join(home, 'dl');
      const id = await startDownload(inst, { url: 'http://127.0.0.1:9/none.mp4', kind: 'video', value: 'best', dir });
      await pollJob(inst, id);
      await waitFor(() => fsp.access(path.join(data, 'history.json')).then(() => true, () => false), { message: 'history.json' });

      const exact = {
        [data]: 0o700,
        [path.join(data, 'engine')]: 0o700,
        [path.join(data, 'run')]: 0o700,
        [path.join(data, 'lock.json')]: 0o600,
        [path.join(data, 'config.json')]: 0o600,
        [path.join(data, 'history.json')]: 0o600,
      };
      const got = {};
      for (const p of Object.keys(exact)) got[p] = octal(await mode(p));
      assert.deepEqual(got, Object.fromEntries(Object.entries(exact).map(([p, m]) => [p, octal(m)])));
      const open = [];
      for (const p of await walk(data)) {
        const st = await fsp.lstat(p);
        if (!st.isSymbolicLink() && st.mode & 0o022) open.push(`${octal(st.mode & 0o7777)} ${path.relative(data, p)}`);
      }
      assert.deepEqual(open, [], 'nothing under the data folder may be writable by group or others');
    } finally {
      await inst.stop();
      await fsp.rm(lad, { recursive: true, force: true });
      await fsp.rm(home, { recursive: true, force: true });
    }
  });
}

test('a data folder that belongs to another user is refused, and nothing is written into it', {
  skip: process.geteuid?.() === 0 ? false : 'needs root to give the folder to a second uid',
}, async () => {
  const lad = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-home-'));
  const data = dataDirOf(lad);
  try {
    await fsp.mkdir(data, { mode: 0o755 });
    await fsp.chown(data, 65534, 65534);
    const p = spawnProgram({ localAppData: lad, home });
    const x = await p.exited;
    assert.equal(x.code, 1, p.stderr());
    assert.match(p.stderr(), /بتاع مستخدم تاني/);
    assert.ok(p.stderr().includes(data), p.stderr());
    assert.doesNotMatch(p.stdout(), /DORVALA_URL/);
    assert.deepEqual(await fsp.readdir(data), []);
    assert.equal(octal(await mode(data)), '0755', 'the stranger\'s folder is left as it was');
  } finally {
    await fsp.rm(lad, { recursive: true, force: true });
    await fsp.rm(home, { recursive: true, force: true });
  }
});
