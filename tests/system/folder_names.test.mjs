// A download folder whose name looks like a variable, "~" or doubled "$" and
// "%" keeps its name: the file lands in exactly that folder. yt-dlp expands
// "~" and environment variables in every "-P" path, so the program never
// hands it the folder (the engine works from the job's staging folder and is
// given "."). The table is checked against the engine's own expand_path,
// from the embedded engine. Real yt-dlp and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { engineDirOf, runDownload } from './lib/instance.mjs';
import { fixtures } from './lib/media.mjs';

const fx = systemFixture({ name: 'folder-names', instance: { seed: true } });
let inst, server;
before(async () => ({ inst, server } = await fx.ready));

const names = ['$HOME', '%OS%', 'cost $$ and %%', '~x', '${HOME}'];

// The embedded engine's expand_path over each text, with HOME and OS set so
// that any expansion shows.
function engineExpands(texts) {
  const zip = path.join(engineDirOf(inst.localAppData), 'yt-dlp');
  const code = 'import sys, json; sys.path.insert(0, sys.argv[1]);\n'
    + 'from yt_dlp.utils import expand_path\n'
    + 'print(json.dumps([expand_path(t) for t in json.loads(sys.argv[2])]))';
  const out = execFileSync('python3', ['-c', code, zip, JSON.stringify(texts)], {
    env: { ...process.env, HOME: '/elsewhere', OS: 'Windows_NT' },
  });
  return JSON.parse(out.toString());
}

test('the engine would rewrite these folders, and leaves what it is given as it is', () => {
  const folders = names.map((n) => path.join(fx.scratch, n));
  const expanded = engineExpands(folders);
  // "~" is expanded only at the start of a path ("~x" only when a user x
  // exists), and "%OS%" only on Windows.
  assert.notEqual(expanded[0], folders[0]);
  assert.notEqual(expanded[4], folders[4]);
  assert.deepEqual(engineExpands(['.', 'home:.'.slice(5)]), ['.', '.']);
  assert.deepEqual(engineExpands(['~/x']), ['/elsewhere/x']);
});

for (const name of names) {
  test(`a download into a folder named ${JSON.stringify(name)} lands in it`, async () => {
    const parent = fx.freshDir('names');
    const dir = path.join(parent, name);
    const { job } = await runDownload(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir },
      { timeout: 600_000 });
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await fsp.readdir(parent), [name], 'nothing beside the folder');
    const inside = await fsp.readdir(dir);
    assert.equal(inside.length, 1, inside.join(', '));
    assert.match(inside[0], /\.mp4$/);
  });
}
