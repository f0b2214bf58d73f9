// Downloads share one queue: single downloads run at most "atOnce" at a
// time (a setting of the page, saved in config.json), the others wait as
// "waiting"; the downloads list is followed through /api/jobs?since=, which
// answers only what changed. Real yt-dlp on local media served slowly.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { FINAL_STATES, processesWithEnv, startDownload, waitFor } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'queue', instance: { seed: true } });
let server, inst;
before(async () => ({ server, inst } = await fx.ready));

const DEFAULTS = { atOnce: 3, speedLimit: 0, theme: 'dark', largeText: false, clipboardOffer: false };

// yt-dlp download runs of the instance (one per run: a helper it forks
// shows the same command line and is not counted).
async function engineRuns() {
  const procs = await processesWithEnv('LOCALAPPDATA', inst.localAppData);
  const runs = procs.filter((p) => p.cmdline.includes('--print-to-file'));
  const pids = new Set(runs.map((p) => p.pid));
  return runs.filter((p) => !pids.has(p.ppid)).length;
}

describe('settings', () => {
  test('defaults, a subset saved whole, and values out of range refused', async () => {
    const got = await inst.api('/api/settings');
    assert.equal(got.status, 200, got.text);
    assert.deepEqual(got.json, DEFAULTS);
    for (const bad of [{ atOnce: 0 }, { atOnce: 7 }, { atOnce: '2' }, { speedLimit: -5 }, { theme: 'pink' }, []]) {
      const r = await inst.api('/api/settings', { method: 'POST', body: bad });
      assert.equal(r.status, 400, JSON.stringify(bad));
    }
    const set = await inst.api('/api/settings', { method: 'POST', body: { theme: 'light', largeText: true } });
    assert.equal(set.status, 200, set.text);
    assert.deepEqual(set.json, { ...DEFAULTS, theme: 'light', largeText: true });
    const saved = JSON.parse(await fsp.readFile(path.join(inst.dataDir, 'config.json'), 'utf8'));
    assert.equal(saved.theme, 'light');
    assert.equal(saved.largeText, true);
    assert.equal(saved.atOnce, 3);
    // Saved whole: the port the program serves on stays beside the settings.
    assert.equal(saved.port, inst.port);
  });
});

describe('one queue', () => {
  test('12 downloads at once never run more than atOnce engines, and all end done', async () => {
    const AT_ONCE = 2;
    const set = await inst.api('/api/settings', { method: 'POST', body: { atOnce: AT_ONCE } });
    assert.equal(set.json.atOnce, AT_ONCE, set.text);
    const full = await inst.api('/api/jobs');
    assert.equal(full.json.full, true);
    let rev = full.json.rev;

    const dir = fx.freshDir('twelve');
    const ids = [];
    for (let i = 0; i < 12; i++) ids.push(await startDownload(inst, { url: server.url(`/slow/${fixtures.clip}?n=${i}`), kind: 'video', value: 'best', dir }));

    const state = new Map();
    let mostRunning = 0;
    let mostEngines = 0;
    let sawWaiting = false;
    await waitFor(async () => {
      const r = await inst.api(`/api/jobs?since=${rev}`);
      assert.equal(r.status, 200, r.text);
      // Nothing is removed meanwhile: only changes come back.
      assert.equal(r.json.full, false, 'a changes-only answer');
      rev = r.json.rev;
      for (const j of r.json.jobs) {
        assert.ok(j.percent >= 0 && j.percent <= 100, `percent ${j.percent}`);
        state.set(j.id, j.state);
      }
      const now = ids.map((id) => state.get(id));
      sawWaiting ||= now.includes('waiting');
      const running = now.filter((s) => s && s !== 'waiting' && !FINAL_STATES.includes(s)).length;
      mostRunning = Math.max(mostRunning, running);
      mostEngines = Math.max(mostEngines, await engineRuns());
      assert.ok(running <= AT_ONCE, `running at once: ${now}`);
      assert.ok(mostEngines <= AT_ONCE, `engines at once: ${mostEngines}`);
      return ids.every((id) => FINAL_STATES.includes(state.get(id)));
    }, { timeout: 600_000, interval: 50, message: 'all twelve to end' });

    assert.ok(sawWaiting, 'some waited their turn');
    assert.ok(mostEngines >= 1);
    for (const id of ids) assert.equal(state.get(id), 'done', id);
    assert.equal((await fsp.readdir(dir)).filter((n) => !n.startsWith('.')).length, 12);
    await inst.api('/api/settings', { method: 'POST', body: { atOnce: 3 } });
  });
});
