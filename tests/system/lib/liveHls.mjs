// A live HLS broadcast on 127.0.0.1 for the recording tests: segments made
// once with Debian's ffmpeg, and a media playlist that gains one segment a
// second, keeps the last few and has no end mark until end() is called.
// Beside it, the same segments as a finished (VOD) playlist.
//
//   const live = await startLiveHls(dir);
//   live.url('live.m3u8')   the growing playlist; 'master.m3u8' leads to it;
//                           'vod.m3u8' the finished one
//   live.segmentsServed     how many segment requests have been answered
//   live.end()              the broadcast ends: the end mark appears
//   live.restart()          the broadcast begins again from its first segments
//   await live.close()
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { runOk } from './run.mjs';

const FFMPEG = '/usr/bin/ffmpeg'; // Debian's, from scripts/setup.sh
const WINDOW = 4; // segments a live playlist lists at once

// Makes `seconds` one-second segments of a small picture with sound in dir.
async function makeSegments(dir, seconds) {
  await runOk(FFMPEG, ['-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc=size=160x120:rate=10:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=duration=${seconds}`,
    '-c:v', 'libx264', '-g', '10', '-keyint_min', '10', '-sc_threshold', '0', '-c:a', 'aac', '-shortest',
    '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', path.join(dir, 'seg%d.ts'), path.join(dir, 'vod.m3u8')], { timeout: 120_000 });
  const vod = await fsp.readFile(path.join(dir, 'vod.m3u8'), 'utf8');
  const segments = [];
  const lines = vod.split('\n');
  lines.forEach((line, i) => {
    if (line.startsWith('#EXTINF:')) segments.push({ extinf: line, name: lines[i + 1].trim() });
  });
  return segments;
}

export async function startLiveHls(dir, { seconds = 90 } = {}) {
  const segments = await makeSegments(dir, seconds);
  let begun = Date.now();
  let ended = false;
  const live = { segmentsServed: 0 };

  function playlist() {
    // One more segment each second, from a first window of WINDOW.
    const out = Math.min(segments.length, WINDOW + Math.floor((Date.now() - begun) / 1000));
    const first = Math.max(0, out - WINDOW);
    const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-TARGETDURATION:2', `#EXT-X-MEDIA-SEQUENCE:${first}`];
    for (const s of segments.slice(first, out)) lines.push(s.extinf, s.name);
    if (ended) lines.push('#EXT-X-ENDLIST');
    return lines.join('\n') + '\n';
  }

  const server = http.createServer(async (req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.slice(1);
    const send = (type, body) => {
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-cache' });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    const m3u8 = 'application/vnd.apple.mpegurl';
    if (name === 'live.m3u8') return send(m3u8, Buffer.from(playlist()));
    if (name === 'master.m3u8') {
      return send(m3u8, Buffer.from('#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120\nlive.m3u8\n'));
    }
    if (name === 'vod.m3u8' || /^seg\d+\.ts$/.test(name)) {
      try {
        const body = await fsp.readFile(path.join(dir, name));
        if (name.endsWith('.ts')) live.segmentsServed++;
        return send(name.endsWith('.ts') ? 'video/mp2t' : m3u8, body);
      } catch { /* answered 404 below */ }
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return Object.assign(live, {
    url: (name) => `http://127.0.0.1:${port}/${name}`,
    end: () => { ended = true; },
    restart: () => { begun = Date.now(); ended = false; },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  });
}

// ffprobe's word on a file: its duration and the kinds of its streams.
export async function probeFile(file) {
  const r = await runOk('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type',
    '-of', 'json', file], { timeout: 60_000 });
  const j = JSON.parse(r.stdout);
  return { duration: Number(j.format?.duration), kinds: (j.streams || []).map((s) => s.codec_type).sort() };
}
