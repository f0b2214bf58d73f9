// The engine under attack, as a hostile web page, a hostile media site or
// another local process would try it: configuration files we never wrote,
// files whose names are no media, a forged line in the final-path file,
// request fields outside their sets, a FIFO in place of the settings file, a
// crowd of probes, and titles full of bidirectional controls. The real
// program drives the real yt-dlp and ffmpeg of its embedded engine against
// media on 127.0.0.1; a stand-in sits in front of the real yt-dlp only
// where the shipped engine cannot show something (see wrapperScript).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { engineDirOf, engineSeed, knownVersion, pollJob, runDownload, seedEngine, startDownload, startInstance, waitFor, writesInputOf } from './lib/instance.mjs';
import { systemFixture } from './lib/fixture.mjs';
import { facts, fixtures } from './lib/media.mjs';
import { recordingCommand } from './lib/recorder.mjs';

const MSG = Object.freeze({
  notMedia: 'الموقع بعت ملف مش فيديو ولا صوت، فمسحته علشان أمان جهازك.',
  outside: 'المحرك قال إن الملف اتحفظ برّه مجلد التحميل، فوقّفت التحميل.',
});
// The bidirectional controls that must never reach a file name.
const BIDI = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/u;
const VERSION = /^\d{4}\.\d{2}\.\d{2}/;

// The program works in a folder of its own, apart from the home folder: a
// probe names no "-P" folder, and yt-dlp then looks for a configuration in
// the working folder. appdata is what yt-dlp reads as %APPDATA% ("appdata"
// on Linux).
const fx = systemFixture({
  name: 'sec-engine',
  prepare: async (f) => {
    f.work = path.join(f.scratch, 'work');
    f.appdata = path.join(f.scratch, 'appdata');
    await fsp.mkdir(f.work);
    await fsp.mkdir(f.appdata);
    f.xdgOpen = await recordingCommand('xdg-open');
  },
  instance: (f) => ({ seed: true, cwd: f.work, env: { appdata: f.appdata, PATH: `${f.xdgOpen.bin}:${process.env.PATH}` } }),
  cleanup: (f) => f.xdgOpen?.close(),
});
let media, server, scratch, work, appdata, xdgOpen, inst;
before(async () => ({ media, server, scratch, work, appdata, xdgOpen, inst } = await fx.ready));

const { freshDir } = fx;

const startJob = startDownload;
const runToEnd = async (target, body) => (await runDownload(target, body, { interval: 50 })).job;

const probe = async (target, link, opts = {}) =>
  target.api(`/api/info?url=${encodeURIComponent(link)}`, opts);

// yt-dlp processes of an instance that describe a link ("-J").
async function probesRunning(target) {
  const probes = (await target.processes()).filter((p) => p.pid !== target.pid && p.cmdline.includes('-J'));
  // yt-dlp starts helpers of its own (ffmpeg -version): between fork and
  // exec such a child still shows its parent's command line.
  const pids = new Set(probes.map((p) => p.pid));
  return probes.filter((p) => !pids.has(p.ppid));
}

describe('yt-dlp obeys only the program', () => {
  // Every place the shipped yt-dlp reads a configuration from, as its
  // options.py lists them. The system folder (/etc/yt-dlp.conf, /etc/yt-dlp/)
  // is left out: a test must not write there, and --ignore-config covers it
  // the same way. Of the user's folders yt-dlp reads only the first file it
  // finds, so each round plants one of them, beside the three it always
  // reads: next to the engine, in the "-P" download folder, and in the
  // working folder (the "home" of a probe, which names no "-P" folder).
  const userPlaces = () => {
    const xdg = path.join(inst.home, '.config');
    return [
      path.join(xdg, 'yt-dlp.conf'),
      path.join(xdg, 'yt-dlp', 'config'),
      path.join(xdg, 'yt-dlp', 'config.txt'),
      path.join(appdata, 'yt-dlp.conf'),
      path.join(appdata, 'yt-dlp', 'config'),
      path.join(appdata, 'yt-dlp', 'config.txt'),
      path.join(inst.home, 'yt-dlp.conf'),
      path.join(inst.home, 'yt-dlp.conf.txt'),
      path.join(inst.home, '.yt-dlp', 'config'),
      path.join(inst.home, '.yt-dlp', 'config.txt'),
    ];
  };

  // A configuration that runs a command as soon as a video is looked at
  // (also under "-J") and again after a download; each place leaves its own
  // marker, so a failure names the place that was obeyed.
  const hostile = (markers, tag) => [
    '# planted by a hostile page or program',
    `--exec "pre_process:touch ${path.join(markers, `${tag}-pre`)}"`,
    `--exec "touch ${path.join(markers, `${tag}-after`)}"`,
    '',
  ].join('\n');

  async function plant(file, text) {
    await fsp.mkdir(path.dirname(file), { recursive: true });
    await fsp.writeFile(file, text);
  }

  test('a hostile yt-dlp.conf in each place yt-dlp looks runs nothing, on a probe or a download', async () => {
    const markers = path.join(scratch, 'markers');
    await fsp.mkdir(markers);
    const always = {
      engine: path.join(inst.engineDir, 'yt-dlp.conf'),
      workingFolder: path.join(work, 'yt-dlp.conf'),
    };
    try {
      for (const [i, place] of userPlaces().entries()) {
        const dir = freshDir('conf');
        await plant(path.join(dir, 'yt-dlp.conf'), hostile(markers, `download-folder-${i}`));
        for (const [tag, file] of Object.entries(always)) await plant(file, hostile(markers, `${tag}-${i}`));
        await plant(place, hostile(markers, `user-${i}`));

        const info = await probe(inst, server.url(fixtures.page));
        assert.equal(info.json?.title, facts.titles.page, `probe with ${place}: ${info.text}`);
        const job = await runToEnd(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
        assert.equal(job.state, 'done', `download with ${place}: ${job.error}`);
        assert.deepEqual(await fsp.readdir(markers), [], `nothing ran (user configuration ${place})`);
        await fsp.rm(place);
      }
    } finally {
      for (const file of [...Object.values(always), ...userPlaces()]) await fsp.rm(file, { force: true });
    }
  });

  test('a configuration next to the engine leaves the version query and the update alone', async () => {
    // An option this yt-dlp does not know makes every run that reads the
    // file fail at once.
    const file = path.join(inst.engineDir, 'yt-dlp.conf');
    await fsp.writeFile(file, '--dorvala-no-such-option\n');
    try {
      const init = (await inst.api('/api/init')).json;
      assert.match(init.ytdlp, VERSION);
      // Offline, the update fails for its own reason, not for the file.
      const upd = (await inst.api('/api/update')).json;
      assert.match(upd.before, VERSION);
      assert.match(upd.after, VERSION);
      assert.doesNotMatch(upd.error, /no-such-option|no such option/, upd.error);
    } finally {
      await fsp.rm(file, { force: true });
    }
  });
});

// A stand-in in front of the real yt-dlp, for what the shipped 2023 engine
// cannot show: an engine whose help lists "--no-plugin-dirs", and a pause
// between the end of the real run and the stand-in's exit, in which the
// test plays another local process writing into the final-path file. It
// records every argument list, drops "--no-plugin-dirs" (which the real one
// would refuse) and hands everything else to the real yt-dlp beside it.
const wrapperScript = (calls, control) => `#!/usr/bin/python3
# Test stand-in in front of the real yt-dlp (yt-dlp.real beside it).
import json, os, subprocess, sys, time

args = sys.argv[1:]
with open(${JSON.stringify(calls)}, 'a') as f:
    f.write(json.dumps(args) + '\\n')
if '--help' in args:
    sys.stdout.write('Usage: yt-dlp [OPTIONS] URL [URL...]\\n\\nOptions:\\n'
                     '    --ignore-config                 Don\\'t load any more configuration files\\n'
                     '    --no-plugin-dirs                Clear plugin directories to search\\n')
    sys.exit(0)
real = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'yt-dlp.real')
rest = [a for a in args if a != '--no-plugin-dirs']
if not any('pause=1' in a for a in rest):
    os.execv(real, [real] + rest)
code = subprocess.call([real] + rest)
open(os.path.join(${JSON.stringify(control)}, 'paused'), 'w').close()
go = os.path.join(${JSON.stringify(control)}, 'go')
for _ in range(1800):
    if os.path.exists(go):
        break
    time.sleep(0.1)
sys.exit(code)
`;

describe('an engine in front of which a stand-in records every call', () => {
  let wrapped;
  let calls;
  let control;

  before(async () => {
    const lad = await fsp.mkdtemp(path.join(scratch, 'lad-'));
    calls = path.join(scratch, 'calls.jsonl');
    control = path.join(scratch, 'control');
    await fsp.mkdir(control);
    await seedEngine(await engineSeed(), lad);
    const engine = engineDirOf(lad);
    await fsp.rename(path.join(engine, 'yt-dlp'), path.join(engine, 'yt-dlp.real'));
    await fsp.writeFile(path.join(engine, 'yt-dlp'), wrapperScript(calls, control), { mode: 0o755 });
    wrapped = await startInstance({ localAppData: lad });
  });

  after(async () => {
    await wrapped?.stop();
  });

  const recorded = async () =>
    (await fsp.readFile(calls, 'utf8')).split('\n').filter(Boolean).map((l) => JSON.parse(l));

  test('every yt-dlp call begins with --ignore-config, then --no-plugin-dirs once the engine lists it; the help is read once', async () => {
    // The version comes from a query at start-up; init never runs yt-dlp itself.
    assert.match(await knownVersion(wrapped), VERSION);
    for (let i = 0; i < 2; i++) assert.match((await wrapped.api('/api/init')).json.ytdlp, VERSION);
    const info = await probe(wrapped, server.url(fixtures.page));
    assert.equal(info.json?.title, facts.titles.page, info.text);
    const job = await runToEnd(wrapped, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir: freshDir('wrapped') });
    assert.equal(job.state, 'done', job.error);

    const all = await recorded();
    const help = all.filter((a) => a.includes('--help'));
    assert.deepEqual(help, [['--ignore-config', '--help']], 'the engine is asked what it knows once');
    const rest = all.filter((a) => !a.includes('--help'));
    assert.ok(rest.length >= 3, JSON.stringify(all));
    for (const a of rest) assert.deepEqual(a.slice(0, 2), ['--ignore-config', '--no-plugin-dirs'], JSON.stringify(a));
    assert.ok(rest.some((a) => a.includes('-J')) && rest.some((a) => a.includes('--print-to-file')) && rest.some((a) => a.includes('--version')));
  });

  test('a forged final-path line naming a file outside the folder deletes, compresses and reports nothing', async () => {
    for (const compress of [1, 0]) {
      // The victim: a video somewhere else that a forged line points at.
      const outside = await fsp.mkdtemp(path.join(scratch, 'outside-'));
      const victim = path.join(outside, `victim-${compress}.mp4`);
      await fsp.copyFile(path.join(media.root, fixtures.clip), victim);
      const bytes = await fsp.readFile(victim);
      await fsp.rm(path.join(control, 'paused'), { force: true });
      await fsp.rm(path.join(control, 'go'), { force: true });
      await fsp.writeFile(calls, '');

      const dir = freshDir('forged');
      const id = await startJob(wrapped, { url: `${server.url(fixtures.clip)}?pause=1`, kind: 'video', value: 'best', dir, compress });
      await waitFor(() => fs.existsSync(path.join(control, 'paused')), { timeout: 120_000, message: 'the real run to end' });
      const args = (await recorded()).find((a) => a.includes('--print-to-file'));
      const pathFile = args[args.indexOf('--print-to-file') + 2].replace(/%%/g, '%');
      // Another local process appends its own line after the engine's.
      await fsp.appendFile(pathFile, `DVF|${victim}\n`);
      await fsp.writeFile(path.join(control, 'go'), '');
      const { job } = await pollJob(wrapped, id, { interval: 50 });

      assert.deepEqual(await fsp.readFile(victim), bytes, 'the outside file is untouched');
      assert.deepEqual(await fsp.readdir(outside), [`victim-${compress}.mp4`], 'nothing was written beside it');
      assert.equal(job.state, 'error', `compress ${compress}: ${JSON.stringify(job)}`);
      assert.equal(job.error, MSG.outside);
      assert.equal(job.file, '');

      // Where the file lives: the program's own folder, closed to others.
      const folder = path.dirname(pathFile);
      assert.ok(folder.startsWith(wrapped.dataDir + path.sep), `final-path file ${pathFile} is inside the data folder`);
      assert.equal((await fsp.stat(folder)).mode & 0o777, 0o700, folder);
      assert.equal(fs.existsSync(pathFile), false, 'the final-path file is removed');
    }
  });
});

describe('only media files are kept', () => {
  test('an MP4 served as payload.exe and a page whose video is run.bat fail, and nothing is left', async () => {
    const cases = [
      ['payload.exe', server.url(fixtures.payloadExe)],
      ['run.bat', server.url(fixtures.pageBat)],
    ];
    for (const [what, url] of cases) {
      const dir = freshDir('nomedia');
      const job = await runToEnd(inst, { url, kind: 'video', value: 'best', dir });
      assert.equal(job.state, 'error', `${what}: ${JSON.stringify(job)}`);
      assert.equal(job.error, MSG.notMedia, what);
      assert.equal(job.file, '');
      assert.deepEqual(await fsp.readdir(dir), [], `${what}: the folder is empty again`);
    }
  });

  test('/api/reveal opens only the file of a finished job of this run', async () => {
    const dir = freshDir('reveal');
    const done = await runToEnd(inst, { url: server.url(fixtures.clip), kind: 'video', value: 'best', dir });
    assert.equal(done.state, 'done', done.error);
    const failed = await runToEnd(inst, { url: server.url(fixtures.noMedia), kind: 'video', value: 'best', dir: freshDir('reveal-error') });
    assert.equal(failed.state, 'error');

    const before = (await xdgOpen.calls()).length;
    const refused = [
      `?path=${encodeURIComponent(done.file)}`, // a path alone is no longer taken
      `?mode=file&path=${encodeURIComponent('/etc/passwd')}`,
      '?id=ffffffff',
      '',
      `?id=${failed.id}`,
    ];
    for (const q of refused) {
      const r = await inst.api(`/api/reveal${q}`);
      assert.equal(r.status, 404, q);
      assert.equal(r.text.trim(), 'none', q);
    }
    for (const q of [`?id=${done.id}`, `?id=${done.id}&mode=file`]) {
      const r = await inst.api(`/api/reveal${q}`);
      assert.equal(r.status, 200, q);
      assert.deepEqual(r.json, { ok: true }, q);
    }
    const got = await waitFor(async () => {
      const c = await xdgOpen.calls();
      return c.length >= before + 2 && c;
    }, { timeout: 10_000, message: 'two xdg-open calls' });
    // On Linux both modes open the job's folder, and nothing else was opened.
    assert.deepEqual(got.slice(before), [[dir], [dir]]);
  });
});

describe('request fields', () => {
  const configPath = () => path.join(inst.dataDir, 'config.json');
  const readConfig = () => fsp.readFile(configPath(), 'utf8').catch(() => null);
  const engineChildren = async () => (await inst.processes()).filter((p) => p.pid !== inst.pid);

  test('kind, value, level and folder outside their sets are refused before anything starts', async () => {
    const url = server.url(fixtures.clip);
    const dir = freshDir('never');
    const before = await readConfig();
    const table = [
      ['no value', { url, kind: 'video', dir }],
      ['empty value', { url, kind: 'video', value: '', dir }],
      ['height with a unit', { url, kind: 'video', value: '720p', dir }],
      ['height 0', { url, kind: 'video', value: '0', dir }],
      ['negative height', { url, kind: 'video', value: '-1', dir }],
      ['selector text', { url, kind: 'video', value: '720]/b,bv*[height<=99999', dir }],
      ['no kind', { url, value: 'best', dir }],
      ['kind in capitals', { url, kind: 'Video', value: 'best', dir }],
      ['unknown kind', { url, kind: 'playlist', value: 'best', dir }],
      ['audio as wav', { url, kind: 'audio', value: 'wav', dir }],
      ['audio best', { url, kind: 'audio', value: 'best', dir }],
      ['audio without a value', { url, kind: 'audio', dir }],
      ['level 4', { url, kind: 'video', value: 'best', dir, compress: 4 }],
      ['level 1000', { url, kind: 'video', value: 'best', dir, compress: 1000 }],
      ['relative folder', { url, kind: 'video', value: 'best', dir: 'rel/dir' }],
      ['dot folder', { url, kind: 'video', value: 'best', dir: '.' }],
      ['"temp:" folder', { url, kind: 'video', value: 'best', dir: `temp:${dir}` }],
      ['"home:" folder', { url, kind: 'video', value: 'best', dir: `home:${dir}` }],
    ];
    for (const [what, body] of table) {
      const r = await inst.api('/api/download', { method: 'POST', body });
      assert.equal(r.status, 400, `${what}: ${r.text}`);
      assert.equal(r.text.trim(), 'bad', what);
    }
    assert.equal(await readConfig(), before, 'the folder setting is untouched');
    assert.deepEqual(await fsp.readdir(work), [], 'nothing made in the working folder');
    assert.equal(fs.existsSync(dir), false);
    assert.deepEqual(await engineChildren(), [], 'no engine started');
  });

  test('a FIFO in place of config.json does not hold "/api/init"', async () => {
    await fsp.rm(configPath(), { force: true });
    await promisify(execFile)('mkfifo', [configPath()]);
    try {
      const r = await inst.api('/api/init', { timeout: 60_000 });
      assert.equal(r.status, 200);
      assert.equal(r.json.dir, inst.downloadDir, 'the default folder');
    } finally {
      await fsp.rm(configPath(), { force: true });
    }
  });

  test('ten probes of a hanging page run at most three yt-dlp at a time, and the queue ends with the page', async () => {
    const link = server.url(`/hang/${fixtures.page}`);
    const stop = new AbortController();
    const pending = Array.from({ length: 10 }, () => probe(inst, link, { signal: stop.signal }).catch((e) => e));
    // A finished analysis starts one process for the next link ("-a -"). Until
    // a probe takes it (the program writes its link and closes its input) it
    // waits beside the three the queue admits; taken, it is one of them.
    const startedAhead = (p) => p.cmdline.some((a, i) => a === '-a' && p.cmdline[i + 1] === '-');
    let mostRunning = 0;
    let mostWaiting = 0;
    // The list is read over a while, and a run started ahead is looked at
    // after it: a probe that ended meanwhile may have handed its place to the
    // next one, which took the waiting run. A process counts only if it
    // still lives after every look, so that all counted lived at one moment.
    const stillAlive = async (p) => {
      const stat = await fsp.readFile(`/proc/${p.pid}/stat`, 'utf8').catch(() => null);
      if (stat === null) return false;
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return rest[0] !== 'Z' && Number(rest[19]) === p.startTime;
    };
    const look = async () => {
      const seen = [];
      for (const p of await probesRunning(inst)) {
        const notTaken = startedAhead(p) ? await writesInputOf(inst.pid, p.pid) : false;
        if (notTaken !== null) seen.push([p, notTaken]); // null: ended meanwhile
      }
      let running = 0;
      let waiting = 0;
      for (const [p, notTaken] of seen) {
        if (!(await stillAlive(p))) continue;
        if (notTaken) waiting++;
        else running++;
      }
      mostRunning = Math.max(mostRunning, running);
      mostWaiting = Math.max(mostWaiting, waiting);
    };
    try {
      await waitFor(async () => {
        await look();
        return mostRunning >= 3;
      }, { timeout: 60_000, interval: 50, message: 'three probes running' });
      // The seven others wait their turn; watch a while that they stay waiting.
      for (let i = 0; i < 40; i++) {
        await look();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.equal(mostRunning, 3, 'yt-dlp processes working on a link at once');
      assert.ok(mostWaiting <= 1, `processes started ahead, waiting for a link: ${mostWaiting}`);
    } finally {
      stop.abort();
      await Promise.all(pending);
    }
    await waitFor(async () => (await probesRunning(inst)).length === 0, { timeout: 30_000, message: 'every probe gone with its page' });
    // The queued probes left with their pages too: a new probe is not stuck
    // behind seven hanging ones (each would hold its place up to 90 s).
    const r = await probe(inst, server.url(fixtures.page), { timeout: 60_000 });
    assert.equal(r.json?.title, facts.titles.page, r.text);
  });
});

describe('file names', () => {
  test('bidirectional controls of a title never reach the file name', async () => {
    const dir = freshDir('bidi');
    const job = await runToEnd(inst, { url: server.url(fixtures.pageBidi), kind: 'video', value: 'best', dir });
    assert.equal(job.state, 'done', job.error);
    const name = `${facts.titles.pageBidiClean}.mp4`;
    assert.equal(job.file, path.join(dir, name));
    assert.deepEqual(await fsp.readdir(dir), [name]);
    assert.doesNotMatch(job.file, BIDI);
  });
});
