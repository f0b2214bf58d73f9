// Settings the program could not write are not answered as saved: with a
// folder in the place of config.json, a POST to /api/settings answers the
// user's sentence, and the settings in use stay as they were. Once the file
// can be written again, saving works as before.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { systemFixture } from './lib/fixture.mjs';
import { dataDirOf } from './lib/instance.mjs';

const NOT_SAVED = 'مقدرتش أحفظ الإعدادات على الجهاز، فرجّعتها زي ما كانت. اتأكد إن فيه مساحة فاضية وجرّب تاني.';

const fx = systemFixture({
  name: 'settings-unsaved',
  media: false,
  prepare: async (f) => {
    f.localAppData = path.join(f.scratch, 'lad');
    f.config = path.join(dataDirOf(f.localAppData), 'config.json');
    await fsp.mkdir(f.config, { recursive: true });
  },
  instance: (f) => ({ localAppData: f.localAppData }),
});
let inst;
before(async () => ({ inst } = await fx.ready));

describe('settings that cannot be written', () => {
  test('answer the sentence, not the new settings; saved once the file can be written', async () => {
    const before = await inst.api('/api/settings');
    assert.equal(before.status, 200, before.text);
    const refused = await inst.api('/api/settings', { method: 'POST', body: { speedLimit: 300, theme: 'light' } });
    assert.equal(refused.status, 200, refused.text);
    assert.deepEqual(refused.json, { error: NOT_SAVED });
    assert.ok((await fsp.stat(fx.config)).isDirectory());
    const after = await inst.api('/api/settings');
    assert.deepEqual(after.json, before.json, 'the settings in use did not change');

    await fsp.rm(fx.config, { recursive: true });
    const saved = await inst.api('/api/settings', { method: 'POST', body: { speedLimit: 300, theme: 'light' } });
    assert.equal(saved.status, 200, saved.text);
    assert.equal(saved.json.speedLimit, 300, saved.text);
    assert.equal(saved.json.theme, 'light', saved.text);
    const file = JSON.parse(await fsp.readFile(fx.config, 'utf8'));
    assert.equal(file.speedLimit, 300);
  });
});
