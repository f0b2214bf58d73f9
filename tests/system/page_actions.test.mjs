// What the page's actions get from the real program when the file or the
// folder is no longer where it was: «افتح الملف» on a moved file answers why
// instead of opening nothing, «افتح مجلد التحميلات» opens the saved folder
// (xdg-open, recorded) or says that it is gone; and a compressed copy names
// the size it was made from, for «22 → 7 م.ب».
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pollJob, runDownload, startInstance, waitFor } from './lib/instance.mjs';
import { fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';
import { recordingCommand } from './lib/recorder.mjs';

const MSG = Object.freeze({
  fileMoved: 'الملف مبقاش موجود مكانه: اتنقل أو اتمسح.',
  folderMissing: 'مجلد التحميلات مبقاش موجود. اختار مجلد تاني.',
});

let media;
let server;
let scratch;
let xdgOpen;
let inst;

before(async () => {
  media = await makeMedia();
  server = await startMediaServer(media.root);
  scratch = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-page-actions-'));
  xdgOpen = await recordingCommand('xdg-open');
  inst = await startInstance({ seed: true, env: { PATH: `${xdgOpen.bin}:${process.env.PATH}` } });
});

after(async () => {
  await inst?.stop();
  await server?.close();
  await xdgOpen?.close();
  if (scratch) await fsp.rm(scratch, { recursive: true, force: true });
});

describe('the page\'s actions when things moved', () => {
  test('a moved file and a deleted folder are said; the folder opens while it is there', async () => {
    const dir = path.join(scratch, 'downloads');
    const { job, id } = await runDownload(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir }, { interval: 50 });
    assert.equal(job.state, 'done', job.error);

    const before = (await xdgOpen.calls()).length;
    const opened = await inst.api('/api/openfolder', { method: 'POST' });
    assert.deepEqual(opened.json, { ok: true });
    const got = await waitFor(async () => {
      const c = await xdgOpen.calls();
      return c.length > before && c;
    }, { timeout: 10_000, message: 'the xdg-open call' });
    assert.deepEqual(got.slice(before), [[dir]]);

    await fsp.rename(job.file, `${job.file}.moved`);
    for (const q of [`?id=${id}`, `?id=${id}&mode=file`]) {
      const r = await inst.api(`/api/reveal${q}`);
      assert.equal(r.status, 200, q);
      assert.deepEqual(r.json, { error: MSG.fileMoved }, q);
    }

    await fsp.rm(dir, { recursive: true, force: true });
    const gone = await inst.api('/api/openfolder', { method: 'POST' });
    assert.deepEqual(gone.json, { error: MSG.folderMissing });
    assert.equal((await xdgOpen.calls()).length, before + 1, 'nothing more was opened');
  });

  test('a compressed copy names the size of the file it was made from', async () => {
    const dir = path.join(scratch, 'compress');
    const { job, id } = await runDownload(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir }, { interval: 50 });
    assert.equal(job.state, 'done', job.error);
    const started = await inst.api('/api/compress', { method: 'POST', body: JSON.stringify({ id, level: 3 }) });
    assert.match(started.json.id, /^[0-9a-f]{8}$/);
    const copy = await pollJob(inst, started.json.id, { timeout: 300_000 });
    assert.equal(copy.job.state, 'done', copy.job.error);
    const listed = (await inst.api('/api/jobs')).json.jobs;
    assert.equal(listed.find((j) => j.id === started.json.id).originalSize, job.size);
    assert.equal(listed.find((j) => j.id === id).originalSize, undefined, 'the original is no copy');
  });
});
