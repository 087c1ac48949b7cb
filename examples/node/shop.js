'use strict';
// A stand-in shop on 127.0.0.1 for the examples: it answers every request
// with 200 and keeps the first few requests and a count, so that the
// example can show what the load tool sent.

const http = require('node:http');

// Resolves to { url, seen, count(), close() } once the shop listens on a
// free port of 127.0.0.1.
function startShop({ keep = 5 } = {}) {
  const seen = [];
  let count = 0;
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      count++;
      if (seen.length < keep) {
        const body = Buffer.concat(chunks).toString();
        seen.push(`${request.method} ${request.url} ${JSON.stringify(request.headers.authorization || '')} ${body}`);
      }
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end('{"ok":true}');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        seen,
        count: () => count,
        close: () => new Promise((done) => server.close(done))
      });
    });
  });
}

module.exports = { startShop };
