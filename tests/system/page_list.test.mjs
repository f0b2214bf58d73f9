// The page's downloads list, keyboard, screen reader and window sizes, in a
// real Chromium against the real program and its embedded engine, with media
// served from 127.0.0.1 (slowly where a download must still run while the
// test looks at it).
//
// axe-core checks every state, at every window size (lib/pageStates.mjs);
// DV_SCREENSHOTS=<folder> saves a picture of each.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { knownVersion, startInstance, waitFor } from './lib/instance.mjs';
import { pageFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { everySize } from './lib/pageStates.mjs';
import { closedPort } from './lib/standins.mjs';

// Slow enough that a download of long.mp4 (2.5 MB) runs for about a minute.
const SLOW = '/rate/49152/';

const fx = pageFixture('page-list');
let media, server, inst, browser, ctx;
before(async () => ({ media, server, inst, browser, ctx } = await fx.ready));

// Opens the page as the app window does, at "#c=CODE" of a hand-off code.
// seen.api lists the /api/ calls by name.
const openPage = (instance = inst) => fx.openPage({ instance });

const calls = (seen, name) => seen.api.filter((c) => c.name === name);
const item = (id, part = '') => `#jobs > li[data-id="${id}"] ${part}`.trim();
const analysisOver = (page) => page.waitForFunction(
  () => document.getElementById('busy').classList.contains('hide') && !document.getElementById('go').disabled);
async function analyse(page, link) {
  await page.fill('#url', link);
  await page.press('#url', 'Enter');
  await analysisOver(page);
}
// Clicks «نزّل» and resolves with the id of the job it started.
async function download(page) {
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
  await page.click('#dl');
  const { id } = await (await reply).json();
  assert.match(id ?? '', /^[0-9a-f]{8}$/);
  await page.waitForSelector(item(id));
  return id;
}
const downloading = (page, id) => page.waitForFunction(
  (s) => /^بنزّل\.\.\. \d+%$/.test(document.querySelector(s)?.textContent ?? ''), item(id, '.pst'));
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#jobs > li')].map((l) => l.dataset.id));

describe('the downloads list', () => {
  test('two downloads run and show at once, newest first; a reload shows the same list', async () => {
    const { page, seen } = await openPage();
    await analyse(page, server.url(`${SLOW}${fixtures.pageLong}`));
    const first = await download(page);
    // The top of the page is free for the next link at once.
    assert.equal(await page.inputValue('#url'), '');
    assert.equal(await page.isVisible('#res'), false);
    await analyse(page, server.url(`${SLOW}${fixtures.pageSameB}`));
    const second = await download(page);
    await downloading(page, first);
    await downloading(page, second);
    assert.deepEqual((await listed(page)).slice(0, 2), [second, first]);
    assert.equal(await page.textContent(item(first, '.jt')), media.facts.titles.pageLong);
    assert.equal(await page.textContent(item(second, '.jt')), media.facts.titles.pageSame);
    await page.waitForFunction(() => /^تحميلين • \d+% · دورفالا$/.test(document.title));
    const states = (await inst.api('/api/jobs')).json.jobs.filter((j) => [first, second].includes(j.id)).map((j) => j.state);
    assert.deepEqual(states, ['downloading', 'downloading'], 'both run at the program');

    await page.reload();
    await downloading(page, first);
    await downloading(page, second);
    assert.deepEqual((await listed(page)).slice(0, 2), [second, first]);
    assert.equal(calls(seen, 'download').length, 2);

    for (const id of [first, second]) {
      await page.click(item(id, '.cancel'));
      // Past half way the page asks first.
      if (await page.isVisible(item(id, '.sure'))) await page.click(item(id, '.sure'));
      await page.waitForFunction((s) => document.querySelector(s).textContent === 'اتلغى التحميل.', item(id, '.pst'));
    }
    await page.waitForFunction(() => document.title === 'دورفالا');
  });

  test('a double click on «نزّل» starts one download; Enter thrice starts one analysis', async () => {
    const { page, seen } = await openPage();
    const before = (await inst.api('/api/jobs')).json.jobs.length;
    await page.fill('#url', server.url(fixtures.pageDash));
    await page.press('#url', 'Enter');
    await page.press('#url', 'Enter');
    await page.press('#url', 'Enter');
    await analysisOver(page);
    assert.equal(calls(seen, 'info').length, 1);
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
    await page.dblclick('#dl');
    const { id } = await (await reply).json();
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'تم التحميل ✔', item(id, '.pst'));
    assert.equal(calls(seen, 'download').length, 1);
    assert.equal((await inst.api('/api/jobs')).json.jobs.length, before + 1);
  });

  test('keyboard alone: Tab to the link, Enter, arrows to a choice, Tab to «نزّل», Enter', async () => {
    const { page, seen } = await openPage();
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return { id: e.id, opt: e.classList.contains('opt') ? e.querySelector('b').textContent : '', outline: getComputedStyle(e).outlineStyle };
    });
    await page.keyboard.press('Tab');
    assert.equal((await focused()).id, 'url');
    await page.keyboard.type(server.url(fixtures.pageDash));
    await page.keyboard.press('Enter');
    await analysisOver(page);
    const tabTo = async (want) => {
      for (let i = 0; i < 12; i++) {
        const f = await focused();
        if (want(f)) return f;
        await page.keyboard.press('Tab');
      }
      throw new Error('Tab never reached it');
    };
    const card = await tabTo((f) => f.opt);
    assert.equal(card.opt, '720p', 'Tab lands on the chosen card');
    assert.notEqual(card.outline, 'none', 'focus is visible');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await focused()).opt, '360p');
    assert.equal(await page.getAttribute('#opts .opt.sel', 'aria-checked'), 'true');
    assert.equal(await page.textContent('#opts .opt.sel b'), '360p');
    const dl = await tabTo((f) => f.id === 'dl');
    assert.notEqual(dl.outline, 'none');
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
    await page.keyboard.press('Enter');
    const { id } = await (await reply).json();
    assert.equal(JSON.parse(calls(seen, 'download')[0].body).value, '360');
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'تم التحميل ✔', item(id, '.pst'));
    assert.equal((await focused()).id, 'url', 'focus is back on the link for the next one');
  });

  test('the program ends during a download: the page says so and stops', async () => {
    const own = await startInstance({ seed: true });
    try {
      await knownVersion(own);
      const { page, seen } = await openPage(own);
      await analyse(page, server.url(`${SLOW}${fixtures.pageLong}`));
      const id = await download(page);
      await downloading(page, id);
      await own.stop();
      await page.waitForFunction(() => !document.getElementById('gone').classList.contains('hide'), null, { timeout: 15_000 });
      assert.match(await page.textContent('#gone'), /^البرنامج اتقفل/);
      assert.equal(await page.textContent(item(id, '.pst')), 'وقف: البرنامج اتقفل');
      assert.equal(await page.textContent(item(id, '.pin')), '', 'no stale speed or time left');
      assert.equal(await page.isVisible(item(id, '.cancel')), false);
      assert.equal(await page.title(), 'دورفالا');
      const n = calls(seen, 'jobs').length;
      await page.waitForTimeout(2000);
      assert.equal(calls(seen, 'jobs').length, n, 'the list is no longer asked for');
    } finally {
      await own.stop();
    }
  });
});

// ---- every state at every size ---------------------------------------------

describe('every state at every size', () => {
  test('axe finds nothing and the main button is in sight: idle, choices, two downloads, done, error, program gone', async () => {
    const { page } = await openPage();
    // A first start of the list: nothing remembered from other tests' jobs.
    await inst.api('/api/forget?all=1');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('ver').textContent.startsWith('المحرك جاهز'));
    await everySize(page, 'idle', '#go');

    await analyse(page, server.url(fixtures.pageDash));
    await page.waitForFunction(() => document.getElementById('th').complete);
    await everySize(page, 'choices', '#dl');

    await analyse(page, server.url(`${SLOW}${fixtures.pageLong}`));
    const a = await download(page);
    await analyse(page, server.url(`${SLOW}${fixtures.pageSameB}`));
    const b = await download(page);
    await downloading(page, a);
    await downloading(page, b);
    await everySize(page, 'downloading', item(b, '.cancel'));
    for (const id of [a, b]) {
      await page.click(item(id, '.cancel'));
      // Past half way the page asks first.
      if (await page.isVisible(item(id, '.sure'))) await page.click(item(id, '.sure'));
    }

    await analyse(page, server.url(fixtures.pageDash));
    const done = await download(page);
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === 'تم التحميل ✔', item(done, '.pst'));
    await page.waitForFunction(() => document.querySelectorAll('#jobs .cancel:not(.hide)').length === 0);
    await everySize(page, 'done', item(done, '.openf'));

    await analyse(page, `http://127.0.0.1:${await closedPort()}/video.html`);
    assert.equal(await page.isVisible('#err'), true);
    await everySize(page, 'error', '#go');

    await inst.stop();
    await page.waitForFunction(() => !document.getElementById('gone').classList.contains('hide'), null, { timeout: 15_000 });
    await everySize(page, 'gone', null);
  });
});
