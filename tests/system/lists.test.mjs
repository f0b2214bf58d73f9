// Lists and subtitles end to end through the HTTP API: the real program
// drives the real yt-dlp and ffmpeg from its embedded engine against pages
// served on 127.0.0.1. A page with several <video> elements is a list to the
// engine; a <track kind=subtitles> is a subtitle language it offers.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { FINAL_STATES, pollJob, startInstance, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { ffmpegPath, fixtures, subtitleStreams } from './lib/media.mjs';
import { run } from './lib/run.mjs';

const GONE = 'الصفحة أو الملف مش موجود، اتأكد من الرابط.';
const UNSUPPORTED = 'الرابط ده مش مدعوم أو مفيهوش فيديو.';
const SUBTITLES_FAILED = 'مقدرتش أنزّل الترجمة اللي اخترتها. نزّل الفيديو من غير ترجمة أو اختار لغة تانية.';
const AT_ONCE = 2; // downloads at once, set for the queue's test
const FAST = 25;

const fx = systemFixture({ name: 'lists', instance: { seed: true } });
let media, server, inst, scratch;
before(async () => ({ media, server, inst, scratch } = await fx.ready));

const { freshDir } = fx;

async function info(link) {
  const r = await inst.api(`/api/info?url=${encodeURIComponent(link)}`);
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.error, undefined, `analysis failed: ${r.json.error}`);
  return r.json;
}

async function downloadList(body) {
  const r = await inst.api('/api/downloadlist', { method: 'POST', body });
  assert.equal(r.status, 200, `/api/downloadlist: ${r.status} ${r.text}`);
  assert.deepEqual(Object.keys(r.json), ['ids']);
  assert.equal(r.json.ids.length, body.items.length);
  for (const id of r.json.ids) assert.match(id, /^[0-9a-f]{8}$/);
  return r.json.ids;
}

async function download(body) {
  const r = await inst.api('/api/download', { method: 'POST', body });
  assert.equal(r.status, 200, `/api/download: ${r.status} ${r.text}`);
  return (await pollJob(inst, r.json.id, { interval: FAST })).job;
}

const finished = (ids) => Promise.all(ids.map(async (id) => (await pollJob(inst, id, { interval: FAST })).job));

// Every name in the folder, hidden ones too.
const names = async (dir) => (await fsp.readdir(dir)).sort();

describe('a page of several videos is a list', () => {
  test('the analysis lists its items, numbered, with the choices for a whole list', async () => {
    const list = await info(server.url(fixtures.pageTwo));
    assert.equal(list.list, true);
    assert.equal(list.title, 'Two videos');
    assert.equal(list.count, 2);
    assert.equal(list.truncated, false);
    assert.deepEqual(list.items.map((i) => [i.index, i.url]), [[1, ''], [2, '']], 'fetched by number from the page');
    for (const item of list.items) assert.deepEqual(Object.keys(item), ['index', 'url', 'title', 'duration', 'thumbnail']);
    assert.deepEqual(list.options.map((o) => o.id), ['vbest', 'v1080', 'v720', 'v480', 'v360', 'amp3', 'am4a']);
    assert.ok(list.options.every((o) => o.size === 0), 'sizes are unknown before each item is described');
  });

  test('a list of 500 items comes whole, in a reply of a few bytes an item', async () => {
    const r = await inst.api(`/api/info?url=${encodeURIComponent(server.url(fixtures.pageMany))}`);
    assert.equal(r.status, 200);
    assert.equal(r.json.error, undefined, r.json.error);
    assert.equal(r.json.count, 500);
    assert.equal(r.json.truncated, false);
    assert.deepEqual(r.json.items.map((i) => i.index), Array.from({ length: 500 }, (_, i) => i + 1));
    // The engine's description is about 1.2 MB; the page gets what it shows.
    assert.ok(r.text.length < 100 * 500, `reply of ${r.text.length} bytes`);
  });

  test('a link of one video is no list', async () => {
    const one = await info(server.url(fixtures.page));
    assert.equal(one.list, undefined);
    assert.deepEqual(one.subtitles, []);
    assert.ok(one.options.length >= 3);
  });

  test('both items download as two files and two jobs', async () => {
    const dir = freshDir('both');
    const list = await info(server.url(fixtures.pageTwo));
    const ids = await downloadList({ url: server.url(fixtures.pageTwo), kind: 'video', value: '720', dir, items: list.items });
    assert.notEqual(ids[0], ids[1]);
    const jobs = await finished(ids);
    for (const j of jobs) assert.equal(j.state, 'done', `${j.id}: ${j.error}`);
    assert.deepEqual(await names(dir), ['Two videos (1).mp4', 'Two videos (2).mp4']);
    assert.deepEqual(jobs.map((j) => path.basename(j.file)), ['Two videos (1).mp4', 'Two videos (2).mp4']);
    // Each item is its own video: the second is the long one.
    const [a, b] = await Promise.all(jobs.map((j) => fsp.stat(j.file)));
    assert.ok(b.size > a.size * 2, `sizes ${a.size} and ${b.size}`);

    // The downloads list shows both, with the titles the items had.
    const listed = (await inst.api('/api/jobs')).json.jobs.filter((j) => ids.includes(j.id));
    assert.deepEqual(listed.map((j) => j.title).sort(), ['Two videos (1)', 'Two videos (2)']);
  });

  test('an unticked item is not downloaded', async () => {
    const dir = freshDir('one');
    const list = await info(server.url(fixtures.pageTwo));
    const ids = await downloadList({ url: server.url(fixtures.pageTwo), kind: 'audio', value: 'm4a', dir, items: [list.items[1]] });
    const [job] = await finished(ids);
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await names(dir), ['Two videos (2).m4a']);
  });

  test(`${AT_ONCE} items download at once; the next one waits until one ends`, async () => {
    const dir = freshDir('queue');
    const set = await inst.api('/api/settings', { method: 'POST', body: { atOnce: AT_ONCE } });
    assert.equal(set.json.atOnce, AT_ONCE, set.text);
    // Served slowly, so that each item runs for seconds.
    const link = server.url(`/slow/${fixtures.pageThree}`);
    const list = await info(link);
    assert.equal(list.count, 3);
    const ids = await downloadList({ url: link, kind: 'video', value: 'best', dir, items: list.items });
    const third = await inst.api(`/api/job?id=${ids[2]}`);
    assert.equal(third.json.state, 'waiting', 'the third waits behind the first two');
    assert.equal(third.json.percent, 0);

    // Followed together: never more than AT_ONCE running, and the third
    // starts only after one of the first two ended.
    const seen = new Map(ids.map((id) => [id, []]));
    let thirdStartedAfterAnEnd = null;
    await waitFor(async () => {
      const now = await Promise.all(ids.map(async (id) => (await inst.api(`/api/job?id=${id}`)).json));
      for (const j of now) {
        const s = seen.get(j.id);
        if (s[s.length - 1] !== j.state) s.push(j.state);
      }
      const running = now.filter((j) => !FINAL_STATES.includes(j.state) && j.state !== 'waiting');
      assert.ok(running.length <= AT_ONCE, `running at once: ${JSON.stringify(now.map((j) => j.state))}`);
      if (thirdStartedAfterAnEnd === null && now[2].state !== 'waiting') {
        thirdStartedAfterAnEnd = now.slice(0, 2).some((j) => FINAL_STATES.includes(j.state));
      }
      return now.every((j) => FINAL_STATES.includes(j.state));
    }, { timeout: 180_000, interval: FAST, message: 'every item ends' });
    assert.equal(thirdStartedAfterAnEnd, true, `the third started early: ${JSON.stringify([...seen])}`);
    for (const [id, states] of seen) assert.equal(states[states.length - 1], 'done', `${id}: ${states.join(' > ')}`);
    assert.equal(seen.get(ids[2])[0], 'waiting');
    assert.equal((await names(dir)).length, 3);
  });

  test('a waiting item that is cancelled ends at once without starting', async () => {
    const dir = freshDir('cancel');
    const link = server.url(`/slow/${fixtures.pageThree}`);
    const list = await info(link);
    const ids = await downloadList({ url: link, kind: 'video', value: 'best', dir, items: list.items });
    assert.equal((await inst.api(`/api/job?id=${ids[2]}`)).json.state, 'waiting');
    await inst.api(`/api/cancel?id=${ids[2]}`);
    const third = (await inst.api(`/api/job?id=${ids[2]}`)).json;
    assert.equal(third.state, 'canceled', 'ended by the cancel itself');
    const jobs = await finished(ids);
    assert.deepEqual(jobs.map((j) => j.state), ['done', 'done', 'canceled']);
    assert.equal((await names(dir)).length, 2);
  });

  test('an item that fails fails alone, in Arabic', async () => {
    const dir = freshDir('gone');
    const list = await info(server.url(fixtures.pageGone));
    assert.equal(list.count, 2);
    const ids = await downloadList({ url: server.url(fixtures.pageGone), kind: 'video', value: 'best', dir, items: list.items });
    const [ok, gone] = await finished(ids);
    assert.equal(ok.state, 'done', ok.error);
    assert.equal(gone.state, 'error');
    assert.equal(gone.error, GONE);
    assert.deepEqual(await names(dir), ['One gone (1).mp4'], 'the failed item leaves nothing behind');
  });

  test('requests that do not fit are refused whole', async () => {
    const good = { url: server.url(fixtures.pageTwo), kind: 'video', value: 'best', items: [{ index: 1 }] };
    for (const body of [
      { ...good, items: [] },
      { ...good, items: [{ index: 0 }] },
      { ...good, items: [{ index: 1 }, { index: 2, url: 'file:///etc/passwd' }] },
      { ...good, items: [{ index: 1, url: '--exec=touch /tmp/x' }] },
      { ...good, sub: '-ar' },
      { ...good, sub: 'all' },
      { ...good, sub: 'ar,en' },
      { ...good, url: 'ftp://x' },
    ]) {
      const r = await inst.api('/api/downloadlist', { method: 'POST', body });
      assert.equal(r.status, 400, JSON.stringify(body));
    }
    const one = { url: server.url(fixtures.pageTwo), kind: 'video', value: 'best' };
    for (const body of [
      { ...one, item: -1 },
      { ...one, item: 1.5 },
      { ...one, sub: '-ar' },
      { ...one, sub: 'all' },
      { ...one, sub: 'en.*' },
      { ...one, sub: 'ar', autoSub: 'yes' },
    ]) {
      const r = await inst.api('/api/download', { method: 'POST', body });
      assert.equal(r.status, 400, JSON.stringify(body));
    }
  });

  test('one item by number through /api/download starts at once (a retry, say)', async () => {
    const dir = freshDir('retry');
    const job = await download({ url: server.url(fixtures.pageTwo), kind: 'audio', value: 'm4a', item: 2, title: 'Two videos (2)', dir });
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await names(dir), ['Two videos (2).m4a']);
  });
});

describe('a list of pages (a feed)', () => {
  test('items carry their own links; links that are no web links are left out, titles cleaned', async () => {
    const list = await info(server.url(fixtures.feed));
    assert.equal(list.title, 'قناة الدروس');
    assert.deepEqual(list.items.map((i) => [i.index, i.url, i.title]), [
      [1, server.url(fixtures.pageSub), 'الدرس الأول'],
      [2, '', 'gnp.exe'],
      [3, '', '--exec touch x'],
    ]);
  });

  test('an item with its own link downloads that page, with its subtitles', async () => {
    const dir = freshDir('feed');
    const list = await info(server.url(fixtures.feed));
    const ids = await downloadList({ url: server.url(fixtures.feed), kind: 'video', value: 'best', sub: 'ar', dir, items: [list.items[0]] });
    const [job] = await finished(ids);
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await subtitleStreams(job.file), [{ lang: 'ara', codec: 'mov_text' }]);
    const listed = (await inst.api('/api/jobs')).json.jobs.find((j) => j.id === ids[0]);
    assert.equal(listed.title, 'الدرس الأول');
  });

  test('hostile links, fetched by number, fail alone in Arabic and run nothing', async () => {
    const dir = freshDir('hostile');
    const list = await info(server.url(fixtures.feed));
    const ids = await downloadList({ url: server.url(fixtures.feed), kind: 'video', value: 'best', dir, items: list.items.slice(1) });
    const jobs = await finished(ids);
    for (const j of jobs) assert.equal(j.state, 'error');
    assert.equal(jobs[1].error, UNSUPPORTED);
    for (const j of jobs) assert.doesNotMatch(j.error, /[A-Za-z]{4}/, `Arabic only: ${j.error}`);
    assert.deepEqual(await names(dir), []);
    await assert.rejects(fsp.stat(path.join(inst.home, 'pwned')));
  });
});

describe('subtitles', () => {
  test('the analysis offers the languages, Arabic first', async () => {
    const one = await info(server.url(fixtures.pageSub));
    assert.deepEqual(one.subtitles.map((s) => [s.lang, s.auto]), [['ar', false], ['en', false]]);
    for (const s of one.subtitles) assert.deepEqual(Object.keys(s), ['lang', 'name', 'auto']);
  });

  test('the chosen Arabic subtitles are inside the MP4, and no subtitle file is left', async () => {
    const dir = freshDir('sub');
    const job = await download({ url: server.url(fixtures.pageSub), kind: 'video', value: 'best', sub: 'ar', dir });
    assert.equal(job.state, 'done', job.error);
    assert.equal(path.extname(job.file), '.mp4');
    assert.deepEqual(await names(dir), [path.basename(job.file)], 'no .vtt and no staging folder');
    assert.deepEqual(await subtitleStreams(job.file), [{ lang: 'ara', codec: 'mov_text' }]);
  });

  test('compression keeps the subtitles', async () => {
    const dir = freshDir('subsmall');
    const job = await download({ url: server.url(fixtures.pageSub), kind: 'video', value: 'best', sub: 'ar', compress: 3, dir });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.error, '');
    assert.ok(job.file.endsWith(' (مضغوط).mp4'), job.file);
    assert.deepEqual(await names(dir), [path.basename(job.file)]);
    assert.deepEqual(await subtitleStreams(job.file), [{ lang: 'ara', codec: 'mov_text' }]);
  });

  test('an audio download with a language saves the sound alone', async () => {
    const dir = freshDir('subaudio');
    const job = await download({ url: server.url(fixtures.pageSub), kind: 'audio', value: 'm4a', sub: 'ar', dir });
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await names(dir), [path.basename(job.file)]);
    assert.equal(path.extname(job.file), '.m4a');
    assert.deepEqual(await subtitleStreams(job.file), []);
  });

  test('without a language nothing is embedded', async () => {
    const dir = freshDir('nosub');
    const job = await download({ url: server.url(fixtures.pageSub), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await subtitleStreams(job.file), []);
  });

  test('a language the page does not have downloads the video without one', async () => {
    const dir = freshDir('nolang');
    const job = await download({ url: server.url(fixtures.pageSub), kind: 'video', value: 'best', sub: 'fr', dir });
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await names(dir), [path.basename(job.file)]);
    assert.deepEqual(await subtitleStreams(job.file), []);
  });

  test('subtitles that cannot be fetched fail the download in Arabic and leave nothing', async () => {
    const dir = freshDir('subgone');
    const job = await download({ url: server.url(fixtures.pageSubGone), kind: 'video', value: 'best', sub: 'ar', dir });
    assert.equal(job.state, 'error');
    assert.equal(job.error, SUBTITLES_FAILED);
    assert.deepEqual(await names(dir), []);
  });

  test('list items take the language too', async () => {
    const dir = freshDir('listsub');
    const link = server.url(fixtures.pageSub);
    // One video with a track is no list; the page of two videos has none:
    // its items download without subtitles, and without a failure.
    const list = await info(server.url(fixtures.pageTwo));
    assert.deepEqual(list.subtitles, []);
    const ids = await downloadList({ url: server.url(fixtures.pageTwo), kind: 'video', value: 'best', sub: 'ar', dir, items: list.items });
    for (const j of await finished(ids)) assert.equal(j.state, 'done', j.error);
    assert.equal((await names(dir)).length, 2);
    // An item with its own link (as a site with a page per video lists it)
    // is that video, with the language.
    const own = await downloadList({ url: server.url(fixtures.pageTwo), kind: 'video', value: 'best', sub: 'ar', dir, items: [{ index: 1, url: link, title: 'درس' }] });
    const [job] = await finished(own);
    assert.equal(job.state, 'done', job.error);
    assert.deepEqual(await subtitleStreams(job.file), [{ lang: 'ara', codec: 'mov_text' }]);
  });
});
