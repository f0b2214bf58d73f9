// The Windows build (build-win/dorvala.exe, made by scripts/build-windows.sh)
// started for real under Wine, headless: start-up line, engine extraction
// under the Windows names, lock file, token and Host checks, the server's
// guards (headers, 405, redirect, time limit), ping, init, a
// probe of local media, a page that goes away, the hand-off between two
// Windows processes, a download into an Arabic folder, compression by the
// real ffmpeg.exe, a cancel, and a start whose engine cannot be extracted.
// Also: engine output in code page 1256 unless the child is told UTF-8, a
// rename that another program blocks for a moment, a 300-character Arabic
// folder, no unpacked copies of killed engine runs left in TEMP; in a world
// of its own, the page before the engine on a first start, the Downloads
// folder that Windows knows, "show in folder" and the folder dialog through
// the system's programs only. Also runs build-win/dv_windows_tests.exe (the
// Windows-only checks of the platform layer) and checks the executable's
// resources.
//
// Folders: Wine gives every Windows process the LOCALAPPDATA and USERPROFILE
// of the prefix's user profile, whatever the Unix environment says (measured
// with Wine 8: a LOCALAPPDATA of Z:\tmp\... never reaches the program). So
// every Wine process here runs in a fresh temporary WINEPREFIX of its own
// test run, and the program's LOCALAPPDATA is C:\users\<USER>\AppData\Local
// inside it; the variable is still set to that same path. Wine names the
// profile after $USER, which is set to an Arabic name: the data folder, the
// engine paths and the default download folder all hold Arabic letters, as
// on the machine of an Arabic-speaking user.
//
// Stand-in: the upstream yt-dlp.exe cannot be fetched here, and Wine 8
// cannot give a Linux program the pipes of a Windows parent. So a test build
// embeds tests/windows/ytdlp_standin.cpp as yt-dlp.exe: a Windows program
// that is dorvala.exe's child with real pipes, exit status, job object and
// hidden window, and hands the run to Debian's yt-dlp through the bridge this
// file starts on 127.0.0.1 (DV_YTDLP_BRIDGE). The probe therefore runs for
// real; ffmpeg.exe is npm's real Windows build. Traffic: the bridge and the
// media server on 127.0.0.1 only; proxies point at the discard port.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileCrc32, zipEntries } from './lib/engineZip.mjs';
import { FINAL_STATES, pollJob, processesWithEnv, request, waitFor } from './lib/instance.mjs';
import { describeMedia, facts, ffmpegPath, fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';
import { buildOnce, mergeEnv, offlineEnv, repoRoot, run } from './lib/run.mjs';

const winBuild = process.env.DORVALA_WIN_BUILD ? path.resolve(process.env.DORVALA_WIN_BUILD) : path.join(repoRoot, 'build-win');
const winExe = path.join(winBuild, 'dorvala.exe');
const winTests = path.join(winBuild, 'dv_windows_tests.exe');
// platform/messages.h: a download folder too long for the engine.
const FOLDER_TOO_LONG = 'مسار المجلد ده طويل أوي على الويندوز بتاعك، والتحميل هيفشل فيه. '
  + 'اختار مجلد مساره أقصر، زي مجلد على طول جوه C:\\ أو D:\\ (مثلًا C:\\دورفالا)، وبعدين نزّل تاني.';
const winRecorder = path.join(winBuild, 'dv_recorder.exe');
const wine = ['/usr/lib/wine/wine64', '/usr/bin/wine'].find((p) => fs.existsSync(p));
const wineserver = ['/usr/lib/wine/wineserver64', '/usr/lib/wine/wineserver', '/usr/bin/wineserver'].find((p) => fs.existsSync(p));

const skipReason = (file) => {
  if (!wine || !wineserver) return 'Wine is not installed: run scripts/setup.sh';
  const shown = file.startsWith(repoRoot + path.sep) ? path.relative(repoRoot, file) : file;
  if (!fs.existsSync(file)) return `${shown} is missing: run scripts/build-windows.sh`;
  return false;
};

const YTDLP = '/usr/bin/yt-dlp';

// The Linux half of the yt-dlp stand-in: one connection per run. Reads
// "DVB2", the stand-in's working folder, the argument count and the
// arguments (32-bit little-endian counts and lengths), runs yt-dlp with them
// in that folder (the program names the download folder "." and makes it its
// child's working folder) and sends back frames of a kind byte
// ('o' stdout, 'e' stderr, 'x' exit status as text, last) and a 32-bit
// little-endian length. A connection that closes early (the stand-in was
// killed) kills yt-dlp. runs lists {args, workDir, code, killed, err} of every run.
// The Linux yt-dlp cannot run ffmpeg.exe, so its "--ffmpeg-location" becomes
// the Linux ffmpeg, the counterpart of the ffmpeg.exe a real yt-dlp.exe uses.
// Wine maps C:\ to ".../dosdevices/c:", a link to the drive folder; the link
// is resolved, as "--windows-filenames" would turn "c:" into "c#". The
// download folder comes typed ("home:PATH").
function driveResolved(a) {
  const m = /^(home:)?(\/.*\/dosdevices\/[a-z]:)(\/.*)?$/.exec(a);
  return m ? (m[1] || '') + fs.realpathSync(m[2]) + (m[3] || '') : a;
}

function bridgeArgs(args, ffmpeg) {
  return args.map((a, i) => (i > 0 && args[i - 1] === '--ffmpeg-location' ? ffmpeg : driveResolved(a)));
}

async function startBridge({ env, cwd, ffmpeg }) {
  const runs = [];
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    let buf = Buffer.alloc(0);
    let child = null;
    let record = null; // this connection's run
    const frame = (kind, data) => {
      const head = Buffer.alloc(5);
      head.write(kind, 0, 'latin1');
      head.writeUInt32LE(data.length, 1);
      if (!sock.destroyed) sock.write(Buffer.concat([head, data]));
    };
    // The request once it is all there, else null.
    const parse = () => {
      if (buf.length < 4 || buf.toString('latin1', 0, 4) !== 'DVB2') return null;
      let at = 4;
      const text = () => {
        if (buf.length < at + 4) return null;
        const len = buf.readUInt32LE(at);
        if (buf.length < at + 4 + len) return null;
        at += 4 + len;
        return buf.toString('utf8', at - len, at);
      };
      const workDir = text();
      if (workDir === null || buf.length < at + 4) return null;
      const n = buf.readUInt32LE(at);
      at += 4;
      const args = [];
      for (let i = 0; i < n; i++) {
        const a = text();
        if (a === null) return null;
        args.push(a);
      }
      return { workDir, args };
    };
    sock.on('data', (chunk) => {
      if (child) return;
      buf = Buffer.concat([buf, chunk]);
      const req = parse();
      if (!req) return;
      const { workDir, args } = req;
      record = { args, workDir, code: null, killed: false, err: '' };
      runs.push(record);
      // A stand-in without a working folder of its own runs where the bridge was told to.
      const runIn = workDir.startsWith('/') ? driveResolved(workDir) : cwd;
      child = spawn(YTDLP, bridgeArgs(args, ffmpeg), { cwd: runIn, env, stdio: ['ignore', 'pipe', 'pipe'] });
      child.stdout.on('data', (b) => frame('o', b));
      child.stderr.on('data', (b) => {
        record.err += b.toString('utf8');
        frame('e', b);
      });
      child.on('error', (e) => frame('e', Buffer.from(`ERROR: ${e.message}\n`)));
      child.on('close', (code) => {
        record.code = code ?? 1;
        frame('x', Buffer.from(String(record.code)));
        sock.end();
      });
    });
    sock.on('error', () => {});
    sock.on('close', () => {
      sockets.delete(sock);
      if (child && child.exitCode === null && child.signalCode === null) {
        // This connection's run: runs started since (the version query on a
        // loaded machine) are not the one killed here.
        record.killed = true;
        child.kill('SIGKILL');
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    runs,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}

// An Arabic Windows: Wine takes its user-interface language and ANSI code
// page (1256) from the Unix locale, which Debian does not ship compiled. It
// is compiled once into the temporary folder (glibc finds it through
// LOCPATH); without the "locales" sources the tests run under C.UTF-8.
function arabicLocale() {
  arabicLocale.made ??= buildOnce(path.join(os.tmpdir(), 'dorvala-locale-ar_EG'), async (work) => {
    const r = await run('localedef', ['-i', 'ar_EG', '-f', 'UTF-8', path.join(work, 'ar_EG.UTF-8')]);
    if (!fs.existsSync(path.join(work, 'ar_EG.UTF-8'))) throw new Error(`localedef: ${r.stderr}`);
  }).then((dir) => ({ LOCPATH: dir, LANG: 'ar_EG.UTF-8', LC_ALL: 'ar_EG.UTF-8' }), () => null);
  return arabicLocale.made;
}

const USER = 'أحمد';
const WIN_LOCAL = `C:\\users\\${USER}\\AppData\\Local`;
const URL_LINE = /^DORVALA_URL (http:\/\/127\.0\.0\.1:(\d+)\/)\n$/;

// A fresh Wine world: prefix, Unix home and the environment of every Wine
// process started in it. unix(winPath) maps a C: path into the prefix.
async function wineWorld() {
  const locale = (await arabicLocale()) || { LOCPATH: undefined, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-wine-'));
  const prefix = path.join(root, 'prefix');
  const home = path.join(root, 'home');
  await fsp.mkdir(home);
  const env = mergeEnv(process.env, offlineEnv, locale, {
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No Mono or Gecko installer in a fresh prefix; nothing here needs them.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    DISPLAY: undefined,
    WAYLAND_DISPLAY: undefined,
    HOME: home,
    USER,
    LOGNAME: USER,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    LOCALAPPDATA: WIN_LOCAL,
    DV_NOWINDOW: '1',
    DV_NOUPDATE: '1',
  });
  const bridge = await startBridge({ env: mergeEnv(process.env, offlineEnv, {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  }), cwd: home, ffmpeg: await ffmpegPath() });
  env.DV_YTDLP_BRIDGE = String(bridge.port);
  const unix = (winPath) => path.join(prefix, 'drive_c', ...winPath.replace(/^C:\\/i, '').split('\\'));
  const init = await run(wine, ['wineboot', '--init'], { env, cwd: home, timeout: 120_000 });
  assert.equal(init.code, 0, `wineboot: ${init.stderr}`);
  return {
    arabic: locale.LANG.startsWith('ar'),
    root,
    prefix,
    home,
    env,
    unix,
    bridge,
    // Ends every process of this prefix (only ours run in it) and removes it all.
    async dispose() {
      await run(wineserver, ['-k'], { env, timeout: 30_000 }).catch(() => null);
      await bridge.close();
      await fsp.rm(root, { recursive: true, force: true });
    },
  };
}

// Starts a Windows program under Wine; stdout and stderr are collected.
function spawnWine(world, exe, args = []) {
  const proc = spawn(wine, [exe, ...args], { cwd: world.home, env: world.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stdout.on('data', (s) => (out += s));
  proc.stderr.on('data', (s) => (err += s));
  const exited = new Promise((resolve) => {
    proc.on('error', (e) => resolve({ code: null, signal: null, error: e }));
    proc.on('exit', (code, signal) => resolve({ code, signal }));
  });
  return { proc, exited, stdout: () => out, stderr: () => err };
}

// A stand-in for a program of the system (tests/windows/recorder.cpp) at a
// Windows path of the world; reply, when given, is what it prints.
async function installRecorder(world, winPath, reply) {
  const file = world.unix(winPath);
  await fsp.mkdir(path.dirname(file), { recursive: true });
  await fsp.copyFile(winRecorder, file);
  if (reply !== undefined) await fsp.writeFile(`${file}.reply`, reply);
}

// The starts a recorder saw: [{exe, args}], oldest first.
async function recorded(world, winPath) {
  const text = await fsp.readFile(`${world.unix(winPath)}.calls`, 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Every powershell.exe a program could reach, each a recorder: the system's
// two, one on WINEPATH and one in the working folder. The program starts
// none of them on any path (its dialogs run in its own process);
// noPowerShell(world) checks that. Takes effect for Wine processes started
// after it, through world.env (Wine then runs these files, not its own
// stub); the caller adds other programs of its own to the list.
const POWERSHELL = 'C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe';
const POWERSHELL_X86 = 'C:\\windows\\syswow64\\WindowsPowerShell\\v1.0\\powershell.exe';
const POWERSHELL_DECOY = 'C:\\decoy\\powershell.exe';
async function recordPowerShell(world, reply) {
  await installRecorder(world, POWERSHELL, reply);
  await installRecorder(world, POWERSHELL_X86, reply);
  await installRecorder(world, POWERSHELL_DECOY);
  await fsp.copyFile(winRecorder, path.join(world.home, 'powershell.exe'));
  world.env.WINEDLLOVERRIDES = 'mscoree,mshtml=;powershell.exe=n';
  world.env.WINEPATH = 'C:\\decoy';
}
async function noPowerShell(world) {
  for (const ps of [POWERSHELL, POWERSHELL_X86, POWERSHELL_DECOY]) assert.deepEqual(await recorded(world, ps), [], ps);
  assert.equal(await fsp.readFile(path.join(world.home, 'powershell.exe.calls'), 'utf8').catch(() => ''), '');
}

// Waits for a line on a Windows program's standard output.
const saidLine = (p, line) => waitFor(() => p.stdout().split(/\r?\n/).includes(line), { message: `"${line}" from the helper` });

// Starts dorvala.exe and waits for its start-up line.
async function startProgram(world, timeout = 120_000) {
  const p = spawnWine(world, winExe);
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start-up line within ${timeout} ms`)), timeout);
    const check = () => {
      const m = URL_LINE.exec(p.stdout());
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[2]));
      }
    };
    p.proc.stdout.on('data', check);
    p.exited.then((x) => {
      clearTimeout(timer);
      reject(new Error(`dorvala.exe ended before its start-up line: ${JSON.stringify(x)}\nstdout: ${p.stdout()}\nstderr: ${p.stderr()}`));
    });
  });
  return {
    ...p,
    port,
    api: (urlPath, { token, ...opts } = {}) =>
      request(port, urlPath, { ...opts, headers: { ...(token ? { 'X-DV': token } : {}), ...(opts.headers || {}) } }),
    async stop() {
      p.proc.kill('SIGKILL');
      await p.exited;
    },
  };
}

const sha256 = async (file) => createHash('sha256').update(await fsp.readFile(file)).digest('hex');

describe('dorvala.exe under Wine', { skip: skipReason(winExe) || skipReason(winRecorder) }, () => {
  let media;
  let server;
  let world;
  let inst;
  let token;
  let lockText;
  const dataDir = () => world.unix(`${WIN_LOCAL}\\Dorvala`);
  const api = (urlPath, opts = {}) => inst.api(urlPath, { token, ...opts });

  before(async () => {
    media = await makeMedia();
    server = await startMediaServer(media.root);
    world = await wineWorld();
    // A folder of the same kind that another program left: never ours to remove.
    const foreign = world.unix(`C:\\users\\${USER}\\Temp\\_MEIforeign`);
    await fsp.mkdir(foreign, { recursive: true });
    await fsp.writeFile(path.join(foreign, 'keep'), '');
    await recordPowerShell(world);
    inst = await startProgram(world);
    lockText = await fsp.readFile(path.join(dataDir(), 'lock.json'), 'utf8');
    token = JSON.parse(lockText).token;
  });

  after(async () => {
    await inst?.stop();
    await world?.dispose();
    await server?.close();
  });

  test('prints exactly its start-up line, with a line feed', () => {
    assert.equal(inst.stdout(), `DORVALA_URL http://127.0.0.1:${inst.port}/\n`);
  });

  test('extracts every engine program under its Windows name into the Arabic profile, whole', async () => {
    const engine = path.join(dataDir(), 'engine');
    const names = (await fsp.readdir(engine)).filter((n) => !n.startsWith('.')).sort();
    assert.deepEqual(names, ['deno.exe', 'engine.json', 'ffmpeg.exe', 'yt-dlp.exe']);
    const npmFfmpeg = path.join(repoRoot, 'node_modules', '@ffmpeg-installer', 'win32-x64', 'ffmpeg.exe');
    assert.equal(await sha256(path.join(engine, 'ffmpeg.exe')), await sha256(npmFfmpeg));
    // deno.exe exits 53 without a word under Wine 8, so it is checked by
    // size and CRC-32 against the archive, and by content against npm's.
    const entries = await zipEntries(path.join(winBuild, 'engine.zip'));
    for (const e of entries) {
      const file = path.join(engine, e.name);
      assert.equal((await fsp.stat(file)).size, e.size, e.name);
      assert.equal(await fileCrc32(file), e.crc, e.name);
    }
    const npmDeno = path.join(repoRoot, 'node_modules', '@deno', 'win32-x64', 'deno.exe');
    assert.equal(await sha256(path.join(engine, 'deno.exe')), await sha256(npmDeno));
    assert.equal((await fsp.readFile(path.join(engine, '.archive-stamp'), 'utf8')).split('\n')[0], 'dorvala engine archive');
  });

  test('lock.json holds the port and a fresh 32-character token', () => {
    assert.match(lockText, /^\{"port":\d+,"token":"[0-9a-f]{32}"\}$/);
    assert.equal(JSON.parse(lockText).port, inst.port);
  });

  test('token and Host checks', async () => {
    const cases = [
      { what: 'no token', opts: { token: null }, status: 403, text: 'forbidden\n' },
      { what: 'wrong token', opts: { token: '0'.repeat(32) }, status: 403, text: 'forbidden\n' },
      { what: 'foreign Host', opts: { headers: { Host: `evil.example:${inst.port}` } }, status: 403, text: 'forbidden\n' },
      { what: 'localhost Host', opts: { headers: { Host: `localhost:${inst.port}` } }, status: 200 },
      { what: 'the token', opts: {}, status: 200 },
    ];
    for (const c of cases) {
      const r = await inst.api('/api/ping', { token, ...c.opts });
      assert.equal(r.status, c.status, c.what);
      if (c.text) assert.equal(r.text, c.text, c.what);
    }
    const page = await inst.api('/');
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
  });

  test('the server\'s guards hold in the Windows build', async () => {
    // No token in the page, the framing and sniffing headers, 405, and a
    // redirect that stays within the program.
    const page = await inst.api('/');
    assert.ok(!page.text.includes(token), 'the page carries the token');
    assert.equal(page.headers['x-frame-options'], 'DENY');
    assert.match(page.headers['content-security-policy'], /frame-ancestors 'none'/);
    assert.equal((await inst.api('/api/ping', { token, method: 'DELETE' })).status, 405);
    const moved = await inst.api(`//%5Cevil.example:${inst.port}/%0d%0aX-Injected:%201`);
    assert.equal(moved.status, 301);
    assert.equal(moved.headers['x-injected'], undefined);
    assert.equal(new URL(moved.headers.location, `http://127.0.0.1:${inst.port}/`).host, `127.0.0.1:${inst.port}`);
    // A request that never ends its header is cut after the time limit.
    const closed = await new Promise((resolve) => {
      const sock = net.connect(inst.port, '127.0.0.1');
      const t0 = Date.now();
      sock.on('connect', () => sock.write(`GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:${inst.port}\r\n`));
      sock.on('error', () => {});
      sock.on('close', () => resolve(Date.now() - t0));
      setTimeout(() => sock.destroy(), 90_000).unref();
    });
    assert.ok(closed < 85_000, `a half-sent request was held ${closed} ms`);
  });

  test('/api/init: the version that the extracted yt-dlp prints, and the Arabic default folder', async () => {
    // Learned in the background after the start: "?" until then.
    const init = await waitFor(async () => {
      const j = (await api('/api/init')).json;
      return j?.ytdlp && j.ytdlp !== '?' ? j : null;
    }, { timeout: 120_000, interval: 200, message: 'the yt-dlp version in /api/init' });
    const direct = await run(YTDLP, ['--version']);
    assert.equal(init.ytdlp, direct.stdout.trim());
    assert.match(init.ytdlp, /^\d{4}\.\d{2}\.\d{2}/);
    assert.equal(init.dir, `C:\\users\\${USER}\\Downloads\\دورفالا`);
    // The program's own version: project()'s in CMakeLists.txt, as in the version record.
    const cmake = await fsp.readFile(path.join(repoRoot, 'CMakeLists.txt'), 'utf8');
    assert.equal(init.appVersion, /^project\(dorvala VERSION (\d+\.\d+\.\d+)/m.exec(cmake)[1]);
  });

  test('/api/info runs the probe through the engine and answers in Arabic', async () => {
    const info = async (link) => (await api(`/api/info?url=${encodeURIComponent(link)}`)).json;
    const page = await info(server.url(fixtures.pageArabic));
    assert.equal(page.error, undefined, page.error);
    assert.equal(page.title, facts.titles.pageArabic);
    assert.equal(page.uploader, facts.uploaders.pageArabic);
    assert.equal(page.duration, facts.shortDuration);
    assert.deepEqual(page.options.map((o) => [o.id, o.size]), [['vbest', 0], ['amp3', 144000], ['am4a', 96000]]);
    const dash = await info(server.url(fixtures.pageDash));
    assert.deepEqual(dash.options.map((o) => o.id), ['v720', 'v360', 'amp3', 'am4a']);
    // The sentence for the user; the engine's own words only in the details.
    const none = await info(server.url(fixtures.noMedia));
    assert.deepEqual(Object.keys(none).sort(), ['details', 'error']);
    assert.equal(none.error, 'الرابط ده مش مدعوم أو مفيهوش فيديو.');
    assert.ok(none.details.includes(server.url(fixtures.noMedia)), none.details);
  });

  // The page's connection ends either way: closed (FIN) or reset (RST). The
  // server's watch of the socket (a zero-byte read and a peek) must see both.
  const goAway = [
    {
      how: 'closes its connection',
      async send(urlPath) {
        const ctl = new AbortController();
        const pending = api(urlPath, { signal: ctl.signal }).catch(() => null);
        return async () => {
          ctl.abort();
          await pending;
        };
      },
    },
    {
      how: 'resets its connection',
      async send(urlPath) {
        const sock = net.connect(inst.port, '127.0.0.1');
        sock.on('error', () => {});
        await new Promise((resolve) => sock.once('connect', resolve));
        sock.write(`GET ${urlPath} HTTP/1.1\r\nHost: 127.0.0.1:${inst.port}\r\nX-DV: ${token}\r\n\r\n`);
        return async () => sock.resetAndDestroy();
      },
    },
  ];
  for (const g of goAway) {
    test(`a page that ${g.how} ends its probe`, async () => {
      const before = world.bridge.runs.length;
      const leave = await g.send(`/api/info?url=${encodeURIComponent(server.url(`drip/${fixtures.page}`))}`);
      await waitFor(() => world.bridge.runs.length > before, { message: 'the probe to start' });
      await leave();
      const probe = world.bridge.runs[before];
      await waitFor(() => probe.code !== null, { timeout: 30_000, message: 'the probe to end' });
      assert.equal(probe.killed, true);
    });
  }

  test('a second start hands over to the serving instance: status 0, no output', async () => {
    const second = spawnWine(world, winExe);
    const x = await second.exited;
    assert.deepEqual(x, { code: 0, signal: null }, second.stderr());
    assert.equal(second.stdout(), '');
    assert.equal(await fsp.readFile(path.join(dataDir(), 'lock.json'), 'utf8'), lockText);
    assert.equal((await api('/api/ping')).status, 200);
  });

  const download = async (body) => {
    const r = await api('/api/download', { method: 'POST', body });
    assert.equal(r.status, 200, r.text);
    assert.match(r.json.id, /^[0-9a-f]{8}$/);
    return r.json.id;
  };
  const winSize = async (winPath) => (await fsp.stat(world.unix(winPath))).size;
  // Wine's registry has no LongPathsEnabled: off, as on a stock Windows.
  const longPathPolicy = (value) => run(wine, ['reg', 'add', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem',
    '/v', 'LongPathsEnabled', '/t', 'REG_DWORD', '/d', String(value), '/f'], { env: world.env, cwd: world.home });

  test('a download into an Arabic folder: folder made, saved, read back, file in place', async () => {
    const dir = `C:\\users\\${USER}\\تنزيلات عربية & (1)`;
    const id = await download({ url: server.url(fixtures.page), kind: 'video', value: 'best', dir, compress: 0 });
    assert.equal((await api('/api/init')).json.dir, dir);
    const saved = await fsp.readFile(path.join(dataDir(), 'config.json'), 'utf8');
    assert.equal(JSON.parse(saved).dir, dir);
    assert.ok(saved.includes('\\u0026') && !saved.includes('&'), saved);
    const { job } = await pollJob({ api }, id, { timeout: 90_000 });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.file, `${dir}\\${facts.titles.page}.mp4`);
    assert.equal(job.size, await winSize(job.file));
  });

  test('compression runs the real ffmpeg.exe under Wine', async () => {
    const dir = `C:\\users\\${USER}\\مضغوطة`;
    const id = await download({ url: server.url(fixtures.pageLong), kind: 'video', value: 'best', dir, compress: 3 });
    const seen = await pollJob({ api }, id, { timeout: 150_000 });
    assert.equal(seen.job.state, 'done', seen.job.error);
    assert.equal(seen.job.error, '');
    assert.ok(seen.states.includes('compressing'), seen.states.join(' > '));
    assert.equal(seen.job.file, `${dir}\\${facts.titles.pageLong} (مضغوط).mp4`);
    assert.deepEqual(await fsp.readdir(world.unix(dir)), [`${facts.titles.pageLong} (مضغوط).mp4`], 'the original is gone');
    const d = await describeMedia(world.unix(seen.job.file));
    assert.equal(d.video?.codec, 'h264');
    assert.equal(d.video.height, 480);
    assert.ok(Math.abs(d.duration - facts.longDuration) < 0.5, `duration ${d.duration}`);
  });

  test('compressing a finished download: ffmpeg.exe writes into a hidden staging folder, the copy lands beside the original', async () => {
    const dir = `C:\\users\\${USER}\\ضغط لاحق`;
    const id = await download({ url: server.url(fixtures.page), kind: 'video', value: 'best', dir, compress: 0 });
    const first = (await pollJob({ api }, id, { timeout: 90_000 })).job;
    assert.equal(first.state, 'done', first.error);
    const r = await api('/api/compress', { method: 'POST', body: { id, level: 3 } });
    assert.equal(r.status, 200, r.text);
    const { job } = await pollJob({ api }, r.json.id, { timeout: 150_000 });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.file, `${dir}\\${facts.titles.page} (مضغوط).mp4`);
    assert.equal(job.size, await winSize(job.file));
    assert.deepEqual((await fsp.readdir(world.unix(dir))).sort(),
      [`${facts.titles.page}.mp4`, `${facts.titles.page} (مضغوط).mp4`].sort(), 'the staging folder was left');
    assert.equal((await describeMedia(world.unix(job.file))).video?.codec, 'h264');
  });

  test('cancel ends the stand-in through its job object, and with it yt-dlp', async () => {
    const dir = `C:\\users\\${USER}\\ملغي`;
    const before = world.bridge.runs.length;
    const id = await download({ url: server.url(`/slow/${fixtures.long}`), kind: 'video', value: 'best', dir });
    const mid = await pollJob({ api }, id, { until: (j) => (j.state === 'downloading' && j.percent > 0) || FINAL_STATES.includes(j.state) });
    assert.equal(mid.job.state, 'downloading');
    assert.equal((await api(`/api/cancel?id=${id}`)).status, 200);
    const { job } = await pollJob({ api }, id, { timeout: 30_000 });
    assert.equal(job.state, 'canceled');
    const runs = world.bridge.runs.slice(before);
    assert.equal(runs.length, 1);
    // The bridge kills yt-dlp only when the stand-in's connection closes,
    // which only its end (by the job object) can cause.
    await waitFor(() => runs[0].code !== null, { message: 'yt-dlp to end' });
    assert.equal(runs[0].killed, true);
  });

  test('engine output arrives as UTF-8: an Arabic error line is shown intact', async () => {
    // The stand-in writes code page 1256 into its pipes, as yt-dlp.exe does,
    // unless PYTHONIOENCODING says utf-8; the emoji would not even survive
    // that. A folder where yt-dlp's ".part" file belongs makes it fail with
    // a line that names the path: the media is held back until it is there.
    // The engine names the download folder in its lines only when it is
    // given the folder whole, which a folder too long to be its working
    // folder is (under the long-path policy); in a shorter one the line
    // says just "dv00001.mp4.part".
    let parent = `C:\\users\\${USER}`;
    for (let i = 1; parent.length < 300; i++) parent += `\\مجلد الأخطاء العربية الطويل جدا رقم ${i}`;
    const dir = `${parent}\\خطأ عربي 🎬`;
    const unixDir = world.unix(dir);
    await fsp.mkdir(unixDir, { recursive: true });
    assert.equal((await longPathPolicy(1)).code, 0);
    let id;
    try {
      id = await download({ url: server.url(`held/${fixtures.pageArabic}`), kind: 'video', value: 'best', dir, compress: 0 });
    } finally {
      await longPathPolicy(0);
    }
    const staging = path.join(unixDir, `.dorvala-${id}`);
    await waitFor(() => server.requests.some((r) => r.path.startsWith('/held/') && !r.path.endsWith('.html')),
      { timeout: 90_000, message: 'the engine to ask for the media' });
    await fsp.mkdir(path.join(staging, 'dv00001.mp4.part'), { recursive: true });
    server.release();
    const { job } = await pollJob({ api }, id, { timeout: 90_000 });
    assert.equal(job.state, 'error');
    // The engine's line goes to the details, beside an Arabic sentence of ours.
    assert.match(job.error, /[\u0600-\u06FF]/);
    assert.ok(job.details.includes(`خطأ عربي 🎬/.dorvala-${id}/dv00001.mp4.part`), JSON.stringify(job));
  });

  test('a rename that another program blocks for a moment is tried again: the folder is saved', { skip: skipReason(winTests) }, async () => {
    // dv_windows_tests.exe holds config.json the way a virus scanner or a
    // reader without FILE_SHARE_DELETE does, until told to let go.
    const cfg = path.join(dataDir(), 'config.json');
    await fsp.writeFile(cfg, '{"dir":"C:\\\\قديم"}');
    const release = `C:\\users\\${USER}\\let-go-of-config`;
    const holder = spawnWine(world, winTests, ['--hold', `${WIN_LOCAL}\\Dorvala\\config.json`, release]);
    try {
      await saidLine(holder, 'held');
      const dir = `C:\\users\\${USER}\\مجلد بعد الانتظار`;
      const pending = api('/api/download', { method: 'POST', body: { url: server.url(fixtures.page), kind: 'video', value: 'best', dir, compress: 0 } });
      // The new content waits beside it while the rename is tried again.
      await waitFor(async () => (await fsp.readdir(dataDir())).some((n) => n.startsWith('config.json.tmp')), { message: 'the pending rename' });
      await fsp.writeFile(world.unix(release), '');
      const r = await pending;
      assert.equal(r.status, 200, r.text);
      assert.equal(JSON.parse(await fsp.readFile(cfg, 'utf8')).dir, dir);
      assert.deepEqual((await fsp.readdir(dataDir())).filter((n) => n.includes('.tmp')), []);
      const { job } = await pollJob({ api }, r.json.id, { timeout: 90_000 });
      assert.equal(job.state, 'done', job.error);
    } finally {
      await fsp.writeFile(world.unix(release), '').catch(() => {});
      await holder.exited;
    }
  });

  test('a 300-character Arabic folder: refused while the long-path policy is off, downloaded into once it is on', async () => {
    let dir = `C:\\users\\${USER}`;
    for (let i = 1; dir.length < 300; i++) dir += `\\مجلد التنزيلات العربية الطويل جدا رقم ${i}`;
    const body = { url: server.url(fixtures.page), kind: 'video', value: 'best', dir, compress: 0 };
    const savedBefore = (await api('/api/init')).json.dir;
    const refused = await api('/api/download', { method: 'POST', body });
    assert.equal(refused.status, 200, refused.text);
    assert.deepEqual(refused.json, { error: FOLDER_TOO_LONG });
    assert.equal((await api('/api/init')).json.dir, savedBefore, 'a refused folder is not saved');
    const on = await longPathPolicy(1);
    assert.equal(on.code, 0, on.stderr);
    let id;
    try {
      id = await download(body);
    } finally {
      await longPathPolicy(0);
    }
    assert.equal((await api('/api/init')).json.dir, dir);
    const { job } = await pollJob({ api }, id, { timeout: 90_000 });
    assert.equal(job.state, 'done', job.error);
    assert.equal(job.file, `${dir}\\${facts.titles.page}.mp4`);
    assert.equal(job.size, await winSize(job.file));
  });

  // yt-dlp.exe expands "%VAR%", "$VAR" and "${VAR}" in its download folder
  // and makes one character of "%%" and "$$" (the stand-in does the same
  // before the bridge): the program gives it the staging folder as its
  // working folder and "." as the folder; a folder too long to be a working
  // folder goes whole, written so that the expansion gives it back.
  // (The long one holds no "$" before a letter: the Linux yt-dlp behind the
  // bridge expands "$VAR" once more, the Unix way.)
  const oddNames = [
    { name: '%OS%' },
    { name: 'cost $$ and %%' },
    { name: '$HOME' },
    { name: "it's %OS%, 'cost $$ and %%'", long: true },
  ];
  for (const [i, { name, long }] of oddNames.entries()) {
    test(`a folder named ${JSON.stringify(name)}${long ? ' deep in a 300-character path' : ''} keeps its name: the file lands in it`, async () => {
      let parent = `C:\\users\\${USER}\\أسماء غريبة ${i}`;
      for (let n = 1; long && parent.length < 300; n++) parent += `\\مجلد التنزيلات العربية الطويل جدا رقم ${n}`;
      const dir = `${parent}\\${name}`;
      const body = { url: server.url(fixtures.page), kind: 'video', value: 'best', dir, compress: 0 };
      if (long) assert.equal((await longPathPolicy(1)).code, 0);
      let id;
      try {
        id = await download(body);
      } finally {
        if (long) await longPathPolicy(0);
      }
      const { job } = await pollJob({ api }, id, { timeout: 90_000 });
      assert.equal(job.state, 'done', job.error);
      assert.equal(job.file, `${dir}\\${facts.titles.page}.mp4`);
      assert.deepEqual(await fsp.readdir(world.unix(parent)), [name], 'nothing beside the folder');
      assert.deepEqual(await fsp.readdir(world.unix(dir)), [`${facts.titles.page}.mp4`]);
      assert.equal(job.size, await winSize(job.file));
    });
  }

  test('engine runs that were killed leave no unpacked copy in TEMP, and nothing else is touched', async () => {
    // Every stand-in run unpacks "_MEI<pid>2" into its TEMP as the one-file
    // yt-dlp.exe does, and only an orderly end removes it. The probes of
    // the pages that went away and the cancelled download were killed.
    const temp = world.unix(`C:\\users\\${USER}\\Temp`);
    const left = async () => {
      const out = [];
      const walk = async (d) => {
        for (const e of await fsp.readdir(d, { withFileTypes: true }).catch(() => [])) {
          if (e.name === '_MEIforeign') continue;
          if (e.name.startsWith('_MEI') || e.name.startsWith('dorvala-')) out.push(path.relative(temp, path.join(d, e.name)));
          if (e.isDirectory()) await walk(path.join(d, e.name));
        }
      };
      await walk(temp);
      return out;
    };
    assert.ok(world.bridge.runs.some((r) => r.killed), 'no engine run was killed');
    let seen = [];
    await waitFor(async () => (seen = await left()).length === 0, { timeout: 60_000, message: 'no leftovers' }).catch(() => {});
    assert.deepEqual(seen, []);
    assert.ok(fs.existsSync(path.join(temp, '_MEIforeign', 'keep')), 'a folder of another program was touched');
  });

  test('no powershell.exe was started by anything above', async () => {
    await noPowerShell(world);
  });

  test('after all that, standard output still holds only the start-up line', () => {
    assert.equal(inst.stdout(), `DORVALA_URL http://127.0.0.1:${inst.port}/\n`);
  });
});

// The desktop side in a world of its own, whose explorer.exe and
// powershell.exe are recorders (WINEDLLOVERRIDES makes Wine run those files
// rather than its own built-in programs), whose Downloads folder was moved
// (as OneDrive moves it) and whose PATH and working folder hold more
// copies of powershell.exe. The folder dialog and the message box run in
// the program's own process: no powershell.exe ever starts, from anywhere.
// (No decoy explorer.exe: Wine's own shell starts explorer.exe by its bare
// name, and would run it.)
describe('dorvala.exe under Wine: first start and the desktop', { skip: skipReason(winExe) || skipReason(winTests) || skipReason(winRecorder) }, () => {
  const SYS_EXPLORER = 'C:\\windows\\system32\\explorer.exe';
  const WIN_EXPLORER = 'C:\\windows\\explorer.exe';
  const RUNDLL32 = 'C:\\windows\\system32\\rundll32.exe';
  const MOVED_DOWNLOADS = `C:\\users\\${USER}\\OneDrive\\التنزيلات`;
  const CHOSEN = `C:\\users\\${USER}\\المختار`;
  let media;
  let server;
  let world;
  let p;
  let port;
  let token;
  const api = (urlPath, opts = {}) => request(port, urlPath, { ...opts, headers: { 'X-DV': token, ...(opts.headers || {}) } });

  before(async () => {
    media = await makeMedia();
    server = await startMediaServer(media.root);
    world = await wineWorld();
    const reg = await run(wine, ['reg', 'add', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders',
      '/v', '{374DE290-123F-4565-9164-39C4925E467B}', '/t', 'REG_EXPAND_SZ', '/d', MOVED_DOWNLOADS, '/f'], { env: world.env, cwd: world.home });
    assert.equal(reg.code, 0, reg.stderr);
    for (const exe of [SYS_EXPLORER, WIN_EXPLORER, RUNDLL32]) await installRecorder(world, exe);
    // A folder it would print, were a picker of PowerShell's ever asked.
    await recordPowerShell(world, `${CHOSEN}\r\n`);
    // Wine's own desktop process (explorer.exe, started by the set-up
    // above) must go too: from now on every explorer.exe is the recorder.
    await run(wineserver, ['-k'], { env: world.env, timeout: 30_000 }).catch(() => null);
    world.env.WINEDLLOVERRIDES = 'mscoree,mshtml=;explorer.exe,powershell.exe,rundll32.exe=n';
  });

  after(async () => {
    p?.proc.kill('SIGKILL');
    await p?.exited;
    await world?.dispose();
    await server?.close();
  });

  test('a first start serves the page at once and says «preparing» until the engine is in place', async () => {
    // The extraction is held at its lock by dv_windows_tests.exe, so the
    // in-between state lasts as long as the test needs it.
    const engine = `${WIN_LOCAL}\\Dorvala\\engine`;
    await fsp.mkdir(world.unix(engine), { recursive: true });
    const release = `C:\\users\\${USER}\\let-go-of-the-engine`;
    const holder = spawnWine(world, winTests, ['--lock', `${engine}\\.extract.lock`, release]);
    await saidLine(holder, 'locked');
    p = spawnWine(world, winExe);
    const lockFile = path.join(world.unix(`${WIN_LOCAL}\\Dorvala`), 'lock.json');
    const lock = await waitFor(async () => JSON.parse(await fsp.readFile(lockFile, 'utf8')), { timeout: 120_000, message: 'lock.json' });
    ({ port, token } = lock);
    assert.equal((await request(port, '/')).status, 200, 'the page is served');
    assert.equal((await api('/api/engine')).text, '{"error":"","state":"preparing"}\n');
    assert.equal(p.stdout(), '', 'the start-up line comes with the engine');
    // init answers at once: the version is not known before the engine is.
    assert.equal((await api('/api/init')).json.ytdlp, '?');
    assert.equal((await api('/api/engine')).json.state, 'preparing');
    await fsp.writeFile(world.unix(release), '');
    await holder.exited;
    await waitFor(() => URL_LINE.test(p.stdout()), { timeout: 120_000, message: 'the start-up line' });
    assert.equal(p.stdout(), `DORVALA_URL http://127.0.0.1:${port}/\n`);
    assert.equal((await api('/api/engine')).text, '{"error":"","state":"ready"}\n');
    const names = (await fsp.readdir(world.unix(engine))).filter((n) => !n.startsWith('.')).sort();
    assert.deepEqual(names, ['deno.exe', 'engine.json', 'ffmpeg.exe', 'yt-dlp.exe']);
    await waitFor(async () => /^\d{4}\.\d{2}\.\d{2}/.test((await api('/api/init')).json.ytdlp),
      { timeout: 120_000, message: 'the version once the engine is in place' });
  });

  // A machine without a Chromium-family browser (this prefix has none): the
  // page opens in a tab of the default browser (rundll32's
  // FileProtocolHandler, a recorder here). A second start opens another tab
  // only when no page is alive; with one, it only shows the message box
  // (which returns at once under Wine without a display).
  test('a second start without an app browser: a tab when no page lives, none while one does', async () => {
    const env = { ...world.env };
    delete env.DV_NOWINDOW;
    const second = async () => {
      const q = spawn(wine, [winExe], { cwd: world.home, env, stdio: 'ignore' });
      return new Promise((resolve) => q.on('exit', (code) => resolve(code)));
    };
    // What a start set going (the default browser's call, a recorder that
    // writes its line before it ends) has ended: no late record can come.
    const settled = () => waitFor(async () => !(await processesWithEnv('WINEPREFIX', world.prefix))
      .some((q) => q.cmdline.some((a) => /rundll32\.exe/i.test(a))), { message: 'rundll32.exe to end' });
    assert.equal(await second(), 0);
    await waitFor(async () => (await recorded(world, RUNDLL32)).length > 0, { message: 'the default browser to be asked for a tab' });
    await settled();
    const tabs = await recorded(world, RUNDLL32);
    assert.equal(tabs.length, 1);
    assert.equal(tabs[0].args[0], 'url.dll,FileProtocolHandler');
    assert.match(tabs[0].args[1], new RegExp(`^http://127\\.0\\.0\\.1:${port}/#c=[0-9a-f]{32}$`));
    // The page of that tab pings.
    assert.equal((await api('/api/ping')).status, 200);
    assert.equal(await second(), 0);
    await settled();
    assert.equal((await recorded(world, RUNDLL32)).length, 1, 'a second tab was opened');
  });

  test('the default folder is in the Downloads folder that Windows knows, not USERPROFILE\\Downloads', async () => {
    assert.equal((await api('/api/init')).json.dir, `${MOVED_DOWNLOADS}\\دورفالا`);
  });

  test('"show in folder" with spaces and commas: the shell\'s call, never Explorer\'s "/select," command line', async () => {
    // SHOpenFolderAndSelectItems needs Wine's own explorer.exe; with the
    // recorder in its place it fails (class not registered) and the folder
    // is opened through the shell, which starts System32's explorer.exe with
    // the folder as one argument. Selecting the file is checked only on real
    // Windows (README).
    // The page names a finished job, never a path: download into the folder.
    const folder = `C:\\users\\${USER}\\فيديوهات, 2024\\a b`;
    const started = await api('/api/download', { method: 'POST', body: { url: server.url(fixtures.page), kind: 'video', value: 'best', dir: folder, compress: 0 } });
    assert.equal(started.status, 200, started.text);
    const { job } = await pollJob({ api }, started.json.id, { timeout: 120_000 });
    assert.equal(job.state, 'done', job.error);
    assert.equal((await api(`/api/reveal?id=${started.json.id}`)).text, '{"ok":true}\n');
    const opened = async () => (await recorded(world, SYS_EXPLORER)).filter((c) => !c.args.includes('/desktop'));
    const calls = await waitFor(async () => { const c = await opened(); return c.length ? c : null; }, { message: 'Explorer to be started' });
    assert.deepEqual(calls.map((c) => c.args), [[folder]]);
    assert.deepEqual(await recorded(world, WIN_EXPLORER), []);
  });

  test('"open the file" with no program for it: the "Open with" dialog, else an Arabic error; no child started', async () => {
    // Under Wine without a display neither the shell nor the "Open with"
    // dialog can open a file whose kind no program claims; the page gets the
    // Arabic sentence. That the dialog opens is checked only on real Windows.
    const folder = `C:\\users\\${USER}\\بلا برنامج`;
    const started = await api('/api/download', { method: 'POST', body: { url: server.url(fixtures.page), kind: 'video', value: 'best', dir: folder, compress: 0 } });
    assert.equal(started.status, 200, started.text);
    const { job } = await pollJob({ api }, started.json.id, { timeout: 120_000 });
    assert.equal(job.state, 'done', job.error);
    const before = (await recorded(world, SYS_EXPLORER)).length;
    const r = await api(`/api/reveal?mode=file&id=${started.json.id}`);
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json, { error: 'مقدرتش أفتح الملف. جرّب تفتحه من المجلد بتاعه.' });
    assert.equal((await recorded(world, SYS_EXPLORER)).length, before, 'opening a file starts no Explorer');
    await noPowerShell(world);
  });

  test('the folder dialog runs in the program itself: no powershell.exe anywhere; no dialog to show is a cancel', async () => {
    // Wine without a display cannot make the dialog (CoCreateInstance
    // fails): the answer is the cancel's, an empty folder, at once. Picking
    // and cancelling in the real dialog are checked only on real Windows.
    const r = await api(`/api/pickfolder?cur=${encodeURIComponent(`C:\\users\\${USER}`)}`);
    assert.equal(r.text, '{"dir":""}\n');
    await noPowerShell(world);
  });
});

// Windows has no reaper: each engine child sits in a kill-on-close job
// object whose only handle is the program's, so the system ends the child
// when the program's handles close, however the program ends. Killed here
// while yt-dlp.exe waits on a site that never answers; left alone, the
// stand-in would wait as long as the Linux yt-dlp behind it (20 s or more).
describe('dorvala.exe under Wine, killed outright', { skip: skipReason(winExe) }, () => {
  test('its engine children end with it', async () => {
    const media = await makeMedia();
    const server = await startMediaServer(media.root);
    const world = await wineWorld();
    try {
      const inst = await startProgram(world);
      const { token } = JSON.parse(await fsp.readFile(path.join(world.unix(`${WIN_LOCAL}\\Dorvala`), 'lock.json'), 'utf8'));
      const standins = async () => (await processesWithEnv('WINEPREFIX', world.prefix))
        .filter((p) => p.cmdline.some((a) => /yt-dlp\.exe/i.test(a)));
      // A page that never ends but never goes silent either: yt-dlp gives up
      // on a silent server after 20 s, which a loaded machine can reach
      // before the kill below has been seen through.
      inst.api(`/api/info?url=${encodeURIComponent(server.url(`drip/${fixtures.page}`))}`, { token }).catch(() => null);
      // The probe, not the version query that start-up runs in the background.
      const probe = await waitFor(() => world.bridge.runs.find((r) => r.args.includes('-J')), { message: 'the probe to start' });
      await waitFor(async () => (await standins()).length > 0, { message: 'yt-dlp.exe to show' });
      inst.proc.kill('SIGKILL');
      await inst.exited;
      await waitFor(async () => (await standins()).length === 0, { timeout: 15_000, interval: 50, message: 'yt-dlp.exe to end with the program' });
      // The bridge ends its yt-dlp only when the stand-in's connection
      // closes, which only the stand-in's end can cause.
      await waitFor(() => probe.code !== null, { timeout: 15_000, message: 'the Linux yt-dlp behind it to end' });
      assert.equal(probe.killed, true);
    } finally {
      await world.dispose();
      await server.close();
    }
  });
});

describe('dorvala.exe under Wine, engine folder blocked', { skip: skipReason(winExe) || skipReason(winRecorder) }, () => {
  test('extraction fails: status 1, no start-up line, no lock file', async () => {
    const world = await wineWorld();
    try {
      // A file where the engine folder belongs: the folder cannot be made,
      // and the first engine file cannot be written. The message box
      // (MessageBoxW in the program's own process) returns at once under
      // Wine without a display; no powershell.exe is started for it.
      await recordPowerShell(world);
      const data = world.unix(`${WIN_LOCAL}\\Dorvala`);
      await fsp.mkdir(data, { recursive: true });
      await fsp.writeFile(path.join(data, 'engine'), 'not a folder');
      const p = spawnWine(world, winExe);
      const x = await p.exited;
      assert.deepEqual(x, { code: 1, signal: null }, p.stderr());
      assert.equal(p.stdout(), '');
      // run/ is made at start; the port is saved only once the program serves.
      assert.deepEqual((await fsp.readdir(data)).sort(), ['engine', 'run']);
      await noPowerShell(world);
    } finally {
      await world.dispose();
    }
  });
});

describe('dorvala.exe resources', { skip: skipReason(winExe) }, () => {
  test('icon, version record, manifest and GUI subsystem', async () => {
    const r = await run(process.env.DV_PYTHON || 'python3', [path.join(repoRoot, 'tests', 'resources', 'check_resources.py'), winExe]);
    assert.equal(r.code, 0, r.stdout + r.stderr);
  });
});

describe('Windows-only checks under Wine', { skip: skipReason(winTests) }, () => {
  test('dv_windows_tests.exe passes', async (t) => {
    const world = await wineWorld();
    if (!world.arabic) t.diagnostic('no Arabic locale (localedef or the "locales" package missing): error texts are only checked in English');
    try {
      // Wine's null display driver: windows without a display, so that the
      // notification checks can make their hidden window (with no driver at
      // all Wine refuses every window). It takes effect for a desktop
      // started after it, hence the wait for this prefix's server to end.
      const drivers = await run(wine, ['reg', 'add', 'HKCU\\Software\\Wine\\Drivers', '/v', 'Graphics', '/d', 'null', '/f'],
        { env: world.env, cwd: world.home, timeout: 120_000 });
      assert.equal(drivers.code, 0, `reg add: ${drivers.stderr}`);
      await run(wineserver, ['-w'], { env: world.env, timeout: 120_000 });
      let r = await run(wine, [winTests], { env: world.env, cwd: world.home, timeout: 300_000 });
      // Wine under heavy load now and then fails to start a process at all
      // ("Internal error", in Arabic «خطأ داخلي»: the new process never came
      // up). That says nothing about our code: a run whose every failed
      // check says so is repeated once. doctest prints each failure as
      // "FILE(LINE): ERROR: ..." followed by its message.
      const failures = (out) => out.split(/\n(?=\S[^\n]*: ERROR: )/).filter((b) => / ERROR: /.test(b));
      const wineStartFault = (b) => /exec .*: (Internal error|خطأ داخلي)/.test(b);
      const faults = failures(r.stdout);
      if (r.code !== 0 && faults.length && faults.every(wineStartFault)) {
        t.diagnostic(`run again after Wine could not start a process: ${faults.join('; ')}`);
        r = await run(wine, [winTests], { env: world.env, cwd: world.home, timeout: 300_000 });
      }
      assert.deepEqual(failures(r.stdout), [], r.stdout);
      assert.match(r.stdout, /\[doctest\] test cases: +\d+ \| +\d+ passed \| +0 failed/);
      for (const line of r.stdout.split('\n').filter((l) => /: MESSAGE: /.test(l))) t.diagnostic(line.trim());
      assert.equal(r.code, 0, r.stderr);
    } finally {
      await world.dispose();
    }
  });
});
