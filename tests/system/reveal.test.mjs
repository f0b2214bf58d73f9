// "Open the file" and "show in folder" on Linux say when the system could
// not: the reply follows the status of xdg-open (0: {"ok":true}, else the
// Arabic error the page shows in place). xdg-open is a stand-in first on the
// program's PATH (there is no desktop here that could open anything) that
// ends with the status a file beside it names, or never ends at all. An
// opener that keeps running (some desktops run the file manager in its
// place) counts as done after a few seconds: the reply does not wait on it.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { runDownload, startInstance } from './lib/instance.mjs';
import { fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';

const CANNOT_OPEN_FILE = 'مقدرتش أفتح الملف. جرّب تفتحه من المجلد بتاعه.';
const CANNOT_OPEN_FOLDER = 'مقدرتش أفتح المجلد.';

describe('reveal replies with what xdg-open did', () => {
  let media;
  let server;
  let inst;
  let root;
  let job;
  const status = (s) => fsp.writeFile(path.join(root, 'status'), s);

  before(async () => {
    media = await makeMedia();
    server = await startMediaServer(media.root);
    root = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-xdg-open-'));
    const bin = path.join(root, 'bin');
    await fsp.mkdir(bin);
    // Records its arguments, then ends with the status in "status", or
    // sleeps for a minute when it says "hang".
    await fsp.writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh
printf '%s\\n' "$@" >> '${root}/calls'
s=$(cat '${root}/status')
if [ "$s" = hang ]; then exec sleep 60; fi
exit "$s"
`, { mode: 0o755 });
    inst = await startInstance({ seed: true, env: { PATH: `${bin}:${process.env.PATH}` } });
    const run = await runDownload(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir: inst.downloadDir });
    job = { ...run.job, id: run.id };
    assert.equal(job.state, 'done', job.error);
  });

  after(async () => {
    await inst?.stop();
    await server?.close();
    if (root) await fsp.rm(root, { recursive: true, force: true });
  });

  const cases = [
    { what: 'opened', status: '0', mode: '', want: { ok: true } },
    { what: 'opened (file)', status: '0', mode: 'file', want: { ok: true } },
    { what: 'the action failed (4)', status: '4', mode: '', want: { error: CANNOT_OPEN_FOLDER } },
    { what: 'no opener found (3), for the file', status: '3', mode: 'file', want: { error: CANNOT_OPEN_FILE } },
    { what: 'still running after a few seconds', status: 'hang', mode: 'file', want: { ok: true } },
  ];
  for (const c of cases) {
    test(`${c.what}: ${JSON.stringify(c.want)}`, async () => {
      await status(c.status);
      const before = (await fsp.readFile(path.join(root, 'calls'), 'utf8').catch(() => '')).split('\n').filter(Boolean).length;
      const r = await inst.api(`/api/reveal?id=${job.id}${c.mode ? `&mode=${c.mode}` : ''}`);
      assert.equal(r.status, 200, r.text);
      assert.deepEqual(r.json, c.want);
      const calls = (await fsp.readFile(path.join(root, 'calls'), 'utf8')).split('\n').filter(Boolean);
      // On Linux both modes open the job's folder.
      assert.deepEqual(calls.slice(before), [path.dirname(job.file)]);
    });
  }
});
