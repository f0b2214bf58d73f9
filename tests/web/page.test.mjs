// The page on its own, in real Chromium: the files of web/ (the page, its
// style and modules, under the program's own content policy) and a Cairo.ttf
// built by scripts/make_font.py are served from a tiny HTTP server on 127.0.0.1 whose
// /api/ endpoints are stubs with scripted replies. As the program does, the
// stub hands out one-time codes and gives the token once per code
// ("/api/session"); pages open at "#c=CODE". Full flows against the real
// program live in tests/system.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { everySize } from '../system/lib/pageStates.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const webDir = path.join(root, 'web');
// The page's content policy as the program sends it (server/pages.h).
const POLICY = (() => {
  const header = fs.readFileSync(path.join(root, 'server', 'pages.h'), 'utf8');
  const literal = /pagePolicy =\s*((?:"[^"]*"\s*)+);/.exec(header)[1];
  return [...literal.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
})();
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
// The python3 the build uses (it has fontTools), else the first on PATH.
const PY = process.env.DV_PYTHON || 'python3';
const TOKEN = '0123456789abcdef0123456789abcdef';
const BAD = 'حصلت مشكلة مش متوقعة.';
const W = 560, H = 900;

const OPTIONS = [
  { id: 'v2160', label: '2160p', kind: 'video', value: '2160', size: 3221225472, sub: '4K', approx: true },
  { id: 'v1080', label: '1080p', kind: 'video', value: '1080', size: 5000000, sub: 'Full HD' },
  { id: 'v720', label: '720p', kind: 'video', value: '720', size: 0, sub: 'HD' },
  { id: 'v360', label: '360p', kind: 'video', value: '360', size: 1536, sub: '' },
  { id: 'amp3', label: 'صوت بس MP3', kind: 'audio', value: 'mp3', size: 1048575, sub: '192 kbps', approx: true },
  { id: 'am4a', label: 'صوت بس بأعلى جودة', kind: 'audio', value: 'm4a', size: 500, sub: 'من غير تحويل' },
];
const INFO = {
  title: 'رحلة إلى أسوان — Aswan trip 2024', thumbnail: '/thumb.svg', duration: 3725,
  uploader: 'قناة السفر', options: OPTIONS,
};
const THUMB = '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="#3a6"/></svg>';

let tmp, fontPath, server, base, ctx, userDir;
const stub = { replies: {}, log: [], codes: new Set(), sessions: [], started: [], rev: 0 };
const DEFAULTS = {
  ping: { ok: true },
  init: { dir: '/home/user/Downloads', ytdlp: '2023.03.04' },
  engine: { error: '', state: 'ready' },
  info: INFO,
  download: { id: 'ab12cd34' },
  job: { id: 'ab12cd34', state: 'starting', percent: 0, speed: '', eta: '', file: '', size: 0, error: '' },
  cancel: { ok: true },
  reveal: { ok: true },
  pickfolder: { dir: '' },
  update: { before: '2023.03.04', after: '2023.03.04', error: '' },
  forget: { ok: true },
  compress: { id: 'cc000001' },
  // One job per item, numbered from the first item's index.
  downloadlist: (q, body) => ({ ids: JSON.parse(body).items.map((x) => `d${String(x.index).padStart(7, '0')}`) }),
  // The downloads list: every job the page started, each in the state the
  // "job" reply gives for its id, newest first.
  jobs: async () => ({
    full: true,
    rev: ++stub.rev,
    jobs: await Promise.all(stub.started.map(async ({ id, body }, i) => {
      let r = 'job' in stub.replies ? stub.replies.job : DEFAULTS.job;
      if (typeof r === 'function') r = await r(new URLSearchParams({ id }));
      const b = JSON.parse(body);
      return { ...r, id, title: b.title, thumbnail: b.thumbnail, kind: b.kind, value: b.value, created: 1000 + i, missing: false, ...(stub.listed[id] || {}) };
    })).then((l) => l.reverse()),
  }),
};

function startStub() {
  const font = fs.readFileSync(fontPath);
  const pageFiles = Object.fromEntries(fs.readdirSync(webDir).filter((f) => path.extname(f) in TYPES)
    .map((f) => [`/${f}`, fs.readFileSync(path.join(webDir, f))]));
  const srv = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://127.0.0.1');
    const send = (status, type, body, headers = {}) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
      res.end(body);
    };
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      if (u.pathname === '/' || u.pathname === '/index.html') {
        return send(200, TYPES['.html'], pageFiles['/index.html'], { 'Content-Security-Policy': POLICY });
      }
      // The page in a frame: the policy refuses it (frame-ancestors 'none'); this
      // address drops only that part, so that the page's own guard is tested.
      if (u.pathname === '/unframed.html') {
        const unframed = POLICY.split(';').filter((d) => !d.includes('frame-ancestors')).join(';');
        return send(200, TYPES['.html'], pageFiles['/index.html'], { 'Content-Security-Policy': unframed });
      }
      if (pageFiles[u.pathname]) return send(200, TYPES[path.extname(u.pathname)], pageFiles[u.pathname]);
      if (u.pathname === '/framer.html') {
        return send(200, 'text/html; charset=utf-8', `<!doctype html><iframe src="${decodeURIComponent(u.search.slice(1))}"></iframe>`);
      }
      if (u.pathname === '/api/session') {
        let code = null;
        try { code = JSON.parse(body).code; } catch {}
        stub.sessions.push({ code, method: req.method, token: req.headers['x-dv'] });
        if (!stub.codes.delete(code)) return send(403, 'text/plain; charset=utf-8', 'forbidden\n');
        return send(200, 'application/json; charset=utf-8', JSON.stringify({ token: TOKEN }) + '\n');
      }
      if (u.pathname === '/Cairo.ttf') return send(200, 'font/ttf', font);
      if (u.pathname === '/thumb.svg') return send(200, 'image/svg+xml', THUMB);
      if (!u.pathname.startsWith('/api/')) {
        stub.log.push({ name: 'static', path: u.pathname });
        return send(404, 'text/plain; charset=utf-8', '404 page not found\n');
      }
      const name = u.pathname.slice(5);
      const entry = {
        name, query: Object.fromEntries(u.searchParams), method: req.method, body,
        token: req.headers['x-dv'], ctype: req.headers['content-type'], replied: false,
      };
      stub.log.push(entry);
      res.on('close', () => { entry.replied = true; });
      if (req.headers['x-dv'] !== TOKEN) return send(403, 'text/plain; charset=utf-8', 'forbidden\n');
      let r = name in stub.replies ? stub.replies[name] : DEFAULTS[name];
      if (typeof r === 'function') r = await r(u.searchParams, body, req.method);
      // The program has ended: the connection closes with no reply.
      if (r === 'drop') return req.socket.destroy();
      if (name === 'download' && r?.id) stub.started.push({ id: r.id, body });
      if (name === 'downloadlist' && Array.isArray(r?.ids)) {
        const b = JSON.parse(body);
        r.ids.forEach((id, i) => stub.started.push({ id, body: JSON.stringify({ ...b, items: undefined, title: b.items[i]?.title, thumbnail: b.items[i]?.thumbnail }) }));
      }
      if (r === undefined) return send(404, 'text/plain; charset=utf-8', '404 page not found\n');
      if (typeof r === 'string') return send(200, 'text/plain; charset=utf-8', r);
      send(200, 'application/json; charset=utf-8', JSON.stringify(r) + '\n');
    });
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

const calls = (name) => stub.log.filter((e) => e.name === name);
// A one-time code as the program puts it into a new window's address.
let codeSerial = 0;
function newCode() {
  const code = (++codeSerial).toString(16).padStart(32, 'c');
  stub.codes.add(code);
  return code;
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-page-'));
  fontPath = path.join(tmp, 'Cairo.ttf');
  execFileSync(PY, [path.join(root, 'scripts', 'make_font.py'), fontPath], { stdio: 'inherit' });
  server = await startStub();
  base = `http://127.0.0.1:${server.address().port}`;
  userDir = path.join(tmp, 'profile');
  ctx = await chromium.launchPersistentContext(userDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: W, height: H },
  });
});

after(async () => {
  await ctx?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

let page, pageErrors;
beforeEach(() => { stub.replies = {}; stub.log = []; stub.sessions = []; stub.started = []; stub.listed = {}; pageErrors = []; });
afterEach(async () => {
  if (page) await page.close();
  page = null;
  assert.deepEqual(pageErrors ?? [], [], 'the page threw');
});

// Opens the page at "#c=CODE" with a fresh code, and hash ("#u=...") after it.
// `before(page)` runs before the page loads (init scripts, bindings).
async function open(hash = '', { address, before } = {}) {
  pageErrors = [];
  page = await ctx.newPage();
  await before?.(page);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // The page runs under the program's policy: anything it refuses is a fault.
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) pageErrors.push(m.text()); });
  await page.goto(address ?? `${base}/#c=${newCode()}${hash ? `&${hash.slice(1)}` : ''}`);
  await page.evaluate(() => document.fonts.ready);
  return page;
}
const text = (sel) => page.locator(sel).textContent();
const hidden = (id) => page.evaluate((i) => document.getElementById(i).classList.contains('hide'), id);
async function analyse(link = 'https://example.test/watch?v=1') {
  await page.fill('#url', link);
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('busy').classList.contains('hide')
    && !document.getElementById('go').disabled);
}
// Starts the chosen download and waits until its entry heads the list.
async function startDownload() {
  const n = stub.started.length;
  await page.click('#dl');
  await until(() => stub.started.length > n, 'the download call');
  const id = stub.started.at(-1).id;
  await page.waitForFunction((i) => document.querySelector('#jobs > li')?.dataset.id === i, id);
  // The same id may head the list from an earlier start: the page is done
  // with this one once its button is back.
  await page.waitForFunction(() => !document.getElementById('dl').disabled);
  return id;
}
// A part of a downloads list entry: `item('ab12cd34', '.pst')`.
const item = (id, part = '') => `#jobs > li[data-id="${id}"] ${part}`.trim();
const shownIn = (sel) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && !e.closest('.hide');
}, sel);
async function until(cond, what = 'condition', ms = 10000) {
  for (const end = Date.now() + ms; !cond();) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
// The page's own clock: it pings the program every 4 s. Once two more pings
// have reached the stub, a whole period has passed in the page: it has
// handled whatever was in flight when this was called, and any timer of its
// own shorter than 4 s has fired. A check that something does NOT happen
// waits for this, then looks.
async function aPingPeriod() {
  const from = calls('ping').length;
  await until(() => calls('ping').length >= from + 2, 'two more pings', 30000);
}
const waitText = (sel, want) => page.waitForFunction(
  ([s, w]) => document.querySelector(s).textContent === w, [sel, want]);

describe('text helpers', () => {
  test('fmt writes sizes in B/KB as integers and MB/GB with one decimal', async () => {
    await open();
    const cases = [
      [500, '500 B'], [1536, '2 KB'], [1048575, '1024 KB'], [5000000, '4.8 MB'],
      [3221225472, '3.0 GB'], [1099511627776, '1024.0 GB'], [0, ''], [undefined, ''],
      [1, '1 B'], [1023, '1023 B'], [1024, '1 KB'], [1048576, '1.0 MB'],
    ];
    const got = await page.evaluate(async (c) => {
      const { formatSize } = await import('/format.js');
      return c.map(([n]) => formatSize(n));
    }, cases);
    assert.deepEqual(got, cases.map(([, s]) => s));
  });

  test('dur writes h:mm:ss from one hour on, m:ss below', async () => {
    await open();
    const cases = [
      [3725, '1:02:05'], [247, '4:07'], [0.4, '0:00'], [0, ''], [undefined, ''],
      [59.6, '1:00'], [3600, '1:00:00'], [36000, '10:00:00'], [600, '10:00'],
    ];
    const got = await page.evaluate(async (c) => {
      const { formatDuration } = await import('/format.js');
      return c.map(([n]) => formatDuration(n));
    }, cases);
    assert.deepEqual(got, cases.map(([, s]) => s));
  });
});

describe('layout', () => {
  test('at load only header, link row, analyse button and footer show', async () => {
    await open();
    for (const id of ['busy', 'err', 'res', 'prog', 'gone', 'upderr']) {
      assert.equal(await hidden(id), true, `${id} starts hidden`);
    }
    for (const sel of ['header', '#url', '#paste', '#go', 'footer']) {
      assert.equal(await page.locator(sel).isVisible(), true, `${sel} is shown`);
    }
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).direction), 'rtl');
    // The tile stands at the right edge: reading order is right to left.
    const [logo, h1] = await page.evaluate(() => ['.logo', 'h1'].map((s) => document.querySelector(s).getBoundingClientRect().x));
    assert.ok(logo > h1);
  });

  test('sizes and positions of the main components', async () => {
    await open();
    stub.replies.info = { ...INFO, title: 'عنوان طويل جدا '.repeat(60) };
    stub.replies.init = { dir: 'C:\\Users\\someone\\' + 'VeryLongFolderName\\'.repeat(12), ytdlp: '2023.03.04' };
    await page.reload();
    await page.evaluate(() => document.fonts.ready);
    await analyse();
    await page.waitForFunction(() => document.getElementById('dir').textContent !== '');
    const g = await page.evaluate(() => {
      const $ = (s) => document.querySelector(s);
      const cs = (s) => getComputedStyle($(s));
      const box = (s) => $(s).getBoundingClientRect();
      const cards = [...document.querySelectorAll('#opts .opt')];
      const pathEl = $('#dir');
      return {
        go: [box('#go').height, cs('#go').fontSize],
        dl: [box('#dl').height, cs('#dl').fontSize],
        cols: cs('#opts').gridTemplateColumns.split(' ').length,
        grid: box('#opts').width,
        cardW: cards.map((c) => [c.classList.contains('wide'), c.getBoundingClientRect().width]),
        ttl: [cs('#ttl').webkitLineClamp, box('#ttl').height, $('#ttl').scrollHeight > $('#ttl').clientHeight],
        path: [cs('#dir').whiteSpace, cs('#dir').textOverflow, cs('#dir').direction,
          pathEl.scrollWidth > pathEl.clientWidth, pathEl.getBoundingClientRect().height],
        // The run of the path against its box: the end (the folder's name) in sight, the start cut.
        pathEnds: (() => {
          const r = pathEl.firstElementChild.getBoundingClientRect(), b = pathEl.getBoundingClientRect();
          return [r.right <= b.right && r.right > b.right - 20, r.left < b.left];
        })(),
        pageW: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        footer: [cs('footer').position, box('footer').bottom - innerHeight, box('footer').width - document.documentElement.clientWidth],
        th: [box('#th').width, box('#th').height, cs('#th').objectFit],
      };
    });
    assert.deepEqual(g.go, [50, '17px']);
    assert.deepEqual(g.dl, [58, '19px']);
    assert.equal(g.cols, 2);
    for (const [wide, w] of g.cardW) {
      if (wide) assert.ok(Math.abs(w - g.grid) < 1, `wide card spans the grid (${w} of ${g.grid})`);
      else assert.ok(Math.abs(w - (g.grid - 8) / 2) < 1, `card takes one column (${w} of ${g.grid})`);
    }
    assert.equal(g.ttl[0], '3');
    assert.ok(g.ttl[1] <= 67.5 && g.ttl[2], 'a long title is clipped at three lines');
    // ... and «عرض الكل» under it opens it in full from the keyboard.
    await page.focus('#ttlMore');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => {
      const t = document.getElementById('ttl'), more = document.getElementById('ttlMore');
      return [t.getAttribute('role'), more.getAttribute('aria-expanded'), more.textContent, t.getBoundingClientRect().height > 67.5];
    }), [null, 'true', 'عرض أقل', true]);
    assert.deepEqual(g.path.slice(0, 4), ['nowrap', 'ellipsis', 'rtl', true]);
    assert.deepEqual(g.pathEnds, [true, true], 'a long path is cut at its start, its folder name stays in sight');
    assert.ok(g.path[4] < 60, 'the folder path stays on one line');
    assert.ok(g.pageW <= 0, 'a long path does not widen the page');
    assert.deepEqual(g.footer, ['fixed', 0, 0], 'the footer spans the bottom edge');
    assert.deepEqual(g.th, [128, 72, 'cover']);
  });

  test('hide wins over flex and grid display', async () => {
    await open();
    await analyse();
    const d = await page.evaluate(() => ['compBox', 'opts', 'res'].map((id) => {
      const e = document.getElementById(id);
      const shown = getComputedStyle(e).display;
      e.classList.add('hide');
      return [shown, getComputedStyle(e).display];
    }));
    assert.deepEqual(d, [['flex', 'none'], ['grid', 'none'], ['block', 'none']]);
  });

  test('the link runs left to right while its placeholder stands at the right', async () => {
    await open();
    const look = () => page.evaluate(() => {
      const u = document.getElementById('url');
      return [getComputedStyle(u).direction, getComputedStyle(u).textAlign,
        getComputedStyle(u, '::placeholder').textAlign, u.getBoundingClientRect().height];
    });
    // Empty, the field runs right to left: a narrow window cuts the hint's end, not its start.
    assert.deepEqual(await look(), ['rtl', 'right', 'right', 50]);
    await page.fill('#url', 'https://example.test/a');
    assert.deepEqual(await look(), ['ltr', 'left', 'right', 50]);
  });
});

describe('font', () => {
  // The Arabic letters (U+0621..U+063A, U+0641..U+064A), the Arabic-Indic
  // and Persian digits, the Persian letters, and the ASCII digits.
  const range = (a, b) => String.fromCodePoint(...Array.from({ length: b - a + 1 }, (_, i) => a + i));
  const ARABIC_AND_DIGITS = range(0x621, 0x63a) + range(0x641, 0x64a) + range(0x660, 0x669) + range(0x6f0, 0x6f9) + 'پچژگکی' + '0123456789' + 'ّ،؟';
  // Every character the page can show: its markup and its modules, in one file.
  const pageText = () => {
    const file = path.join(tmp, 'page-text.txt');
    fs.writeFileSync(file, fs.readdirSync(webDir).filter((f) => /\.(html|js)$/.test(f))
      .map((f) => fs.readFileSync(path.join(webDir, f), 'utf8')).join('\n'));
    return file;
  };
  const inspect = (file) => JSON.parse(execFileSync(PY, ['-c', `
import json, sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cmap = f.getBestCmap()
html = open(sys.argv[2], encoding='utf-8').read()
print(json.dumps({
  'axes': [[a.axisTag, a.minValue, a.defaultValue, a.maxValue] for a in f['fvar'].axes],
  'family': f['name'].getDebugName(1),
  'missing': sorted({c for c in html if ord(c) > 0x20 and ord(c) not in cmap}),
  'has': {c: ord(c) in cmap for c in sys.argv[3]},
}))
`, file, pageText(), ARABIC_AND_DIGITS + 'AZaz%—•«»'], { encoding: 'utf8' }));

  test('one variable Cairo with the 400..900 weight axis the page uses, covering the page', () => {
    assert.equal(fs.readFileSync(fontPath).readUInt32BE(0), 0x00010000, 'a TrueType file, not woff2');
    const f = inspect(fontPath);
    assert.equal(f.family, 'Cairo');
    assert.deepEqual(f.axes.find((a) => a[0] === 'wght'), ['wght', 400, 400, 900]);
    // Every Arabic letter and digit, so that any Arabic title renders in it.
    for (const [c, ok] of Object.entries(f.has)) assert.ok(ok, `font maps ${c} (U+${c.codePointAt(0).toString(16)})`);
    // Cairo itself has no glyph for these; the browser falls back for them.
    assert.deepEqual(f.missing, ['→', '⋮', '✔']);
  });

  test('the build is deterministic', () => {
    const again = path.join(tmp, 'again.ttf');
    execFileSync(PY, [path.join(root, 'scripts', 'make_font.py'), again]);
    assert.ok(fs.readFileSync(again).equals(fs.readFileSync(fontPath)));
  });

  test('Chromium loads the font and shapes Arabic and Latin text with it', async () => {
    await open();
    await analyse();
    const st = await page.evaluate(() => ({
      check: document.fonts.check('16px Cairo'),
      faces: [...document.fonts].map((f) => [f.family, f.status, f.weight]),
    }));
    assert.equal(st.check, true);
    assert.deepEqual(st.faces, [['Cairo', 'loaded', '400 900']]);
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root: doc } = await cdp.send('DOM.getDocument');
    // "1080p"/"Full HD" is Latin only, the heading Arabic only, the title both.
    for (const sel of ['h1', '#ttl', '#opts .opt.sel b', '#opts .opt.sel small', '#go', '#dir']) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: doc.nodeId, selector: sel });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      assert.deepEqual(fonts.map((f) => [f.familyName, f.isCustomFont]), [['Cairo', true]], sel);
    }
    await cdp.detach();

    // Weight really varies (advances come from the variation tables, not from
    // synthetic bolding), and Arabic letters join (the shaping tables work).
    const m = await page.evaluate(() => {
      const w = (t, weight) => {
        const s = document.createElement('span');
        s.style.cssText = `font:${weight} 40px Cairo;white-space:pre`;
        s.textContent = t;
        document.body.append(s);
        const r = s.getBoundingClientRect().width;
        s.remove();
        return r;
      };
      return {
        latin: [w('Dorvala 1080p', 400), w('Dorvala 1080p', 900)],
        arabic: [w('دورفالا', 400), w('دورفالا', 900)],
        joined: w('ببب', 400), alone: w('ب', 400),
      };
    });
    assert.ok(m.latin[1] > m.latin[0] * 1.02, `Latin widens with weight ${m.latin}`);
    assert.ok(m.arabic[1] > m.arabic[0] * 1.02, `Arabic widens with weight ${m.arabic}`);
    assert.ok(m.joined < m.alone * 3 * 0.9, `joined letters are narrower than isolated ones ${m.joined} ${m.alone}`);
  });
});

describe('analysis', () => {
  test('a reply becomes title, meta line, thumbnail and choice cards', async () => {
    await open();
    await analyse('  https://example.test/watch?v=1  ');
    const info = calls('info');
    assert.equal(info.length, 1);
    assert.equal(info[0].query.url, 'https://example.test/watch?v=1');
    assert.equal(await page.inputValue('#url'), 'https://example.test/watch?v=1'); // the link alone
    assert.equal(await hidden('res'), false);
    assert.equal(await text('#ttl'), INFO.title);
    assert.equal(await text('#mt'), 'قناة السفر • 1:02:05');
    assert.equal(await page.getAttribute('#th', 'src'), '/thumb.svg');
    assert.equal(await hidden('th'), false);
    const cards = await page.evaluate(() => [...document.querySelectorAll('#opts > div')].map((c) => ({
      cls: c.className, label: c.querySelector('b').textContent,
      sub: c.querySelector('small')?.textContent ?? null, subDir: c.querySelector('small')?.dir ?? null,
      sz: c.querySelector('.sz').textContent,
    })));
    assert.deepEqual(cards, [
      { cls: 'opt', label: '2160p', sub: '4K', subDir: 'auto', sz: 'حوالي 3.0 GB' },
      { cls: 'opt sel', label: '1080p', sub: 'Full HD', subDir: 'auto', sz: '4.8 MB' },
      { cls: 'opt', label: '720p', sub: 'HD', subDir: 'auto', sz: 'الحجم مش معروف' },
      { cls: 'opt', label: '360p', sub: null, subDir: null, sz: '2 KB' },
      { cls: 'opt wide', label: 'صوت بس MP3', sub: '192 kbps', subDir: 'auto', sz: 'حوالي 1024 KB' },
      { cls: 'opt wide', label: 'صوت بس بأعلى جودة', sub: 'من غير تحويل', subDir: 'auto', sz: '500 B' },
    ]);
    for (const e of stub.log.filter((x) => x.name !== 'static')) {
      assert.equal(e.token, TOKEN);
      assert.equal(e.ctype, 'application/json');
    }
  });

  test('the default choice is 1080 wherever it stands, else the first', async () => {
    const cases = [
      [['720', '1080', 'mp3'], '1080'],
      [['mp3', 'm4a', '1080'], '1080'],
      [['720', '480', 'mp3'], '720'],
      [['best', 'mp3', 'm4a'], 'best'],
    ];
    await open();
    for (const [values, want] of cases) {
      stub.replies.info = { ...INFO, options: values.map((v) => ({ id: v, label: v, kind: /^\d|best/.test(v) ? 'video' : 'audio', value: v, size: 0, sub: '' })) };
      await analyse();
      const got = await page.evaluate(() => [...document.querySelectorAll('#opts .sel')].map((c) => c.querySelector('b').textContent));
      assert.deepEqual(got, [want], values.join(','));
    }
  });

  test('audio choices hide the compression row, video choices show it', async () => {
    await open();
    await analyse();
    await page.check('#cmp');
    const seen = [];
    for (const label of ['صوت بس MP3', '720p', 'صوت بس بأعلى جودة', '2160p']) {
      await page.locator('#opts .opt', { hasText: label }).click();
      seen.push([label, await hidden('compBox'), await page.isChecked('#cmp')]);
    }
    assert.deepEqual(seen, [['صوت بس MP3', true, true], ['720p', false, true],
      ['صوت بس بأعلى جودة', true, true], ['2160p', false, true]]);
  });

  test('missing uploader, duration and thumbnail leave meta line and image empty', async () => {
    await open();
    stub.replies.info = { ...INFO, uploader: '', duration: 0, thumbnail: '' };
    await analyse();
    assert.equal(await text('#mt'), '');
    assert.equal(await hidden('th'), true);
    assert.equal(await page.getAttribute('#th', 'src'), '');
  });

  test('failures show a message and leave the result hidden', async () => {
    const cases = [
      ['error reply', { error: 'الرابط ده مش مدعوم.' }, 'الرابط ده مش مدعوم.'],
      ['plain-text refusal', 'forbidden\n', BAD],
      ['no option list', { title: 'x' }, BAD],
      ['null', null, BAD],
    ];
    await open();
    for (const [what, reply, msg] of cases) {
      // A good analysis first, so that the failure has something to hide.
      stub.replies.info = INFO;
      await analyse();
      stub.replies.info = reply === null ? () => 'null' : reply;
      await analyse();
      assert.equal(await text('#err'), msg, what);
      assert.equal(await hidden('err'), false, what);
      assert.equal(await hidden('res'), true, what);
    }
    stub.replies.info = INFO;
    await analyse();
    assert.equal(await hidden('err'), true, 'the next analysis clears the error');
  });

  test('an empty link starts nothing', async () => {
    await open();
    await page.fill('#url', '   ');
    await page.click('#go');
    await page.press('#url', 'Enter');
    assert.equal(calls('info').length, 0);
    assert.equal(await hidden('busy'), true);
  });

  test('the busy line shows while the probe runs', async () => {
    await open();
    let release;
    stub.replies.info = () => new Promise((r) => { release = () => r(INFO); });
    await page.fill('#url', 'https://example.test/v');
    await page.press('#url', 'Enter');
    await page.waitForFunction(() => !document.getElementById('busy').classList.contains('hide'));
    assert.equal(await page.isDisabled('#go'), true);
    await until(() => release);
    release();
    await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
    assert.equal(await hidden('busy'), true);
    assert.equal(await page.isDisabled('#go'), false);
  });

  test('outside text with markup is shown as text and runs nothing', async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    await open();
    stub.replies.info = {
      title: evil, uploader: evil, thumbnail: '', duration: 0,
      options: [{ id: 'v1', label: evil, kind: 'video', value: '1080', size: 0, sub: evil }],
    };
    await analyse();
    const d = await page.evaluate(() => ({
      ttl: document.getElementById('ttl').textContent,
      mt: document.getElementById('mt').textContent,
      label: document.querySelector('#opts b').textContent,
      sub: document.querySelector('#opts small').textContent,
      imgs: document.querySelectorAll('img').length,
      bolds: document.querySelectorAll('#opts b').length,
    }));
    assert.deepEqual(d, { ttl: evil, mt: evil, label: evil, sub: evil, imgs: 1, bolds: 1 });

    stub.replies.info = { error: evil };
    await analyse();
    assert.equal(await text('#err'), evil);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#err *').length), 0);

    stub.replies.info = { ...INFO, title: evil, thumbnail: '' };
    await analyse();
    const id = await startDownload();
    const name = '<img src=y onerror="window.__pwned=2">.mp4';
    stub.replies.job = { ...DEFAULTS.job, state: 'done', percent: 100, file: `C:\\dl\\${name}`, size: 10, error: evil };
    await waitText(item(id, '.pst'), 'تم التحميل ✔');
    assert.equal(await text(item(id, '.pin')), `${name} • 10 B — ${evil}`);
    assert.equal(await text(item(id, '.jt')), evil);
    assert.deepEqual(await page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.tagName), item(id, '.jb *:not(.acts, .acts *, .bar, .pb)')),
      ['DIV', 'SPAN', 'SPAN', 'DIV', 'DIV', 'DIV', 'BDI', 'BDI', 'BDI']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // The browser may ask for the page's own icons at any time; nothing else.
    assert.deepEqual(stub.log.filter((e) => e.name === 'static' && !/^\/(favicon\.ico|icon-\d+\.png)$/.test(e.path)), [], 'no markup image was fetched');
  });
});

describe('download and the downloads list', () => {
  test('the download request carries the choice, folder, compression level, title and thumbnail', async () => {
    const cases = [
      // [card, tick compression, level, compress sent]
      ['1080p', false, '2', 0],
      ['1080p', true, '2', 2],
      ['720p', true, '3', 3],
      ['2160p', true, '1', 1],
      ['صوت بس MP3', true, '3', 0],
    ];
    await open();
    for (const [label, tick, lvl, compress] of cases) {
      stub.log = [];
      await analyse('https://example.test/a b'); // share text: the link ends at the space
      // Set the controls while the default video card shows them; an audio card hides them.
      await page.setChecked('#cmp', tick);
      await page.selectOption('#lvl', lvl);
      await page.locator('#opts .opt', { hasText: label }).click();
      await startDownload();
      const [dl] = calls('download');
      const opt = OPTIONS.find((o) => o.label === label);
      assert.equal(dl.method, 'POST');
      assert.equal(dl.body, JSON.stringify({
        url: 'https://example.test/a', kind: opt.kind, value: opt.value,
        dir: '/home/user/Downloads', compress, duration: 3725, title: INFO.title, thumbnail: INFO.thumbnail,
      }), label);
      // The top of the page is free for the next link.
      assert.equal(await page.inputValue('#url'), '', label);
      assert.equal(await hidden('res'), true, label);
    }
  });

  test('a link analysed while a download starts stays with its choices', async () => {
    await open();
    await analyse('https://example.test/first');
    let release;
    const gate = new Promise((r) => { release = r; });
    stub.replies.download = async () => { await gate; return { id: 'ab12cd35' }; };
    await page.click('#dl');
    await until(() => calls('download').length === 1, 'the download call');
    await analyse('https://example.test/second');
    release();
    await page.waitForFunction(() => document.querySelector('#jobs > li')?.dataset.id === 'ab12cd35'
      && !document.getElementById('dl').disabled);
    assert.equal(await page.inputValue('#url'), 'https://example.test/second');
    assert.equal(await hidden('res'), false, 'the second analysis was put away');
  });

  test('an entry follows its job: state, bar, details; never backwards', async () => {
    await open();
    await analyse();
    let release;
    const gate = new Promise((r) => { release = r; });
    stub.replies.job = async () => { await gate; return DEFAULTS.job; };  // the list waits while the entry is new
    const id = await startDownload();
    assert.equal(await text(item(id, '.pst')), 'بدأ التحميل...');
    assert.equal(await text(item(id, '.jt')), INFO.title);
    assert.equal(await text(item(id, '.jc')), '1080p');
    assert.equal(await shownIn(item(id, '.cancel')), true);
    release();
    const cases = [
      // job fields -> state line, details line, fill width
      [{ state: 'waiting', percent: 0 }, 'مستني دوره', '', '0%'],
      [{ state: 'starting', percent: 0 }, 'بجهّز...', '', '0%'],
      [{ state: 'downloading', percent: 0, speed: '', eta: 'NA' }, 'بجهّز...', '', '0%'],
      [{ state: 'downloading', percent: 12.6, speed: '1.50MiB/s', eta: '00:10' }, 'بنزّل... 13%', '1.5 MB/ث • فاضل 00:10', '12.6%'],
      [{ state: 'downloading', percent: 20.4, speed: '2.00MiB/s', eta: 'Unknown' }, 'بنزّل... 20%', '2.0 MB/ث', '20.4%'],
      [{ state: 'downloading', percent: 30, speed: 'N/A', eta: 'N/A' }, 'بنزّل... 30%', '', '30%'],
      [{ state: 'downloading', percent: 31, speed: '1KiB/s', eta: 'NA' }, 'بنزّل... 31%', '1 KB/ث', '31%'],
      // The engine's estimate settles lower: the screen stays where it was.
      [{ state: 'downloading', percent: 0.9, speed: '1KiB/s', eta: '00:30' }, 'بنزّل... 31%', '1 KB/ث • فاضل 00:30', '31%'],
      [{ state: 'merging', percent: 100 }, 'بدمج الصوت والصورة...', '', '100%'],
      [{ state: 'compressing', percent: 49.5 }, 'بضغط الفيديو... 50%', '', '49.5%'],
      [{ state: 'something-new', percent: 50, speed: '1KiB/s' }, 'بضغط الفيديو... 50%', '', '50%'],
    ];
    for (const [j, pst, pin, width] of cases) {
      stub.replies.job = { ...DEFAULTS.job, ...j };
      await page.waitForFunction(([s, a, b, w]) => document.querySelector(s + ' .pst').textContent === a
        && document.querySelector(s + ' .pin').textContent === b
        && document.querySelector(s + ' .pb').style.width === w, [item(id), pst, pin, width]);
      assert.equal(await page.getAttribute(item(id, '[role=progressbar]'), 'aria-valuenow'), String(Math.round(parseFloat(width))), pst);
    }
  });

  test('end states', async () => {
    const cases = [
      {
        what: 'done', job: { state: 'done', percent: 100, file: 'C:\\Users\\me\\Videos\\clip.mp4', size: 5000000 },
        pst: 'تم التحميل ✔', pin: 'clip.mp4 • 4.8 MB', cls: 'ok', shown: ['openf', 'opend', 'forget'], hid: ['cancel', 'again'],
      },
      {
        what: 'done, compression failed', job: { state: 'done', percent: 100, file: '/home/me/clip.mp4', size: 0, error: 'الضغط فشل.' },
        pst: 'تم التحميل ✔', pin: 'clip.mp4 •  — الضغط فشل.', cls: 'ok', shown: ['openf', 'opend', 'forget'], hid: ['cancel', 'again'],
      },
      {
        what: 'done, file moved since', job: { state: 'done', percent: 100, file: '/home/me/clip.mp4', size: 1 }, listed: { missing: true },
        pst: 'تم التحميل ✔', pin: 'الملف مبقاش موجود مكانه: اتنقل أو اتمسح.', cls: 'ok', shown: ['forget'], hid: ['cancel', 'again', 'openf', 'opend'],
      },
      {
        what: 'canceled', job: { state: 'canceled', percent: 40, speed: '1MiB/s' },
        pst: 'اتلغى التحميل.', pin: '', cls: '', shown: ['again', 'forget'], hid: ['cancel', 'openf', 'opend'],
      },
      {
        what: 'error', job: { state: 'error', percent: 3, error: 'النت فصل.' },
        pst: 'التحميل فشل', pin: 'النت فصل.', cls: 'bad', shown: ['again', 'forget'], hid: ['cancel', 'openf', 'opend'],
      },
    ];
    await open();
    // Each its own entry, kept in its end state while the next one runs.
    for (const [i, c] of cases.entries()) {
      stub.replies.download = { id: `e0d0000${i}` };
      await analyse();
      await page.locator('#opts .opt', { hasText: '720p' }).click();
      const id = await startDownload();
      stub.listed[id] = { ...c.job, ...c.listed };
      await waitText(item(id, '.pst'), c.pst);
      await waitText(item(id, '.pin'), c.pin);
      assert.equal(await page.getAttribute(item(id, '.pst'), 'class'), `pst${c.cls ? ' ' + c.cls : ''}`, c.what);
      for (const b of c.shown) assert.equal(await shownIn(item(id, '.' + b)), true, `${c.what}: ${b} shown`);
      for (const b of c.hid) assert.equal(await shownIn(item(id, '.' + b)), false, `${c.what}: ${b} hidden`);
      assert.equal(await hidden('err'), true, `${c.what}: the analysis error box stays out of it`);
    }
    // Polling has stopped: with every end state in the list, the count of
    // list calls stays put over a whole ping period, longer than any of the
    // list's own. (Any of them taken for running would keep it going.)
    assert.equal(await page.locator('#jobs > li').count(), cases.length);
    const n = calls('jobs').length;
    await aPingPeriod();
    assert.equal(calls('jobs').length, n, 'polling stopped');
  });

  test('two downloads show at once, newest first, each with its own state; the title counts them', async () => {
    await open();
    stub.replies.job = (q) => ({ ...DEFAULTS.job, id: q.get('id'), state: 'downloading', percent: q.get('id') === 'ab12cd34' ? 10 : 30 });
    await analyse();
    const first = await startDownload();
    stub.replies.download = { id: 'ffff0000' };
    await analyse('https://example.test/second');
    await page.locator('#opts .opt', { hasText: 'صوت بس MP3' }).click();
    const second = await startDownload();
    await waitText(item(first, '.pst'), 'بنزّل... 10%');
    await waitText(item(second, '.pst'), 'بنزّل... 30%');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#jobs > li')].map((l) => l.dataset.id)), [second, first]);
    assert.equal(await text(item(second, '.jc')), 'صوت بس MP3');
    await page.waitForFunction(() => document.title === 'تحميلين • 20% · دورفالا');
    stub.replies.job = (q) => ({ ...DEFAULTS.job, id: q.get('id'), state: 'done', percent: 100, file: '/d/x.mp4', size: 1 });
    await page.waitForFunction(() => document.title === 'دورفالا');
    assert.equal(await text('#live'), 'تم التحميل ✔ ' + INFO.title);
    // A reload shows the same list.
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 2);
    assert.equal(await hidden('prog'), false);
  });

  test('cancel, open, show in folder, download again and forget', async () => {
    await open();
    await analyse();
    const id = await startDownload();
    await page.click(item(id, '.cancel'));
    await until(() => calls('cancel').length === 1);
    stub.replies.job = { ...DEFAULTS.job, state: 'done', percent: 100, file: 'C:\\V\\a & b#.mp4', size: 1 };
    await waitText(item(id, '.pst'), 'تم التحميل ✔');
    await page.click(item(id, '.openf'));
    await page.click(item(id, '.opend'));
    await until(() => calls('reveal').length === 2);
    assert.deepEqual(calls('cancel').map((c) => c.query), [{ id }]);
    // The page names the finished job, never its path.
    assert.deepEqual(calls('reveal').map((c) => c.query), [{ mode: 'file', id }, { id }]);

    // One that failed is asked for again, after a reload too: the program
    // runs its own record of the request; the page sends only the id.
    stub.replies.job = { ...DEFAULTS.job, state: 'error', percent: 3, error: 'النت فصل.' };
    // Should the page still count a download as running, the question before
    // leaving is answered «leave», as a user reloading would.
    page.once('dialog', (d) => d.accept());
    await page.reload();
    await waitText(item(id, '.pst'), 'التحميل فشل');
    stub.replies.retry = () => {
      stub.started.push({ id: 'ffff0000', body: calls('download')[0].body });
      return { id: 'ffff0000' };
    };
    await page.click(item(id, '.again'));
    await until(() => calls('retry').length === 1);
    assert.deepEqual(calls('retry').map((c) => [c.method, c.query]), [['POST', { id }]]);
    assert.equal(calls('download').length, 1, 'no download of the page\'s own');
    await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 2);

    stub.replies.forget = (q) => { stub.started = stub.started.filter((j) => j.id !== q.get('id')); return { ok: true }; };
    await page.click(item(id, '.forget'));
    await page.waitForFunction((s) => !document.querySelector(s), item(id));
    assert.deepEqual(calls('forget').map((c) => c.query), [{ id }]);
  });

  test('no double actions: a double click starts one download, Enter thrice one analysis', async () => {
    await open();
    let release;
    stub.replies.info = () => new Promise((r) => { release = () => r(INFO); });
    await page.fill('#url', 'https://example.test/v');
    for (let i = 0; i < 3; i++) await page.press('#url', 'Enter');
    await page.click('#go', { force: true });
    await until(() => release, 'the analysis');
    // Any repeat would have asked before the page's next ping went out.
    await aPingPeriod();
    assert.equal(calls('info').length, 1);
    release();
    await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
    let answer;
    stub.replies.download = () => new Promise((r) => { answer = () => r({ id: 'ab12cd34' }); });
    await page.dblclick('#dl');
    await until(() => answer, 'the download call');
    await aPingPeriod();
    assert.equal(calls('download').length, 1, 'the second click asked nothing while the first was out');
    answer();
    await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 1);
    assert.equal(calls('download').length, 1);
  });

  test('editing the link puts the old choices away; Escape abandons an analysis', async () => {
    await open();
    await analyse('https://example.test/one');
    await page.fill('#url', 'https://example.test/two');
    assert.equal(await hidden('res'), true);
    await page.click('#dl', { force: true }).catch(() => {});
    assert.deepEqual(calls('download'), []);
    stub.replies.info = () => new Promise(() => {});
    await page.press('#url', 'Enter');
    await page.waitForFunction(() => !document.getElementById('busy').classList.contains('hide'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('busy').classList.contains('hide') && !document.getElementById('go').disabled);
    assert.equal(await hidden('err'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
  });

  test('the program gone: a failed poll or ping shows the banner and the list stops pretending', async () => {
    await open();
    await analyse();
    stub.replies.job = { ...DEFAULTS.job, state: 'downloading', percent: 1, speed: '1KiB/s', eta: '00:09' };
    const id = await startDownload();
    await waitText(item(id, '.pst'), 'بنزّل... 1%');
    stub.replies.jobs = 'drop';
    stub.replies.ping = 'drop';
    await page.waitForFunction(() => !document.getElementById('gone').classList.contains('hide'));
    assert.match(await text('#gone'), /^البرنامج اتقفل/);
    assert.equal(await text(item(id, '.pst')), 'وقف: البرنامج اتقفل');
    assert.equal(await text(item(id, '.pin')), '');
    assert.equal(await page.isVisible(item(id, '.cancel')), false);
    assert.equal(await page.title(), 'دورفالا');
    assert.deepEqual(await page.evaluate(() => ['go', 'paste', 'upd'].map((i) => document.getElementById(i).disabled)), [true, true, true]);
    const n = calls('jobs').length;
    await aPingPeriod();  // the pings go on, unanswered
    assert.equal(calls('jobs').length, n, 'the list is no longer asked for');
    // Should the program answer again, the page takes up the list where it is.
    stub.replies.ping = DEFAULTS.ping;
    stub.replies.jobs = DEFAULTS.jobs;
    await page.waitForFunction(() => document.getElementById('gone').classList.contains('hide'));
    await waitText(item(id, '.pst'), 'بنزّل... 1%');
    assert.equal(await page.isDisabled('#go'), false);
  });

  test('keyboard: the cards are a radio group moved by arrows', async () => {
    await open();
    await analyse();
    const state = () => page.evaluate(() => [...document.querySelectorAll('#opts .opt')].map((c) => [c.getAttribute('role'), c.getAttribute('aria-checked'), c.tabIndex]));
    assert.deepEqual((await state())[1], ['radio', 'true', 0]);
    assert.ok((await state()).every(([, , t], i) => i === 1 || t === -1), 'one tab stop');
    await page.focus('#opts .opt.sel');
    await page.keyboard.press('ArrowLeft');  // forward in a right-to-left page
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('b').textContent), '720p');
    assert.deepEqual((await state())[2], ['radio', 'true', 0]);
    await page.keyboard.press('End');
    assert.equal(await hidden('compBox'), true, 'an audio choice hides compression');
    await page.keyboard.press('ArrowDown');  // wraps to the first
    assert.equal(await page.evaluate(() => document.querySelector('#opts .sel b').textContent), '2160p');
    assert.equal(await page.getAttribute('#opts', 'role'), 'radiogroup');
  });

  test('a link dropped on the page is analysed', async () => {
    await open();
    await page.evaluate(() => {
      const d = new DataTransfer();
      d.setData('text/uri-list', '# comment\r\nhttps://example.test/dropped');
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: d, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
    assert.equal(await page.inputValue('#url'), 'https://example.test/dropped');
    assert.equal(calls('info')[0].query.url, 'https://example.test/dropped');
  });
});

// ---- lists, subtitles, compressing a finished download -----------------------

const LIST_OPTIONS = [
  { id: 'vbest', label: 'أعلى جودة', kind: 'video', value: 'best', size: 0, sub: '' },
  { id: 'v1080', label: '1080p', kind: 'video', value: '1080', size: 0, sub: 'أو أقل' },
  { id: 'v720', label: '720p', kind: 'video', value: '720', size: 0, sub: 'أو أقل' },
  { id: 'amp3', label: 'صوت بس MP3', kind: 'audio', value: 'mp3', size: 0, sub: '' },
];
const listItems = (n) => Array.from({ length: n }, (_, i) => ({
  index: i + 1, url: i % 7 === 3 ? `https://example.test/v/${i + 1}` : '', title: i === 1 ? '' : `الدرس ${i + 1}`,
  duration: i % 3 ? 60 * (i + 1) + 5 : 0, thumbnail: i % 2 ? '' : '/thumb.svg',
}));
const LIST = (n, more = {}) => ({
  list: true, title: 'سلسلة دروس النحو', uploader: 'الأستاذ', thumbnail: '/thumb.svg', count: n, truncated: false,
  items: listItems(n), options: LIST_OPTIONS, subtitles: [], ...more,
});
const rows = () => page.evaluate(() => [...document.querySelectorAll('#litems > li')].map((l) => ({
  ticked: l.querySelector('input').checked, title: l.querySelector('.itt').textContent,
  meta: l.querySelector('.itm').textContent, img: l.querySelector('img')?.loading ?? null,
})));
const sent = (name) => calls(name).map((c) => JSON.parse(c.body));

describe('a list', () => {
  test('its title, count and items show, all ticked; «اختار الكل» and «شيل الكل»; nothing ticked, nothing to download', async () => {
    stub.replies.info = LIST(3);
    await open();
    await analyse('https://example.test/playlist?list=1');
    assert.equal(await text('#ttl'), 'سلسلة دروس النحو');
    assert.equal(await text('#mt'), 'الأستاذ • قايمة فيها 3 فيديوهات');
    assert.equal(await hidden('listBox'), false);
    assert.deepEqual(await rows(), [
      { ticked: true, title: 'الدرس 1', meta: 'رقم 1', img: 'lazy' },
      { ticked: true, title: 'فيديو 2', meta: 'رقم 2 • 2:05', img: null },
      { ticked: true, title: 'الدرس 3', meta: 'رقم 3 • 3:05', img: 'lazy' },
    ]);
    assert.equal(await text('#lcount'), 'مختار 3 من 3');
    assert.equal(await hidden('subBox'), true, 'no subtitles offered');

    const state = async () => ({
      count: await text('#lcount'), dl: await page.isDisabled('#dl'), hint: !await hidden('dlHint'),
      ticks: (await rows()).map((r) => r.ticked),
    });
    await page.click('#litems > li:nth-child(2) label');
    assert.deepEqual(await state(), { count: 'مختار 2 من 3', dl: false, hint: false, ticks: [true, false, true] });
    await page.click('#none');
    assert.deepEqual(await state(), { count: 'مختار 0 من 3', dl: true, hint: true, ticks: [false, false, false] });
    await page.click('#dl', { force: true });
    await page.click('#litems > li:nth-child(3) input');
    assert.deepEqual(await state(), { count: 'مختار 1 من 3', dl: false, hint: false, ticks: [false, false, true] });
    await page.click('#all');
    assert.deepEqual(await state(), { count: 'مختار 3 من 3', dl: false, hint: false, ticks: [true, true, true] });
    assert.deepEqual(calls('downloadlist'), [], 'a disabled «نزّل» sent nothing');

    // A list longer than the program lists says that only the first part shows.
    stub.replies.info = LIST(4, { count: 1500, truncated: true });
    await analyse('https://example.test/playlist?list=2');
    assert.equal(await text('#mt'), 'الأستاذ • قايمة فيها 1500 فيديو (ظاهر أول 4 بس)');
    // A single video after a list shows no list and «نزّل» works.
    stub.replies.info = INFO;
    await analyse('https://example.test/watch?v=1');
    assert.equal(await hidden('listBox'), true);
    assert.equal(await page.isDisabled('#dl'), false);
    assert.equal(await hidden('dlHint'), true);
  });

  test('500 items: rows come in batches as the page scrolls; the ticked ones go in parts of 200, one job each', async () => {
    stub.replies.info = LIST(500);
    await open();
    await analyse('https://example.test/playlist?list=big');
    const count = () => page.locator('#litems > li').count();
    const first = await count();
    assert.ok(first > 0 && first <= 60, `${first} rows at first`);
    // Unticked: one row made at once, and one made only after scrolling.
    await page.click('#litems > li:nth-child(2) input');
    for (let n = first; n < 500;) {
      await page.locator('#litems > li').last().scrollIntoViewIfNeeded();
      await page.waitForFunction((k) => document.querySelectorAll('#litems > li').length > k, n);
      n = await count();
    }
    assert.equal(await count(), 500);
    assert.ok((await rows()).every((r) => r.img === null || r.img === 'lazy'));
    await page.click('#litems > li:nth-child(450) input');
    assert.equal(await text('#lcount'), 'مختار 498 من 500');
    await page.click('#opts .opt:has-text("720p")');
    await page.setChecked('#cmp', true);
    await page.selectOption('#lvl', '3');
    await page.click('#dl');
    await until(() => calls('downloadlist').length === 3, 'three requests');
    const bodies = sent('downloadlist');
    assert.deepEqual(bodies.map((b) => b.items.length), [200, 200, 98]);
    const want = listItems(500).filter((x) => x.index !== 2 && x.index !== 450);
    assert.deepEqual(bodies.flatMap((b) => b.items), want, 'the items as the analysis gave them');
    for (const b of bodies) {
      assert.deepEqual({ ...b, items: undefined }, {
        url: 'https://example.test/playlist?list=big', kind: 'video', value: '720', dir: '/home/user/Downloads', compress: 3, items: undefined,
      });
    }
    await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 498);
    assert.equal(await page.inputValue('#url'), '');
    assert.equal(await hidden('res'), true);
    assert.equal(await page.locator('#jobs > li[data-id="d0000001"] .jt').textContent(), 'الدرس 1');
    assert.ok(await page.evaluate(() => [...document.querySelectorAll('#jobs img')].every((i) => i.loading === 'lazy')));
  });

  test('every item is its own entry: waiting, then its state; a failed one is asked for again alone', async () => {
    stub.replies.info = LIST(4);
    stub.replies.job = { ...DEFAULTS.job, state: 'waiting' };
    await open();
    await analyse('https://example.test/playlist?list=4');
    await page.click('#dl');
    await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 4);
    await waitText(item('d0000003', '.pst'), 'مستني دوره');
    assert.equal(await shownIn(item('d0000003', '.cancel')), true);
    stub.listed.d0000001 = { state: 'done', percent: 100, file: '/d/الدرس 1.mp4', size: 2048 };
    stub.listed.d0000002 = { state: 'error', error: 'النت فصل.' };
    stub.listed.d0000004 = { state: 'error', error: 'النت فصل.' };
    await waitText(item('d0000002', '.pst'), 'التحميل فشل');
    await waitText(item('d0000001', '.pst'), 'تم التحميل ✔');
    assert.equal(await text(item('d0000002', '.pin')), 'النت فصل.');
    assert.equal(await text(item('d0000003', '.pst')), 'مستني دوره', 'one failure stops no other');
    // Again: the program runs the item's own request once more, by id; the
    // page asks for no download of its own.
    const downloads = calls('download').length + calls('downloadlist').length;
    for (const id of ['d0000002', 'd0000004']) {
      stub.replies.retry = { id: `a${id.slice(1)}` };
      const n = calls('retry').length;
      await page.click(item(id, '.again'));
      await until(() => calls('retry').length === n + 1, 'the retry');
      assert.deepEqual(calls('retry').at(-1).query, { id });
      assert.equal(calls('retry').at(-1).method, 'POST');
    }
    assert.equal(calls('download').length + calls('downloadlist').length, downloads);
  });
});

describe('subtitles', () => {
  const T = (lang, auto = false, name = '') => ({ lang, name, auto });
  test('Arabic is one tick, the others a picker; automatic ones say so; audio hides it all; sub and autoSub sent', async () => {
    const cases = [
      // [subtitles, Arabic offered, Arabic ticked, Arabic label, picker options, what to do, sent]
      [[T('ar'), T('en')], true, true, 'ترجمة عربية', ['من غير', 'الإنجليزية'], null, { sub: 'ar', autoSub: false }],
      [[T('ar'), T('en')], true, true, 'ترجمة عربية', ['من غير', 'الإنجليزية'], 'untick', {}],
      [[T('ar'), T('en')], true, true, 'ترجمة عربية', ['من غير', 'الإنجليزية'], ['pick', '1'], { sub: 'en', autoSub: false }],
      [[T('ar'), T('en')], true, true, 'ترجمة عربية', ['من غير', 'الإنجليزية'], 'audio', {}],
      [[T('ar', true), T('en', true)], true, false, 'ترجمة عربية (مترجمة آليًا)', ['من غير', 'الإنجليزية (مترجمة آليًا)'], null, {}],
      [[T('ar', true), T('en', true)], true, false, 'ترجمة عربية (مترجمة آليًا)', ['من غير', 'الإنجليزية (مترجمة آليًا)'], 'tick', { sub: 'ar', autoSub: true }],
      [[T('ar-EG'), T('ar', true)], true, true, 'ترجمة عربية', ['من غير', 'العربية (مترجمة آليًا)'], ['pick', '1'], { sub: 'ar', autoSub: true }],
      [[T('fr', false, 'Français'), T('xx-unknown', false, 'Klingon')], false, false, null, ['من غير', 'الفرنسية', 'Klingon'], ['pick', '1'], { sub: 'xx-unknown', autoSub: false }],
      [[], false, false, null, null, null, {}],
    ];
    await open();
    for (const [subtitles, arOffered, arTicked, arLabel, picker, act, want] of cases) {
      const what = JSON.stringify([subtitles, act]);
      stub.replies.info = { ...INFO, subtitles };
      stub.log = [];
      await analyse();
      assert.equal(await hidden('subBox'), !subtitles.length, what);
      assert.equal(await hidden('subArBox'), !arOffered, what);
      if (arOffered) {
        assert.equal(await page.isChecked('#subAr'), arTicked, what);
        assert.equal(await text('#subArText'), arLabel, what);
      }
      const options = await page.evaluate(() => [...document.querySelectorAll('#subLang option')].map((o) => o.textContent));
      if (picker) assert.deepEqual(options, picker, what);
      assert.equal(await hidden('subLangBox'), !picker || picker.length < 2, what);
      if (act === 'untick') await page.setChecked('#subAr', false);
      if (act === 'tick') await page.setChecked('#subAr', true);
      if (act?.[0] === 'pick') {
        await page.selectOption('#subLang', act[1]);
        assert.equal(await page.isChecked('#subAr'), false, `${what}: a language unticks Arabic`);
      }
      if (act === 'audio') {
        await page.locator('#opts .opt', { hasText: 'صوت بس MP3' }).click();
        assert.equal(await hidden('subBox'), true, what);
      }
      await startDownload();
      const b = sent('download')[0];
      assert.deepEqual({ sub: b.sub, autoSub: b.autoSub }, { sub: undefined, autoSub: undefined, ...want }, what);
    }
    // Ticking Arabic again puts the picker back to none.
    stub.replies.info = { ...INFO, subtitles: [T('ar'), T('en')] };
    await analyse();
    await page.selectOption('#subLang', '1');
    await page.setChecked('#subAr', true);
    assert.equal(await page.inputValue('#subLang'), '');
  });

  test('a list takes the language for every item', async () => {
    stub.replies.info = LIST(2, { subtitles: [T('ar')] });
    await open();
    await analyse('https://example.test/playlist?list=sub');
    assert.equal(await page.isChecked('#subAr'), true);
    await page.click('#dl');
    await until(() => calls('downloadlist').length === 1);
    const [b] = sent('downloadlist');
    assert.equal(b.sub, 'ar');
    assert.equal(b.autoSub, false);
  });
});

describe('compressing a finished download', () => {
  test('«اضغط الفيديو» on a done video: a level, the request, the new job; a refusal in Arabic in place', async () => {
    await open();
    await analyse();
    const id = await startDownload();
    assert.equal(await shownIn(item(id, '.cmpr')), false, 'not while it runs');
    stub.replies.job = { ...DEFAULTS.job, state: 'done', percent: 100, file: '/d/a.mp4', size: 1 };
    await waitText(item(id, '.pst'), 'تم التحميل ✔');
    assert.equal(await shownIn(item(id, '.cmpr')), true);
    await page.click(item(id, '.cmpr'));
    assert.equal(await page.getAttribute(item(id, '.cmpr'), 'aria-expanded'), 'true');
    const levels = await page.evaluate((s) => [...document.querySelectorAll(s)].map((o) => [o.value, o.textContent]), item(id, '.cpanel option'));
    assert.deepEqual(levels, [['1', 'ضغط خفيف'], ['2', 'ضغط متوسط (لحد 720p)'], ['3', 'ضغط قوي (لحد 480p)']]);
    assert.equal(await page.inputValue(item(id, '.cpanel select')), '2');

    stub.replies.compress = { error: 'الملف ده مبقاش موجود، مش هقدر أضغطه.' };
    await page.selectOption(item(id, '.cpanel select'), '3');
    await page.click(item(id, '.cpanel .btn'));
    await waitText(item(id, '.cerr'), 'الملف ده مبقاش موجود، مش هقدر أضغطه.');
    assert.equal(await shownIn(item(id, '.cerr')), true);
    assert.deepEqual(sent('compress'), [{ id, level: 3 }]);

    stub.replies.compress = 'bad\n';
    await page.click(item(id, '.cpanel .btn'));
    await until(() => calls('compress').length === 2);
    await waitText(item(id, '.cerr'), BAD);

    stub.replies.compress = { id: 'cc000001' };
    await page.selectOption(item(id, '.cpanel select'), '1');
    const jobsAsked = calls('jobs').length;
    await page.click(item(id, '.cpanel .btn'));
    await until(() => calls('compress').length === 3);
    assert.deepEqual(sent('compress')[2], { id, level: 1 });
    await page.waitForFunction((s) => document.querySelector(s).closest('.hide'), item(id, '.cpanel'));
    assert.equal(await page.getAttribute(item(id, '.cmpr'), 'aria-expanded'), 'false');
    await until(() => calls('jobs').length > jobsAsked, 'the list asked for again');

    // Nothing to compress: a sound, a failure, a file gone.
    for (const listed of [{ kind: 'audio', value: 'mp3' }, { state: 'error', error: 'x' }, { missing: true }]) {
      stub.listed[id] = listed;
      await page.reload();
      await page.waitForSelector(item(id));
      await page.waitForFunction((s) => document.querySelector(s).textContent !== '', item(id, '.pst'));
      assert.equal(await shownIn(item(id, '.cmpr')), false, JSON.stringify(listed));
    }
  });
});

describe('folder, update, link from the address', () => {
  test('the folder button keeps the current folder unless one is chosen', async () => {
    await open();
    await waitText('#dir', '/home/user/Downloads');
    await analyse();
    stub.replies.pickfolder = { dir: '' };
    await page.click('#pick');
    await until(() => calls('pickfolder').length === 1);
    stub.replies.pickfolder = { dir: '/media/دفعة 1' };
    await page.click('#pick');
    await waitText('#dir', '/media/دفعة 1');
    assert.deepEqual(calls('pickfolder').map((c) => c.query.cur), ['/home/user/Downloads', '/home/user/Downloads']);
    await startDownload();
    assert.equal(JSON.parse(calls('download')[0].body).dir, '/media/دفعة 1');
  });

  test('init fills the version line and update reports its outcome', async () => {
    const cases = [
      [{ before: '2023.03.04', after: '2024.01.01', error: '' }, 'المحرك جاهز • إصدار 2024.01.01 (اتحدّث ✔)', ''],
      [{ before: '2024.01.01', after: '2024.01.01', error: '' }, 'المحرك جاهز • إصدار 2024.01.01 (آخر إصدار ✔)', ''],
      [{ before: '2024.01.01', after: '2024.01.01', error: 'مفيش نت.' }, 'المحرك جاهز • إصدار 2024.01.01', 'مفيش نت.'],
      // The engine's own English and its link stay in a closed details line.
      [{ before: '2024.01.01', after: '2024.01.01', error: 'التحديث فشل: Unable to obtain version info; visit https://github.com/x' },
        'المحرك جاهز • إصدار 2024.01.01', 'التحديث فشل.', 'التحديث فشل: Unable to obtain version info; visit https://github.com/x'],
    ];
    await open();
    await waitText('#ver', 'المحرك جاهز • إصدار 2023.03.04');
    for (const [reply, ver, err, details = ''] of cases) {
      let release;
      stub.replies.update = () => new Promise((r) => { release = () => r(reply); });
      await page.click('#upd');
      await waitText('#ver', 'بحدّث المحرك...');
      assert.equal(await page.isDisabled('#upd'), true);
      await until(() => release);
      release();
      await waitText('#ver', ver);
      assert.equal(await page.isDisabled('#upd'), false);
      // Beside the update button, not in the analysis error box.
      assert.equal(await hidden('err'), true);
      assert.equal(await hidden('upderr'), !err);
      assert.equal(await page.evaluate(() => document.querySelector('#upderr > span')?.textContent ?? ''), err);
      assert.equal(await page.evaluate(() => document.querySelector('#upderr details div')?.textContent ?? ''), details);
      if (details) {
        assert.equal(await page.isVisible('#upderr details div'), false, 'details closed until asked for');
        assert.ok(await page.evaluate(() => {
          const u = document.getElementById('upderr').getBoundingClientRect(), b = document.getElementById('upd').getBoundingClientRect();
          return u.top >= b.top - 60 && u.top - b.bottom < 40;
        }), 'the message stands by the update button');
      }
    }
  });

  test('a version still being learned ("?") is asked for again until it is known', async () => {
    let asked = 0;
    stub.replies.init = () => (++asked < 3 ? { dir: '/d', ytdlp: '?' } : { dir: '/d', ytdlp: '2025.11.12' });
    await open();
    await waitText('#ver', 'المحرك جاهز');
    await waitText('#ver', 'المحرك جاهز • إصدار 2025.11.12');
    const n = calls('init').length;
    assert.equal(n, 3);
    await aPingPeriod();  // known now: no more questions, though they came every second
    assert.equal(calls('init').length, n);
  });

  test('a first start: «بجهّز المحرك...» while the engine is extracted, then its version', async () => {
    // Until the engine is in place the program knows no version ("?") and
    // says it is preparing; the page keeps asking.
    let ready = false;
    stub.replies.init = () => (ready ? DEFAULTS.init : { ...DEFAULTS.init, ytdlp: '?' });
    stub.replies.engine = () => (ready ? DEFAULTS.engine : { error: '', state: 'preparing' });
    await open();
    await waitText('#ver', 'بجهّز المحرك...');
    await until(() => calls('init').length >= 2, 'the page to ask again');
    ready = true;
    await waitText('#ver', 'المحرك جاهز • إصدار 2023.03.04');
    assert.equal(await text('#dir'), '/home/user/Downloads');
    assert.equal(await hidden('err'), true);
  });

  test('a late «preparing» reply never hides the version that init brought', async () => {
    let releaseEngine;
    stub.replies.engine = () => new Promise((r) => { releaseEngine = () => r({ error: '', state: 'preparing' }); });
    await open();
    await waitText('#ver', 'المحرك جاهز • إصدار 2023.03.04');
    await until(() => releaseEngine, 'the engine question');
    releaseEngine();
    await until(() => calls('engine')[0].replied, 'the late reply');
    await aPingPeriod();  // the page has had it in hand since
    assert.equal(await text('#ver'), 'المحرك جاهز • إصدار 2023.03.04');
  });

  test('an engine that could not be prepared: its message shows', async () => {
    stub.replies.init = () => new Promise(() => {});
    stub.replies.engine = { error: 'مقدرتش أجهّز المحرك: الديسك مليان', state: 'failed' };
    await open();
    await page.waitForFunction(() => !document.getElementById('err').classList.contains('hide'));
    assert.equal(await text('#err'), 'مقدرتش أجهّز المحرك: الديسك مليان');
  });

  test('a refused update says so and can be tried again', async () => {
    await open();
    await waitText('#ver', 'المحرك جاهز • إصدار 2023.03.04');
    stub.replies.update = 'forbidden\n';
    await page.click('#upd');
    await waitText('#upderr', 'مقدرتش أحدّث المحرك. جرّب تاني.');
    assert.equal(await text('#ver'), 'المحرك جاهز • إصدار 2023.03.04');
    assert.equal(await page.isDisabled('#upd'), false);
    assert.equal(await hidden('err'), true);
  });

  test('"#u=" analyses its link at load; bad percent-encoding leaves the page usable', async () => {
    const link = 'https://example.test/watch?v=1&t=2 س';
    const cases = [
      ['#u=' + encodeURIComponent(link), 'https://example.test/watch?v=1&t=2'], // the link of the text
      ['#u=https%3A%2F%2Fexample.test%2F%E0%A4%A', 'https%3A%2F%2Fexample.test%2F%E0%A4%A'],
      ['#u=%', '%'],
    ];
    for (const [hash, want] of cases) {
      stub.log = [];
      await open(hash);
      await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
      assert.equal(await page.inputValue('#url'), want, hash);
      assert.equal(calls('info')[0].query.url, want, hash);
      await analyse('https://example.test/other');
      assert.equal(calls('info').at(-1).query.url, 'https://example.test/other');
      assert.equal(await hidden('res'), false);
      await page.close();
      page = null;
      assert.deepEqual(pageErrors, [], hash);
    }
  });

  test('paste fills the trimmed clipboard text and analyses it', async () => {
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
    await open();
    await page.evaluate(() => navigator.clipboard.writeText('  https://example.test/pasted \n'));
    await page.click('#paste');
    await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
    assert.equal(await page.inputValue('#url'), 'https://example.test/pasted');
    assert.equal(calls('info')[0].query.url, 'https://example.test/pasted');
    await ctx.clearPermissions();
  });

  test('the page pings at once', async () => {
    await open();
    await until(() => calls('ping').length);
  });
});

describe('the token', () => {
  test('the code is spent once before any other call, leaves the address, and a reload keeps the token', async () => {
    await open('#u=' + encodeURIComponent('https://example.test/v'));
    await until(() => calls('info').length && calls('init').length && calls('ping').length, 'the calls at load');
    assert.deepEqual(stub.sessions.map((x) => [x.method, x.token]), [['POST', undefined]]);
    assert.equal(page.url(), `${base}/#u=${encodeURIComponent('https://example.test/v')}`);
    assert.ok(stub.log.every((e) => e.token === TOKEN));
    stub.log = [];
    await page.goto(`${base}/`);
    await until(() => calls('init').length, 'init after the reload');
    assert.equal(stub.sessions.length, 1);
    assert.ok(stub.log.every((e) => e.token === TOKEN), 'the token was lost on the way');
  });

  test('without a code, or with a spent one, the page has no token and says so', async () => {
    for (const address of [`${base}/`, `${base}/#c=${'0'.repeat(32)}`, `${base}/#c=`]) {
      stub.log = [];
      await open('', { address });
      await analyse();
      assert.equal(await text('#err'), BAD, address);
      assert.ok(calls('info').every((e) => e.token === ''), address);
      await page.close();
      page = null;
    }
  });

  test('inside a frame the page takes neither the code nor "#u=" from its address', async () => {
    const code = newCode();
    const inner = `${base}/unframed.html#c=${code}&u=${encodeURIComponent('https://example.test/framed')}`;
    await open('', { address: `${base}/framer.html?${encodeURIComponent(inner)}` });
    const inFrame = () => page.frames().find((f) => f.url().startsWith(`${base}/unframed.html#`));
    await until(inFrame, 'the frame');
    const frame = inFrame();
    await frame.waitForFunction(() => document.readyState === 'complete');
    await until(() => calls('ping').length, 'a ping from the frame');
    assert.deepEqual(stub.sessions, [], 'the framed page spent the code');
    assert.ok(stub.codes.has(code));
    assert.deepEqual(calls('info'), [], 'the framed page analysed its link');
    assert.ok(calls('ping').every((e) => e.token === ''));
    assert.equal(await frame.inputValue('#url'), '');
  });
});

test('screenshot of the choices', { skip: !process.env.DV_SCREENSHOT }, async () => {
  await open();
  await waitText('#dir', '/home/user/Downloads');
  await analyse();
  await page.screenshot({ path: process.env.DV_SCREENSHOT });
  await page.evaluate(() => scrollTo(0, document.body.scrollHeight));
  await page.screenshot({ path: process.env.DV_SCREENSHOT.replace(/(\.png)?$/, '-end.png') });
});

// ---- the second round: states, actions, settings ------------------------------
// Settings as the program keeps them: any subset posted, the whole answered.
function settingsStub(start = {}) {
  const kept = { atOnce: 3, speedLimit: 0, theme: 'dark', largeText: false, clipboardOffer: false, ...start };
  return (q, body, method) => (method === 'POST' ? Object.assign(kept, JSON.parse(body)) : kept);
}
// A started download, with an id of its own, whose job is in the given state.
let entrySerial = 0;
async function entryIn(job, pst) {
  await analyse();
  stub.replies.job = { ...DEFAULTS.job, ...job };
  stub.replies.download = { id: `e${(++entrySerial).toString(16).padStart(7, '0')}` };
  const id = await startDownload();
  await waitText(item(id, '.pst'), pst);
  return id;
}

describe('the downloads list, second round', () => {
  test('each state: its words, its buttons, a grey bar when it stopped short', async () => {
    const cases = [
      [{ state: 'downloading', percent: 20, speed: '376.05KiB/s', eta: '00:12' }, 'بنزّل... 20%', '376 KB/ث • فاضل 00:12', ['cancel', 'pause'], false],
      [{ state: 'waiting', percent: 0 }, 'مستني دوره', '', ['cancel', 'pause'], false],
      [{ state: 'paused', percent: 40 }, 'متوقف مؤقتًا', '', ['resume', 'forget'], true],
      [{ state: 'interrupted', percent: 40 }, 'اتقطع', '', ['resume', 'forget'], true],
      [{ state: 'canceled', percent: 40 }, 'اتلغى التحميل.', '', ['again', 'forget'], true],
      [{ state: 'canceled', percent: 100, kept: true, file: '/d/a.mp4' }, 'اتلغى التحميل.', 'اتلغى الضغط، والفيديو اللي اتنزّل محفوظ وتقدر تفتحه.', ['openf', 'opend', 'forget'], true],
      [{ state: 'done', percent: 100, file: '/d/a-small.mp4', size: 7 * 1048576, originalSize: 22 * 1048576 }, 'تم التحميل ✔', 'a-small.mp4 • 22 → 7 م.ب (−68 %)', ['openf', 'opend', 'cmpr', 'forget'], false],
    ];
    await open();
    for (const [job, pst, pin, buttons, grey] of cases) {
      const id = await entryIn(job, pst);
      await waitText(item(id, '.pin'), pin);
      const got = await page.evaluate((s) => [...document.querySelectorAll(s)].filter((b) => !b.closest('.hide')).map((b) => b.classList[1]), item(id, '.acts > button'));
      assert.deepEqual(got, buttons, pst);
      assert.equal(await page.evaluate((s) => document.querySelector(s).classList.contains('stopped'), item(id)), grey, `${pst}: grey bar`);
      assert.equal(await text(item(id, '.tag')), job.originalSize ? 'نسخة مضغوطة' : '', `${pst}: the compressed-copy mark`);
    }
  });

  test('cancel: «تراجع» for five seconds; past half way it asks first', async () => {
    await open();
    const id = await entryIn({ state: 'downloading', percent: 30 }, 'بنزّل... 30%');
    await page.click(item(id, '.cancel'));
    await waitText(item(id, '.pst'), 'هيتلغى بعد شوية...');
    await page.click(item(id, '.undo'));
    await waitText(item(id, '.pst'), 'بنزّل... 30%');
    await page.click(item(id, '.cancel'));
    await until(() => calls('cancel').length === 1, 'the cancel after five seconds');
    assert.equal(calls('cancel')[0].query.id, id);

    stub.replies.job = { ...DEFAULTS.job, state: 'downloading', percent: 70 };
    await waitText(item(id, '.pst'), 'بنزّل... 70%');
    await page.click(item(id, '.cancel'));
    await waitText(item(id, '.pst'), 'التحميل عدّى النص. تلغيه برضه؟');
    await page.click(item(id, '.keep'));
    await waitText(item(id, '.pst'), 'بنزّل... 70%');
    assert.equal(calls('cancel').length, 1, '«لأ، كمّل» cancels nothing');
    await page.click(item(id, '.cancel'));
    await page.click(item(id, '.sure'));
    await until(() => calls('cancel').length === 2, 'the confirmed cancel');
  });

  test('pause, resume and retry ask the program by id', async () => {
    await open();
    const id = await entryIn({ state: 'downloading', percent: 30 }, 'بنزّل... 30%');
    stub.replies.pause = { ok: true };
    await page.click(item(id, '.pause'));
    await until(() => calls('pause').length === 1);
    stub.replies.job = { ...DEFAULTS.job, state: 'paused', percent: 30 };
    await waitText(item(id, '.pst'), 'متوقف مؤقتًا');
    stub.replies.resume = { ok: true };
    stub.replies.job = { ...DEFAULTS.job, state: 'downloading', percent: 35 };
    await page.click(item(id, '.resume'));
    await until(() => calls('resume').length === 1);
    await waitText(item(id, '.pst'), 'بنزّل... 35%');
    stub.replies.job = { ...DEFAULTS.job, state: 'error', error: 'النت فصل.' };
    await waitText(item(id, '.pst'), 'التحميل فشل');
    stub.replies.retry = { id };
    await page.click(item(id, '.again'));
    await until(() => calls('retry').length === 1);
    for (const name of ['pause', 'resume', 'retry']) {
      assert.deepEqual([calls(name)[0].method, calls(name)[0].query.id], ['POST', id], name);
    }
    assert.equal(calls('download').length, 1, 'retry starts no download of its own');
  });

  test('polling asks only for changes while a job runs; a full reply replaces the list', async () => {
    await open();
    const id = await entryIn({ state: 'downloading', percent: 10 }, 'بنزّل... 10%');
    const since = calls('jobs').filter((c) => c.query.since);
    assert.ok(since.length > 0, 'a poll with since');
    // A partial reply: only the changed entry.
    stub.replies.jobs = { full: false, rev: 900, jobs: [{ id, state: 'downloading', percent: 55, title: INFO.title, created: 1 }] };
    await waitText(item(id, '.pst'), 'بنزّل... 55%');
    await until(() => calls('jobs').some((c) => c.query.since === '900'), 'the next poll names the revision');
    // A full reply without the entry: it leaves the list.
    stub.replies.jobs = { full: true, rev: 901, jobs: [] };
    await page.waitForFunction((s) => !document.querySelector(s), item(id));
  });

  test('«امسح المنتهية» shows only when something would go: paused and interrupted downloads stay to resume', async () => {
    const job = (id, state, more = {}) => ({ id: id.padEnd(8, '0'), state, percent: 40, title: id, created: 1, kind: 'video', value: '720', ...more });
    const kept = [job('c1', 'paused'), job('c2', 'interrupted'), job('c3', 'waiting', { percent: 0 }), job('c4', 'downloading')];
    const cases = [
      ['nothing finished', kept, false],
      ['an interrupted recording never resumes', [...kept, job('c5', 'interrupted', { kind: 'live', value: 'record' })], true],
      ['a failed one', [...kept, job('c6', 'error', { error: 'x' })], true],
      ['a cancelled one', [...kept, job('c7', 'canceled')], true],
      ['a finished one', [...kept, job('c8', 'done', { percent: 100, file: '/d/a.mp4', size: 1 })], true],
    ];
    let rev = 10;
    for (const [what, jobs, shown] of cases) {
      stub.replies.jobs = { full: true, rev: ++rev, jobs };
      // The first reply is the page's first look; the running entry keeps it polling for the next.
      if (!page) await open();
      await page.waitForFunction(([n, want]) => document.querySelectorAll('#jobs > li').length === n
        && document.getElementById('clear').classList.contains('hide') === !want, [jobs.length, shown]);
      assert.equal(await hidden('clear'), !shown, what);
    }
  });

  test('more than ten entries: a search field; «امسح المنتهية» forgets the finished ones', async () => {
    const jobs = Array.from({ length: 12 }, (_, i) => ({ id: `e${i}`.padEnd(8, '0'), state: 'done', percent: 100, file: `/d/${i}.mp4`, size: 1, title: i === 7 ? 'رحلة الأقصر' : `فيديو ${i}`, created: i }));
    stub.replies.jobs = { full: true, rev: 1, jobs };
    await open();
    await page.waitForSelector('#jobs > li');
    assert.equal(await hidden('find'), false);
    await page.fill('#find', 'الأقصر');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#jobs > li:not(.hide)')].length), 1);
    await page.fill('#find', 'مفيش حاجة كده');
    assert.equal(await hidden('noMatch'), false);
    stub.replies.forget = (q) => { stub.replies.jobs = { full: true, rev: 2, jobs: [] }; return { ok: true, all: q.get('all') }; };
    await page.click('#clear');
    await page.waitForFunction(() => !document.querySelector('#jobs > li'));
    assert.equal(calls('forget')[0].query.all, '1');
  });

  test('leaving while a download runs asks; an idle page closes quietly', async () => {
    await open();
    const id = await entryIn({ state: 'downloading', percent: 10 }, 'بنزّل... 10%');
    const asked = [];
    page.on('dialog', (d) => { asked.push(d.type()); d.dismiss(); });
    await page.close({ runBeforeUnload: true });
    await until(() => asked.length === 1, 'the question before closing');
    assert.deepEqual(asked, ['beforeunload']);
    // Nothing runs any more: the page closes without a question.
    stub.replies.job = { ...DEFAULTS.job, state: 'done', percent: 100, file: '/d/a.mp4', size: 1 };
    await waitText(item(id, '.pst'), 'تم التحميل ✔');
  });
});

describe('the desktop notification', () => {
  // A stand-in for the browser's permission prompt, which headless Chromium
  // cannot show: a Notification whose requestPermission counts the asks (in
  // the test, so the count outlives a reload) and answers as the user would;
  // every notification made is counted too.
  const fakeNotification = (answer) => async (p) => {
    await p.exposeFunction('dvAsked', () => { asked++; });
    await p.exposeFunction('dvShown', (title) => { shown.push(title); });
    // The page's calls reach the test in order: once this one has returned,
    // every ask and notification made before it is counted.
    await p.exposeFunction('dvSync', () => true);
    await p.addInitScript((a) => {
      let permission = 'default';
      window.Notification = class {
        static get permission() { return permission; }
        static requestPermission() {
          window.dvAsked();
          permission = a;
          return Promise.resolve(a);
        }
        constructor(title) { window.dvShown(title); }
      };
    }, answer);
  };
  let asked, shown;

  test('is asked for at most once: across two finished downloads and a reload', async () => {
    // [the user's answer to the prompt, notifications shown when the two end]
    // "default": the prompt dismissed; the browser would ask again, the page must not.
    for (const [answer, notified] of [['default', 0], ['denied', 0], ['granted', 2]]) {
      asked = 0;
      shown = [];
      await open('', { before: fakeNotification(answer) });
      // What an earlier page of this profile stored: the ask is this test's.
      await page.evaluate(() => localStorage.removeItem('dv.notify'));
      // Each download runs until the test ends it.
      const ends = new Set();
      stub.replies.job = (q) => ({ ...DEFAULTS.job, ...(ends.has(q.get('id'))
        ? { state: 'done', percent: 100, file: '/d/a.mp4', size: 1 } : { state: 'downloading', percent: 10 }) });
      for (const [n, id] of [[1, 'ab12cd34'], [2, 'ffff0000']]) {
        stub.replies.download = { id };
        await analyse(`https://example.test/${n}`);
        await startDownload();
        await waitText(item(id, '.pst'), 'بنزّل... 10%');
        await page.evaluate(() => window.dvSync());
        assert.equal(asked, 1, `${answer}: asked on the first download`);
        ends.add(id);
        await waitText(item(id, '.pst'), 'تم التحميل ✔');
      }
      // The stand-in's permission starts again at "default" after the
      // reload, as a browser that kept no answer would.
      await page.reload();
      await page.waitForFunction(() => document.querySelectorAll('#jobs > li').length === 2);
      stub.replies.download = { id: 'eeee0000' };
      await analyse('https://example.test/3');
      await startDownload();  // done once «نزّل» is back: the page has had its chance to ask
      await page.evaluate(() => window.dvSync());
      assert.equal(asked, 1, `${answer}: asked once, never again`);
      assert.equal(shown.length, notified, `${answer}: notifications at the ends`);
      await page.close();
      page = null;
      stub.started = [];
      stub.replies = {};
    }
  });
});

describe('the analysis, second round', () => {
  test('«إلغاء» beside the spinner stops the analysis', async () => {
    let release;
    stub.replies.info = () => new Promise((r) => { release = () => r(INFO); });
    await open();
    await page.fill('#url', 'https://example.test/slow');
    await page.click('#go');
    await page.waitForFunction(() => !document.getElementById('busy').classList.contains('hide'));
    await page.click('#stop');
    assert.equal(await hidden('busy'), true);
    assert.equal(await page.isDisabled('#go'), false);
    release();
    // The late reply has left the stub and the page has had a whole ping
    // period to show it: it must not.
    await until(() => calls('info')[0].replied, 'the late reply');
    await aPingPeriod();
    assert.equal(await hidden('res'), true, 'a stopped analysis shows no choices');
    assert.equal(await hidden('err'), true, 'nor an error');
  });

  test('several links pasted at once become a list, one job each', async () => {
    await open();
    const links = ['https://example.test/a', 'https://example.test/b', 'https://example.test/c'];
    await page.focus('#url');
    await page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData('text', t);
      document.getElementById('url').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, links.join('\n'));
    await page.waitForFunction(() => !document.getElementById('res').classList.contains('hide'));
    assert.equal(await text('#mt'), '3 روابط');
    assert.equal(calls('info').length, 0, 'no analysis of a list of links');
    await page.click('#dl');
    await until(() => calls('downloadlist').length === 1);
    assert.deepEqual(JSON.parse(calls('downloadlist')[0].body).items.map((x) => x.url), links);
  });

  test('a title that fits has no «عرض الكل»', async () => {
    await open();
    await analyse();
    assert.equal(await hidden('ttlMore'), true);
  });

  test('a title is measured again when its box changes: a narrower window, larger text', async () => {
    stub.replies.settings = settingsStub();
    const cut = () => page.evaluate(() => {
      const t = document.getElementById('ttl');
      return t.scrollHeight > t.clientHeight + 8;
    });
    const more = (shown) => page.waitForFunction((s) => document.getElementById('ttlMore').classList.contains('hide') !== s, shown);
    const cases = [
      // [what, the title, the width it fits at, the change that cuts it, the change back]
      // Three lines at 1280 and at the page's width, five at 360, four with larger text.
      ['a narrower window', 'رحلة طويلة إلى أسوان والأقصر — A long trip '.repeat(3), 1280,
        () => page.setViewportSize({ width: 360, height: 640 }), () => page.setViewportSize({ width: 1280, height: 800 })],
      ['larger text', 'رحلة طويلة إلى أسوان والأقصر — A long trip '.repeat(3), W,
        async () => { await page.click('#moreBtn'); await page.check('#setLarge'); await page.waitForFunction(() => 'large' in document.documentElement.dataset); },
        async () => { await page.uncheck('#setLarge'); await page.waitForFunction(() => !('large' in document.documentElement.dataset)); }],
    ];
    for (const [what, title, width, cutIt, back] of cases) {
      await open();
      await page.setViewportSize({ width, height: 800 });
      stub.replies.info = { ...INFO, title };
      await analyse();
      assert.equal(await cut(), false, `${what}: the title fits at first`);
      assert.equal(await hidden('ttlMore'), true, `${what}: no «عرض الكل» while it fits`);
      await cutIt();
      await more(true);
      assert.equal(await cut(), true, `${what}: the title is cut now`);
      assert.equal(await text('#ttlMore'), 'عرض الكل');
      await back();
      await more(false);
      await page.close();
      page = null;
    }
  });

  test('counting follows Arabic', async () => {
    await open();
    const got = await page.evaluate(async () => {
      const { text } = await import('/texts.js');
      return [0, 1, 2, 3, 10, 11, 100, 103].map((n) => text.listStarted(n));
    });
    assert.deepEqual(got, ['بدأ تحميل مفيش فيديوهات', 'بدأ تحميل فيديو واحد', 'بدأ تحميل فيديوهين', 'بدأ تحميل 3 فيديوهات',
      'بدأ تحميل 10 فيديوهات', 'بدأ تحميل 11 فيديو', 'بدأ تحميل 100 فيديو', 'بدأ تحميل 103 فيديوهات']);
  });
});

describe('the «⋮» menu and settings', () => {
  test('a program without settings: the menu holds only the folder button', async () => {
    await open();
    await page.click('#moreBtn');
    assert.equal(await hidden('menu'), false);
    assert.equal(await hidden('settings'), true);
    await page.keyboard.press('Escape');
    assert.equal(await hidden('menu'), true);
  });

  test('settings load, apply and save one change at a time; the app version shows', async () => {
    stub.replies.settings = settingsStub({ theme: 'light' });
    stub.replies.init = { ...DEFAULTS.init, appVersion: '1.4.0' };
    await open();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await waitText('#appVer', 'دورفالا 1.4.0');
    await page.click('#moreBtn');
    assert.equal(await hidden('settings'), false);
    assert.equal(await page.inputValue('#setAtOnce'), '3');
    await page.selectOption('#setAtOnce', '5');
    await page.selectOption('#setSpeed', '1024');
    await page.check('#setLarge');
    await page.selectOption('#setTheme', 'dark');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark' && 'large' in document.documentElement.dataset);
    const posted = calls('settings').filter((c) => c.method === 'POST').map((c) => JSON.parse(c.body));
    assert.deepEqual(posted, [{ atOnce: 5 }, { speedLimit: 1024 }, { largeText: true }, { theme: 'dark' }]);
    assert.equal(await page.locator('#setSpeed option:checked').textContent(), '1.0 MB/ث');
  });

  test('the clipboard is offered only once the user allowed it', async () => {
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
    stub.replies.settings = settingsStub();
    await open();
    await page.evaluate(() => navigator.clipboard.writeText('https://example.test/copied'));
    const lists = calls('jobs').length;
    await page.evaluate(() => dispatchEvent(new Event('focus')));
    // The focus reached the page: it asked for the list again; a clipboard
    // read, had it been made, has long answered by the ping period's end.
    await until(() => calls('jobs').length > lists, 'the list asked for on focus');
    await aPingPeriod();
    assert.equal(await hidden('offer'), true, 'not allowed: nothing offered');
    await page.click('#moreBtn');
    await page.check('#setClipboard');
    await until(() => calls('settings').some((c) => c.method === 'POST'));
    await page.waitForFunction(() => document.getElementById('setClipboard').checked);
    await page.evaluate(() => dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => !document.getElementById('offer').classList.contains('hide'));
    assert.equal(await text('#offerLink'), 'https://example.test/copied');
    await page.click('#offerYes');
    await until(() => calls('info').length === 1);
    assert.equal(calls('info')[0].query.url, 'https://example.test/copied');
    await ctx.clearPermissions();
  });
});

describe('every action reports its failure', () => {
  // [what, a state to reach, the stub's refusal, how to act, where the failure shows, its words]
  const BYE = 'مقدرتش أعمل ده دلوقتي.';
  const cases = [
    ['open the file', { state: 'done', percent: 100, file: '/d/a.mp4', size: 1 }, 'تم التحميل ✔', { reveal: { error: 'الملف مبقاش موجود مكانه: اتنقل أو اتمسح.' } }, '.openf', '.afail', 'الملف مبقاش موجود مكانه: اتنقل أو اتمسح.'],
    ['show in folder, no answer', { state: 'done', percent: 100, file: '/d/a.mp4', size: 1 }, 'تم التحميل ✔', { reveal: 'none\n' }, '.opend', '.afail', 'الملف مبقاش موجود مكانه: اتنقل أو اتمسح.'],
    ['pause', { state: 'downloading', percent: 20 }, 'بنزّل... 20%', { pause: { error: 'مينفعش أوقفه دلوقتي.' } }, '.pause', '.afail', 'مينفعش أوقفه دلوقتي.'],
    ['resume', { state: 'paused', percent: 20 }, 'متوقف مؤقتًا', { resume: 'bad\n' }, '.resume', '.afail', BYE],
    ['retry', { state: 'error', error: 'x' }, 'التحميل فشل', { retry: { error: 'مينفعش أعيده.' } }, '.again', '.afail', 'مينفعش أعيده.'],
    ['forget', { state: 'canceled' }, 'اتلغى التحميل.', { forget: 'bad\n' }, '.forget', '.afail', BYE],
  ];
  test('in the entry', async () => {
    await open();
    for (const [what, job, pst, replies, button, where, words] of cases) {
      const id = await entryIn(job, pst);
      Object.assign(stub.replies, replies);
      await page.click(item(id, button));
      await waitText(item(id, where), words);
      assert.equal(await shownIn(item(id, where)), true, what);
      for (const k of Object.keys(replies)) delete stub.replies[k];
    }
  });

  test('beside its control', async () => {
    const page2 = [
      ['clear finished', { forget: 'bad\n' }, async () => { await entryIn({ state: 'done', percent: 100, file: '/d/a.mp4', size: 1 }, 'تم التحميل ✔'); await page.click('#clear'); }, '#clearErr', BYE],
      ['open the downloads folder', { openfolder: { error: 'مجلد التحميلات مبقاش موجود. اختار مجلد تاني.' } }, async () => { await page.click('#moreBtn'); await page.click('#openFolder'); }, '#menuErr', 'مجلد التحميلات مبقاش موجود. اختار مجلد تاني.'],
      ['save a setting', { settings: (q, b, m) => (m === 'POST' ? 'bad\n' : { atOnce: 3, speedLimit: 0, theme: 'dark', largeText: false, clipboardOffer: false }) }, async () => { await page.click('#moreBtn'); await page.selectOption('#setAtOnce', '2'); }, '#menuErr', 'مقدرتش أحفظ الإعداد ده.'],
      ['paste without permission', {}, async () => { await page.click('#paste'); }, '#pasteNote', 'مقدرتش أقرأ الحافظة. دوس Ctrl+V في خانة الرابط.'],
      ['pick a folder', { pickfolder: { error: 'مقدرتش أفتح اختيار المجلد.' } }, async () => { await analyse(); await page.click('#pick'); }, '#err', 'مقدرتش أفتح اختيار المجلد.'],
    ];
    for (const [what, replies, act, where, words] of page2) {
      Object.assign(stub.replies, replies);
      await open();
      await page.waitForFunction(() => document.getElementById('ver').textContent !== 'المحرك: ...');
      await act();
      await waitText(where, words);
      assert.equal(await hidden(where.slice(1)), false, what);
      await page.close();
      page = null;
      stub.replies = {};
    }
  });
});

describe('every state at every size, with axe', () => {
  test('the states a user meets', async () => {
    stub.replies.settings = settingsStub();
    await open();
    const states = [
      ['idle', async () => {}, '#go'],
      ['analysing', async () => {
        stub.replies.info = () => new Promise(() => {});
        await page.fill('#url', 'https://example.test/slow');
        await page.click('#go');
      }, '#stop'],
      ['choices', async () => {
        await page.click('#stop');
        stub.replies.info = { ...INFO, title: 'عنوان طويل جدا — A very long title '.repeat(8) };
        await analyse();
      }, '#dl'],
      ['list', async () => {
        stub.replies.info = { ...INFO, list: true, count: 3, options: OPTIONS.map((o) => ({ ...o, size: 0 })), items: [1, 2, 3].map((i) => ({ index: i, title: `الدرس ${i}`, duration: 60 * i })) };
        await analyse();
      }, '#dl'],
      ['downloads', async () => {
        stub.replies.info = INFO;
        let n = 0;
        stub.replies.download = () => ({ id: `f${++n}`.padEnd(8, '0') });
        const jobs = [
          { state: 'downloading', percent: 40, speed: '1.5MiB/s', eta: '00:20' },
          { state: 'paused', percent: 20 },
          { state: 'canceled', percent: 100, kept: true, file: '/d/a.mp4' },
          { state: 'done', percent: 100, file: '/d/a-small.mp4', size: 7340032, originalSize: 23068672 },
          { state: 'error', error: 'النت فصل.' },
        ];
        for (const job of jobs) {
          await analyse();
          const id = await startDownload();
          stub.listed[id] = job;
        }
        await page.waitForFunction(() => document.querySelector('#jobs .pst.bad') && document.querySelectorAll('#jobs > li').length === 5);
      }, null],
      ['menu', async () => { await page.click('#moreBtn'); }, '#openFolder'],
      ['light', async () => { await page.selectOption('#setTheme', 'light'); await page.waitForFunction(() => document.documentElement.dataset.theme === 'light'); }, null],
      // The light theme with the choices on screen: a selected card, ticked
      // list items and the downloads with their bars below.
      ['light-choices', async () => {
        await page.keyboard.press('Escape');
        stub.replies.info = INFO;
        await analyse();
        await page.waitForSelector('#opts .opt.sel');
      }, '#dl'],
      ['light-list', async () => {
        stub.replies.info = { ...INFO, list: true, count: 3, options: OPTIONS.map((o) => ({ ...o, size: 0 })), items: [1, 2, 3].map((i) => ({ index: i, title: `الدرس ${i}`, duration: 60 * i })) };
        await analyse();
        await page.locator('#litems input').nth(1).uncheck();
        await page.waitForFunction(() => document.querySelectorAll('#litems input:checked').length === 2);
      }, '#dl'],
      // "system" on a light desktop follows it.
      ['system-light', async () => {
        await page.emulateMedia({ colorScheme: 'light' });
        await page.click('#moreBtn');
        await page.selectOption('#setTheme', 'system');
        await page.waitForFunction(() => document.documentElement.dataset.theme === 'system' && matchMedia('(prefers-color-scheme: light)').matches);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('menu').classList.contains('hide'));
      }, '#dl'],
      ['gone', async () => {
        await page.keyboard.press('Escape');
        stub.replies.ping = 'drop';
        stub.replies.jobs = 'drop';
        await page.waitForFunction(() => !document.getElementById('gone').classList.contains('hide'), null, { timeout: 15000 });
      }, null],
    ];
    // axe reads the text on them; a bar's track carries none, so each
    // surface is held to the theme's page background: light on light.
    const darkSurfaces = () => page.evaluate(() => {
      const luminance = (css) => {
        const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => v / 255)
          .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const light = luminance(getComputedStyle(document.body).backgroundColor) > 0.5;
      const shown = [...document.querySelectorAll('.opt.sel, .it label:has(input:checked), .bar, .card, .job')]
        .filter((e) => e.getClientRects().length);
      return {
        seen: shown.map((e) => (e.matches('label') ? 'ticked' : e.className)),
        dark: shown.filter((e) => (luminance(getComputedStyle(e).backgroundColor) > 0.5) !== light).map((e) => `${e.tagName}.${e.className}`),
      };
    });
    const seen = new Set();
    for (const [state, reach, main] of states) {
      await reach();
      await everySize(page, state, main);
      const surfaces = await darkSurfaces();
      assert.deepEqual(surfaces.dark, [], `${state}: every surface in the theme's shade`);
      if (state.includes('light')) surfaces.seen.forEach((c) => seen.add(c));
    }
    for (const c of ['opt sel', 'ticked', 'bar']) assert.ok(seen.has(c), `the light theme was looked at with ${c} on screen`);
  });
});
