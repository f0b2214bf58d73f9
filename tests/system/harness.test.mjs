// Checks of the system-test harness itself: the generated media, the media
// server, what the real yt-dlp makes of the fixtures, and the instance
// helpers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  engineSeed, FINAL_STATES, instanceEnv, listProcesses, pollJob, processesWithEnv, request,
  seedEngine, startInstance, waitFor,
} from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { BASE_MARKER, describeMedia, ffmpegPath, fixtures, makeMedia } from './lib/media.mjs';
import { startMediaServer } from './lib/mediaServer.mjs';
import { mergeEnv, offlineEnv, run } from './lib/run.mjs';

const YTDLP = '/usr/bin/yt-dlp';

const fx = systemFixture({ name: 'harness' });
let media, server, scratch;
before(async () => ({ media, server, scratch } = await fx.ready));

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);

describe('generated media', () => {
  const cases = [
    { name: fixtures.clip, duration: 6, streams: [['video', 'h264', 360], ['audio', 'aac']] },
    { name: fixtures.long, duration: 24, streams: [['video', 'h264', 720], ['audio', 'aac']] },
    { name: fixtures.big, duration: 30, streams: [['video', 'h264', 1080], ['audio', 'aac']] },
    { name: fixtures.dash, duration: 6, streams: [['video', 'h264', 360], ['video', 'h264', 720], ['audio', 'aac']] },
    { name: fixtures.hls, duration: 6, streams: [['video', 'h264', 360], ['audio', 'aac'], ['video', 'h264', 720], ['audio', 'aac']] },
    { name: fixtures.thumb, streams: [['video', 'mjpeg', 180]] },
  ];
  for (const c of cases) {
    test(`${c.name} is what ffmpeg reads back`, async () => {
      const d = await describeMedia(path.join(media.root, c.name));
      assert.ok(d.ok, d.text);
      if (c.duration) near(d.duration, c.duration, 0.3, 'duration');
      assert.deepEqual(
        d.streams.map((s) => (s.kind === 'video' ? [s.kind, s.codec, s.height] : [s.kind, s.codec])),
        c.streams,
      );
    });
  }

  test('pages describe their video with JSON-LD that points at served files', async () => {
    const pages = [fixtures.page, fixtures.pageArabic, fixtures.pageOdd, fixtures.pageDash, fixtures.pageHls, fixtures.pageLong];
    for (const page of pages) {
      const html = await fsp.readFile(path.join(media.root, page), 'utf8');
      const m = /<script type="application\/ld\+json">(.*?)<\/script>/s.exec(html);
      assert.ok(m, `${page} has no JSON-LD`);
      const ld = JSON.parse(m[1]);
      assert.equal(ld['@type'], 'VideoObject');
      for (const key of ['contentUrl', 'thumbnailUrl']) {
        assert.ok(ld[key].startsWith(BASE_MARKER), `${page} ${key}`);
        assert.ok(fs.existsSync(path.join(media.root, ld[key].slice(BASE_MARKER.length))), `${page} ${key} names no file`);
      }
    }
    const plain = await fsp.readFile(path.join(media.root, fixtures.noMedia), 'utf8');
    assert.doesNotMatch(plain, /ld\+json|<video|\.mp4|\.m3u8|\.mpd/);
  });

  test('the folder is made once and reused', async () => {
    const again = await makeMedia();
    assert.equal(again.root, media.root);
    assert.ok(fs.existsSync(path.join(media.root, '.complete')));
    await fsp.access(await ffmpegPath(), fs.constants.X_OK);
  });
});

describe('media server', () => {
  let clip;
  before(async () => {
    clip = await fsp.readFile(path.join(media.root, fixtures.clip));
  });

  test('content types', async () => {
    const table = [
      [fixtures.dash, 'application/dash+xml'],
      [fixtures.hls, 'application/vnd.apple.mpegurl'],
      ['hls/v0_000.ts', 'video/mp2t'],
      ['dash/init-stream0.mp4', 'video/mp4'],
      [fixtures.clip, 'video/mp4'],
      [fixtures.page, 'text/html; charset=utf-8'],
      [fixtures.thumb, 'image/jpeg'],
    ];
    for (const [p, type] of table) {
      const r = await request(server.port, `/${p}`);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers['content-type'], type, p);
    }
  });

  test('whole files and HEAD', async () => {
    const r = await request(server.port, `/${fixtures.clip}`);
    assert.equal(r.status, 200);
    assert.equal(r.headers['accept-ranges'], 'bytes');
    assert.equal(Number(r.headers['content-length']), clip.length);
    assert.ok(r.body.equals(clip));
    const h = await request(server.port, `/${fixtures.clip}`, { method: 'HEAD' });
    assert.equal(h.status, 200);
    assert.equal(Number(h.headers['content-length']), clip.length);
    assert.equal(h.body.length, 0);
  });

  test('byte ranges', async () => {
    const n = clip.length;
    const table = [
      // range header, status, first byte, last byte (null: whole file)
      ['bytes=0-99', 206, 0, 99],
      ['bytes=100-', 206, 100, n - 1],
      ['bytes=-10', 206, n - 10, n - 1],
      ['bytes=5-5', 206, 5, 5],
      [`bytes=0-${n * 10}`, 206, 0, n - 1],
      [`bytes=${n}-`, 416],
      ['bytes=5-2', 416],
      ['bytes=0-1,5-6', 200, 0, n - 1],
      ['items=0-5', 200, 0, n - 1],
    ];
    for (const [range, status, first, last] of table) {
      const r = await request(server.port, `/${fixtures.clip}`, { headers: { Range: range } });
      assert.equal(r.status, status, range);
      if (status === 416) {
        assert.equal(r.headers['content-range'], `bytes */${n}`, range);
        continue;
      }
      assert.ok(r.body.equals(clip.subarray(first, last + 1)), `${range}: wrong bytes`);
      if (status === 206) assert.equal(r.headers['content-range'], `bytes ${first}-${last}/${n}`, range);
    }
    const seen = server.requests.find((q) => q.range === 'bytes=-10');
    assert.equal(seen.path, `/${fixtures.clip}`);
  });

  test('missing and forbidden paths are 404', async () => {
    const table = ['/nothing.mp4', '/dash', '/dash/', '/../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd',
      '/.complete', '/slow/nothing.mp4', '/rate/100/nothing.mp4', '/%zz'];
    for (const p of table) {
      const r = await request(server.port, p);
      assert.equal(r.status, 404, p);
    }
  });

  test('pages name the origin and the prefix they were asked under', async () => {
    const table = [
      ['/', `${server.origin}/`],
      ['/slow/', `${server.origin}/slow/`],
      ['/rate/5000/', `${server.origin}/rate/5000/`],
    ];
    for (const [prefix, base] of table) {
      const r = await request(server.port, `${prefix}${fixtures.page}`);
      assert.equal(r.status, 200, prefix);
      assert.ok(!r.text.includes(BASE_MARKER), prefix);
      const ld = JSON.parse(/<script type="application\/ld\+json">(.*?)<\/script>/s.exec(r.text)[1]);
      assert.equal(ld.contentUrl, `${base}${fixtures.clip}`);
      assert.equal(ld.thumbnailUrl, `${base}${fixtures.thumb}`);
      assert.equal(Number(r.headers['content-length']), r.body.length);
    }
    assert.equal(server.url(fixtures.clip), `${server.origin}/${fixtures.clip}`);
    assert.equal(server.url(`/slow/${fixtures.clip}`), `${server.origin}/slow/${fixtures.clip}`);
  });

  test('throttled prefixes deliver no faster than their rate', async () => {
    // Lower bounds only: the sleeps between 16 KiB pieces make these the
    // least time a throttled reply can take.
    const table = [
      // prefix, bytes asked for, least time in ms (sleeps between pieces)
      ['/slow/', 256 * 1024, 15 * (16384 / (256 * 1024)) * 1000],
      ['/rate/65536/', 128 * 1024, 7 * (16384 / 65536) * 1000],
    ];
    for (const [prefix, bytes, least] of table) {
      const t0 = Date.now();
      const r = await request(server.port, `${prefix}${fixtures.clip}`, { headers: { Range: `bytes=0-${bytes - 1}` } });
      const took = Date.now() - t0;
      assert.equal(r.status, 206);
      assert.ok(r.body.equals(clip.subarray(0, bytes)), prefix);
      assert.ok(took >= least * 0.9, `${prefix}: ${bytes} bytes in ${took} ms, expected at least ${least} ms`);
    }
  });

  test('a client that goes away mid-transfer does not disturb the server', async () => {
    await new Promise((resolve, reject) => {
      const req = http.get(server.url(`/slow/${fixtures.long}`), (res) => {
        res.once('data', () => {
          req.destroy();
          resolve();
        });
      });
      req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(e)));
    });
    const r = await request(server.port, `/${fixtures.clip}`);
    assert.equal(r.status, 200);
    assert.ok(r.body.equals(clip));
  });

  test('a hanging request is cut by close()', async () => {
    const own = await startMediaServer(media.root);
    try {
      // The client gives up on its own; on a busy machine this first request
      // may never have reached the server, so the next one is told apart by
      // its query.
      await assert.rejects(request(own.port, `/hang/${fixtures.clip}`, { signal: AbortSignal.timeout(100) }), { name: 'AbortError' });
      const pending = request(own.port, `/hang/${fixtures.clip}?kept`);
      let settled = false;
      pending.then(() => (settled = true), () => (settled = true));
      await waitFor(() => own.requests.some((r) => r.path.endsWith('?kept')), { message: 'the request to arrive' });
      // A later request answered in full: the server has had its turn at the
      // hanging one and left it hanging.
      const later = await request(own.port, `/${fixtures.clip}`);
      assert.equal(later.status, 200);
      assert.equal(settled, false, 'a /hang/ request was answered');
      await own.close();
      await assert.rejects(pending);
    } finally {
      // A failure above must not leave the hanging request holding the test
      // process open.
      await own.close();
    }
  });
});

describe('yt-dlp on the fixtures', () => {
  // The real yt-dlp from Debian, offline: proxies at the discard port, the
  // loopback interface exempted, configuration and cache in a scratch home.
  const ytEnv = (extra) => {
    const home = path.join(scratch, 'home');
    return mergeEnv(process.env, offlineEnv, {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
    }, extra);
  };
  const describeUrl = async (url, extra) => {
    const r = await run(YTDLP, ['-J', '--no-playlist', '--no-warnings', url], { env: ytEnv(extra), timeout: 90_000 });
    let json;
    try {
      json = JSON.parse(r.stdout);
    } catch {
      json = undefined;
    }
    return { ...r, json };
  };
  const videoHeights = (j) => j.formats.filter((f) => f.vcodec && f.vcodec !== 'none').map((f) => f.height).sort((a, b) => a - b);
  const audioOnly = (j) => j.formats.filter((f) => f.acodec && f.acodec !== 'none' && (!f.vcodec || f.vcodec === 'none'));

  const checkDashFormats = (j) => {
    assert.deepEqual(videoHeights(j), [360, 720]);
    for (const f of j.formats) {
      assert.equal(f.filesize, null, `${f.format_id} filesize`);
      assert.ok(f.tbr > 0, `${f.format_id} tbr`);
    }
    for (const f of j.formats.filter((x) => x.height)) {
      assert.match(f.vcodec, /^avc1/);
      assert.equal(f.acodec, 'none');
    }
    const audio = audioOnly(j);
    assert.equal(audio.length, 1);
    assert.match(audio[0].acodec, /^mp4a/);
    assert.equal(audio[0].ext, 'm4a');
    assert.equal(audio[0].abr, 128);
  };
  const checkHlsFormats = (j) => {
    assert.deepEqual(videoHeights(j), [360, 720]);
    for (const f of j.formats) {
      assert.match(f.vcodec, /^avc1/);
      assert.match(f.acodec, /^mp4a/);
      assert.ok(f.tbr > 0);
      assert.equal('filesize' in f, false);
    }
    assert.equal(audioOnly(j).length, 0);
  };
  const checkDirect = (j) => {
    assert.equal(j.formats.length, 1);
    assert.equal(j.formats[0].vcodec, null);
    assert.equal(j.formats[0].height, undefined);
  };
  const checkNoMetadata = (j) => {
    for (const key of ['duration', 'uploader', 'thumbnail']) assert.equal(j[key], undefined, key);
  };
  const checkPage = (title, uploader, duration) => (j) => {
    assert.equal(j.title, title);
    assert.equal(j.uploader, uploader);
    assert.equal(j.duration, duration);
    assert.equal(j.thumbnail, server.url(fixtures.thumb));
  };

  const f = fixtures;
  const t = () => media.facts.titles;
  const u = () => media.facts.uploaders;
  const cases = [
    { name: 'DASH manifest', path: f.dash, check: (j) => { assert.equal(j.title, 'manifest'); checkNoMetadata(j); checkDashFormats(j); } },
    { name: 'HLS master playlist', path: f.hls, check: (j) => { assert.equal(j.title, 'master'); checkNoMetadata(j); checkHlsFormats(j); } },
    { name: 'direct MP4', path: f.clip, check: (j) => { assert.equal(j.title, 'clip'); checkNoMetadata(j); checkDirect(j); } },
    { name: 'JSON-LD page', path: f.page, check: (j) => { checkPage(t().page, u().page, 6)(j); checkDirect(j); } },
    { name: 'Arabic JSON-LD page', path: f.pageArabic, check: (j) => { checkPage(t().pageArabic, u().pageArabic, 6)(j); checkDirect(j); } },
    { name: 'page with an awkward title', path: f.pageOdd, check: (j) => { checkPage(t().pageOdd, u().pageArabic, 6)(j); checkDirect(j); } },
    { name: 'long JSON-LD page', path: f.pageLong, check: (j) => { checkPage(t().pageLong, u().page, 24)(j); checkDirect(j); } },
    {
      name: 'JSON-LD page over DASH',
      path: f.pageDash,
      check: (j) => {
        checkPage(t().pageDash, u().page, 6)(j);
        checkDashFormats(j);
        // With a known duration yt-dlp estimates sizes from the bit rates,
        // counting a kilobit as 1024 bits.
        for (const fmt of j.formats) assert.equal(fmt.filesize_approx, (fmt.tbr * 1024 / 8) * 6);
      },
    },
    { name: 'JSON-LD page over HLS', path: f.pageHls, check: (j) => { checkPage(t().pageHls, u().page, 6)(j); checkHlsFormats(j); } },
  ];

  const failures = [
    { name: 'a page without media', url: () => server.url(f.noMedia), stderr: /^ERROR: Unsupported URL: / },
    { name: 'a missing file', url: () => server.url('nothing.mp4'), stderr: /^ERROR: \[generic\] .*HTTP Error 404/ },
    { name: 'a closed port', url: () => 'http://127.0.0.1:9/clip.mp4', stderr: /^ERROR: \[generic\] .*Connection refused/ },
    // Without the loopback exemption yt-dlp sends even 127.0.0.1 requests
    // to the dead proxy: this is why every child gets no_proxy.
    {
      name: 'loopback media through the dead proxy',
      url: () => server.url(f.clip),
      env: { no_proxy: undefined, NO_PROXY: undefined },
      stderr: /^ERROR: \[generic\] .*Connection refused/,
    },
  ];

  // Every yt-dlp run takes a second or more; start them all at once.
  const results = new Map();
  before(async () => {
    await Promise.all([
      ...cases.map(async (c) => results.set(c.name, await describeUrl(server.url(c.path)))),
      ...failures.map(async (c) => results.set(c.name, await describeUrl(c.url(), c.env))),
    ]);
  });

  for (const c of cases) {
    test(`describes the ${c.name}`, () => {
      const r = results.get(c.name);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stderr, '');
      c.check(r.json);
    });
  }
  for (const c of failures) {
    test(`fails on ${c.name} with one ERROR line and "null"`, () => {
      const r = results.get(c.name);
      assert.equal(r.code, 1);
      assert.equal(r.stdout.trim(), 'null');
      const lines = r.stderr.trim().split('\n');
      assert.equal(lines.length, 1, r.stderr);
      assert.match(lines[0], c.stderr);
    });
  }
});

describe('instance helpers', () => {
  // A stand-in for the program, used only to check the harness before the
  // real program exists: it prints the start-up line, writes lock.json,
  // answers token-checked requests, leaves a child process running and
  // "extracts" a tiny engine folder on its first start.
  const standIn = (script) => `#!${process.execPath}
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
${script}
`;
  const serving = standIn(`
const dataDir = path.join(process.env.LOCALAPPDATA, 'Dorvala');
const engineDir = path.join(dataDir, 'engine');
fs.mkdirSync(engineDir, { recursive: true });
const engineAtStart = fs.readdirSync(engineDir).sort();
for (const name of ['ffmpeg', 'yt-dlp']) {
  const p = path.join(engineDir, name);
  if (!fs.existsSync(p)) fs.writeFileSync(p, 'engine ' + name + '\\n', { mode: 0o755 });
}
const token = require('crypto').randomBytes(16).toString('hex');
const child = spawn('sleep', ['300'], { stdio: 'ignore', detached: true });
child.unref();
const steps = [
  ['starting', 0], ['downloading', 10], ['downloading', 10], ['downloading', 55.5],
  ['merging', 99], ['merging', 99], ['done', 100],
];
let polls = 0;
const json = (res, v) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(v) + '\\n'); };
const srv = http.createServer((req, res) => {
  if (req.headers['x-dv'] !== token) { res.writeHead(403); return res.end('forbidden\\n'); }
  const u = new URL(req.url, 'http://127.0.0.1');
  if (u.pathname === '/api/env') return json(res, { env: process.env, child: child.pid, engineAtStart, rawPath: req.url });
  if (u.pathname === '/api/job') {
    const [state, percent] = steps[Math.min(polls++, steps.length - 1)];
    return json(res, { id: u.searchParams.get('id'), state, percent, speed: '', eta: '', file: '', size: 0, error: '' });
  }
  res.writeHead(404); res.end('404 page not found\\n');
});
srv.listen(0, '127.0.0.1', () => {
  const port = srv.address().port;
  fs.writeFileSync(path.join(dataDir, 'lock.json'), JSON.stringify({ port, token }), { mode: 0o600 });
  process.stdout.write('DORVALA_URL http://127.0.0.1:' + port + '/\\n');
});
`);
  const failing = standIn(`process.stderr.write('cannot start\\n'); process.exit(3);`);

  let servingExe;
  let failingExe;
  let seedRoot;
  before(async () => {
    servingExe = path.join(scratch, 'serving');
    failingExe = path.join(scratch, 'failing');
    await fsp.writeFile(servingExe, serving, { mode: 0o755 });
    await fsp.writeFile(failingExe, failing, { mode: 0o755 });
  });
  after(async () => {
    if (seedRoot) await fsp.rm(seedRoot, { recursive: true, force: true });
  });

  test('instanceEnv: own folders, switches on, proxies always at the discard port', () => {
    const env = instanceEnv({
      localAppData: '/tmp/lad',
      home: '/tmp/home',
      env: { DV_NOUPDATE: undefined, HTTP_PROXY: 'http://elsewhere:3128', https_proxy: 'http://elsewhere:3128', EXTRA: 1 },
    });
    const expected = {
      LOCALAPPDATA: '/tmp/lad',
      HOME: '/tmp/home',
      XDG_CONFIG_HOME: '/tmp/home/.config',
      DV_NOWINDOW: '1',
      DV_NOUPDATE: undefined,
      http_proxy: 'http://127.0.0.1:9',
      https_proxy: 'http://127.0.0.1:9',
      HTTP_PROXY: 'http://127.0.0.1:9',
      HTTPS_PROXY: 'http://127.0.0.1:9',
      no_proxy: '127.0.0.1,localhost',
      NO_PROXY: '127.0.0.1,localhost',
      EXTRA: '1',
    };
    for (const [key, value] of Object.entries(expected)) assert.equal(env[key], value, key);
    assert.equal(instanceEnv({ localAppData: '/a', home: '/b' }).DV_NOUPDATE, '1');
  });

  test('startInstance: start-up line, lock file, token, API, processes, stop', async () => {
    const inst = await startInstance({ exe: servingExe });
    try {
      assert.match(inst.token, /^[0-9a-f]{32}$/);
      assert.equal(inst.base, `http://127.0.0.1:${inst.port}/`);
      assert.deepEqual(JSON.parse(inst.lockText), { port: inst.port, token: inst.token });
      assert.equal(inst.dataDir, path.join(inst.localAppData, 'Dorvala'));
      assert.equal(inst.downloadDir, path.join(inst.home, 'Downloads', 'دورفالا'));
      assert.equal(inst.stdout(), `DORVALA_URL ${inst.base}\n`);

      const r = await inst.api('/api/env/../env');
      assert.equal(r.status, 200);
      assert.equal(r.json.rawPath, '/api/env/../env', 'the path must go out as written');
      assert.equal(r.json.env.LOCALAPPDATA, inst.localAppData);
      assert.equal(r.json.env.HOME, inst.home);
      assert.equal(r.json.env.DV_NOWINDOW, '1');
      assert.equal(r.json.env.DV_NOUPDATE, '1');
      assert.equal(r.json.env.https_proxy, 'http://127.0.0.1:9');
      assert.equal((await inst.api('/api/env', { token: null })).status, 403);
      assert.equal((await inst.api('/api/env', { token: inst.token.toUpperCase() })).status, 403);

      const pids = (await inst.processes()).map((p) => p.pid);
      assert.ok(pids.includes(inst.pid), 'the program itself');
      assert.ok(pids.includes(r.json.child), 'its child');
    } finally {
      await inst.stop();
    }
    assert.deepEqual(await inst.processes(), [], 'stop() leaves nothing running');
    assert.equal(fs.existsSync(inst.localAppData), false);
    assert.equal(fs.existsSync(inst.home), false);
  });

  test('startInstance reports a program that ends before its start-up line, or is missing', async () => {
    await assert.rejects(startInstance({ exe: failingExe, timeout: 20_000 }), (e) => {
      assert.match(e.message, /status 3/);
      assert.match(e.message, /cannot start/);
      return true;
    });
    await assert.rejects(startInstance({ exe: path.join(scratch, 'absent') }), /build the program first/);
  });

  test('engineSeed and seed: a ready engine folder for fresh instances', async () => {
    seedRoot = await engineSeed({ exe: servingExe });
    assert.equal(await engineSeed({ exe: servingExe }), seedRoot, 'made once');
    assert.deepEqual((await fsp.readdir(path.join(seedRoot, 'Dorvala', 'engine'))).sort(), ['ffmpeg', 'yt-dlp']);
    assert.equal(fs.existsSync(path.join(seedRoot, 'Dorvala', 'lock.json')), false);
    const inst = await startInstance({ exe: servingExe, seed: true });
    try {
      const r = await inst.api('/api/env');
      assert.deepEqual(r.json.engineAtStart, ['ffmpeg', 'yt-dlp'], 'seeded before the start');
    } finally {
      await inst.stop();
    }
  });

  test('seedEngine links ffmpeg and deno, copies the rest, skips partial files', async () => {
    const from = path.join(scratch, 'seed-from');
    const to = path.join(scratch, 'seed-to');
    const src = path.join(from, 'Dorvala', 'engine');
    await fsp.mkdir(src, { recursive: true });
    for (const name of ['deno', 'ffmpeg', 'yt-dlp', 'yt-dlp.part']) await fsp.writeFile(path.join(src, name), name, { mode: 0o700 });
    await seedEngine(from, to);
    const dst = path.join(to, 'Dorvala', 'engine');
    assert.deepEqual((await fsp.readdir(dst)).sort(), ['deno', 'ffmpeg', 'yt-dlp']);
    const ino = async (dir, name) => (await fsp.stat(path.join(dir, name))).ino;
    assert.equal(await ino(dst, 'ffmpeg'), await ino(src, 'ffmpeg'));
    assert.equal(await ino(dst, 'deno'), await ino(src, 'deno'));
    assert.notEqual(await ino(dst, 'yt-dlp'), await ino(src, 'yt-dlp'));
    assert.equal((await fsp.stat(path.join(dst, 'yt-dlp'))).mode & 0o777, 0o755);
    assert.equal(await fsp.readFile(path.join(dst, 'yt-dlp'), 'utf8'), 'yt-dlp');
  });

  test('pollJob records each distinct state and percent', async () => {
    const inst = await startInstance({ exe: servingExe });
    try {
      const seen = await pollJob(inst, 'abcd1234', { interval: 10 });
      assert.equal(seen.job.state, 'done');
      assert.equal(seen.job.id, 'abcd1234');
      assert.deepEqual(seen.states, ['starting', 'downloading', 'merging', 'done']);
      assert.deepEqual(seen.percents, [0, 10, 55.5, 99, 100]);
      assert.deepEqual(seen.history.map((h) => [h.state, h.percent]),
        [['starting', 0], ['downloading', 10], ['downloading', 55.5], ['merging', 99], ['done', 100]]);
      assert.ok(FINAL_STATES.includes(seen.job.state));
      await assert.rejects(pollJob(inst, 'x', { until: () => false, timeout: 200, interval: 20 }), /still "done"/);
    } finally {
      await inst.stop();
    }
  });

  test('listProcesses and processesWithEnv see a marked child', async () => {
    const marker = `harness-${process.pid}-${Date.now()}`;
    const child = spawn('sleep', ['30'], { env: { ...process.env, DORVALA_MARK: marker }, stdio: 'ignore' });
    try {
      const found = await waitFor(async () => (await processesWithEnv('DORVALA_MARK', marker))[0], { message: 'the child' });
      assert.equal(found.pid, child.pid);
      assert.equal(found.ppid, process.pid);
      assert.deepEqual(found.cmdline, ['sleep', '30']);
      assert.match(found.exe, /sleep$/);
      const me = (await listProcesses()).find((p) => p.pid === process.pid);
      assert.equal(me.exe, process.execPath);
      assert.equal(me.env, undefined, 'environment only on request');
    } finally {
      child.kill('SIGKILL');
    }
    await waitFor(async () => (await processesWithEnv('DORVALA_MARK', marker)).length === 0, { message: 'the child to end' });
  });

  test('waitFor returns the value or fails with the last result', async () => {
    let n = 0;
    assert.equal(await waitFor(() => (++n >= 3 ? n : 0), { interval: 5 }), 3);
    await assert.rejects(waitFor(() => { throw new Error('not yet'); }, { timeout: 50, interval: 10, message: 'nothing' }),
      /waiting for nothing \(last: not yet\)/);
  });
});
