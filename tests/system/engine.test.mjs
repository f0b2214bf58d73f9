// The engine through the program's API: extraction on a fresh start, the
// real yt-dlp describing local media, error messages, the JavaScript
// runtime beside it, its bytecode, and the self-update with every outside
// address made unreachable.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  NEW_VERSION, OLD_VERSION, PATH_PROBE_VERSION, moduleFileProbe, pathProbeYtdlp, updatingYtdlp, withYtdlp,
} from './lib/engineStandins.mjs';
import { engineProblems, engineZipPath, zipEntries } from './lib/engineZip.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { fixtures, facts } from './lib/media.mjs';
import { instanceEnv, knownVersion, pollJob, startInstance, waitFor } from './lib/instance.mjs';
import { run } from './lib/run.mjs';

// A fresh, empty LOCALAPPDATA: this start extracts the engine itself.
const fx = systemFixture({ name: 'engine', scratch: false, instance: true });
let media, server, inst;
before(async () => ({ media, server, inst } = await fx.ready));

const info = async (link) => (await inst.api(`/api/info?url=${encodeURIComponent(link)}`)).json;
const byId = (options) => Object.fromEntries(options.map((o) => [o.id, o]));

describe('engine extraction and version', () => {
  test('a fresh start extracts every program and the recipe, executable, whole, with no leftovers', async () => {
    const names = (await fsp.readdir(inst.engineDir)).filter((n) => !n.startsWith('.')).sort();
    assert.deepEqual(names, ['deno', 'engine.json', 'ffmpeg', 'yt-dlp']);
    assert.deepEqual(await engineProblems(inst.engineDir, await zipEntries(engineZipPath())), []);
    // The stamp names this archive, and the record yt-dlp's version.
    const recipe = JSON.parse(await fsp.readFile(path.join(inst.engineDir, 'engine.json'), 'utf8'));
    assert.deepEqual(Object.keys(recipe), ['deno', 'ffmpeg', 'yt-dlp']);
    assert.equal(await fsp.readFile(path.join(inst.engineDir, '.ytdlp-version'), 'utf8'), `${recipe['yt-dlp']}\n`);
    assert.match(await fsp.readFile(path.join(inst.engineDir, '.archive-stamp'), 'utf8'), /^dorvala engine archive\n/);
  });

  test('/api/init reports the version the extracted yt-dlp prints', async () => {
    const direct = await run(path.join(inst.engineDir, 'yt-dlp'), ['--version']);
    assert.equal(direct.code, 0);
    const version = await knownVersion(inst);
    assert.equal(version, direct.stdout.trim());
    assert.match(version, /^\d{4}\.\d{2}\.\d{2}/);
    const recipe = JSON.parse(await fsp.readFile(path.join(inst.engineDir, 'engine.json'), 'utf8'));
    assert.equal(version, recipe['yt-dlp']);
  });

  test('the extracted deno runs a script', async () => {
    const r = await run(path.join(inst.engineDir, 'deno'), ['eval', 'console.log(6 * 7, Deno.version.deno)'], {
      env: { ...instanceEnv({ localAppData: inst.localAppData, home: inst.home }), DENO_NO_UPDATE_CHECK: '1' },
    });
    assert.equal(r.code, 0, r.stderr);
    const recipe = JSON.parse(await fsp.readFile(path.join(inst.engineDir, 'engine.json'), 'utf8'));
    assert.equal(r.stdout, `42 ${recipe.deno}\n`);
  });

  test('the extracted yt-dlp imports its modules as bytecode', async () => {
    // Through the interpreter its "#!" line names, as it runs.
    const env = instanceEnv({ localAppData: inst.localAppData, home: inst.home });
    const r = await run('/usr/bin/env', ['python3', ...moduleFileProbe(path.join(inst.engineDir, 'yt-dlp'))], { env });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout.trim(), /yt-dlp\/yt_dlp\/utils\.pyc$/);
  });
});

describe('every yt-dlp child finds the engine folder first on its search path', () => {
  test('version query, probe and download all find the engine\'s deno, not another one on PATH', async () => {
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-path-'));
    const engineDir = await withYtdlp(localAppData, pathProbeYtdlp);
    // A decoy deno first on the program's own search path.
    const decoy = path.join(localAppData, 'decoy');
    await fsp.mkdir(decoy);
    await fsp.writeFile(path.join(decoy, 'deno'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
    const probe = await startInstance({ localAppData, env: { PATH: `${decoy}:${process.env.PATH}` } });
    try {
      assert.equal(await knownVersion(probe), PATH_PROBE_VERSION);
      const info = await probe.api(`/api/info?url=${encodeURIComponent('http://127.0.0.1:9/x')}`);
      assert.equal(info.json.title, 'probe', info.text);
      const dl = await probe.api('/api/download', {
        method: 'POST', body: { url: 'http://127.0.0.1:9/x', kind: 'video', value: 'best', dir: path.join(probe.home, 'dl') },
      });
      const { job } = await pollJob(probe, dl.json.id, { timeout: 60_000 });
      assert.equal(job.state, 'done', JSON.stringify(job));

      const runs = (await fsp.readFile(path.join(engineDir, 'runs.log'), 'utf8')).trim().split('\n').map((l) => JSON.parse(l));
      assert.deepEqual([...new Set(runs.map((r) => r.kind))].sort(), ['download', 'probe', 'version']);
      for (const r of runs) {
        assert.equal(r.deno, path.join(engineDir, 'deno'), `${r.kind}: ${r.path}`);
        const [first, second] = r.path.split(':');
        assert.equal(first, engineDir, r.kind);
        assert.equal(second, decoy, `${r.kind}: the program's own search path follows`);
      }
    } finally {
      await probe.stop();
      await fsp.rm(localAppData, { recursive: true, force: true });
    }
  });
});

describe('/api/info on local media', () => {
  test('DASH page: one choice per height, sizes from the bit rates and the duration', async () => {
    const r = await info(server.url(fixtures.pageDash));
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.title, facts.titles.pageDash);
    assert.equal(r.duration, facts.shortDuration);
    assert.deepEqual(r.options.map((o) => o.id), ['v720', 'v360', 'amp3', 'am4a']);
    const o = byId(r.options);
    // Video estimates add the separate audio stream's estimate.
    assert.deepEqual(o.v720, { id: 'v720', label: '720p', kind: 'video', value: '720', size: 921600 + 98304, sub: 'HD', approx: true });
    assert.deepEqual(o.v360, { id: 'v360', label: '360p', kind: 'video', value: '360', size: 307200 + 98304, sub: '', approx: true });
    assert.equal(o.amp3.size, 24000 * facts.shortDuration);
    assert.equal(o.am4a.size, 98304);
    assert.deepEqual([o.amp3.label, o.amp3.sub, o.am4a.label, o.am4a.sub],
      ['صوت بس MP3', '192 kbps', 'صوت بس بأعلى جودة', 'من غير تحويل']);
  });

  test('raw DASH manifest: no duration from the engine, so the fragments give it and the sizes follow', async () => {
    const r = await info(server.url(fixtures.dash));
    assert.equal(r.title, 'manifest');
    assert.equal(r.duration, facts.shortDuration);
    assert.deepEqual(r.options.map((o) => [o.id, o.size, o.approx]),
      [['v720', 996000, true], ['v360', 396000, true], ['amp3', 144000, true], ['am4a', 96000, true]]);
  });

  test('HLS page: heights from the master playlist, audio falls back to 16 kB/s', async () => {
    const r = await info(server.url(fixtures.pageHls));
    assert.deepEqual(r.options.map((o) => [o.id, o.size]),
      [['v720', 1094860], ['v360', 419020], ['amp3', 144000], ['am4a', 96000]]);
  });

  test('direct MP4 and a JSON-LD page: one best-quality choice and the page metadata', async () => {
    const raw = await info(server.url(fixtures.clip));
    assert.equal(raw.title, 'clip');
    assert.deepEqual(raw.options.map((o) => o.id), ['vbest', 'amp3', 'am4a']);
    assert.equal(byId(raw.options).vbest.label, 'فيديو بأعلى جودة');

    const page = await info(server.url(fixtures.pageArabic));
    assert.equal(page.title, facts.titles.pageArabic);
    assert.equal(page.uploader, facts.uploaders.pageArabic);
    assert.equal(page.duration, facts.shortDuration);
    assert.equal(page.thumbnail, server.url(fixtures.thumb));
    assert.deepEqual(page.options.map((o) => [o.id, o.size]), [['vbest', 0], ['amp3', 144000], ['am4a', 96000]]);
  });

  test('failures become Arabic sentences with status 200', async () => {
    const refused = 'الموقع رافض الاتصال دلوقتي. اتأكد من الرابط أو جرّب تاني بعد شوية.';
    const notLink = 'ده مش رابط. الصق رابط يبدأ بـ https://';
    const cases = [
      // [link, sentence, whether the engine ran and left its own words as details]
      ['http://127.0.0.1:9/video', refused, true],
      ['HTTPS://127.0.0.1:9/x', refused, true], // the scheme in any case
      [server.url('missing.mp4'), 'الصفحة أو الملف مش موجود، اتأكد من الرابط.', true],
      [server.url(fixtures.noMedia), 'الرابط ده مش مدعوم أو مفيهوش فيديو.', true],
      ['ftp://127.0.0.1/x', notLink, false],
      ['', notLink, false],
    ];
    for (const [link, want, ran] of cases) {
      const r = await inst.api(`/api/info?url=${encodeURIComponent(link)}`);
      assert.equal(r.status, 200, link);
      assert.equal(r.json.error, want, link);
      // None of the engine's English (the refusal names the scheme it wants).
      assert.doesNotMatch(r.json.error.replace('https://', ''), /[A-Za-z]{3,}/, link);
      if (ran) assert.match(r.json.details, /\w/, link);
      else assert.equal(r.json.details, undefined, link);
    }
  });

  test('a refused link starts no yt-dlp, and surrounding spaces are trimmed', async () => {
    // yt-dlp runs but the analysis process that the last analysis started
    // for the next link, which may still be starting.
    const runs = async () => (await inst.processes())
      .filter((p) => /yt-dlp/.test(p.cmdline.join(' ')) && !p.cmdline.some((a, i) => a === '-a' && p.cmdline[i + 1] === '-'));
    const before = (await runs()).length;
    const r = await info('javascript:alert(1)');
    assert.ok(r.error);
    assert.equal((await runs()).length, before);
    const padded = await info(`  ${server.url(fixtures.clip)}\t`);
    assert.equal(padded.title, 'clip');
  });

  test('a page that goes away ends its probe', async () => {
    // The media server trickles this page out for ever (yt-dlp, which gives
    // up on a silent server after 20 s, keeps reading); the client gives up.
    const ctl = new AbortController();
    const pending = inst.api(`/api/info?url=${encodeURIComponent(server.url(`drip/${fixtures.page}`))}`, { signal: ctl.signal })
      .catch(() => null);
    const ytdlp = async () => (await inst.processes()).filter((p) => /yt-dlp/.test(p.cmdline.join(' ')));
    await waitFor(async () => (await ytdlp()).length > 0, { timeout: 60_000, message: 'the probe\'s yt-dlp to run' });
    ctl.abort();
    await pending;
    // Well before the program's own 90 s limit for a probe.
    await waitFor(async () => (await ytdlp()).length === 0, { timeout: 45_000, message: 'yt-dlp to stop once the page is gone' });
  });
});

describe('/api/update offline', () => {
  test('reports before, after and an Arabic error; two requests run one after the other', async () => {
    const version = await knownVersion(inst);
    const [a, b] = await Promise.all([inst.api('/api/update'), inst.api('/api/update')]);
    for (const r of [a, b]) {
      assert.equal(r.status, 200);
      assert.deepEqual(Object.keys(r.json), ['after', 'before', 'error']);
      assert.equal(r.json.before, version);
      assert.equal(r.json.after, version);
      // The engine's own words ("Unable to obtain version info; Please try
      // again later or visit https://...") stay out of it.
      assert.equal(r.json.error, 'التحديث فشل: مقدرتش أوصل لسيرفر التحديثات. اتأكد إن النت شغال وجرّب تاني.');
    }
    // The yt-dlp in place still works after the failed update.
    assert.equal((await inst.api('/api/init')).json.ytdlp, version);
  });
});

describe('/api/update that brings a new yt-dlp', () => {
  test('the new version shows at once, and the new file gets its bytecode again', async () => {
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-upd-'));
    const engineDir = await withYtdlp(localAppData, updatingYtdlp);
    // The release the stand-in "downloads": the real zipapp, stripped of its bytecode.
    await fsp.copyFile(path.join(inst.engineDir, 'yt-dlp'), path.join(localAppData, 'real-yt-dlp'));
    await fsp.writeFile(path.join(engineDir, 'release-from'), path.join(localAppData, 'real-yt-dlp'));
    const updating = await startInstance({ localAppData });
    try {
      assert.equal(await knownVersion(updating), OLD_VERSION);
      const r = await updating.api('/api/update');
      assert.deepEqual(r.json, { after: NEW_VERSION, before: OLD_VERSION, error: '' });
      assert.equal((await updating.api('/api/init')).json.ytdlp, NEW_VERSION);
      assert.equal(await fsp.readFile(path.join(engineDir, '.ytdlp-version'), 'utf8'), `${NEW_VERSION}\n`);

      const env = instanceEnv({ localAppData, home: updating.home });
      const ytdlp = path.join(engineDir, 'yt-dlp');
      const loaded = await run('/usr/bin/env', ['python3', ...moduleFileProbe(ytdlp)], { env });
      assert.match(loaded.stdout.trim(), /yt_dlp\/utils\.pyc$/, loaded.stderr);
      const v = await run(ytdlp, ['--version'], { env });
      assert.equal(v.stdout, `${NEW_VERSION}\n`, v.stderr);
      assert.deepEqual((await fsp.readdir(engineDir)).filter((n) => n.endsWith('.part')), []);
      assert.equal((await fsp.stat(ytdlp)).mode & 0o777, 0o755);
    } finally {
      await updating.stop();
      await fsp.rm(localAppData, { recursive: true, force: true });
    }
  });
});
