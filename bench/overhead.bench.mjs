// The program's own cost per engine operation, with the engine replaced by
// stand-ins that answer at once (small /bin/sh scripts in a private
// LOCALAPPDATA). The real engine takes seconds and, on a busy machine, varies
// by more than the 2 % the program may add; here the engine costs a few
// milliseconds, so whatever the program adds stands out:
//
//  - "/api/info" against running the stand-in yt-dlp directly;
//  - a download job from the request to the first poll that reads "done"
//    against running the stand-in yt-dlp directly;
//  - a download job with compression against the stand-in yt-dlp and the
//    stand-in ffmpeg run directly one after the other.
//
// Polls go out every millisecond on one persistent connection.
//
// Usage: node bench/overhead.bench.mjs [--runs=N]
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { instanceEnv, startInstance } from '../tests/system/lib/instance.mjs';
import {
  exe,
  median,
  now,
  pairedMedian,
  printMachine,
  printTable,
  removeTempDirs,
  request,
  requireBuild,
  runCount,
  runTimed,
  saveResults,
  sideBySide,
  tempDir,
} from './lib/common.mjs';

requireBuild();
const runs = runCount(31);
printMachine();
console.log(`program: ${exe}\nruns: ${runs}, engine: stand-ins`);

// yt-dlp stand-in: "-J" prints a description; anything else "downloads" an
// empty clip.mp4 into the "-P" folder and reports it the way the program
// reads it (progress lines, the final path on standard output and, when
// "--print-to-file" is given, in that file).
const YTDLP = `#!/bin/sh
for a in "$@"; do
  if [ "$a" = -J ]; then echo '{"title":"clip","duration":6,"formats":[]}'; exit 0; fi
done
dir=.
pf=
while [ $# -gt 0 ]; do
  case "$1" in
    -P) dir=\${2#home:}; shift ;;
    --print-to-file) pf=$3; shift 2 ;;
  esac
  shift
done
mkdir -p "$dir"
f="$dir/clip.mp4"
: > "$f"
echo "DVP|5|10|NA|1.00MiB/s|00:01"
echo "DVP|10|10|NA|1.00MiB/s|00:00"
if [ -n "$pf" ]; then echo "DVF|$f" >> "$pf"; fi
echo "DVF|$f"
`;

// ffmpeg stand-in: "-progress" makes the output file (the last argument)
// and reports progress; otherwise it describes the input on standard error
// and fails, as ffmpeg does without an output.
const FFMPEG = `#!/bin/sh
for a in "$@"; do
  if [ "$a" = -progress ]; then
    for last in "$@"; do :; done
    : > "$last"
    printf 'out_time_us=3000000\\nprogress=continue\\nout_time_us=6000000\\nprogress=end\\n'
    exit 0
  fi
done
echo "  Duration: 00:00:06.00, start: 0.000000, bitrate: 500 kb/s" >&2
exit 1
`;

const localAppData = await tempDir('lad');
const home = await tempDir('home');
const engineDir = path.join(localAppData, 'Dorvala', 'engine');
await fsp.mkdir(engineDir, { recursive: true });
for (const [name, text] of [['yt-dlp', YTDLP], ['ffmpeg', FFMPEG]]) {
  await fsp.writeFile(path.join(engineDir, name), text, { mode: 0o755 });
}
const ytdlp = path.join(engineDir, 'yt-dlp');
const ffmpeg = path.join(engineDir, 'ffmpeg');
const env = instanceEnv({ localAppData, home });
const inst = await startInstance({ exe, localAppData, home });
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const api = (p, opts = {}) => request(inst.port, p, { ...opts, agent, headers: { 'X-DV': inst.token } });

const link = 'http://127.0.0.1:9/clip'; // never fetched: the stand-ins do not connect
let n = 0;
const freshDir = () => path.join(home, 'dl', `run-${n++}`);

async function job(body) {
  const t0 = now();
  const r = await api('/api/download', { method: 'POST', body });
  if (!r.json?.id) throw new Error(`/api/download: ${r.status} ${r.text}`);
  for (;;) {
    const j = (await api(`/api/job?id=${r.json.id}`)).json;
    if (j.state === 'done') return { ms: now() - t0, job: j };
    if (j.state === 'error' || j.state === 'canceled') throw new Error(`job ended ${j.state}: ${j.error}`);
    if (now() - t0 > 30_000) throw new Error(`job still ${j.state}`);
    await sleep(1);
  }
}

const directYt = async (dir) => {
  const printFile = path.join(home, `print-${n}.path`);
  const r = await runTimed(ytdlp, ['--no-playlist', '-P', dir, '--print-to-file', 'after_move:DVF|%(filepath)s', printFile, link], {
    env,
    cwd: home,
  });
  if (r.code !== 0) throw new Error(`stand-in yt-dlp: ${r.code}`);
  await fsp.rm(printFile, { force: true });
  return r.ms;
};

const cases = [
  {
    figure: '/api/info',
    refName: 'stand-in yt-dlp -J',
    program: async () => {
      const t0 = now();
      const r = await api(`/api/info?url=${encodeURIComponent(link)}`);
      if (!r.json || r.json.error) throw new Error(`/api/info: ${r.text}`);
      return now() - t0;
    },
    direct: async () => {
      const r = await runTimed(ytdlp, ['-J', '--flat-playlist', '--no-playlist', '--no-warnings', link], { env, cwd: home });
      if (r.code !== 0) throw new Error('stand-in yt-dlp -J failed');
      return r.ms;
    },
  },
  {
    figure: 'download job',
    refName: 'stand-in yt-dlp',
    program: async () => (await job({ url: link, kind: 'video', value: '720', dir: freshDir() })).ms,
    direct: () => directYt(freshDir()),
  },
  {
    figure: 'download job with compression',
    refName: 'stand-in yt-dlp + ffmpeg',
    program: async () => {
      const r = await job({ url: link, kind: 'video', value: '720', dir: freshDir(), compress: 2 });
      if (!r.job.file.endsWith(' (مضغوط).mp4')) throw new Error(`not compressed: ${JSON.stringify(r.job)}`);
      return r.ms;
    },
    direct: async () => {
      const dir = freshDir();
      const a = await directYt(dir);
      const input = path.join(dir, 'clip.mp4');
      const r = await runTimed(ffmpeg, ['-y', '-i', input, '-progress', 'pipe:1', '-nostats', path.join(dir, 'out.mp4')], {
        env,
        cwd: home,
      });
      if (r.code !== 0 || !fs.existsSync(path.join(dir, 'out.mp4'))) throw new Error('stand-in ffmpeg failed');
      return a + r.ms;
    },
  },
];

const rows = [];
const samples = {};
try {
  for (const c of cases) {
    await sideBySide(3, [c.program, c.direct]);
    const [p, d] = await sideBySide(runs, [c.program, c.direct]);
    samples[c.figure] = { program: p, direct: d };
    const mp = median(p);
    const md = median(d);
    rows.push({
      figure: c.figure,
      unit: 'ms',
      program: mp,
      reference: md,
      refName: c.refName,
      target: '(diagnostic)',
      note: `program adds ${(mp - md).toFixed(1)} ms (paired ${pairedMedian(p, d).toFixed(1)} ms)`,
    });
  }
} finally {
  agent.destroy();
  await inst.stop();
}

printTable('program overhead with an instant engine', rows);
saveResults('overhead', rows, { samples });
await removeTempDirs();
