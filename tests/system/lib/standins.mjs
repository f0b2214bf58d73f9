// Small stand-ins on 127.0.0.1 for whatever a left-over lock file may name:
// a port where nothing listens, a foreign program that answers with a fixed
// status, and one that accepts connections but never answers. Each records
// what it was sent, so a test can see how the program probed it.
import http from 'node:http';
import net from 'node:net';

// A port on 127.0.0.1 that was free a moment ago and is closed now.
export async function closedPort() {
  const srv = net.createServer();
  await new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', resolve);
  });
  const { port } = srv.address();
  await new Promise((resolve) => srv.close(resolve));
  return port;
}

async function listening(srv) {
  await new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', resolve);
  });
  return srv.address().port;
}

// An HTTP server that answers every request with status and body.
// requests: [{method, url, headers}] in arrival order.
export async function answeringServer(status, body = '') {
  const requests = [];
  const srv = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    req.resume();
    res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end(body);
  });
  const port = await listening(srv);
  return {
    port,
    requests,
    close: () => new Promise((resolve) => {
      srv.closeAllConnections?.();
      srv.close(() => resolve());
    }),
  };
}

// A TCP server that accepts, reads and never writes a byte. received() is
// everything the clients sent, as text; connections counts them.
export async function silentServer() {
  const sockets = new Set();
  const chunks = [];
  let connections = 0;
  const srv = net.createServer((sock) => {
    connections++;
    sockets.add(sock);
    sock.on('data', (b) => chunks.push(b));
    sock.on('error', () => {});
    sock.on('close', () => sockets.delete(sock));
  });
  const port = await listening(srv);
  return {
    port,
    get connections() {
      return connections;
    },
    received: () => Buffer.concat(chunks).toString('latin1'),
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      srv.close(() => resolve());
    }),
  };
}
