// A small static file server on 127.0.0.1 for the media folder: content
// types yt-dlp relies on, single byte ranges, HEAD, and slow or stalled
// delivery chosen by a path prefix (so that the relative segment links of a
// manifest stay slow too):
//
//   /PATH              served at full speed
//   /slow/PATH         throttled to throttleBytesPerSec (default 256 KiB/s)
//   /rate/N/PATH       throttled to N bytes per second
//   /hang/PATH         the connection is accepted and never answered
//   /drip/PATH         answered 200 with PATH's type, then a space a second,
//                      never ending: a reader that gives up on a silent
//                      server (yt-dlp after 20 s) keeps waiting
//   /held/PATH         pages at once; anything else answered only after
//                      release(), so that a test can act while the
//                      engine waits for the media
//
// HTML and XML files are templates: BASE_MARKER becomes "http://127.0.0.1:PORT" plus
// the prefix they were asked under, so a page fetched under /slow/ points at
// slow media.
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BASE_MARKER } from './media.mjs';

const contentTypes = {
  '.mpd': 'application/dash+xml',
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.m4s': 'video/iso.segment',
  '.ts': 'video/mp2t',
  '.mp4': 'video/mp4',
  '.m4a': 'audio/mp4',
  '.mp3': 'audio/mpeg',
  '.html': 'text/html; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.vtt': 'text/vtt; charset=utf-8',
  '.xml': 'application/rss+xml; charset=utf-8',
};

export const CHUNK = 16 * 1024;

// Splits "/slow/a/b" into {prefix: "/slow/", rest: "/a/b", rate, hang, drip}.
function route(urlPath, defaultRate) {
  let m;
  if ((m = /^\/slow(\/.*)$/.exec(urlPath))) return { prefix: '/slow/', rest: m[1], rate: defaultRate };
  if ((m = /^\/rate\/(\d+)(\/.*)$/.exec(urlPath))) return { prefix: `/rate/${m[1]}/`, rest: m[2], rate: Number(m[1]) };
  if ((m = /^\/hang(\/.*)$/.exec(urlPath))) return { prefix: '/hang/', rest: m[1], hang: true };
  if ((m = /^\/drip(\/.*)$/.exec(urlPath))) return { prefix: '/drip/', rest: m[1], drip: true };
  if ((m = /^\/held(\/.*)$/.exec(urlPath))) return { prefix: '/held/', rest: m[1], rate: 0, held: true };
  return { prefix: '/', rest: urlPath, rate: 0 };
}

// Parses a single "bytes=" range against size. Returns null for no usable
// range (serve everything), 'unsatisfiable', or {start, end} inclusive.
function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m) return null; // several ranges or another unit: the whole file
  let start;
  let end;
  if (m[1] === '' && m[2] === '') return null;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || start > end) return 'unsatisfiable';
  return { start, end };
}

async function writeThrottled(res, body, rate, isClosed) {
  if (!(rate > 0)) return res.end(body);
  for (let off = 0; off < body.length && !isClosed(); off += CHUNK) {
    const piece = body.subarray(off, Math.min(off + CHUNK, body.length));
    if (!res.write(piece)) {
      await new Promise((resolve) => {
        const go = () => {
          res.off('drain', go);
          res.off('close', go);
          resolve();
        };
        res.on('drain', go);
        res.on('close', go);
      });
    }
    if (off + CHUNK < body.length) await sleep(Math.round((piece.length / rate) * 1000));
  }
  if (!isClosed()) res.end();
}

// Starts the server and resolves with {port, origin, url(path), requests,
// close()}. url("dash/manifest.mpd") and url("/slow/clip.mp4") give absolute
// links. requests lists {method, path, range} of every request seen.
export async function startMediaServer(root, { throttleBytesPerSec = 256 * 1024 } = {}) {
  root = path.resolve(root);
  const sockets = new Set();
  const requests = [];
  let closed = false;
  let origin = '';
  let release;
  const released = new Promise((resolve) => { release = resolve; });

  const server = http.createServer(async (req, res) => {
    const closedNow = () => closed || res.destroyed || req.socket.destroyed;
    try {
      const rawPath = new URL(req.url, 'http://127.0.0.1').pathname;
      requests.push({ method: req.method, path: req.url, range: req.headers.range || null });
      let urlPath;
      try {
        urlPath = decodeURIComponent(rawPath);
      } catch {
        urlPath = '\0';
      }
      const r = route(urlPath, throttleBytesPerSec);
      if (r.hang) return; // the socket stays open until the client or close() ends it
      if (r.held && path.extname(r.rest).toLowerCase() !== '.html') {
        await Promise.race([released, new Promise((resolve) => req.socket.once('close', resolve))]);
        if (closedNow()) return;
      }
      if (r.drip) {
        res.writeHead(200, { 'Content-Type': contentTypes[path.extname(r.rest).toLowerCase()] || 'application/octet-stream' });
        while (!closedNow()) {
          res.write(' ');
          await sleep(1000);
        }
        return;
      }
      const file = path.join(root, path.normalize(r.rest));
      const inside = file.startsWith(root + path.sep);
      let body = null;
      if (inside && !urlPath.includes('\0') && !path.basename(file).startsWith('.')) {
        try {
          const st = await fsp.stat(file);
          if (st.isFile()) body = await fsp.readFile(file);
        } catch {
          body = null;
        }
      }
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' });
        return res.end('method not allowed\n');
      }
      if (!body) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('not found\n');
      }
      const ext = path.extname(file).toLowerCase();
      if (ext === '.html' || ext === '.xml') {
        body = Buffer.from(body.toString('utf8').split(BASE_MARKER).join(`${origin}${r.prefix}`));
      }
      const headers = {
        'Content-Type': contentTypes[ext] || 'application/octet-stream',
        'Accept-Ranges': 'bytes',
        'Cache-Control': 'no-store',
      };
      const range = parseRange(req.headers.range, body.length);
      if (range === 'unsatisfiable') {
        res.writeHead(416, { ...headers, 'Content-Range': `bytes */${body.length}` });
        return res.end();
      }
      let status = 200;
      if (range) {
        status = 206;
        headers['Content-Range'] = `bytes ${range.start}-${range.end}/${body.length}`;
        body = body.subarray(range.start, range.end + 1);
      }
      headers['Content-Length'] = body.length;
      res.writeHead(status, headers);
      if (req.method === 'HEAD') return res.end();
      await writeThrottled(res, body, r.rate, closedNow);
    } catch (e) {
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(e));
      } else {
        res.destroy();
      }
    }
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;

  return {
    port,
    origin,
    root,
    requests,
    // Lets every held request go on (see /held/ above).
    release() {
      release();
    },
    url(p) {
      return `${origin}/${String(p).replace(/^\/+/, '')}`;
    },
    close() {
      closed = true;
      return new Promise((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
    },
  };
}
