// The page in a real Chromium against the real program: the program serves
// its own page and drives its embedded yt-dlp and ffmpeg against media on
// 127.0.0.1. One program instance and one browser serve every test; each
// test opens its own tab, and each tab gets in as the app window does: at
// "#c=CODE" with a one-time code that the harness obtains by the same
// hand-off a second start of the program makes (lock.json's port and token,
// a proof each way; see handOffCode in lib/instance.mjs).
//
// Stand-ins and interceptions, and why:
// - xdg-open is a recording script first on the program's PATH: there is no
//   desktop here in which a folder could be opened.
// - Some requests are held in the browser until the test has looked at the
//   page in its waiting state; the real program still answers them.
// - The job polls of the download get records the real program gave, but
//   a poll waits until there is one the page has not been told, and a state
//   the page has not seen yet comes before the newest record: the page asks
//   every 700 ms, and a merge of a few hundred ms would otherwise fall
//   between two ticks by chance.
// - One reply is made up in the browser: an /api/info body that is no JSON
//   (the program cannot be made to send a broken reply on purpose).
//
// DV_SCREENSHOTS=<folder> saves pictures of the window at 560x900: the
// empty page, the choices, a running download and a finished one.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './lib/browser.mjs';
import { knownVersion, startInstance, waitFor } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures } from './lib/media.mjs';
import { recordingCommand } from './lib/recorder.mjs';
import { closedPort } from './lib/standins.mjs';

const W = 560;
const H = 900;
const BAD = 'حصلت مشكلة مش متوقعة.';
const TEXT = Object.freeze({
  engine: 'المحرك جاهز • إصدار ',
  updating: 'بحدّث المحرك...',
  started: 'بدأ التحميل...',
  merging: 'بدمج الصوت والصورة...',
  done: 'تم التحميل ✔',
  canceled: 'اتلغى التحميل.',
  updateFailed: 'التحديث فشل: ',
});
const SHOTS = process.env.DV_SCREENSHOTS || '';

const fx = systemFixture({
  name: 'browser', scratch: false, version: true, browser: { width: W, height: H },
  prepare: async (f) => { f.xdgOpen = await recordingCommand('xdg-open'); },
  instance: (f) => ({ seed: true, env: { PATH: `${f.xdgOpen.bin}:${process.env.PATH}` } }),
  cleanup: (f) => f.xdgOpen?.close(),
});
let media, server, xdgOpen, inst, browser, ctx;
let init; // the program's own /api/init reply

before(async () => {
  ({ media, server, xdgOpen, inst, browser, ctx } = await fx.ready);
  init = (await inst.api('/api/init')).json;
  assert.ok(init?.ytdlp && init.dir, `init: ${JSON.stringify(init)}`);
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(inst.base).origin });
  if (SHOTS) await fsp.mkdir(SHOTS, { recursive: true });
});

// ---- tabs and what they send -------------------------------------------

// A watched tab at a fresh hand-off code: openPage({ hash, setup, url }).
const { openPage } = fx;

const calls = (seen, name) => seen.api.filter((c) => c.name === name);
const isApi = (name) => (u) => u.pathname === `/api/${name}`;
const replyOf = (page, name) => page.waitForResponse((r) => new URL(r.url()).pathname === `/api/${name}`);

// Holds the next request to /api/name in the browser until release() is
// called; then it goes on to the program. arrived resolves when it came.
async function holdNext(page, name) {
  let release;
  let arrive;
  const gate = new Promise((r) => { release = r; });
  const arrived = new Promise((r) => { arrive = r; });
  await page.route(isApi(name), async (route) => {
    arrive(route.request());
    await gate;
    await route.continue();
  }, { times: 1 });
  return { arrived, release: () => release() };
}

// ---- reading the page ----------------------------------------------------

const text = (page, sel) => page.locator(sel).textContent();
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('hide'), id);
async function shown(page) {
  return page.evaluate(() => Object.fromEntries(
    ['busy', 'err', 'res', 'prog', 'compBox']
      .map((i) => [i, !document.getElementById(i).classList.contains('hide')]),
  ));
}
// A part of the downloads list entry of a job: `item(id, '.pst')`.
const item = (id, part = '') => `#jobs > li[data-id="${id}"] ${part}`.trim();
// Which actions an entry shows.
const actions = (page, id) => page.evaluate((s) => [...document.querySelectorAll(s)]
  .filter((b) => !b.classList.contains('hide')).map((b) => b.classList[1]), item(id, '.acts button'));
const waitText = (page, sel, want) => page.waitForFunction(
  ([s, w]) => document.querySelector(s).textContent === w, [sel, want]);
const analysisOver = (page) => page.waitForFunction(
  () => document.getElementById('busy').classList.contains('hide') && !document.getElementById('go').disabled);
function cards(page) {
  return page.evaluate(() => [...document.querySelectorAll('#opts > .opt')].map((c) => ({
    label: c.querySelector('b').textContent,
    sub: c.querySelector('small')?.textContent ?? '',
    sz: c.querySelector('.sz').textContent,
    wide: c.classList.contains('wide'),
    sel: c.classList.contains('sel'),
  })));
}

// Sizes as the page writes them: base 1024, whole B and KB, MB and GB with
// one decimal.
function sizeText(n) {
  if (!n) return '';
  const units = ['B', 'KB', 'MB', 'GB'];
  let i = 0;
  while (n >= 1024 && i < 3) {
    n /= 1024;
    i++;
  }
  return `${i >= 2 ? (Math.round(n * 10) / 10).toFixed(1) : Math.round(n)} ${units[i]}`;
}

// The cards an info reply should give: one per option, in order.
const cardsFor = (options) => options.map((o) => ({
  label: o.label,
  sub: o.sub,
  sz: o.size ? `${o.approx ? 'حوالي ' : ''}${sizeText(o.size)}` : 'الحجم غير معروف',
  wide: o.kind === 'audio',
}));

async function shot(page, name) {
  if (!SHOTS) return;
  await page.evaluate(() => document.fonts.ready);
  // Transitions are run to their end, so that a button just enabled again is
  // not caught half faded.
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), animations: 'disabled' });
}

// Types a link, presses Enter and waits for the analysis to end.
async function analyse(page, link) {
  const reply = replyOf(page, 'info');
  await page.fill('#url', link);
  await page.press('#url', 'Enter');
  const r = await reply;
  await analysisOver(page);
  return r.json().catch(() => null);
}

// ---- tests ---------------------------------------------------------------

describe('load', () => {
  test('the page pings with its token, and init fills the folder line and the engine version', async () => {
    const { page, seen } = await openPage();
    await waitText(page, '#ver', TEXT.engine + init.ytdlp);
    assert.equal(await text(page, '#dir'), init.dir);
    assert.equal(init.dir, inst.downloadDir);
    // One ping at load, the next one 4 seconds later.
    await waitFor(() => calls(seen, 'ping').length >= 2, { timeout: 15_000, message: 'a second ping' });
    assert.equal(calls(seen, 'init').length, 1);
    // The code is spent first, once, and leaves the address bar.
    assert.equal(seen.api[0].name, 'session');
    assert.equal(calls(seen, 'session').length, 1);
    assert.equal(page.url(), inst.base);
    for (const c of seen.api.slice(1)) {
      assert.equal(c.headers['x-dv'], inst.token, `${c.name} carries the token`);
      assert.equal(c.headers['content-type'], 'application/json', `${c.name} content type`);
    }
    assert.deepEqual(await shown(page), {
      busy: false, err: false, res: false, prog: false, compBox: true,
    });
    // The page's icons come from the program: the icon file, and PNGs whose
    // size is the one their link names.
    const icons = await page.evaluate(() => Promise.all([...document.querySelectorAll('link[rel=icon]')].map(async (l) => {
      const r = await fetch(l.href);
      const b = new Uint8Array(await r.arrayBuffer());
      const v = new DataView(b.buffer);
      const side = r.headers.get('content-type') === 'image/png' ? `${v.getUint32(16)}x${v.getUint32(20)}` : 'any';
      return [new URL(l.href).pathname, r.status, r.headers.get('content-type'), [...b.slice(0, 4)].join(), side === l.sizes.value];
    })));
    assert.deepEqual(icons, [
      ['/favicon.ico', 200, 'image/x-icon', '0,0,1,0', true],
      ['/icon-32.png', 200, 'image/png', '137,80,78,71', true],
      ['/icon-192.png', 200, 'image/png', '137,80,78,71', true],
    ]);
    // Right to left with the logo tile at the right edge, in the page's own font.
    const look = await page.evaluate(() => ({
      dir: getComputedStyle(document.body).direction,
      logoRight: document.querySelector('.logo').getBoundingClientRect().right,
      h1Right: document.querySelector('h1').getBoundingClientRect().right,
      width: innerWidth,
      cairo: document.fonts.check('16px Cairo') && [...document.fonts].every((f) => f.status === 'loaded'),
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    }));
    assert.equal(look.dir, 'rtl');
    assert.ok(look.logoRight > look.h1Right && look.width - look.logoRight < 30, `logo at the right: ${JSON.stringify(look)}`);
    assert.equal(look.cairo, true);
    assert.ok(look.overflow <= 0, 'nothing is wider than the window');
    await shot(page, '1-empty');
  });
});

describe('the way in', () => {
  test('a reload keeps the token; the same code in another tab opens nothing', async () => {
    const url = await inst.pageUrl();
    const { page, seen } = await openPage({ url });
    await waitText(page, '#ver', TEXT.engine + init.ytdlp);
    await page.reload();
    await waitText(page, '#ver', TEXT.engine + init.ytdlp);
    assert.equal(calls(seen, 'session').length, 1, 'the reload asked for the token again');
    assert.equal(calls(seen, 'init').length, 2);
    assert.ok(calls(seen, 'init').every((c) => c.headers['x-dv'] === inst.token));

    // The code is spent: a tab that gets the same address has no token, and
    // says so when asked for an analysis.
    const other = await openPage({ url });
    await analyse(other.page, server.url(fixtures.pageDash));
    assert.equal(await text(other.page, '#err'), BAD);
    assert.ok(calls(other.seen, 'ping').every((c) => c.headers['x-dv'] === ''));
    assert.equal(await text(other.page, '#ver'), 'المحرك: ...');
  });
});

describe('analysis', () => {
  const link = () => server.url(fixtures.pageDash);
  // The three ways into an analysis. field: what the link field holds after.
  const ways = [
    {
      how: 'typing and Enter',
      async start(page, url) {
        await page.fill('#url', `  ${url}  `);
        await page.press('#url', 'Enter');
      },
      // The field shows the link as it went out.
      field: (url) => url,
    },
    {
      how: 'the paste button',
      async start(page, url) {
        await page.evaluate((t) => navigator.clipboard.writeText(t), `\n ${url} \t`);
        await page.click('#paste');
      },
      field: (url) => url,
    },
    {
      how: '"#u=" in the address',
      hash: (url) => `#u=${encodeURIComponent(url)}`,
      field: (url) => url,
    },
  ];

  for (const way of ways) {
    test(`by ${way.how}: busy while the program probes, then the choices`, async () => {
      const url = link();
      let held;
      let reply;
      const { page, seen } = await openPage({
        hash: way.hash ? way.hash(url) : '',
        async setup(p) {
          held = await holdNext(p, 'info');
          reply = replyOf(p, 'info');
        },
      });
      if (way.start) await way.start(page, url);
      const req = await held.arrived;
      assert.equal(new URL(req.url()).searchParams.get('url'), url, 'the link goes out trimmed');
      const waiting = await shown(page);
      assert.equal(waiting.busy, true, 'busy line while analysing');
      assert.equal(waiting.res, false);
      assert.equal(await page.isDisabled('#go'), true, 'analyse button disabled while analysing');
      held.release();
      const info = await (await reply).json();
      await analysisOver(page);

      assert.equal(await page.inputValue('#url'), way.field(url));
      assert.equal(calls(seen, 'info').length, 1);
      const after = await shown(page);
      assert.equal(after.busy, false);
      assert.equal(after.err, false);
      assert.equal(after.res, true);
      assert.equal(await text(page, '#ttl'), info.title);
      assert.equal(await text(page, '#mt'), `${info.uploader} • 0:06`);
      assert.equal(await page.getAttribute('#th', 'src'), info.thumbnail);
      assert.equal(await hidden(page, 'th'), false);
      // The program offers 720 and 360 and the two sound choices; without
      // a 1080 the first card is chosen.
      assert.deepEqual(info.options.map((o) => o.value), ['720', '360', 'mp3', 'm4a']);
      const got = await cards(page);
      assert.deepEqual(got.map(({ sel, ...c }) => c), cardsFor(info.options));
      assert.deepEqual(got.map((c) => c.sel), [true, false, false, false]);
      for (const c of got) assert.match(c.sz, /^(حوالي )?\d+(\.\d)? (B|KB|MB|GB)$/);
      assert.ok(got.some((c) => c.sub !== ''), 'choices carry their sub lines');
      assert.equal(after.compBox, true, 'compression row for the chosen video');
    });
  }

  test('clicking a card moves the choice and shows compression for video only', async () => {
    const { page } = await openPage();
    const info = await analyse(page, server.url(fixtures.pageDash));
    await page.check('#cmp');
    const order = [2, 1, 3, 0];
    for (const i of order) {
      await page.locator('#opts > .opt').nth(i).click();
      const got = await cards(page);
      assert.deepEqual(got.map((c) => c.sel), got.map((_, j) => j === i), `card ${i} alone chosen`);
      assert.equal(await hidden(page, 'compBox'), info.options[i].kind !== 'video', `compression row for ${info.options[i].label}`);
      assert.equal(await page.isChecked('#cmp'), true, 'the check box keeps its value');
    }
  });
});

describe('download', () => {
  // The page the download test leaves behind, for the reveal test.
  let finished = null;

  // Answers the page's polls of the downloads list with the program's list,
  // in which the entry of the job being watched is a record of the program
  // (see the head of this file). A watcher asks the program for the job
  // every 25 ms and keeps every different record; a poll of the page gets
  // the first record of a state it has not been told yet, else the newest
  // one, and waits (3 s at most) while there is nothing new. Polls are
  // answered one at a time, in order. The job to watch is the one the
  // page's download call started.
  async function relayJobPolls(page) {
    const told = [];
    const seen = [];
    let last = -1; // index in seen of the record told last
    let watching = null;
    let queue = Promise.resolve();
    const final = (j) => ['done', 'error', 'canceled'].includes(j.state);
    const watch = async (query) => {
      for (;;) {
        const r = await inst.api(`/api/job${query}`);
        const j = r.json;
        if (!j) throw new Error(`job poll: ${r.status} ${r.text}`);
        const prev = seen[seen.length - 1];
        if (!prev || prev.state !== j.state || prev.percent !== j.percent || prev.speed !== j.speed || prev.eta !== j.eta) seen.push(j);
        if (final(j)) return;
        await sleep(25);
      }
    };
    const pick = () => {
      if (seen.length - 1 <= last) return -1;
      const state = last >= 0 ? seen[last].state : null;
      const k = seen.findIndex((j, i) => i > last && j.state !== state);
      return k >= 0 ? k : seen.length - 1;
    };
    const answer = async (query) => {
      watching ??= watch(query);
      let k;
      for (const end = Date.now() + 3000; (k = pick()) < 0 && Date.now() < end;) await sleep(25);
      if (k < 0) k = Math.max(last, 0);
      await waitFor(() => seen.length > k, { timeout: 10_000, message: 'a first job record' });
      last = Math.max(last, k);
      told.push(seen[k]);
      return JSON.stringify(seen[k]);
    };
    let id = null;
    page.on('response', async (r) => {
      if (new URL(r.url()).pathname === '/api/download') id ??= (await r.json().catch(() => ({}))).id ?? null;
    });
    await page.route(isApi('jobs'), (route) => {
      queue = queue.then(async () => {
        const list = (await inst.api('/api/jobs')).json;
        const at = list.jobs.findIndex((j) => j.id === id);
        if (at >= 0) list.jobs[at] = { ...list.jobs[at], ...JSON.parse(await answer(`?id=${id}`)) };
        await route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(list) });
      }).catch(() => route.continue().catch(() => {})); // a closed tab, or the watcher failed: no relay
      return queue;
    });
    return told;
  }

  // Records every different look of the newest entry of the downloads list.
  const tracePanel = (page) => page.evaluate(() => {
    window.__trace = [];
    const snap = () => {
      const li = document.querySelector('#jobs > li');
      if (!li) return;
      const $ = (c) => li.querySelector(c);
      const s = { id: li.dataset.id, pst: $('.pst').textContent, pin: $('.pin').textContent, pb: $('.pb').style.width, cls: $('.pst').className };
      const last = window.__trace[window.__trace.length - 1];
      if (!last || JSON.stringify(last) !== JSON.stringify(s)) window.__trace.push(s);
    };
    new MutationObserver(snap).observe(document.getElementById('jobs'), { subtree: true, childList: true, characterData: true, attributes: true });
  });

  // What an entry should show for a job record in an active state (percent:
  // the highest the entry was shown, as it never goes back).
  const ACTIVE = {
    waiting: () => 'مستني دوره',
    starting: () => 'بجهّز...',
    downloading: (p) => (p > 0 ? `بنزّل... ${Math.round(p)}%` : 'بجهّز...'),
    merging: () => TEXT.merging,
    compressing: (p) => `بضغط الفيديو... ${Math.round(p)}%`,
  };
  const EMPTY = ['', 'N/A', 'NA', 'Unknown'];
  // The engine's speed ("376.05KiB/s") written with the page's size rule and «/ث».
  const UNIT = { B: 1, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3, KB: 1000, MB: 1000 ** 2, GB: 1000 ** 3 };
  const speed = (v) => {
    const m = /^\s*([\d.]+)\s*(B|KiB|MiB|GiB|KB|MB|GB)\/s\s*$/.exec(v || '');
    const size = m ? sizeText(Math.round(parseFloat(m[1]) * UNIT[m[2]])) : '';
    return size ? `${size}/ث` : '';
  };
  const details = (j) => (['downloading', 'compressing'].includes(j.state)
    ? [speed(j.speed), EMPTY.includes(j.eta) ? '' : `فاضل ${j.eta}`].filter(Boolean).join(' • ') : '');

  test('live progress, merging, then the finished file with its name and size', async () => {
    const { page, seen } = await openPage();
    const told = await relayJobPolls(page);
    await analyse(page, server.url(`/slow/${fixtures.pageDash}`));
    await page.waitForFunction(() => document.getElementById('th').complete);
    await shot(page, '2-choices');
    // The download button is in sight above the fixed footer without scrolling.
    const clear = await page.evaluate(() => {
      const dl = document.getElementById('dl').getBoundingClientRect();
      return dl.bottom <= document.querySelector('footer').getBoundingClientRect().top && dl.top > 0
        && document.elementFromPoint(dl.x + dl.width / 2, dl.y + dl.height / 2) === document.getElementById('dl');
    });
    assert.equal(clear, true, 'the download button is not hidden behind the footer');

    await tracePanel(page);
    const dlReply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
    await page.click('#dl');
    // The request event can come after the click has resolved.
    await waitFor(() => calls(seen, 'download').length >= 1, { timeout: 15_000, message: 'the download request' });
    const dl = calls(seen, 'download');
    assert.equal(dl.length, 1);
    const { id } = await (await dlReply).json();
    // Well into the download, for the picture.
    await page.waitForFunction((s) => Number(/^بنزّل\.\.\. (\d+)%$/.exec(document.querySelector(s).textContent)?.[1]) >= 10, item(id, '.pst'));
    assert.deepEqual(await shown(page), { busy: false, err: false, res: false, prog: true, compBox: true });
    assert.deepEqual(await actions(page, id), ['cancel', 'pause']);
    assert.match(await page.title(), /^تحميل واحد • \d+% · دورفالا$/);
    await shot(page, '3-downloading');
    await waitText(page, item(id, '.pst'), TEXT.done);
    await shot(page, '4-done');
    assert.equal(await page.title(), 'دورفالا');

    const trace = (await page.evaluate(() => window.__trace)).filter((s) => s.id === id);
    const pst = trace.map((s) => s.pst);
    assert.equal(pst[0], TEXT.started);
    // Every state the page was told shows as the table says, bar included.
    const end = told.findIndex((j) => ['done', 'error', 'canceled'].includes(j.state));
    assert.ok(end > 0, `the job ended: ${JSON.stringify(told.map((j) => j.state))}`);
    const job = told[end];
    assert.equal(job.state, 'done', `job ended with ${job.error}`);
    let high = { d: 0, c: 0 };
    for (const j of told.slice(0, end)) {
      assert.ok(j.state in ACTIVE, `state ${j.state}`);
      const phase = j.state === 'compressing' ? 'c' : 'd';
      const p = j.state === 'merging' ? 100 : Math.max(high[phase], j.percent);
      high = phase === 'c' ? { d: 0, c: p } : { d: p, c: 0 };
      const want = { pst: ACTIVE[j.state](p), pin: details(j) };
      assert.ok(
        trace.some((s) => s.pst === want.pst && s.pin === want.pin && Math.abs(parseFloat(s.pb) - p) < 1e-3 && s.pb.endsWith('%')),
        `the page showed ${JSON.stringify({ ...want, pb: `${p}%` })}; trace ${JSON.stringify(trace)}`,
      );
    }
    // Never backwards on screen.
    const widths = trace.map((s) => parseFloat(s.pb) || 0);
    assert.ok(widths.every((w, i) => i === 0 || w >= widths[i - 1]), `the bar went back: ${widths}`);
    const percents = pst.filter((t) => t.startsWith('بنزّل... ')).map((t) => Number(/(\d+)%$/.exec(t)[1]));
    assert.ok(new Set(percents).size >= 2 && percents[percents.length - 1] > percents[0], `rising percents: ${percents}`);
    assert.ok(told.some((j) => j.state === 'downloading' && j.speed && j.eta), 'speed and time left were reported');
    assert.ok(trace.some((s) => s.pst.startsWith('بنزّل... ') && /^\d[\d.]* (B|KB|MB|GB)\/ث • فاضل /.test(s.pin)), 'speed and time left shown');
    const merging = pst.indexOf(TEXT.merging);
    assert.ok(merging > pst.findLastIndex((t) => t.startsWith('بنزّل... ')), `merging after downloading: ${pst}`);
    assert.ok(merging < pst.indexOf(TEXT.done));

    // The finished panel and the file on disk.
    const name = `${media.facts.titles.pageDash}.mp4`;
    assert.equal(job.file, path.join(inst.downloadDir, name));
    const st = await fsp.stat(job.file);
    assert.equal(job.size, st.size);
    assert.equal(await text(page, item(id, '.pin')), `${name} • ${sizeText(st.size)}`);
    assert.equal(await page.getAttribute(item(id, '.pst'), 'class'), 'pst ok');
    assert.equal(await page.evaluate((s) => document.querySelector(s).style.width, item(id, '.pb')), '100%');
    assert.equal(await page.evaluate((s) => getComputedStyle(document.querySelector(s)).color, item(id, '.pst')), 'rgb(123, 216, 143)');
    assert.equal(await text(page, item(id, '.jt')), media.facts.titles.pageDash);
    // A finished video can be compressed afterwards.
    assert.deepEqual(await actions(page, id), ['openf', 'opend', 'cmpr', 'forget']);
    finished = { page, seen, file: job.file, id: job.id };
    fx.tabs.splice(fx.tabs.findIndex((o) => o.page === page), 1); // kept for the next test
  });

  test('open and show in folder ask the program to reveal; xdg-open gets the folder', async () => {
    assert.ok(finished, 'needs the finished download of the test before');
    const { page, seen, file, id } = finished;
    fx.tabs.push({ page, seen });
    const before = (await xdgOpen.calls()).length;
    // The page names the finished job, never a path.
    const cases = [
      [item(id, '.openf'), { mode: 'file', id }],
      [item(id, '.opend'), { id }],
    ];
    for (const [button, query] of cases) {
      const reply = replyOf(page, 'reveal');
      await page.click(button);
      const r = await reply;
      assert.deepEqual(await r.json(), { ok: true });
      assert.deepEqual(Object.fromEntries(new URL(r.url()).searchParams), query, button);
    }
    const got = await waitFor(async () => {
      const c = await xdgOpen.calls();
      return c.length >= before + cases.length && c;
    }, { timeout: 10_000, message: 'two xdg-open calls' });
    // On Linux both modes open the containing folder.
    assert.deepEqual(got.slice(before), [[path.dirname(file)], [path.dirname(file)]]);
    assert.equal(path.dirname(file), inst.downloadDir);
    assert.deepEqual(calls(seen, 'reveal').length, 2);
  });

  test('cancel during a slow download, then "again" asks for the same download anew', async () => {
    const { page, seen } = await openPage();
    // About 40 s for the whole file at this rate: the cancel comes long before.
    await analyse(page, server.url(`/rate/65536/${fixtures.pageLong}`));
    await page.locator('#opts > .opt').nth(0).click();
    const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/download');
    await page.click('#dl');
    const { id } = await (await started).json();
    assert.match(id, /^[0-9a-f]{8}$/);
    await page.waitForFunction((s) => /^بنزّل\.\.\. \d+%$/.test(document.querySelector(s).textContent), item(id, '.pst'));
    await page.click(item(id, '.cancel'));
    // Past half way the page asks first.
    if (await page.isVisible(item(id, '.sure'))) await page.click(item(id, '.sure'));
    await waitText(page, item(id, '.pst'), TEXT.canceled);
    assert.deepEqual(calls(seen, 'cancel').map((c) => c.search), [`?id=${id}`]);
    assert.equal(await text(page, item(id, '.pin')), '');
    assert.deepEqual(await actions(page, id), ['again', 'forget']);
    assert.equal((await inst.api(`/api/job?id=${id}`)).json.state, 'canceled');

    // «تحميل تاني» asks the program, which runs its own record of the
    // request again as a new job in the old one's place.
    const asked = async (jobId) => {
      const j = (await inst.api('/api/jobs')).json.jobs.find((x) => x.id === jobId);
      return j && { kind: j.kind, value: j.value, title: j.title };
    };
    const first = await asked(id);
    assert.ok(first, 'the cancelled job is listed');
    const again = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/retry');
    await page.click(item(id, '.again'));
    const second = (await (await again).json()).id;
    assert.match(second ?? '', /^[0-9a-f]{8}$/);
    assert.notEqual(second, id);
    assert.deepEqual(await asked(second), first, 'the same request once more');
    assert.equal(await asked(id), undefined, 'the new job took its place');
    await page.waitForFunction((s) => document.querySelector('#jobs > li').dataset.id === s, second);
    await page.click(item(second, '.cancel'));
    if (await page.isVisible(item(second, '.sure'))) await page.click(item(second, '.sure'));
    await waitText(page, item(second, '.pst'), TEXT.canceled);
    // Nothing of the download goes on.
    await waitFor(async () => (await inst.processes()).every((p) => p.pid === inst.pid), {
      timeout: 10_000, message: 'no engine process left',
    });
  });
});

describe('failures', () => {
  test('an error reply and a reply that is no JSON show in the error box', async () => {
    const port = await closedPort();
    const { page } = await openPage();
    // A good analysis first, so that the failures have a result to hide.
    await analyse(page, server.url(fixtures.pageDash));
    const table = [
      { what: 'a link to a closed port', link: `http://127.0.0.1:${port}/video.html`, msg: (reply) => reply.error },
      {
        what: 'a reply that is no JSON',
        link: server.url(fixtures.pageDash),
        route: (route) => route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: 'oops, no JSON\n' }),
        msg: () => BAD,
      },
    ];
    for (const row of table) {
      if (row.route) await page.route(isApi('info'), row.route, { times: 1 });
      const reply = await analyse(page, row.link);
      const msg = row.msg(reply);
      assert.ok(msg && /[\u0600-\u06FF]/.test(msg), `${row.what}: an Arabic message (${JSON.stringify(reply)})`);
      // The sentence, then (when the program sent the engine's own words) a
      // closed «التفاصيل» line with them, apart from the sentence.
      const box = await page.evaluate(() => {
        const err = document.getElementById('err');
        const more = err.querySelector('details');
        return {
          sentence: [...err.childNodes].filter((n) => n !== more).map((n) => n.textContent).join(''),
          details: more ? more.querySelector('div')?.textContent : null,
          open: more ? more.open : false,
        };
      });
      assert.deepEqual(box, { sentence: msg, details: reply?.details || null, open: false }, row.what);
      const s = await shown(page);
      assert.deepEqual([s.err, s.res, s.busy], [true, false, false], row.what);
      assert.equal(await page.isDisabled('#go'), false, row.what);
    }
  });

  test('the update button offline: "updating", then the version and the Arabic error', async () => {
    const { page } = await openPage();
    await waitText(page, '#ver', TEXT.engine + init.ytdlp);
    const held = await holdNext(page, 'update');
    const reply = replyOf(page, 'update');
    await page.click('#upd');
    await held.arrived;
    assert.equal(await text(page, '#ver'), TEXT.updating);
    assert.equal(await page.isDisabled('#upd'), true);
    held.release();
    const r = await (await reply).json();
    await page.waitForFunction(() => !document.getElementById('upd').disabled);
    assert.equal(r.after, init.ytdlp);
    assert.ok(r.error.startsWith(TEXT.updateFailed), r.error);
    assert.equal(await text(page, '#ver'), TEXT.engine + r.after);
    // Beside the update button: a short Arabic line; the engine's words only
    // in a closed details line.
    assert.equal(await hidden(page, 'err'), true);
    const shownText = await page.evaluate(() => document.getElementById('upderr').innerText);
    assert.equal(await hidden(page, 'upderr'), false);
    assert.ok(!/[A-Za-z]/.test(shownText) && /[\u0600-\u06FF]/.test(shownText), `Arabic alone: ${shownText}`);
    assert.ok(shownText.startsWith(TEXT.updateFailed.trim().replace(/:$/, '')), shownText);
  });
});

describe('outside text', () => {
  const markup = '<img src=x onerror="window.__x=1">';
  let site;

  before(async () => {
    // A page of our own whose JSON-LD names the video with markup; "<" is
    // escaped in the JSON so that nothing ends the script element early.
    const ld = {
      '@context': 'https://schema.org',
      '@type': 'VideoObject',
      name: markup,
      author: { '@type': 'Person', name: `<b>${markup}</b>` },
      duration: 'PT6S',
      contentUrl: server.url(fixtures.clip),
    };
    const html = `<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<script type="application/ld+json">${JSON.stringify(ld).replace(/</g, '\\u003c')}</script></head><body></body></html>`;
    site = http.createServer((req, res) => {
      res.writeHead(req.url === '/video.html' ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(req.url === '/video.html' ? html : 'not found');
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
  });
  after(() => new Promise((r) => (site ? site.close(r) : r())));

  test('a title made of markup shows as plain text and runs nothing', async () => {
    const { page, seen } = await openPage();
    const info = await analyse(page, `http://127.0.0.1:${site.address().port}/video.html`);
    assert.ok(info?.title?.includes(markup), `the program passes the title on: ${JSON.stringify(info)}`);
    assert.equal(await text(page, '#ttl'), info.title);
    assert.ok((await text(page, '#mt')).startsWith(info.uploader));
    const d = await page.evaluate(() => ({
      x: window.__x,
      imgs: document.querySelectorAll('img:not(#jobs img)').length,
      inTitle: document.getElementById('ttl').children.length,
      // Each part of the line under the title is isolated in a <bdi> of its own.
      inMeta: [...document.getElementById('mt').querySelectorAll('*')].map((e) => e.tagName),
    }));
    assert.deepEqual(d, { x: undefined, imgs: 1, inTitle: 0, inMeta: ['BDI', 'BDI'] });
    assert.deepEqual(seen.other.filter((u) => /\/x$/.test(new URL(u).pathname)), [], 'no markup image was fetched');
  });
});

describe('folder button', () => {
  test('on Linux without a desktop dialog the program answers with no folder and the folder line stays', async () => {
    const { page, seen } = await openPage();
    // The button sits with the choices.
    await analyse(page, server.url(fixtures.pageDash));
    assert.equal(await text(page, '#dir'), init.dir);
    const reply = replyOf(page, 'pickfolder');
    await page.click('#pick');
    const r = await reply;
    assert.deepEqual(await r.json(), { dir: '' });
    assert.deepEqual(calls(seen, 'pickfolder').map((c) => c.query), [{ cur: init.dir }]);
    // A later reply that names a folder (a stand-in, as a Windows program
    // would give) shows on the line: by then the page has handled the
    // program's empty one, which left the line as it was.
    const other = path.join(inst.home, 'elsewhere');
    await page.route(isApi('pickfolder'), (route) => route.fulfill({
      status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ dir: other }),
    }));
    await page.click('#pick');
    await page.waitForFunction((want) => document.getElementById('dir').textContent === want, other);
    assert.deepEqual(calls(seen, 'pickfolder').map((c) => c.query), [{ cur: init.dir }, { cur: init.dir }]);
  });
});
