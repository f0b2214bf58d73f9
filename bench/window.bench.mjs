// The app window: Debian's Chromium started as the program starts it
// (desktop/browser.cpp appWindowArgs: "--app=", its own profile, 560x900,
// Arabic, no first-run page), headful on a virtual display (Xvfb), on the
// real page (web/index.html and the built Cairo.ttf) served with stub API
// answers. Side by side in one run, alternating:
//
//  - flags: the program's arguments, with "--disable-features=Translate,
//    SpareRendererForSitePerProcess --renderer-process-limit=1
//    --disable-extensions --disable-gpu" (no spare renderer kept warm, one
//    renderer process at most, no extensions, drawing in software),
//    against "--disable-features=Translate" alone, as before;
//  - font loading: the page's "font-display:block" against "swap";
//  - the font: the built Cairo.ttf (cut to the page's characters and
//    weights) against BENCH_FONT_BEFORE, an uncut one, when that is set;
//  - preload: the page with a "<link rel=preload>" of the font in its head
//    against the page without it (whichever of the two web/index.html is,
//    the other is made from it);
//  - candidate switches, each added to the program's own, against the
//    program's alone: "--in-process-gpu" (the GPU process inside the
//    browser's), "--disable-component-update
//    --disable-background-networking" and "--js-flags=--lite-mode" (no
//    optimising JavaScript compiler); and the program's without
//    "--disable-extensions" or without "--disable-gpu" (nothing of that is
//    visible in the app window).
//
// Figures per start: spawn to first contentful paint of the page (the
// page's own paint timing, read over the DevTools protocol, against the
// clock at spawn), spawn to the Cairo font in use, and 4 s after the paint:
// the number of Chromium processes and their summed private memory
// (Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup) and PSS.
//
// Added for the measurement only: "--remote-debugging-port=0" (to read the
// paint timing) and "--no-sandbox" (Chromium refuses to run as root without
// it). Nothing leaves 127.0.0.1.
//
// Usage: [BENCH_FONT_BEFORE=FILE.ttf] node bench/window.bench.mjs [--runs=N] [--only=flags,font,cut,preload,switches]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../tests/system/lib/browser.mjs';
import {
  buildDir, median, pairedMedian, printMachine, printTable, removeTempDirs, repoRoot, runCount, saveResults,
  sideBySide, tempDir,
} from './lib/common.mjs';

const runs = runCount(7);
const fontFile = path.join(buildDir, 'web', 'Cairo.ttf');
if (!fs.existsSync(fontFile)) {
  console.error(`${fontFile} is missing: run bench/build.sh first (or set BENCH_BUILD)`);
  process.exit(2);
}
printMachine();
console.log(`runs: ${runs}, browser: ${CHROMIUM}`);

const BASE_ARGS = (url, profile) => [
  `--app=${url}`, `--user-data-dir=${profile}`, '--window-size=560,900', '--no-first-run',
  '--no-default-browser-check', '--lang=ar',
];
const PROGRAM_FLAGS = ['--disable-features=Translate,SpareRendererForSitePerProcess', '--renderer-process-limit=1', '--disable-extensions', '--disable-gpu'];
const FLAGS = {
  without: ['--disable-features=Translate'],
  program: PROGRAM_FLAGS,
  inProcessGpu: [...PROGRAM_FLAGS, '--in-process-gpu'],
  withExtensions: PROGRAM_FLAGS.filter((f) => f !== '--disable-extensions'),
  noBackground: [...PROGRAM_FLAGS, '--disable-component-update', '--disable-background-networking'],
  withGpu: PROGRAM_FLAGS.filter((f) => f !== '--disable-gpu'),
  liteJs: [...PROGRAM_FLAGS, '--js-flags=--lite-mode'],
};
const onlyArg = process.argv.find((a) => a.startsWith('--only='));
const only = new Set(onlyArg ? onlyArg.slice(7).split(',') : ['flags', 'font', 'cut', 'preload', 'switches']);

// ---- the virtual display -----------------------------------------------------

let display = null;
let xvfb = null;
for (let n = 90; n < 140 && !display; n++) {
  if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
  xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  if (fs.existsSync(`/tmp/.X11-unix/X${n}`)) display = `:${n}`;
  else xvfb.kill('SIGKILL');
}
if (!display) {
  console.error('no virtual display: is Xvfb installed (Debian package xvfb)?');
  process.exit(2);
}

// ---- the page, with stub answers -----------------------------------------------

const webDir = path.join(repoRoot, 'web');
const html = fs.readFileSync(path.join(webDir, 'index.html'), 'utf8').replace('__TOKEN__', '0'.repeat(32));
const css = fs.readFileSync(path.join(webDir, 'page.css'), 'utf8');
if (!css.includes('font-display:block')) throw new Error('web/page.css no longer says font-display:block: update this benchmark');
const PRELOAD = '<link rel="preload" href="Cairo.ttf" as="font" type="font/ttf" crossorigin>';
const withoutPreload = html.replace(/<link rel="?preload"?[^>]*Cairo\.ttf[^>]*>\n?/, '');
const withPreload = withoutPreload.replace('<link rel="stylesheet"', `${PRELOAD}\n<link rel="stylesheet"`);
// Each variant is the page with its own style sheet address ("page.css?v=").
const variant = (page, sheet) => page.replace('href="page.css"', `href="page.css?v=${sheet}"`);
const pages = {
  block: variant(html, 'block'),
  swap: variant(html, 'swap'),
  preload: variant(withPreload, 'block'),
  nopreload: variant(withoutPreload, 'block'),
};
const sheets = { block: css, swap: css.replace('font-display:block', 'font-display:swap') };
const fonts = { built: fs.readFileSync(fontFile) };
if (process.env.BENCH_FONT_BEFORE) fonts.before = fs.readFileSync(process.env.BENCH_FONT_BEFORE);
console.log(`font: ${fontFile} ${fonts.built.length} bytes${fonts.before ? `, before: ${fonts.before.length} bytes` : ''}`);
const server = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://127.0.0.1');
  const send = (type, body) => {
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(body);
  };
  if (u.pathname === '/Cairo.ttf') return send('font/ttf', fonts[u.searchParams.get('f')] || fonts.built);
  if (u.pathname === '/page.css') {
    const [sheet, which] = (u.searchParams.get('v') || 'block').split('-');
    const text = sheets[sheet] || sheets.block;
    return send('text/css', which ? text.replace(/Cairo\.ttf/g, `Cairo.ttf?f=${which}`) : text);
  }
  const file = /^\/([\w-]+\.js)$/.exec(u.pathname);
  if (file && fs.existsSync(path.join(webDir, file[1]))) return send('text/javascript', fs.readFileSync(path.join(webDir, file[1])));
  if (u.pathname === '/api/init') return send('application/json', '{"dir":"/home/u/Downloads","ytdlp":"2025.11.12"}\n');
  if (u.pathname.startsWith('/api/')) return send('application/json', '{"ok":true}\n');
  send('text/html; charset=utf-8', pages[u.searchParams.get('font')] || pages.block);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;

// ---- one start of the window ---------------------------------------------------

// Every process below pid (pid included), from /proc.
function tree(pid) {
  const kids = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const s = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return out;
}

function memoryKiB(pids) {
  let priv = 0;
  let pss = 0;
  for (const p of pids) {
    try {
      const s = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(s)?.[1] || 0);
      priv += kb('Private_Clean') + kb('Private_Dirty');
      pss += kb('Pss');
    } catch {
      // ended meanwhile
    }
  }
  return { priv, pss };
}

async function startWindow({ flags, fontMode, fontFile: which = 'built' }) {
  const profile = await tempDir('profile');
  const url = `http://127.0.0.1:${port}/?font=${fontMode}`;
  // Another font file: the page and its style sheet name it by another address.
  if (which !== 'built') {
    pages[`${fontMode}-${which}`] = pages[fontMode].replace(/Cairo\.ttf/g, `Cairo.ttf?f=${which}`)
      .replace(/page\.css\?v=(\w+)/, `page.css?v=$1-${which}`);
  }
  const pageUrl = which !== 'built' ? `http://127.0.0.1:${port}/?font=${fontMode}-${which}` : url;
  const spawnedAt = Date.now();
  const proc = spawn(CHROMIUM, [...BASE_ARGS(pageUrl, profile), ...FLAGS[flags], '--remote-debugging-port=0', '--no-sandbox'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
    detached: true,
  });
  let cdp;
  try {
    // Chromium writes the port it chose into the profile; wait until the
    // file is there and complete.
    const portFile = path.join(profile, 'DevToolsActivePort');
    let devPort = 0;
    for (let i = 0; i < 3000 && !(devPort > 0); i++) {
      devPort = Number((await fsp.readFile(portFile, 'utf8').catch(() => '')).split('\n')[0]);
      if (!(devPort > 0)) await sleep(10);
    }
    if (!(devPort > 0)) throw new Error('Chromium never named its DevTools port');
    cdp = await chromium.connectOverCDP(`http://127.0.0.1:${devPort}`);
    let page;
    for (let i = 0; i < 600 && !page; i++) {
      page = cdp.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(`http://127.0.0.1:${port}/`));
      if (!page) await sleep(10);
    }
    if (!page) throw new Error('the app window never showed the page');
    const t = await page.waitForFunction(() => {
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      const cairo = [...document.fonts].find((f) => f.family.replace(/"/g, '') === 'Cairo');
      if (!fcp || !cairo || cairo.status !== 'loaded') return null;
      const fontEntry = performance.getEntriesByType('resource').find((e) => /\/Cairo\.ttf(\?|$)/.test(e.name));
      return { fcp: performance.timeOrigin + fcp.startTime, font: performance.timeOrigin + (fontEntry ? fontEntry.responseEnd : fcp.startTime) };
    }, null, { timeout: 60_000, polling: 20 });
    const when = await t.jsonValue();
    await sleep(4000);
    const pids = tree(proc.pid);
    const mem = memoryKiB(pids);
    return { paint: when.fcp - spawnedAt, font: when.font - spawnedAt, processes: pids.length, privMiB: mem.priv / 1024, pssMiB: mem.pss / 1024 };
  } finally {
    await cdp?.close().catch(() => {});
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {
      // gone
    }
    await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
    await fsp.rm(profile, { recursive: true, force: true });
  }
}

// ---- the runs --------------------------------------------------------------------

const rows = [];
const samples = {};
function compare(what, a, b, nameA, nameB) {
  for (const [key, unit, label] of [
    ['paint', 'ms', 'spawn to first contentful paint'],
    ['font', 'ms', 'spawn to Cairo loaded'],
    ['processes', '', 'Chromium processes, 4 s after the paint'],
    ['privMiB', 'MiB', 'private memory of all of them'],
    ['pssMiB', 'MiB', 'PSS of all of them'],
  ]) {
    const va = a.map((x) => x[key]);
    const vb = b.map((x) => x[key]);
    samples[`${what}: ${label}`] = { [nameA]: va, [nameB]: vb };
    rows.push({
      figure: `${what}: ${label}`, unit, program: median(va), reference: median(vb), refName: nameB,
      target: '', digits: key === 'processes' ? 0 : 1, note: `${nameA} vs ${nameB}, paired difference ${pairedMedian(va, vb).toFixed(1)}`,
    });
  }
}

try {
  await startWindow({ flags: 'program', fontMode: 'block' });  // warm the disk cache of Chromium
  const pair = async (what, a, b, nameA, nameB) => {
    const [ra, rb] = await sideBySide(runs, [() => startWindow(a), () => startWindow(b)]);
    compare(what, ra, rb, nameA, nameB);
  };
  if (only.has('flags')) {
    await pair('flags', { flags: 'program', fontMode: 'block' }, { flags: 'without', fontMode: 'block' }, 'with the two flags', 'without them');
  }
  if (only.has('font')) {
    await pair('font', { flags: 'program', fontMode: 'swap' }, { flags: 'program', fontMode: 'block' }, 'font-display:swap', 'font-display:block');
  }
  if (only.has('cut') && fonts.before) {
    await pair('cut font', { flags: 'program', fontMode: 'block' }, { flags: 'program', fontMode: 'block', fontFile: 'before' },
      `cut (${fonts.built.length} B)`, `uncut (${fonts.before.length} B)`);
  }
  if (only.has('preload')) {
    await pair('preload', { flags: 'program', fontMode: 'preload' }, { flags: 'program', fontMode: 'nopreload' }, 'with preload', 'without');
  }
  if (only.has('switches')) {
    for (const [name, label] of [
      ['inProcessGpu', 'adding --in-process-gpu'],
      ['withExtensions', 'without --disable-extensions'],
      ['noBackground', 'adding --disable-component-update --disable-background-networking'],
      ['withGpu', 'without --disable-gpu'],
      ['liteJs', 'adding --js-flags=--lite-mode'],
    ]) {
      await pair(label, { flags: name, fontMode: 'block' }, { flags: 'program', fontMode: 'block' }, label, 'program\'s flags');
    }
  }
} finally {
  server.close();
  xvfb.kill('SIGKILL');
}

printTable('app window (headful Chromium on Xvfb)', rows);
for (const [k, v] of Object.entries(samples)) {
  console.log(`${k}: ${Object.entries(v).map(([n, xs]) => `${n} ${xs.map((x) => x.toFixed(0)).join(' ')}`).join(' | ')}`);
}
saveResults('window', rows, { samples });
await removeTempDirs();
