// Closing the window while downloads run: when the last one ends and no
// page has pinged for a while, the program shows a desktop notification
// before its idle end. notify-send here is a test double (no notification
// daemon or display in a test): a script first on PATH that records its
// arguments. Real yt-dlp; the watchdog's limits are scaled down so that the
// page's silence and the idle end take seconds.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { pollJob, startDownload, startInstance, waitFor } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'notify' });
let server, scratch, bin, record;
before(async () => {
  ({ server, scratch } = await fx.ready);
  bin = path.join(scratch, 'bin');
  record = path.join(scratch, 'notify-send.json');
  await fsp.mkdir(bin);
  await fsp.writeFile(path.join(bin, 'notify-send'),
    `#!/usr/bin/python3\nimport json, sys\nwith open(${JSON.stringify(record)}, 'a') as f:\n    f.write(json.dumps(sys.argv[1:]) + '\\n')\n`, { mode: 0o755 });
});

test('the last download ending after the window closed shows a notification, before the idle end', async () => {
  // A second lasts 250 ms: a page is idle after 5 s without a ping, the
  // program ends after 60 s.
  const inst = await startInstance({
    seed: true, keepAlive: false,
    env: { PATH: `${bin}:${process.env.PATH}`, DV_TEST_WATCHDOG_SECOND_MS: '250' },
  });
  // The window: pings as the page does, until it is closed.
  const ping = () => inst.api('/api/ping').catch(() => {});
  await ping();
  const pinger = setInterval(ping, 1000);
  try {
    const dir = fx.freshDir('closed');
    const id = await startDownload(inst, { url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best', dir });
    await pollJob(inst, id, { until: (j) => j.state === 'downloading' || !['waiting', 'starting'].includes(j.state), timeout: 300_000 });
    clearInterval(pinger); // the window closes while the download runs
    const { job } = await pollJob(inst, id, { timeout: 300_000 });
    assert.equal(job.state, 'done', job.error);
    const exited = await inst.exited; // the idle end
    assert.equal(exited.code, 0, JSON.stringify(exited));
    const lines = (await fsp.readFile(record, 'utf8').catch(() => '')).split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `one notification before the end: ${lines}`);
    const args = JSON.parse(lines[0]);
    assert.equal(args.length, 4, JSON.stringify(args));
    assert.equal(args[1], '--');
    assert.match(args[2], /دورفالا/);
    assert.match(args[3], /التحميلات خلصت/);
  } finally {
    clearInterval(pinger);
    await inst.stop();
  }
});
