// Nothing a user started is lost: a download running when the program is
// killed (kill -9) comes back "interrupted" at the next start and resumes in
// its own staging folder, so that the engine fetches only what is missing.
// The media come from a server of this file that honours byte ranges and
// counts the bytes it sends. Real yt-dlp.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { pollJob, startDownload, startInstance, waitFor } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'resume' });
let media, scratch;
let body;
let sent = 0;
let rangeServer;
const RATE = 128 * 1024; // bytes per second: the download runs for many seconds

before(async () => {
  ({ media, scratch } = await fx.ready);
  body = await fsp.readFile(path.join(media.root, fixtures.long));
  rangeServer = http.createServer(async (req, res) => {
    let start = 0;
    let end = body.length - 1;
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    if (m) {
      start = Number(m[1]);
      if (m[2]) end = Math.min(end, Number(m[2]));
      if (start > end) {
        res.writeHead(416, { 'Content-Range': `bytes */${body.length}` });
        return res.end();
      }
    }
    const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
    if (m) headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
    res.writeHead(m ? 206 : 200, headers);
    if (req.method === 'HEAD') return res.end();
    for (let at = start; at <= end && !res.destroyed; at += 16 * 1024) {
      const piece = body.subarray(at, Math.min(end + 1, at + 16 * 1024));
      await new Promise((resolve) => res.write(piece, resolve));
      sent += piece.length;
      await new Promise((resolve) => setTimeout(resolve, (piece.length / RATE) * 1000));
    }
    res.end();
  });
  await new Promise((resolve) => rangeServer.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  rangeServer?.closeAllConnections?.();
  await new Promise((resolve) => (rangeServer ? rangeServer.close(resolve) : resolve()));
});

test('kill -9 mid-download, start again, resume: only what was missing is fetched', async (t) => {
  const url = `http://127.0.0.1:${rangeServer.address().port}/long.mp4`;
  const dir = fx.freshDir('resume');
  const first = await startInstance({ seed: true });
  let second;
  try {
    const id = await startDownload(first, { url, kind: 'video', value: 'best', dir });
    await pollJob(first, id, { interval: 100, until: (j) => j.percent >= 30 || !['waiting', 'starting', 'downloading'].includes(j.state) });
    const before = (await first.api(`/api/job?id=${id}`)).json;
    assert.equal(before.state, 'downloading', JSON.stringify(before));
    await first.stop({ keepDirs: true }); // SIGKILL, and every child it left
    const sentBefore = sent;

    second = await startInstance({ localAppData: first.localAppData, home: first.home });
    const listed = (await second.api('/api/jobs')).json.jobs.find((j) => j.id === id);
    assert.ok(listed, 'the job is listed after the restart');
    assert.equal(listed.state, 'interrupted');
    const staging = path.join(dir, `.dorvala-${id}`);
    assert.ok((await fsp.readdir(staging)).length > 0, 'the partial file stayed');

    // Other states are refused with a sentence for the user.
    const refused = await second.api(`/api/retry?id=nothing`, { method: 'POST' });
    assert.equal(typeof refused.json.error, 'string');

    const r = await second.api(`/api/resume?id=${id}`, { method: 'POST' });
    assert.equal(r.json.id, id, r.text);
    const { job } = await pollJob(second, id, { interval: 150, timeout: 300_000 });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.size, body.length);
    assert.ok((await fsp.readFile(job.file)).equals(body), 'the resumed file is the whole video');
    const ratio = sent / body.length;
    t.diagnostic(`bytes sent ${sent} for a file of ${body.length} (${ratio.toFixed(3)}x; ${sentBefore} before the kill)`);
    assert.ok(sentBefore < body.length, 'the kill came before the end');
    assert.ok(ratio <= 1.3, `bytes sent over both attempts: ${ratio.toFixed(3)}x the file`);
    await waitFor(async () => !(await fsp.readdir(dir)).includes(`.dorvala-${id}`), { message: 'the staging folder to go' });
  } finally {
    await second?.stop();
    await first.stop();
  }
});
