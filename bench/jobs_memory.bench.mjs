// Memory of a long run: 10,000 download jobs, one after another (eight at a
// time), against a /bin/sh stand-in yt-dlp that "downloads" an empty clip at
// once. Finished jobs move into the capped history, so the resident memory
// after 1,000, 5,000 and 10,000 jobs should stay near the figure after the
// first few. Prints VmRSS and RssAnon of the program at each mark.
//
// Usage: node bench/jobs_memory.bench.mjs [--jobs=N]
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startInstance } from '../tests/system/lib/instance.mjs';
import { exe, now, printMachine, printTable, removeTempDirs, request, requireBuild, saveResults, statusKiB, tempDir } from './lib/common.mjs';

requireBuild();
const total = Number((process.argv.find((a) => a.startsWith('--jobs=')) || '--jobs=10000').slice(7));
const marks = [0, 1000, 5000, 10000].filter((m) => m <= total);
const inFlight = 8;
printMachine();
console.log(`program: ${exe}\njobs: ${total}, ${inFlight} at a time, engine: stand-in`);

// "-P home:DIR" names the job's staging folder; the file goes there and its
// path into the "--print-to-file" file, as yt-dlp does.
const YTDLP = `#!/bin/sh
dir=.
pf=
while [ $# -gt 0 ]; do
  case "$1" in
    -P) dir=\${2#home:}; shift ;;
    --print-to-file) pf=$3; shift 2 ;;
  esac
  shift
done
f="$dir/dv00001.mp4"
: > "$f"
echo "DVP|10|10|NA|1.00MiB/s|00:00"
if [ -n "$pf" ]; then echo "DVF|$f" >> "$pf"; fi
`;

const localAppData = await tempDir('lad');
const home = await tempDir('home');
const engineDir = path.join(localAppData, 'Dorvala', 'engine');
await fsp.mkdir(engineDir, { recursive: true });
await fsp.writeFile(path.join(engineDir, 'yt-dlp'), YTDLP, { mode: 0o755 });
await fsp.writeFile(path.join(engineDir, 'ffmpeg'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
const inst = await startInstance({ exe, localAppData, home });
const agent = new http.Agent({ keepAlive: true, maxSockets: inFlight });
const api = (p, opts = {}) => request(inst.port, p, { ...opts, agent, headers: { 'X-DV': inst.token } });
// A folder per job, emptied at each mark.
const dl = path.join(home, 'dl');

async function job(i) {
  const r = await api('/api/download', {
    method: 'POST',
    body: { url: `http://127.0.0.1:9/clip-${i}`, kind: 'video', value: 'best', dir: path.join(dl, String(i)), title: `clip ${i}` },
  });
  if (!r.json?.id) throw new Error(`/api/download: ${r.status} ${r.text}`);
  for (;;) {
    const j = (await api(`/api/job?id=${r.json.id}`)).json;
    if (j.state === 'done') return;
    if (j.state === 'error' || j.state === 'canceled') throw new Error(`job ended ${j.state}: ${j.error}`);
    await sleep(2);
  }
}

const rows = [];
const mark = (done, t0) => {
  const rss = statusKiB(inst.pid, 'VmRSS');
  const anon = statusKiB(inst.pid, 'RssAnon');
  rows.push({ figure: `after ${done} jobs`, unit: 'KiB', program: rss, reference: anon, refName: 'RssAnon', target: '(diagnostic)', note: `${((now() - t0) / 1000).toFixed(0)} s` });
  console.log(`${done} jobs: VmRSS ${rss} KiB, RssAnon ${anon} KiB`);
};

try {
  const t0 = now();
  let next = 0;
  let done = 0;
  for (const m of marks) {
    while (done < m) {
      const batch = [];
      while (batch.length < inFlight && next < m) batch.push(job(next++));
      await Promise.all(batch);
      done += batch.length;
    }
    await fsp.rm(dl, { recursive: true, force: true });
    mark(done, t0);
  }
  const list = (await api('/api/jobs')).json;
  console.log(`/api/jobs lists ${list?.jobs?.length} jobs`);
} finally {
  agent.destroy();
  await inst.stop();
}

printTable('resident memory over 10,000 jobs', rows);
saveResults('jobs_memory', rows);
await removeTempDirs();
