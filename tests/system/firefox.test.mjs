// The page in Firefox, as on a machine without a Chromium-family browser:
// the program then opens the page in a tab of the default browser. Debian's
// firefox-esr, headless, driven over WebDriver BiDi (lib/firefox.mjs says
// why not through playwright-core), against the real program with its real
// yt-dlp and ffmpeg on local media. The page gets in with a one-time code
// as the tab would ("#c=CODE"), analyses a link and downloads it; and a
// second start's hand-off learns that a page is open, so that it opens no
// second tab.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FIREFOX, launchFirefox } from './lib/firefox.mjs';
import { handOff, startInstance, waitFor } from './lib/instance.mjs';
import { fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';

const skip = fs.existsSync(FIREFOX) ? false : `${FIREFOX} is missing (scripts/setup.sh installs firefox-esr)`;

describe('the page in Firefox', { skip }, () => {
  let media;
  let server;
  let inst;
  let ff;
  // A text of the page, or null while its element is missing.
  const text = (selector) => ff.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

  before(async () => {
    media = await makeMedia();
    server = await startMediaServer(media.root);
    // No pings of the harness: the page's own are the point.
    inst = await startInstance({ seed: true, keepAlive: false });
    ff = await launchFirefox();
  });

  after(async () => {
    await ff?.close();
    await inst?.stop();
    await server?.close();
  });

  test('before any page: a second start would open one', async () => {
    assert.equal((await handOff(inst.port, inst.token)).page, false);
  });

  test('it loads and gets in with its one-time code', async () => {
    await ff.navigate(await inst.pageUrl());
    // Signed in: init filled the folder line and the engine version.
    await waitFor(async () => /^المحرك جاهز • إصدار \d{4}\.\d{2}\.\d{2}/.test(await text('#ver') ?? ''),
      { timeout: 60_000, message: 'the engine version in the footer' });
    assert.equal(await ff.evaluate('document.documentElement.dir'), 'rtl');
    assert.equal(await ff.evaluate('document.title'), 'دورفالا');
    assert.equal(await ff.evaluate('location.hash'), '', 'the code is taken off the address');
    // The program's version for the footer: project()'s in CMakeLists.txt.
    const cmake = await fsp.readFile(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
    assert.equal((await inst.api('/api/init')).json.appVersion, /^project\(dorvala VERSION (\d+\.\d+\.\d+)/m.exec(cmake)[1]);
  });

  test('a second start now learns that the page is open', async () => {
    await waitFor(async () => (await handOff(inst.port, inst.token)).page, { timeout: 30_000, message: 'a ping of the page' });
  });

  test('it analyses a link and downloads it; the list shows the finished file', async () => {
    await ff.evaluate(`(() => {
      const u = document.getElementById('url');
      u.value = ${JSON.stringify(server.url(fixtures.page))};
      u.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('go').click();
    })()`);
    await waitFor(async () => ff.evaluate(`(() => { const b = document.getElementById('dl'); return !!b && b.offsetParent !== null && !b.disabled; })()`),
      { timeout: 180_000, message: 'the choices after the analysis' });
    assert.equal(await ff.evaluate(`document.getElementById('err').textContent`), '');
    await ff.evaluate(`document.getElementById('dl').click()`);
    await waitFor(async () => ff.evaluate(`[...document.querySelectorAll('#jobs .pst')].some((e) => e.textContent === 'تم التحميل ✔')`),
      { timeout: 180_000, message: 'the download to end in the list' });
    const jobs = (await inst.api('/api/jobs')).json;
    const done = (Array.isArray(jobs) ? jobs : jobs.jobs).filter((j) => j.state === 'done');
    assert.equal(done.length, 1, JSON.stringify(jobs));
    assert.ok((await fsp.stat(done[0].file)).size > 0);
    assert.equal(path.dirname(done[0].file), inst.downloadDir);
    const pin = await ff.evaluate(`document.querySelector('#jobs .pin')?.textContent ?? ''`);
    assert.ok(pin.includes(path.basename(done[0].file)), pin);
  });
});
