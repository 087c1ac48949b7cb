// A server on 127.0.0.1 that answers every request and keeps what it was
// sent, for the load tools' tests.
import http from 'node:http';

// Resolves to { url, requests, close() }. Each request is kept as
// { method, url, path, query, headers, body, connection }: `connection`
// numbers the TCP connections from 1 in the order they opened. GET /vu
// answers {"id": n}, a new n from 1 at every call, so that a virtual user
// can capture a name of its own.
export async function startLoopback() {
  const requests = [];
  let connections = 0;
  let vus = 0;
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      requests.push({
        method: request.method,
        url: request.url,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: request.headers,
        body: Buffer.concat(chunks).toString(),
        connection: request.socket.zelvarConnection
      });
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(url.pathname === '/vu' ? JSON.stringify({ id: ++vus }) : '{}');
    });
  });
  server.on('connection', (socket) => {
    socket.zelvarConnection = ++connections;
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    }
  };
}

// The rows of `items` grouped by key(item), in a Map of arrays.
export function groupBy(items, key) {
  const groups = new Map();
  for (const item of items) {
    const k = key(item);
    if (!groups.has(k)) {
      groups.set(k, []);
    }
    groups.get(k).push(item);
  }
  return groups;
}
