// The local web server of the real program as a hostile web page, another
// local program or a flood of slow clients would meet it: the clean-path
// redirect, the framing and sniffing headers of every reply, a page that
// holds no token, a foreign origin in real Chromium, and slow connections.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { defaultExe, request, startInstance, waitFor } from './lib/instance.mjs';
import { holdSlowConnections } from './lib/slowClients.mjs';
import { closedPort } from './lib/standins.mjs';

let inst;

before(async () => {
  inst = await startInstance({ seed: true });
});

after(async () => {
  await inst?.stop();
});

// Writes raw bytes on one connection and collects everything until the
// server closes it (or ms pass). The reply head is split into its status
// and its header lines exactly as sent.
function exchange(port, bytes, ms = 15_000) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    const finish = (closed) => {
      clearTimeout(timer);
      sock.destroy();
      const raw = Buffer.concat(chunks).toString('latin1');
      const end = raw.indexOf('\r\n\r\n');
      const head = end < 0 ? raw : raw.slice(0, end);
      const [statusLine, ...lines] = head.split('\r\n');
      resolve({ raw, closed, status: Number(/^HTTP\/1\.[01] (\d{3}) /.exec(statusLine)?.[1]), lines, body: end < 0 ? '' : raw.slice(end + 4) });
    };
    const timer = setTimeout(() => finish(false), ms);
    sock.on('connect', () => sock.write(bytes, 'latin1'));
    sock.on('data', (c) => chunks.push(c));
    sock.on('error', reject);
    sock.on('end', () => finish(true));
  });
}

const headerOf = (r, name) => r.lines.find((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`))?.replace(/^[^:]*:\s*/, '');

describe('the clean-path redirect (finding 3)', () => {
  test('a hostile path never makes a header line, a redirect to another host, or markup', async () => {
    const origin = `http://127.0.0.1:${inst.port}`;
    const targets = [
      '//%0d%0aX-Injected:%201',
      '//%0aX-Injected:%201',
      '//%0dX-Injected:%201',
      '/./%0d%0aX-Injected:%201',
      `//%5Cevil.example:${inst.port}/index.html`,
      '/%5C%5Cevil.example/./index.html',
      '/./%5Cevil.example',
      '/./%2F%2Fevil.example',
      '//%09/evil.example',
      '//%3Cb%3Ebold%3C/b%3E',
      '//a%22%3E%3Cb%3Ebold%3C/b%3E',
      '//x?a=%0d%0aX-Injected:%201',
      '//x?"><b>bold</b>',
      '//x?\\\\evil.example',
    ];
    for (const target of targets) {
      const r = await exchange(inst.port, `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${inst.port}\r\nConnection: close\r\n\r\n`);
      assert.equal(r.status, 301, `${target}: ${r.raw.slice(0, 300)}`);
      for (const line of r.lines) {
        assert.match(line, /^[A-Za-z0-9-]+: [^\r\n]*$/, `${target}: a header line that is no header: ${JSON.stringify(line)}`);
        assert.doesNotMatch(line, /^x-injected/i, `${target}: injected header`);
      }
      const location = headerOf(r, 'Location');
      assert.ok(location, `${target}: no Location`);
      assert.doesNotMatch(location, /[\\\s"<>]/, `${target}: Location ${JSON.stringify(location)}`);
      assert.ok(location.startsWith('/') && !location.startsWith('//'), `${target}: Location ${JSON.stringify(location)}`);
      assert.equal(new URL(location, `${origin}/some/page`).origin, origin, `${target}: Location ${location} leaves the program`);
      // The body is the one link, its text escaped: no markup from the path.
      assert.equal((r.body.match(/</g) || []).length, 2, `${target}: body ${JSON.stringify(r.body)}`);
      assert.ok(r.body.startsWith('<a href="') && r.body.includes('</a>'), `${target}: body ${JSON.stringify(r.body)}`);
    }
  });
});

describe('headers of every reply (finding 4)', () => {
  test('CSP with frame-ancestors, X-Frame-Options, nosniff and no referrer, whatever the status', async () => {
    const tok = { 'X-DV': inst.token };
    // method, path, headers, status
    const table = [
      ['GET', '/', {}, 200],
      ['HEAD', '/', {}, 200],
      ['GET', '/index.html', {}, 200],
      ['GET', '/Cairo.ttf', {}, 200],
      ['GET', '/Cairo.ttf', { Range: 'bytes=0-9' }, 206],
      ['GET', '/Cairo.ttf', { Range: 'bytes=99999999-' }, 416],
      ['GET', '/api/ping', tok, 200],
      ['GET', '/api/ping', {}, 403],
      ['GET', '/api/job?id=00000000', tok, 404],
      ['POST', '/api/download', tok, 400],
      ['GET', '/nothing', {}, 404],
      ['GET', '//api//ping', {}, 301],
      ['GET', '/', { Host: `evil.example:${inst.port}` }, 403],
    ];
    for (const [method, p, headers, status] of table) {
      const r = await request(inst.port, p, { method, headers, body: method === 'POST' ? 'not json' : undefined });
      const what = `${method} ${p} ${JSON.stringify(headers)}`;
      assert.equal(r.status, status, what);
      assert.equal(r.headers['x-frame-options'], 'DENY', what);
      assert.equal(r.headers['x-content-type-options'], 'nosniff', what);
      assert.equal(r.headers['referrer-policy'], 'no-referrer', what);
      const csp = r.headers['content-security-policy'] || '';
      assert.match(csp, /(^|;\s*)frame-ancestors 'none'(;|$)/, `${what}: ${csp}`);
      assert.match(csp, /(^|;\s*)default-src 'self'(;|$)/, `${what}: ${csp}`);
    }
  });

  test('the page\'s policy runs only its own script and style files, nothing inline, and thumbnails load', async () => {
    const r = await request(inst.port, '/');
    const csp = Object.fromEntries(r.headers['content-security-policy'].split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
    assert.deepEqual(csp['script-src'], ["'self'"]);
    assert.deepEqual(csp['style-src'], ["'self'"]);
    assert.doesNotMatch(r.text, /<script>|<style>|\sstyle=|\son[a-z]+=/i, 'the page holds inline code');
    assert.deepEqual(csp['img-src'].sort(), ["'self'", 'data:', 'http:', 'https:'].sort());
    assert.deepEqual(csp['frame-ancestors'], ["'none'"]);
    assert.deepEqual(csp['object-src'], ["'none'"]);
    assert.deepEqual(csp['base-uri'], ["'none'"]);
  });
});

describe('the token (finding 5)', () => {
  test('no reply to a request without the token carries it', async () => {
    const requests = [
      ['GET', '/'], ['GET', '/index.html'], ['HEAD', '/'], ['GET', '/?u=x'], ['GET', '/./index.html'],
      ['GET', '/nothing'], ['GET', '/api/ping'], ['GET', '/api/init'], ['POST', '/api/session'],
    ];
    for (const [method, p] of requests) {
      const r = await request(inst.port, p, { method });
      const all = JSON.stringify(r.headers) + r.text;
      assert.ok(!all.includes(inst.token), `${method} ${p} (status ${r.status}) gave away the token`);
      assert.ok(!all.includes('__TOKEN__'), `${method} ${p}: a placeholder`);
    }
  });

  test('a one-time code from the hand-off gives the token once; nothing else does', async () => {
    const code = await inst.pageCode();
    assert.match(code, /^[0-9a-f]{32}$/);
    const session = (body, headers = {}) => request(inst.port, '/api/session', { method: 'POST', body, headers });
    // A foreign page cannot spend a code: its Origin is not the program's.
    const foreign = await session({ code }, { Origin: 'http://127.0.0.1:9' });
    assert.equal(foreign.status, 403, foreign.text);
    const first = await session({ code }, { Origin: `http://127.0.0.1:${inst.port}` });
    assert.equal(first.status, 200, first.text);
    assert.deepEqual(first.json, { token: inst.token });
    assert.equal(first.headers['cache-control'], 'no-store');
    const refusals = [
      ['the same code again', { code }],
      ['a made-up code', { code: 'ab'.repeat(16) }],
      ['the token itself', { code: inst.token }],
      ['an empty code', { code: '' }],
      ['no code', {}],
      ['no JSON', 'code'],
    ];
    for (const [what, body] of refusals) {
      const r = await session(body);
      assert.ok(r.status === 403 || r.status === 400, `${what}: ${r.status} ${r.text}`);
      assert.ok(!r.text.includes(inst.token), what);
    }
    // Each hand-off gets a code of its own.
    assert.notEqual(await inst.pageCode(), code);
  });
});

describe('a foreign origin in Chromium (findings 4 and 5)', () => {
  let browser;
  let foreign;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await new Promise((r) => (foreign ? foreign.close(r) : r()));
  });

  test('cannot frame the page nor read the token', async () => {
    const program = `http://127.0.0.1:${inst.port}`;
    const link = `http://127.0.0.1:${await closedPort()}/video.html`;
    const code = 'ab'.repeat(16); // a code it made up
    const html = `<!doctype html><meta charset="utf-8"><title>foreign</title>
<iframe id="f" src="${program}/#u=${encodeURIComponent(link)}" width="560" height="900"></iframe>
<script>
window.results = {};
const attempt = async (what, fn) => {
  try { results[what] = String(await fn()); } catch (e) { results[what] = 'refused: ' + e.name; }
};
(async () => {
  await attempt('page', () => fetch('${program}/').then((r) => r.text()));
  await attempt('page, no-cors', () => fetch('${program}/', { mode: 'no-cors' }).then((r) => r.text()));
  await attempt('session', () => fetch('${program}/api/session', { method: 'POST', body: JSON.stringify({ code: '${code}' }) }).then((r) => r.text()));
  await attempt('session, no-cors', () => fetch('${program}/api/session', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ code: '${code}' }) }).then((r) => r.text()));
  await attempt('ping', () => fetch('${program}/api/ping', { headers: { 'X-DV': 'x' } }).then((r) => r.text()));
  window.done = true;
})();
</script>`;
    foreign = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(html);
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    const page = await browser.context.newPage();
    const toProgram = [];
    page.on('request', (req) => {
      if (req.url().startsWith(program)) toProgram.push(`${req.method()} ${new URL(req.url()).pathname} from ${req.frame() === page.mainFrame() ? 'the foreign page' : 'the frame'}`);
    });
    try {
      await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
      await page.waitForFunction(() => window.done === true);
      // The frame's load has ended, one way or the other.
      await page.waitForFunction(() => {
        try {
          return document.getElementById('f').contentWindow.location.href !== 'about:blank';
        } catch {
          return true; // cross-origin: something was put in place
        }
      });
      const frame = page.frames().find((f) => f !== page.mainFrame());
      const inFrame = await frame.evaluate(() => Boolean(document.getElementById('go'))).catch(() => false);
      assert.equal(inFrame, false, `the program's page loaded inside a foreign frame (${frame.url()})`);
      assert.ok(!frame.url().startsWith(program), `the frame shows ${frame.url()}`);
      const results = await page.evaluate(() => window.results);
      for (const [what, got] of Object.entries(results)) {
        assert.ok(!got.includes(inst.token), `${what}: the foreign page read the token`);
      }
      assert.match(results.page, /^refused/, 'the foreign page read the page');
      assert.equal(results['page, no-cors'], '', 'the foreign page read the page');
      assert.deepEqual(toProgram.filter((t) => t.endsWith('the frame') && t.includes(' /api/')), [], 'the frame called the API');
    } finally {
      await page.close();
    }
  });
});

describe('slow connections (finding 6)', () => {
  test('a half-sent request is cut after the header timeout, an idle kept connection after the idle timeout', async () => {
    const watch = (bytes) => new Promise((resolve) => {
      const sock = net.connect(inst.port, '127.0.0.1');
      const t0 = Date.now();
      let data = '';
      sock.on('connect', () => sock.write(bytes));
      sock.on('data', (d) => (data += d.toString('latin1')));
      sock.on('error', () => {});
      sock.on('close', () => resolve({ ms: Date.now() - t0, data }));
      setTimeout(() => {
        sock.destroy();
      }, 120_000).unref();
    });
    const host = `Host: 127.0.0.1:${inst.port}\r\n`;
    const [half, idle, silent] = await Promise.all([
      watch(`GET /api/ping HTTP/1.1\r\n${host}X-DV: ${inst.token}\r\n`),
      watch(`GET /api/ping HTTP/1.1\r\n${host}X-DV: ${inst.token}\r\n\r\n`),
      watch(''),
    ]);
    assert.ok(half.ms < 110_000, `a half-sent request was held ${half.ms} ms`);
    assert.equal(half.data, '', 'a half-sent request got a reply');
    assert.ok(silent.ms < 110_000, `a connection that never sent a byte was held ${silent.ms} ms`);
    assert.ok(idle.ms < 110_000, `an idle kept connection was held ${idle.ms} ms`);
    assert.match(idle.data, /^HTTP\/1\.1 200 /, 'the kept connection had its reply first');
  });

  test('pings are answered while 10,000 slow connections are held', { timeout: 600_000 }, async (t) => {
    const HOSTILE = 10_000;
    // The program starts with the common soft limit of 1,024 descriptors
    // and must raise it itself.
    const scratch = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-nofile-'));
    const wrapper = path.join(scratch, 'dorvala');
    await fsp.writeFile(wrapper, `#!/bin/sh\nulimit -S -n 1024 || exit 9\nexec '${defaultExe}' "$@"\n`, { mode: 0o755 });
    const target = await startInstance({ exe: wrapper, seed: true });
    let flood;
    try {
      const limits = await fsp.readFile(`/proc/${target.pid}/limits`, 'utf8');
      const [, soft, hard] = /^Max open files\s+(\d+|unlimited)\s+(\d+|unlimited)/m.exec(limits);
      if (Number(hard) < HOSTILE + 100) t.diagnostic(`hard descriptor limit ${hard}: the program cannot hold all connections and must shed the oldest`);

      flood = await holdSlowConnections(target.port, HOSTILE);
      // The most held at once: on a slow machine the first connections may
      // already reach the server's own 10 s request limit, and be cut, before
      // the last ones are made.
      let held = 0;
      await waitFor(() => {
        held = Math.max(held, flood.connected() - flood.closed());
        return flood.connected() >= HOSTILE;
      }, { timeout: 120_000, interval: 200, message: `${HOSTILE} connections` }).catch(() => {});
      held = Math.max(held, flood.connected() - flood.closed());
      t.diagnostic(`connected ${flood.connected()}, closed ${flood.closed()} before the pings`);

      const answered = [];
      for (let i = 0; i < 30; i++) {
        const r = await request(target.port, '/api/ping', { headers: { 'X-DV': target.token }, timeout: 20_000 }).catch((e) => ({ status: e.message }));
        answered.push(r.status);
      }
      t.diagnostic(`connected ${flood.connected()}, closed ${flood.closed()} after the pings`);
      assert.deepEqual(answered.filter((s) => s !== 200), [], `pings not answered: ${answered.join(',')}`);
      // Raised to the hard limit, or to 65,536 where that is higher.
      const want = hard === 'unlimited' || Number(hard) > 65536 ? '65536' : hard;
      assert.equal(soft, want, `the program did not raise its descriptor limit: ${soft} of ${hard}`);
      assert.ok(flood.connected() >= HOSTILE, `only ${flood.connected()} hostile connections got through`);
      // Far beyond the 1,024 the program started with.
      assert.ok(held >= Math.min(HOSTILE / 2, Number(hard) - 1000), `only ${held} held at once`);
    } finally {
      await flood?.stop();
      await target.stop();
      await fsp.rm(scratch, { recursive: true, force: true });
    }
  });
});
