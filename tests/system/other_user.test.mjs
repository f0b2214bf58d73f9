// Another local user gets nothing from the program. The window's one-time
// code travels on the browser's command line, which every local user can
// read in /proc; the program therefore closes, unread, every connection that
// a process of another user makes.
//
// The stranger is uid 65534, started with setpriv from the root test
// runner; without root (or setpriv) the test is skipped with the reason.
// Stand-in, and why: "chromium" on the program's PATH is a shell loop of the
// test that only sits there with the program's arguments on its command
// line, as the real browser would; no real window is needed to show that a
// code taken from there opens nothing.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { spendCode, startInstance } from './lib/instance.mjs';

const STRANGER = 65534;

function skipReason() {
  if (process.geteuid?.() !== 0) return 'needs root to run a process as a second uid';
  try {
    execFileSync('setpriv', ['--version'], { stdio: 'ignore' });
  } catch {
    return 'setpriv is missing';
  }
  return null;
}

// Polls every command line for the window's address, then tries the API with
// what it found and with the token it is given: prints, as JSON, the code,
// the port and the bytes each attempt got back.
const ATTACKER = String.raw`
import json, os, re, socket, sys, time
token = sys.argv[1]
mark = sys.argv[2].encode()  # only our own stand-in browser: other tests may run windows meanwhile
pat = re.compile(rb'127\.0\.0\.1:(\d+)/\?app#c=([0-9a-f]{32})')
found = None
until = time.time() + 120
while not found and time.time() < until:
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                line = f.read()
                m = pat.search(line) if mark in line else None
        except OSError:
            continue
        if m:
            found = (int(m.group(1)), m.group(2).decode())
            break
    time.sleep(0.001)
if not found:
    print(json.dumps({'found': False}))
    sys.exit(0)
port, code = found
def attempt(raw):
    got = b''
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=10)
        s.sendall(raw)
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
    except OSError as e:
        pass
    return len(got)
def post(path, body, extra=''):
    return ('POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n%s'
            % (path, port, extra, len(body), body)).encode()
res = {
  'found': True, 'port': port, 'code': code,
  'session': attempt(post('/api/session', json.dumps({'code': code}))),
  'hello': attempt(post('/api/hello', json.dumps({'nonce': '0' * 32}))),
  'init': attempt(('GET /api/init HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-DV: %s\r\nConnection: close\r\n\r\n' % (port, token)).encode()),
  'page': attempt(('GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n' % port).encode()),
}
print(json.dumps(res))
`;

function runAs(uid, args, { timeout = 180_000 } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn('setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', ...args], { cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    p.stdout.on('data', (b) => (out += b));
    p.stderr.on('data', (b) => (err += b));
    const timer = setTimeout(() => p.kill('SIGKILL'), timeout);
    p.on('error', reject);
    p.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
  });
}

test('a process of another user reads the window code but gets no byte from the program', { skip: skipReason() ?? false }, async () => {
  const bin = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-otheruser-bin-'));
  await fsp.writeFile(path.join(bin, 'chromium'), '#!/bin/sh\ni=0\nwhile [ $i -lt 600 ]; do sleep 0.5; i=$((i+1)); done\n', { mode: 0o755 });
  // The token as our own user would have it: even with it, the stranger gets nothing.
  const lad = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-lad-'));
  let inst;
  try {
    // The stranger starts polling before the program does.
    const attacker = runAs(STRANGER, ['/usr/bin/python3', '-c', ATTACKER, '0'.repeat(32), bin]);
    inst = await startInstance({ localAppData: lad, seed: true, env: { DV_NOWINDOW: undefined, PATH: `${bin}:${process.env.PATH}` } });
    const r = await attacker;
    assert.equal(r.code, 0, r.err);
    const got = JSON.parse(r.out);
    assert.ok(got.found, 'the stranger should see the code on the command line (the race this guards against)');
    assert.equal(got.port, inst.port);
    assert.deepEqual(
      { session: got.session, hello: got.hello, init: got.init, page: got.page },
      { session: 0, hello: 0, init: 0, page: 0 },
      'every attempt of the stranger should be closed unread',
    );
    // The code was still good: only the stranger's uid kept it out.
    assert.equal(await spendCode(inst.port, got.code), inst.token);

    // With the real token the stranger still gets nothing.
    const withToken = await runAs(STRANGER, ['/usr/bin/python3', '-c', ATTACKER, inst.token, bin]);
    const again = JSON.parse(withToken.out);
    assert.ok(again.found);
    assert.equal(again.init, 0);
    // And our own user, the same request, gets in.
    const ok = await inst.api('/api/init');
    assert.equal(ok.status, 200);
  } finally {
    await inst?.stop();
    await fsp.rm(bin, { recursive: true, force: true });
    await fsp.rm(lad, { recursive: true, force: true });
  }
});
