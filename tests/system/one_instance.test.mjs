// One instance per user and data folder, and a port that stays.
//
// - Twin starts at the same moment give exactly one server; the other start
//   hands the user over to it and ends with status 0.
// - A flood of /api/hello from other connections cannot push out the
//   challenge of a hand-off in progress.
// - The port served on is remembered in config.json and taken again when
//   free; when another program holds it, a free one is taken (and saved).
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { dataDirOf, request, seedEngine, engineSeed, spawnProgram, startInstance, waitFor } from './lib/instance.mjs';

const URL_LINE = /DORVALA_URL http:\/\/127\.0\.0\.1:(\d+)\//;

async function seededFolders() {
  const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
  const home = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-home-'));
  await seedEngine(await engineSeed(), localAppData);
  return { localAppData, home, remove: () => Promise.all([localAppData, home].map((d) => fsp.rm(d, { recursive: true, force: true }))) };
}

// Waits until p has printed its start-up line or ended.
function lineOrEnd(p) {
  return waitFor(() => URL_LINE.test(p.stdout()) || p.exitInfo() !== null, { timeout: 180_000, interval: 50, message: 'a start-up line or an end' });
}

test('twin starts at the same moment give exactly one server', async () => {
  for (let round = 0; round < 4; round++) {
    const f = await seededFolders();
    const twins = [spawnProgram(f), spawnProgram(f)];
    try {
      await Promise.all(twins.map(lineOrEnd));
      // The one that did not serve hands off and ends.
      await waitFor(() => twins.some((p) => p.exitInfo() !== null), { timeout: 60_000, message: 'the second twin to end' });
      const serving = twins.filter((p) => URL_LINE.test(p.stdout()));
      const ended = twins.filter((p) => p.exitInfo() !== null);
      assert.equal(serving.length, 1, `round ${round}: ${twins.map((p) => JSON.stringify({ out: p.stdout(), err: p.stderr(), exit: p.exitInfo() })).join(' ')}`);
      assert.equal(ended.length, 1);
      assert.notEqual(serving[0], ended[0]);
      assert.deepEqual(ended[0].exitInfo(), { code: 0, signal: null });
      assert.equal(ended[0].stdout(), '');
      const lock = JSON.parse(await fsp.readFile(path.join(dataDirOf(f.localAppData), 'lock.json'), 'utf8'));
      assert.equal(lock.port, Number(URL_LINE.exec(serving[0].stdout())[1]));
    } finally {
      for (const p of twins) if (!p.exitInfo()) p.proc.kill('SIGKILL');
      await Promise.all(twins.map((p) => p.exited));
      await f.remove();
    }
  }
});

test('a flood of hellos does not break a hand-off', async () => {
  const inst = await startInstance({ seed: true });
  let flooding = true;
  const flood = async () => {
    while (flooding) {
      await request(inst.port, '/api/hello', { method: 'POST', body: { nonce: 'ab'.repeat(16) }, timeout: 10_000 }).catch(() => {});
    }
  };
  const flooders = Array.from({ length: 8 }, flood);
  try {
    // Let the flood get going: a few hundred challenges issued first.
    let seen = 0;
    await waitFor(async () => {
      const r = await request(inst.port, '/api/hello', { method: 'POST', body: { nonce: 'cd'.repeat(16) } });
      return r.status === 200 && ++seen > 50;
    }, { timeout: 60_000, interval: 1, message: 'the flood' });
    for (let i = 0; i < 3; i++) {
      const second = spawnProgram({ localAppData: inst.localAppData, home: inst.home });
      const x = await second.exited;
      assert.deepEqual(x, { code: 0, signal: null }, `hand-off ${i}: ${second.stderr()}`);
      assert.equal(second.stdout(), '');
    }
    assert.equal(inst.exitInfo(), null, 'the first instance still serves');
  } finally {
    flooding = false;
    await Promise.all(flooders);
    await inst.stop();
  }
});

test('the port served on is taken again when free, and another when it is held', async () => {
  const f = await seededFolders();
  try {
    const first = await startInstance({ ...f });
    const port = first.port;
    const cfg = path.join(dataDirOf(f.localAppData), 'config.json');
    assert.equal(JSON.parse(await fsp.readFile(cfg, 'utf8')).port, port);
    await first.stop({ keepDirs: true });

    const again = await startInstance({ ...f });
    assert.equal(again.port, port);
    // The folder chosen meanwhile is kept beside the port, and the port beside it.
    const dir = path.join(f.home, 'chosen');
    await again.api('/api/download', { method: 'POST', body: { url: 'http://127.0.0.1:9/x.mp4', kind: 'video', value: 'best', dir } });
    await waitFor(async () => JSON.parse(await fsp.readFile(cfg, 'utf8')).dir === dir, { message: 'the folder saved' });
    assert.equal(JSON.parse(await fsp.readFile(cfg, 'utf8')).port, port);
    await again.stop({ keepDirs: true });

    // Another program holds the port now.
    // It answers nothing: a start that finds the old lock.json knocks here first.
    const holder = net.createServer((s) => s.destroy());
    await new Promise((r) => holder.listen(port, '127.0.0.1', r));
    try {
      const third = await startInstance({ ...f });
      assert.notEqual(third.port, port);
      const saved = JSON.parse(await fsp.readFile(cfg, 'utf8'));
      assert.deepEqual(saved, { dir, port: third.port });
      const ping = await third.api('/api/ping');
      assert.equal(ping.status, 200);
      await third.stop({ keepDirs: true });
    } finally {
      await new Promise((r) => holder.close(r));
    }
  } finally {
    await f.remove();
  }
});
