// Browser test: the app window as the user sees it. The real program opens
// its real window in Debian's Chromium on a virtual X display (Xvfb) of
// 1366x768, the most common laptop screen among our users, with the
// browser's interface in English while the page is Arabic (the setting in
// which Chromium offers to translate). Screenshots of the whole display
// must show the page and nothing of the browser over it: no translation
// bubble, no "restore pages" bubble after the browser was killed, no
// profile error after a cut-off settings file; and the window must lie
// inside the screen.
//
// Stand-ins, and why:
// - "chromium" on the program's PATH is a script of the test that records
//   its arguments and the profile's settings file as it finds them, then
//   runs /usr/bin/chromium with the program's arguments and a few of its
//   own: --no-sandbox (the tests run as root, where Chromium refuses to
//   start with its sandbox; the program never passes it), --test-type (so
//   that Chromium does not cover the page with a warning about that flag)
//   and the flags that keep it from calling outside hosts.
//
// The page's own window fitting is also checked headless against made-up
// screens (taskbars on each side, small and second screens), where
// moveTo/resizeTo are recorded rather than done.
//
// DV_SCREENSHOTS=<folder> keeps a PNG of the display for every start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import zlib from 'node:zlib';
import { CHROMIUM, chromiumArgs, launchBrowser } from './lib/browser.mjs';
import { processesWithEnv, startInstance, waitFor } from './lib/instance.mjs';
import { run } from './lib/run.mjs';

const SCREEN = Object.freeze({ w: 1366, h: 768 });
const SHOTS = process.env.DV_SCREENSHOTS || '';

const shQuote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

// ---- the X display ---------------------------------------------------------

// Starts Xvfb on a display number of its own choosing (written to fd 3).
// Resolves with {display, close()}.
async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.w}x${SCREEN.h}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let err = '';
  proc.stderr.on('data', (b) => (err += b));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdio[3].on('data', (b) => {
      out += b;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    proc.on('error', reject);
    exited.then(() => reject(new Error(`Xvfb ended before it was ready: ${err}`)));
  });
  return {
    display,
    async close() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await exited;
    },
  };
}

// ---- screenshots -----------------------------------------------------------

// Decodes the ZPixmap that `xwd -root` writes into {width, height, rgb}.
function parseXwd(buf) {
  const f = (i) => buf.readUInt32BE(i * 4);
  const headerSize = f(0);
  const format = f(2);
  const width = f(4);
  const height = f(5);
  const lsbFirst = f(7) === 0;
  const bpp = f(11);
  const bytesPerLine = f(12);
  const masks = [f(14), f(15), f(16)];
  const ncolors = f(19);
  if (format !== 2 || (bpp !== 32 && bpp !== 24)) throw new Error(`unexpected xwd picture: format ${format}, ${bpp} bits a pixel`);
  const shifts = masks.map((m) => {
    let s = 0;
    while (m && !(m & 1)) {
      m >>>= 1;
      s++;
    }
    return s;
  });
  const start = headerSize + ncolors * 12;
  const step = bpp / 8;
  const rgb = Buffer.alloc(width * height * 3);
  // Xvfb's usual picture (32 bits, least significant byte first, 8 bits a
  // channel): byte reads, which keep a loaded machine's screenshots quick.
  if (bpp === 32 && lsbFirst && shifts.join() === '16,8,0' && masks.every((m, c) => m >>> shifts[c] === 0xff)) {
    for (let y = 0; y < height; y++) {
      for (let x = 0, o = start + y * bytesPerLine, p = y * width * 3; x < width; x++, o += 4, p += 3) {
        rgb[p] = buf[o + 2];
        rgb[p + 1] = buf[o + 1];
        rgb[p + 2] = buf[o];
      }
    }
    return { width, height, rgb };
  }
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = start + y * bytesPerLine + x * step;
      const v = lsbFirst ? buf.readUIntLE(o, step) : buf.readUIntBE(o, step);
      const p = (y * width + x) * 3;
      for (let c = 0; c < 3; c++) rgb[p + c] = (v & masks[c]) >>> shifts[c];
    }
  }
  return { width, height, rgb };
}

function toPng({ width, height, rgb }) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), body]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(typed));
    return Buffer.concat([len, typed, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function screenshot(display, file) {
  const r = await run('xwd', ['-root', '-silent', '-display', display, '-out', file], { timeout: 30_000 });
  if (r.code !== 0) throw new Error(`xwd: ${r.stderr}`);
  return parseXwd(await fsp.readFile(file));
}

// Counts what the page cannot have drawn. Every colour of the page is warm
// (its background, cards, text and gold all have clearly more red than
// blue), while the browser's own bubbles, bars and dialogs are grey or white
// (or blue): bright pixels with nearly equal channels, or bluish ones, belong
// to something over the page. The black around the window is dark.
function foreignPixels({ width, height, rgb }) {
  let n = 0;
  for (let i = 0; i < width * height * 3; i += 3) {
    const r = rgb[i];
    const g = rgb[i + 1];
    const b = rgb[i + 2];
    const hi = Math.max(r, g, b);
    if (hi >= 64 && (hi - Math.min(r, g, b) <= 12 || b > r)) n++;
  }
  return n;
}

// The gold of the page's main button and logo: the page has been drawn.
function goldPixels({ width, rgb }, rect) {
  let n = 0;
  for (let y = rect.y; y < rect.y + rect.h; y++) {
    for (let x = rect.x; x < rect.x + rect.w; x++) {
      const i = (y * width + x) * 3;
      if (rgb[i] > 200 && rgb[i + 1] > 120 && rgb[i + 1] < 200 && rgb[i + 2] < 80) n++;
    }
  }
  return n;
}

// ---- the windows on the display --------------------------------------------

// The visible windows of Chromium app windows ("127.0.0.1" is the instance
// part of their class), each {id, x, y, w, h}.
async function appWindows(display) {
  const env = { ...process.env, DISPLAY: display };
  const found = await run('xdotool', ['search', '--onlyvisible', '--classname', '^127\\.0\\.0\\.1$'], { env, timeout: 30_000 });
  const out = [];
  for (const id of found.stdout.split(/\s+/).filter(Boolean)) {
    const g = await run('xdotool', ['getwindowgeometry', '--shell', id], { env, timeout: 30_000 });
    const v = Object.fromEntries(g.stdout.trim().split('\n').map((l) => l.split('=')));
    if (g.code === 0 && v.WIDTH) out.push({ id, x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) });
  }
  return out;
}

async function windowTree(display) {
  const r = await run('xwininfo', ['-root', '-tree', '-display', display], { timeout: 30_000 });
  return r.stdout;
}

// ---- the chromium stand-in -------------------------------------------------

async function chromiumWrapper(root) {
  const bin = path.join(root, 'bin');
  const rec = path.join(root, 'starts');
  await fsp.mkdir(bin);
  await fsp.mkdir(rec);
  const own = ['--no-sandbox', '--test-type', ...chromiumArgs.filter((a) => a !== '--headless' && a !== '--no-sandbox')];
  const script = `#!/bin/sh
# Test stand-in for chromium: records the start, then the real browser.
n=${shQuote(rec)}/$(date +%s%N)-$$
for a in "$@"; do
  case "$a" in
    --user-data-dir=*) cp "\${a#--user-data-dir=}/Default/Preferences" "$n.prefs" 2>/dev/null || : ;;
  esac
done
printf '%s\\0' "$@" > "$n.tmp" && mv "$n.tmp" "$n.args"
exec ${shQuote(CHROMIUM)} ${own.map(shQuote).join(' ')} "$@"
`;
  await fsp.writeFile(path.join(bin, 'chromium'), script, { mode: 0o755 });
  return {
    bin,
    // Every start so far, oldest first: {args, prefs (text or null)}.
    async starts() {
      const names = (await fsp.readdir(rec)).filter((n) => n.endsWith('.args')).sort();
      const out = [];
      for (const n of names) {
        const args = (await fsp.readFile(path.join(rec, n), 'utf8')).slice(0, -1).split('\0');
        const prefs = await fsp.readFile(path.join(rec, n.replace(/\.args$/, '.prefs')), 'utf8').catch(() => null);
        out.push({ args, prefs });
      }
      return out;
    },
  };
}

// ---- the test --------------------------------------------------------------

describe('the app window on a 1366x768 X display', () => {
  let xvfb;
  let root;
  let wrapper;
  let localAppData;
  let home;
  let inst;
  const prefsFile = () => path.join(localAppData, 'Dorvala', 'profile', 'Default', 'Preferences');
  // Where a slow or stuck start stands, on standard error as it happens:
  // a run that reaches its time limit then shows its last step.
  const note = (what) => console.error(`# ${new Date().toISOString()} ${what}`);

  before(async () => {
    xvfb = await startXvfb();
    root = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-window-'));
    localAppData = path.join(root, 'lad');
    home = path.join(root, 'home');
    await fsp.mkdir(localAppData);
    await fsp.mkdir(home);
    wrapper = await chromiumWrapper(root);
    if (SHOTS) await fsp.mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await inst?.stop({ keepDirs: true });
    if (localAppData) {
      // Anything of the browser that outlived its program.
      for (const p of await processesWithEnv('LOCALAPPDATA', localAppData)) {
        try {
          process.kill(p.pid, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
      await waitFor(async () => (await processesWithEnv('LOCALAPPDATA', localAppData)).length === 0, {
        timeout: 30_000,
        message: 'the browser processes to end',
      });
    }
    await xvfb?.close();
    if (root) await fsp.rm(root, { recursive: true, force: true });
  });

  // Starts the program with its window and waits until the page is drawn
  // in a window that has come to rest. Returns the window and the start's
  // record from the stand-in.
  async function startWithWindow(name) {
    note(`${name}: starting the program`);
    const earlier = (await wrapper.starts()).length;
    inst = await startInstance({
      localAppData,
      home,
      seed: true,
      env: {
        DV_NOWINDOW: undefined,
        DISPLAY: xvfb.display,
        PATH: `${wrapper.bin}:${process.env.PATH}`,
        // Chromium on Linux takes its interface language from these, not
        // from --lang: an English browser.
        LANGUAGE: 'en_US:en',
        LANG: 'C.UTF-8',
        LC_ALL: undefined,
      },
    });
    note(`${name}: the program answers on port ${inst.port}`);
    const start = await waitFor(async () => (await wrapper.starts())[earlier], { timeout: 60_000, message: `${name}: the browser start` });
    note(`${name}: the browser started`);
    let seen = [];
    const win = await waitFor(async () => {
      seen = await appWindows(xvfb.display);
      if (seen.length !== 1) return null;
      const w = seen[0];
      const inside = w.x >= 0 && w.y >= 0 && w.x + w.w <= SCREEN.w && w.y + w.h <= SCREEN.h;
      return inside && goldPixels(await screenshot(xvfb.display, path.join(root, 'screen.xwd')), w) > 5000 ? w : null;
    }, { timeout: 120_000, interval: 250, message: `${name}: the page drawn in a window inside the screen` }).catch((e) => {
      e.message += `; app windows seen last: ${JSON.stringify(seen)}`;
      throw e;
    });
    note(`${name}: the page is drawn`);
    return { win, start };
  }

  // Watches the display for a while: the translation bubble comes a moment
  // after the page's language is known, the others at start. Every picture
  // must be free of foreign pixels.
  async function expectNothingOverThePage(name) {
    let last;
    for (let i = 0; i < 16; i++) {
      last = await screenshot(xvfb.display, path.join(root, 'screen.xwd'));
      const n = foreignPixels(last);
      if (n > 0) {
        const file = path.join(SHOTS || os.tmpdir(), `dorvala-window-${name}-covered.png`);
        await fsp.writeFile(file, toPng(last));
        assert.fail(`${name}: ${n} pixels of browser interface over the page (see ${file})\n${await windowTree(xvfb.display)}`);
      }
      await sleep(500);
    }
    if (SHOTS) await fsp.writeFile(path.join(SHOTS, `window-${name}.png`), toPng(last));
  }

  function expectFits(win, name) {
    // At most the screen's height, at least the usable minimum, centred.
    assert.ok(win.x >= 0 && win.y >= 0 && win.x + win.w <= SCREEN.w && win.y + win.h <= SCREEN.h, `${name}: ${JSON.stringify(win)}`);
    assert.equal(win.w, 560, name);
    assert.equal(win.h, SCREEN.h, `${name}: as tall as the screen allows`);
    assert.ok(Math.abs(win.x - (SCREEN.w - win.x - win.w)) <= 1, `${name}: centred, ${JSON.stringify(win)}`);
  }

  // Waits until the browser has marked its session as running (and so as
  // crashed, should it die now), then kills it and the program outright.
  async function killEverything() {
    note('kill: waiting for the session mark');
    await waitFor(async () => JSON.parse(await fsp.readFile(prefsFile(), 'utf8')).profile?.exit_type === 'Crashed', {
      timeout: 60_000,
      message: 'the browser to mark its running session',
    });
    const mainBrowser = (await processesWithEnv('LOCALAPPDATA', localAppData))
      .filter((p) => p.exe === '/usr/lib/chromium/chromium' && !p.cmdline.some((a) => a.startsWith('--type=')));
    assert.equal(mainBrowser.length, 1, 'one browser main process');
    note(`kill: the browser (pid ${mainBrowser[0].pid}) and the program`);
    process.kill(mainBrowser[0].pid, 'SIGKILL');
    await inst.stop({ keepDirs: true });
    inst = null;
    note('kill: waiting for the last processes and the window to go');
    await waitFor(async () => (await processesWithEnv('LOCALAPPDATA', localAppData)).length === 0, {
      timeout: 30_000,
      message: 'every process of the killed session to end',
    });
    await waitFor(async () => (await appWindows(xvfb.display)).length === 0, { timeout: 30_000, message: 'the window to go' });
  }

  test('first start: the window fits the screen and no translation is offered', async () => {
    const { win, start } = await startWithWindow('first');
    expectFits(win, 'first start');
    await expectNothingOverThePage('first');
    assert.match(start.args[0], /^--app=http:\/\/127\.0\.0\.1:\d+\/\?app#c=[0-9a-f]{32}$/);
    assert.ok(start.args.includes('--hide-crash-restore-bubble'), start.args.join(' '));
    // The program never weakens the browser itself.
    assert.ok(!start.args.includes('--no-sandbox'), start.args.join(' '));
  });

  test('after the browser was killed, the next window opens without a restore bubble', async () => {
    await killEverything();
    assert.equal(JSON.parse(await fsp.readFile(prefsFile(), 'utf8')).profile.exit_type, 'Crashed', 'the browser left a crashed session');
    const { win, start } = await startWithWindow('after-kill');
    expectFits(win, 'after the kill');
    await expectNothingOverThePage('after-kill');
    // Chromium shows no such bubble in an app window at all, but Chrome and
    // Edge may elsewhere: the browser must find its last session marked as
    // ended cleanly.
    assert.ok(start.prefs, 'the settings file was there at the start');
    const prefs = JSON.parse(start.prefs);
    assert.equal(prefs.profile.exit_type, 'Normal');
    assert.equal(prefs.profile.exited_cleanly, true);
  });

  test('a settings file cut off by a forced shutdown brings no profile error', async () => {
    await killEverything();
    const text = await fsp.readFile(prefsFile());
    await fsp.writeFile(prefsFile(), text.subarray(0, Math.min(300, text.length >> 1)));
    const { win, start } = await startWithWindow('cut-off');
    expectFits(win, 'after the cut-off file');
    await expectNothingOverThePage('cut-off');
    assert.equal(JSON.parse(start.prefs).profile.exit_type, 'Normal');
  });
});

// The page's own rule, headless, against made-up screens: moveTo and
// resizeTo are recorded rather than done. Same cases as the program's rule
// for Windows (tests/desktop/browser_test.cpp).
describe('the page fits its own app window into the work area', () => {
  let inst;
  let browser;

  before(async () => {
    inst = await startInstance({ seed: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await inst?.stop();
  });

  async function fitCalls(screen, address, { framed = false } = {}) {
    const page = await browser.context.newPage();
    try {
      await page.addInitScript((s) => {
        for (const [k, v] of Object.entries(s)) Object.defineProperty(Screen.prototype, k, { get: () => v, configurable: true });
        window.__fit = [];
        window.moveTo = (x, y) => window.__fit.push(['moveTo', x, y]);
        window.resizeTo = (w, h) => window.__fit.push(['resizeTo', w, h]);
      }, screen);
      if (framed) {
        await page.route(`${inst.base}frame`, (route) => route.fulfill({ contentType: 'text/html', body: `<iframe src="${address}"></iframe>` }));
        await page.goto(`${inst.base}frame`);
        // The page refuses every frame (frame-ancestors 'none'), so its
        // script never runs there; should a frame ever load it, it must
        // still leave the window alone.
        const frame = await waitFor(() => page.frames().find((f) => f !== page.mainFrame()), { message: 'the frame' });
        await frame.waitForLoadState().catch(() => {});
        const inside = await frame.evaluate(() => (document.getElementById('url') ? window.__fit : 'refused')).catch(() => 'refused');
        return { top: await page.evaluate(() => window.__fit), framed: inside === 'refused' ? [] : inside };
      }
      await page.goto(address);
      return await page.evaluate(() => window.__fit);
    } finally {
      await page.close();
    }
  }

  const scr = (availLeft, availTop, availWidth, availHeight) => ({ availLeft, availTop, availWidth, availHeight });
  const cases = [
    ['1366x768, taskbar at the bottom', scr(0, 0, 1366, 728), [403, 0], [560, 728]],
    ['full HD: the designed size, centred', scr(0, 0, 1920, 1032), [680, 66], [560, 900]],
    ['taskbar at the top', scr(0, 40, 1366, 728), [403, 40], [560, 728]],
    ['taskbar on the left', scr(62, 0, 1304, 768), [434, 0], [560, 768]],
    ['too low for the form: the minimum height', scr(0, 0, 1024, 400), [232, 0], [560, 480]],
    ['too narrow: the minimum width', scr(0, 0, 320, 1000), [0, 50], [360, 900]],
    ['second screen left of the first', scr(-1366, -200, 1366, 728), [-963, -200], [560, 728]],
  ];
  for (const [name, screen, pos, size] of cases) {
    test(name, async () => {
      assert.deepEqual(await fitCalls(screen, `${inst.base}?app`), [['moveTo', ...pos], ['resizeTo', ...size]]);
    });
  }

  test('an ordinary tab or a frame leaves its window alone', async () => {
    const screen = scr(0, 0, 1366, 728);
    assert.deepEqual(await fitCalls(screen, inst.base), []);
    assert.deepEqual(await fitCalls(screen, `${inst.base}?x=app`), []);
    assert.deepEqual(await fitCalls(screen, `${inst.base}?app`, { framed: true }), { top: [], framed: [] });
  });
});
