// Slow, hostile HTTP clients on 127.0.0.1, for tests of a server under a
// slow-request flood. One process holds only as many sockets as its own
// descriptor limit allows, so holdSlowConnections spreads the count over a
// few child processes, each started by /bin/sh with its soft limit raised to
// the hard one (node itself cannot call setrlimit).
//
// A child (this file run as a program: PORT COUNT) opens COUNT connections,
// sends half a request on each ("GET / HTTP/1.1" and a Host line, never the
// blank line that ends the header) and then one more header line every few
// seconds, as a slowloris client does. It never reconnects. It writes
// "connected N" and "closed N" lines as counts change, and drops every
// socket with a reset when its standard input closes.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);

function child(port, count) {
  const sockets = new Set();
  let connected = 0;
  let closed = 0;
  let dirty = false;
  const report = () => {
    if (!dirty) return;
    dirty = false;
    process.stdout.write(`connected ${connected}\nclosed ${closed}\n`);
  };
  const timer = setInterval(report, 100);
  let started = 0;
  // Opened in small batches, so the listen queue is never flooded at once.
  const batch = () => {
    for (let i = 0; i < 200 && started < count; i++, started++) {
      const s = net.connect({ port, host: '127.0.0.1' });
      sockets.add(s);
      s.on('connect', () => {
        connected++;
        dirty = true;
        s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
      });
      s.on('error', () => {});
      s.on('data', () => {});
      s.on('close', () => {
        sockets.delete(s);
        closed++;
        dirty = true;
      });
    }
    if (started < count) setTimeout(batch, 20);
  };
  batch();
  const trickle = setInterval(() => {
    for (const s of sockets) if (!s.connecting && s.writable) s.write('X-Slow: 1\r\n');
  }, 3000);
  process.stdin.on('close', () => {
    clearInterval(trickle);
    clearInterval(timer);
    for (const s of sockets) s.resetAndDestroy();
    process.exit(0);
  });
  process.stdin.resume();
}

// Holds `total` half-sent connections to port over `processes` children.
// Resolves with {connected(), closed(), stop()}: the counts summed over the
// children; stop() resets every connection and waits for the children.
export async function holdSlowConnections(port, total, { processes = 5 } = {}) {
  const per = Math.ceil(total / processes);
  const kids = [];
  for (let i = 0; i < processes; i++) {
    const n = Math.min(per, total - i * per);
    if (n <= 0) break;
    const proc = spawn('/bin/sh', ['-c', 'ulimit -n "$(ulimit -Hn)" 2>/dev/null; exec "$0" "$@"', process.execPath, self, String(port), String(n)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const kid = { proc, connected: 0, closed: 0, exited: new Promise((r) => proc.on('exit', r)) };
    let buf = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (d) => {
      buf += d;
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const [k, v] = buf.slice(0, nl).split(' ');
        buf = buf.slice(nl + 1);
        if (k === 'connected' || k === 'closed') kid[k] = Number(v);
      }
    });
    kids.push(kid);
  }
  const sum = (k) => kids.reduce((a, x) => a + x[k], 0);
  return {
    connected: () => sum('connected'),
    closed: () => sum('closed'),
    async stop() {
      for (const k of kids) k.proc.stdin.end();
      const timers = kids.map((k) => setTimeout(() => k.proc.kill('SIGKILL'), 10_000));
      await Promise.all(kids.map((k) => k.exited));
      timers.forEach(clearTimeout);
    },
  };
}

if (process.argv[1] === self) child(Number(process.argv[2]), Number(process.argv[3]));
