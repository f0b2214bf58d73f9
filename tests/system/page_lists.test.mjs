// Lists and subtitles on the page, in a real Chromium at the app window's
// size against the real program and its embedded engine, with pages served
// from 127.0.0.1: a page of two videos is a list of two items, a video with
// an Arabic <track> offers Arabic subtitles. Each state is checked with axe
// at every window size (lib/pageStates.mjs; DV_SCREENSHOTS=<folder> keeps
// pictures of them).
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { knownVersion, startInstance } from './lib/instance.mjs';
import { pageFixture } from './lib/fixture.mjs';
import { ffmpegPath, fixtures, subtitleStreams } from './lib/media.mjs';
import { everySize } from './lib/pageStates.mjs';
import { run } from './lib/run.mjs';

const DONE = 'تم التحميل ✔';

const fx = pageFixture('page-lists');
let media, server, inst, browser, ctx;
before(async () => ({ media, server, inst, browser, ctx } = await fx.ready));

async function openPage() {
  const opened = await fx.openPage();
  await opened.page.waitForFunction(() => document.getElementById('ver').textContent.startsWith('المحرك جاهز'));
  return opened;
}

const sent = (seen, name) => seen.api.filter((c) => c.name === name).map((c) => JSON.parse(c.body));
const item = (id, part = '') => `#jobs > li[data-id="${id}"] ${part}`.trim();
async function analyse(page, link) {
  await page.fill('#url', link);
  await page.press('#url', 'Enter');
  await page.waitForFunction(() => document.getElementById('busy').classList.contains('hide') && !document.getElementById('go').disabled);
  assert.equal(await page.isVisible('#err'), false, await page.textContent('#err'));
}
const finished = (page, id) => page.waitForFunction(
  (s) => ['تم التحميل ✔', 'التحميل فشل', 'اتلغى التحميل.'].includes(document.querySelector(s)?.textContent), item(id, '.pst'));
async function jobOf(id) {
  return (await inst.api('/api/jobs')).json.jobs.find((j) => j.id === id);
}

describe('lists and subtitles on the page', () => {
  test('a page of two videos: its items, all ticked; one unticked downloads the other alone, as one job with its file', async () => {
    const { page, seen } = await openPage();
    const link = server.url(fixtures.pageTwo);
    await analyse(page, link);
    assert.equal(await page.textContent('#ttl'), 'Two videos');
    assert.match(await page.textContent('#mt'), /قايمة فيها فيديوهين$/);
    const rows = () => page.evaluate(() => [...document.querySelectorAll('#litems > li')].map((l) => [l.querySelector('.itt').textContent, l.querySelector('input').checked]));
    assert.deepEqual((await rows()).map((r) => r[1]), [true, true]);
    assert.equal(await page.textContent('#lcount'), 'مختار 2 من 2');
    assert.equal(await page.isVisible('#subBox'), false, 'the page has no subtitles');
    await everySize(page, 'list', '#dl');

    await page.click('#litems > li:nth-child(1) label');
    assert.deepEqual((await rows()).map((r) => r[1]), [false, true]);
    await page.click('#none');
    assert.equal(await page.isDisabled('#dl'), true);
    assert.equal(await page.isVisible('#dlHint'), true);
    await everySize(page, 'list-none', null);
    await page.click('#litems > li:nth-child(2) label');
    assert.equal(await page.isDisabled('#dl'), false);

    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/downloadlist');
    await page.click('#dl');
    const { ids } = await (await reply).json();
    assert.equal(ids.length, 1);
    const [body] = sent(seen, 'downloadlist');
    assert.equal(body.url, link);
    assert.deepEqual(body.items.map((x) => x.index), [2]);
    await page.waitForSelector(item(ids[0]));
    await finished(page, ids[0]);
    assert.equal(await page.textContent(item(ids[0], '.pst')), DONE, await page.textContent(item(ids[0], '.pin')));
    const job = await jobOf(ids[0]);
    assert.equal(path.basename(job.file), 'Two videos (2).mp4');
    assert.ok((await fsp.stat(job.file)).size > 0);
    assert.equal(await page.textContent(item(ids[0], '.jt')), 'Two videos (2)');
    assert.equal(await page.isVisible(item(ids[0], '.cmpr')), true, 'a done video offers compression');
    await everySize(page, 'list-done', item(ids[0], '.openf'));
  });

  test('a video with an Arabic track: «ترجمة عربية» offered and ticked; the MP4 carries Arabic subtitles', async () => {
    const { page, seen } = await openPage();
    await analyse(page, server.url(fixtures.pageSub));
    assert.equal(await page.isVisible('#subBox'), true);
    assert.equal(await page.isVisible('#subArBox'), true);
    assert.equal(await page.textContent('#subArText'), 'ترجمة عربية');
    assert.equal(await page.isChecked('#subAr'), true);
    const others = await page.evaluate(() => [...document.querySelectorAll('#subLang option')].map((o) => o.textContent));
    assert.deepEqual(others, ['من غير', 'الإنجليزية']);
    await everySize(page, 'subtitles', '#dl');
    // A sound alone carries no subtitles: the choice goes away with it.
    await page.click('#opts .opt.wide >> nth=0');
    assert.equal(await page.isVisible('#subBox'), false);
    await page.click('#opts .opt >> nth=0');
    assert.equal(await page.isVisible('#subBox'), true);

    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
    await page.click('#dl');
    const { id } = await (await reply).json();
    const [body] = sent(seen, 'download');
    assert.equal(body.kind, 'video');
    assert.equal(body.sub, 'ar');
    assert.equal(body.autoSub, false);
    await page.waitForSelector(item(id));
    await finished(page, id);
    assert.equal(await page.textContent(item(id, '.pst')), DONE, await page.textContent(item(id, '.pin')));
    const job = await jobOf(id);
    assert.equal(path.extname(job.file), '.mp4');
    assert.deepEqual(await subtitleStreams(job.file), [{ lang: 'ara', codec: 'mov_text' }]);

    // «اضغط الفيديو» on the finished entry: a new job, a new file beside the
    // original, which stays; the Arabic subtitles go along.
    const original = await fsp.readFile(job.file);
    await page.click(item(id, '.cmpr'));
    const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/compress');
    await page.click(`${item(id)} .cpanel .btn`);
    const { id: cid } = await (await started).json();
    assert.match(cid ?? '', /^[0-9a-f]{8}$/);
    await page.waitForSelector(item(cid));
    await finished(page, cid);
    assert.equal(await page.textContent(item(cid, '.pst')), DONE, await page.textContent(item(cid, '.pin')));
    const small = await jobOf(cid);
    assert.equal(path.basename(small.file), `${path.basename(job.file, '.mp4')} (مضغوط).mp4`);
    assert.deepEqual(await subtitleStreams(small.file), [{ lang: 'ara', codec: 'mov_text' }]);
    assert.ok((await fsp.readFile(job.file)).equals(original), 'the original changed');
  });
});
