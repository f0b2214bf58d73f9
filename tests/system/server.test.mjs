// The local web server of the real program: token and Host checks, routing,
// methods, redirects to clean paths, the page and its font, ping and init,
// two instances side by side, and persistent connections. Attacks on the
// server (a hostile path, framing, the token, slow clients) are in
// security_server.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { slowVersionYtdlp, withYtdlp } from './lib/engineStandins.mjs';
import { defaultExe, instanceEnv, knownVersion, request, startInstance, waitFor } from './lib/instance.mjs';
import { repoRoot, run } from './lib/run.mjs';

let inst;
let other;
let ytdlpVersion;

before(async () => {
  [inst, other] = await Promise.all([startInstance({ seed: true }), startInstance({ seed: true })]);
  const env = instanceEnv({ localAppData: inst.localAppData, home: inst.home });
  const r = await run(path.join(inst.engineDir, 'yt-dlp'), ['--version'], { env });
  assert.equal(r.code, 0, r.stderr);
  ytdlpVersion = r.stdout.trim();
  await Promise.all([knownVersion(inst), knownVersion(other)]);
});

after(async () => {
  await inst?.stop();
  await other?.stop();
});

const API_PATHS = ['/api/ping', '/api/init', '/api/engine', '/api/info', '/api/download', '/api/job', '/api/cancel',
  '/api/pickfolder', '/api/reveal', '/api/update', '/api/jobs', '/api/forget', '/api/downloadlist', '/api/compress',
  '/api/stop'];

// The plain-text error reply.
function assertTextError(r, status, message, what) {
  assert.equal(r.status, status, `${what}: status (body ${JSON.stringify(r.text)})`);
  assert.equal(r.text, `${message}\n`, what);
  assert.equal(r.headers['content-type'], 'text/plain; charset=utf-8', what);
  assert.equal(r.headers['x-content-type-options'], 'nosniff', what);
}

// The JSON text the program writes for a string: "<", ">" and "&" escaped,
// other characters as they are.
// The program's version: the one number of project() in CMakeLists.txt,
// which /api/init reports as "appVersion".
const APP_VERSION = fs.readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8').match(/project\(\w+ VERSION (\d+\.\d+\.\d+)/)[1];
const jsonText = (s) => JSON.stringify(s).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');

describe('token and Host checks', () => {
  test('API requests without the exact token are refused with 403', async () => {
    const tok = inst.token;
    // Flip the case of the first letter; a token of digits only has none.
    const otherCase = tok.replace(/[a-f]/, (ch) => ch.toUpperCase());
    const refusals = [
      ...API_PATHS.map((p) => [p, 'GET', undefined]),
      ['/api/download', 'POST', undefined],
      ['/api/ping', 'POST', undefined],
      ['/api/ping', 'GET', ''],
      ['/api/ping', 'GET', tok.toUpperCase()],
      ['/api/ping', 'GET', otherCase],
      ['/api/ping', 'GET', tok.slice(0, -1)],
      ['/api/ping', 'GET', `${tok}0`],
      ['/api/ping', 'GET', other.token],
      ['/api/init', 'GET', tok.toUpperCase()],
    ];
    assert.notEqual(otherCase, tok, 'the token has no letter to change');
    for (const [p, method, token] of refusals) {
      const headers = token === undefined ? {} : { 'X-DV': token };
      const r = await request(inst.port, p, { method, headers });
      assertTextError(r, 403, 'forbidden', `${method} ${p} with ${JSON.stringify(token)}`);
    }
  });

  test('a foreign Host header is refused even with the right token', async () => {
    const tok = { 'X-DV': inst.token };
    const refusals = [
      ['/api/ping', `evil.test:${inst.port}`, tok],
      ['/api/ping', `127.0.0.1:${other.port}`, tok],
      ['/api/ping', `localhost:${other.port}`, tok],
      ['/api/ping', `127.0.0.1.evil.test:${inst.port}`, tok],
      ['/', `evil.test:${inst.port}`, {}],
      ['/index.html', `evil.test:${inst.port}`, {}],
      ['/Cairo.ttf', `evil.test:${inst.port}`, {}],
    ];
    for (const [p, host, headers] of refusals) {
      const r = await request(inst.port, p, { headers: { ...headers, Host: host } });
      assertTextError(r, 403, 'forbidden', `${p} with Host ${host}`);
    }
  });

  test('the right token under 127.0.0.1 or localhost is let through', async () => {
    const allowed = [
      ['/api/ping', `127.0.0.1:${inst.port}`, { 'X-DV': inst.token }],
      ['/api/ping', `localhost:${inst.port}`, { 'X-DV': inst.token }],
      // Header names ignore letter case.
      ['/api/ping', `127.0.0.1:${inst.port}`, { 'x-dv': inst.token }],
      ['/api/ping', `127.0.0.1:${inst.port}`, { 'X-Dv': inst.token }],
      ['/', `localhost:${inst.port}`, {}],
    ];
    for (const [p, host, headers] of allowed) {
      const r = await request(inst.port, p, { headers: { ...headers, Host: host } });
      assert.equal(r.status, 200, `${p} with Host ${host} and ${JSON.stringify(Object.keys(headers))}`);
    }
  });
});

describe('routing', () => {
  test('paths that name no route get 404, with or without the token', async () => {
    const paths = ['/api/ping/', '/API/PING', '/Api/Ping', '/api/Init', '/api/nothing', '/api/', '/api',
      '/nothing.html', '/cairo.ttf', '/web/index.html', '/index.htm', '/api/%70ing2'];
    for (const p of paths) {
      for (const token of [inst.token, null]) {
        const r = await inst.api(p, { token });
        assertTextError(r, 404, '404 page not found', `${p} ${token ? 'with' : 'without'} token`);
      }
    }
  });

  test('routes match the decoded path', async () => {
    const r = await inst.api('/api/p%69ng');
    assert.equal(r.status, 200);
    assert.equal(r.text, '{"ok":true}\n');
  });

  test('paths not in clean form are redirected with 301 before any token check', async () => {
    const table = [
      ['/api/../api/ping', '/api/ping'],
      ['//api//ping', '/api/ping'],
      ['/api/./ping', '/api/ping'],
      ['/./index.html', '/index.html'],
      ['/web/../Cairo.ttf', '/Cairo.ttf'],
      ['/a/b/../../api/init', '/api/init'],
      ['/api/./nothing', '/api/nothing'],
      ['/api/%2e%2e/api/ping', '/api/ping'],
    ];
    for (const [p, location] of table) {
      for (const token of [null, inst.token]) {
        const r = await inst.api(p, { token });
        assert.equal(r.status, 301, `${p} ${token ? 'with' : 'without'} token: ${r.status} ${r.text}`);
        assert.equal(r.headers.location, location, p);
      }
    }
  });
});

describe('the page and its font', () => {
  let source;
  before(async () => {
    source = await fsp.readFile(path.join(repoRoot, 'web', 'index.html'), 'utf8');
  });

  test('"/" and "/index.html" serve the page as it is, without any token', async () => {
    for (const [server, p] of [[inst, '/'], [inst, '/index.html'], [inst, '/?u=https%3A%2F%2Fexample.test%2Fv'], [other, '/']]) {
      const r = await request(server.port, p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8', p);
      assert.equal(r.headers['cache-control'], 'no-store', p);
      assert.equal(Number(r.headers['content-length']), r.body.length, p);
      assert.ok(!r.text.includes(server.token), `${p}: the token is in the page`);
      assert.equal(r.text, source, `${p}: not the page (is the build older than web/index.html?)`);
    }
  });

  test('HEAD "/" sends the headers without a body', async () => {
    const page = await request(inst.port, '/');
    const r = await request(inst.port, '/', { method: 'HEAD' });
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(r.body.length, 0);
    if (r.headers['content-length'] !== undefined) assert.equal(Number(r.headers['content-length']), page.body.length);
  });

  // The font as built next to the program, when it can be found.
  function builtFont() {
    const candidates = [
      process.env.DV_FONT,
      process.env.DORVALA_ENGINE_ZIP && path.join(path.dirname(process.env.DORVALA_ENGINE_ZIP), 'web', 'Cairo.ttf'),
      path.join(path.dirname(defaultExe), 'web', 'Cairo.ttf'),
      path.join(path.dirname(defaultExe), '..', 'web', 'Cairo.ttf'),
    ].filter(Boolean);
    return candidates.find((f) => fs.existsSync(f));
  }

  // The end of the last table in a TrueType file: the file's real length,
  // less at most 3 bytes of padding.
  function sfntEnd(buf) {
    const tables = buf.readUInt16BE(4);
    let end = 0;
    for (let i = 0; i < tables; i++) {
      const rec = 12 + 16 * i;
      end = Math.max(end, buf.readUInt32BE(rec + 8) + buf.readUInt32BE(rec + 12));
    }
    return end;
  }

  test('"/Cairo.ttf": the whole TrueType font, no Last-Modified, no token needed', async () => {
    const r = await request(inst.port, '/Cairo.ttf');
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'font/ttf');
    assert.equal(r.headers['last-modified'], undefined);
    assert.equal(r.headers['accept-ranges'], 'bytes');
    assert.equal(Number(r.headers['content-length']), r.body.length);
    assert.ok(r.body.subarray(0, 4).equals(Buffer.from([0, 1, 0, 0])), 'a TrueType font');
    const end = sfntEnd(r.body);
    assert.ok(end <= r.body.length && end > r.body.length - 4, `tables end at ${end} of ${r.body.length}`);
    const built = builtFont();
    if (built) assert.ok(r.body.equals(await fsp.readFile(built)), `not the bytes of ${built}`);
  });

  test('"/Cairo.ttf" serves byte ranges', async () => {
    const whole = (await request(inst.port, '/Cairo.ttf')).body;
    const n = whole.length;
    const table = [
      // Range header, status, first byte, last byte
      ['bytes=0-99', 206, 0, 99],
      ['bytes=-10', 206, n - 10, n - 1],
      ['bytes=1000-', 206, 1000, n - 1],
      ['bytes=5-5', 206, 5, 5],
      [`bytes=${n - 2}-${n + 100}`, 206, n - 2, n - 1],
      [`bytes=${n}-`, 416],
    ];
    for (const [range, status, first, last] of table) {
      const r = await request(inst.port, '/Cairo.ttf', { headers: { Range: range } });
      assert.equal(r.status, status, range);
      assert.equal(r.headers['last-modified'], undefined, range);
      if (status === 416) {
        assert.equal(r.headers['content-range'], `bytes */${n}`, range);
        continue;
      }
      assert.equal(r.headers['content-range'], `bytes ${first}-${last}/${n}`, range);
      assert.equal(Number(r.headers['content-length']), last - first + 1, range);
      assert.ok(r.body.equals(whole.subarray(first, last + 1)), `${range}: wrong bytes`);
    }
  });
});

describe('/api/ping and /api/init', () => {
  test('ping answers {"ok":true} to GET and POST; other methods get 405 on every path', async () => {
    for (const [method, body] of [['GET'], ['POST', '{}'], ['POST', '']]) {
      const r = await inst.api('/api/ping', { method, body });
      assert.equal(r.status, 200, method);
      assert.equal(r.headers['content-type'], 'application/json; charset=utf-8', method);
      assert.equal(r.text, '{"ok":true}\n', method);
    }
    for (const method of ['PUT', 'DELETE', 'TRACE', 'OPTIONS', 'PATCH']) {
      for (const p of ['/api/ping', '/api/init', '/', '/Cairo.ttf', '/nothing', '//api//ping', '/api/session']) {
        const r = await inst.api(p, { method, body: method === 'PUT' ? 'x' : undefined });
        assertTextError(r, 405, 'method not allowed', `${method} ${p}`);
        assert.equal(r.headers.allow, 'GET, HEAD, POST', `${method} ${p}`);
      }
    }
  });

  test('init: the saved folder, or the default one, and the real yt-dlp version', async () => {
    assert.match(ytdlpVersion, /^\d{4}\.\d{2}\.\d{2}(\.\d+)?$/);
    const cfg = path.join(inst.dataDir, 'config.json');
    const byDefault = inst.downloadDir;
    // config.json content (null: no file), folder that init reports.
    const table = [
      [null, byDefault],
      ['{"dir":"/x/a\\u0026b"}', '/x/a&b'],
      ['{"dir":"/x/a&b"}', '/x/a&b'],
      ['{"dir":"/x/a",}', byDefault],
      ['{"DIR":"/x/Upper"}', '/x/Upper'],
      ['{"other":1,"dir":"/y"}', '/y'],
      ['{"dir":"/x/تنزيلات <جديدة>"}', '/x/تنزيلات <جديدة>'],
      // Not an absolute folder of this system: the default is used.
      ['{"dir":"C:\\\\Users\\\\me"}', byDefault],
      ['{"dir":""}', byDefault],
      ['{"dir":7}', byDefault],
      ['{"dir":null}', byDefault],
      ['["/x"]', byDefault],
      ['not json', byDefault],
      ['', byDefault],
    ];
    try {
      for (const [content, dir] of table) {
        await fsp.rm(cfg, { force: true });
        if (content !== null) await fsp.writeFile(cfg, content, { mode: 0o644 });
        const r = await inst.api('/api/init');
        assert.equal(r.status, 200, String(content));
        assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
        assert.equal(r.text, `{"appVersion":${jsonText(APP_VERSION)},"dir":${jsonText(dir)},"ytdlp":${jsonText(ytdlpVersion)}}\n`, `config ${content}`);
        // Reading the setting never writes it.
        if (content === null) assert.equal(fs.existsSync(cfg), false, 'init created config.json');
        else assert.equal(await fsp.readFile(cfg, 'utf8'), content, 'init rewrote config.json');
      }
    } finally {
      await fsp.rm(cfg, { force: true });
    }
  });

  test('init answers at once while yt-dlp is slow: "?" until the first answer, then the version', async () => {
    // A stand-in yt-dlp that takes 6 s over --version (each run logged).
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-slow-'));
    const engineDir = await withYtdlp(localAppData, slowVersionYtdlp(6, ' 1999.01.01 '));
    const slow = await startInstance({ localAppData });
    try {
      // The background query is under way; init answers without waiting
      // for it: "?" is all it can know before the query's answer.
      await waitFor(async () => (await fsp.readFile(path.join(engineDir, 'runs.log'), 'utf8').catch(() => '')).includes('--version'),
        { timeout: 30_000, message: 'the version query at start-up' });
      const early = await slow.api('/api/init');
      assert.equal(early.status, 200);
      assert.equal(early.text, `{"appVersion":${jsonText(APP_VERSION)},"dir":${jsonText(slow.downloadDir)},"ytdlp":"?"}\n`);
      // Once the query has answered, init says what yt-dlp said, trimmed.
      assert.equal(await knownVersion(slow), '1999.01.01');
      // Asking again never runs yt-dlp: one run, the one at start-up.
      for (let i = 0; i < 3; i++) assert.equal((await slow.api('/api/init')).json.ytdlp, '1999.01.01');
      // Besides the engine's help, read once per engine file, and the one
      // analysis run that an opened page has waiting for its first link.
      const runs = (await fsp.readFile(path.join(engineDir, 'runs.log'), 'utf8')).trim().split('\n')
        .filter((l) => l !== '--ignore-config --help');
      const waiting = runs.filter((l) => l.endsWith(' -a -'));
      assert.ok(waiting.length <= 1, `more than one waiting analysis: ${runs.join(' | ')}`);
      assert.deepEqual(runs.filter((l) => !waiting.includes(l)), ['--ignore-config --version']);
    } finally {
      await slow.stop();
      await fsp.rm(localAppData, { recursive: true, force: true });
    }
  });

  test('init keeps "?" while yt-dlp cannot be run at all', async () => {
    const localAppData = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-broken-'));
    const engineDir = await withYtdlp(localAppData, slowVersionYtdlp(0, '').replace("if '--version' in sys.argv:", 'if False:'));
    const broken = await startInstance({ localAppData });
    try {
      await waitFor(async () => (await fsp.readFile(path.join(engineDir, 'runs.log'), 'utf8').catch(() => '')).includes('--version'),
        { timeout: 30_000, message: 'the version query at start-up' });
      // The failed query leaves nothing to show but "?", now and later.
      for (let i = 0; i < 5; i++) {
        const r = await broken.api('/api/init');
        assert.equal(r.text, `{"appVersion":${jsonText(APP_VERSION)},"dir":${jsonText(broken.downloadDir)},"ytdlp":"?"}\n`);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    } finally {
      await broken.stop();
      await fsp.rm(localAppData, { recursive: true, force: true });
    }
  });
});

describe('requests in parallel', () => {
  test('many connections at once are all served', async () => {
    const replies = await Promise.all(Array.from({ length: 40 }, (_, i) => (i % 2
      ? inst.api('/api/ping')
      : request(inst.port, '/Cairo.ttf', { headers: { Range: `bytes=${i}-${i + 9}` } }))));
    replies.forEach((r, i) => assert.equal(r.status, i % 2 ? 200 : 206, `request ${i}`));
  });
});

describe('two instances', () => {
  test('each serves its own token and refuses the other\'s', async () => {
    assert.notEqual(inst.port, other.port);
    assert.notEqual(inst.token, other.token);
    for (const [server, own, foreign] of [[inst, inst.token, other.token], [other, other.token, inst.token]]) {
      assert.equal((await server.api('/api/ping', { token: own })).status, 200);
      assertTextError(await server.api('/api/ping', { token: foreign }), 403, 'forbidden', `port ${server.port}`);
      assertTextError(await server.api('/api/init', { token: foreign }), 403, 'forbidden', `port ${server.port}`);
    }
  });
});

describe('connections', () => {
  test('many requests of every kind over one persistent connection', async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const sockets = new Set();
    const send = (p, { method = 'GET', headers = {}, body } = {}) => new Promise((resolve, reject) => {
      const h = { ...headers };
      if (body !== undefined) h['Content-Length'] = Buffer.byteLength(body);
      const req = http.request({ host: '127.0.0.1', port: inst.port, path: p, method, headers: h, agent }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      });
      req.on('socket', (s) => sockets.add(s));
      req.setTimeout(30_000, () => req.destroy(new Error(`no reply to ${method} ${p}`)));
      req.on('error', reject);
      req.end(body);
    });
    const tok = { 'X-DV': inst.token };
    // method, path, options, status, body length (undefined: any)
    const round = [
      ['GET', '/api/ping', { headers: tok }, 200, 12],
      ['HEAD', '/', {}, 200, 0],
      ['GET', '/api/ping', {}, 403, 10],
      ['POST', '/api/ping', { headers: tok, body: '{"a":1}' }, 200, 12],
      ['GET', '/Cairo.ttf', { headers: { Range: 'bytes=0-99' } }, 206, 100],
      ['GET', '/nothing', {}, 404, 19],
      ['GET', '//api//ping', {}, 301],
      ['GET', '/api/ping', { headers: { ...tok, Host: `evil.test:${inst.port}` } }, 403, 10],
      ['GET', '/', {}, 200],
    ];
    try {
      for (let i = 0; i < 6; i++) {
        for (const [method, p, opts, status, length] of round) {
          const r = await send(p, { method, ...opts });
          assert.equal(r.status, status, `round ${i}: ${method} ${p}`);
          if (length !== undefined) assert.equal(r.body.length, length, `round ${i}: ${method} ${p}`);
        }
      }
      assert.equal(sockets.size, 1, 'the connection was not kept');
    } finally {
      agent.destroy();
    }
  });

  // Writes raw bytes on one connection and collects everything until the
  // server closes it (or ms pass).
  const exchange = (bytes, ms = 15_000) => new Promise((resolve, reject) => {
    const sock = net.connect(inst.port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => {
      sock.destroy();
      resolve({ text: Buffer.concat(chunks).toString('latin1'), closed: false });
    }, ms);
    sock.on('connect', () => sock.write(bytes));
    sock.on('data', (c) => chunks.push(c));
    sock.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    sock.on('end', () => {
      clearTimeout(timer);
      sock.destroy();
      resolve({ text: Buffer.concat(chunks).toString('latin1'), closed: true });
    });
  });
  const statuses = (text) => [...text.matchAll(/^HTTP\/1\.[01] (\d{3}) /gm)].map((m) => Number(m[1]));

  test('pipelined requests are answered in order; "Connection: close" and HTTP/1.0 end the connection', async () => {
    const host = `Host: 127.0.0.1:${inst.port}\r\n`;
    const ping = `GET /api/ping HTTP/1.1\r\n${host}X-DV: ${inst.token}\r\n`;
    const table = [
      // raw request bytes, statuses in order, ping replies among them
      [`${ping}\r\nGET /nothing HTTP/1.1\r\n${host}\r\nHEAD / HTTP/1.1\r\n${host}\r\n${ping}Connection: close\r\n\r\n`, [200, 404, 200, 200], 2],
      [`${ping}Connection: close\r\n\r\n`, [200], 1],
      [`GET /api/ping HTTP/1.0\r\n${host}X-DV: ${inst.token}\r\n\r\n`, [200], 1],
    ];
    for (const [bytes, expected, pings] of table) {
      const r = await exchange(bytes);
      assert.ok(r.closed, `the server kept the connection open: ${JSON.stringify(bytes)}`);
      assert.deepEqual(statuses(r.text), expected, r.text.slice(0, 2000));
      assert.equal(r.text.split('{"ok":true}\n').length - 1, pings);
      assert.doesNotMatch(r.text, /<html|<!doctype/i, 'HEAD sent the page');
    }
  });
});
