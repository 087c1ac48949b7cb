// zelvar-autocannon through autocannon itself, against a loopback server:
// each connection its own zelvar user, each request one iteration.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { groupBy, startLoopback } from './tools/loopback.mjs';
import { fixture, policySections, tempFolder, writeParams } from './tools/params.mjs';

const require = createRequire(import.meta.url);
const autocannon = require('autocannon');
const zelvar = require('zelvar');
const { AutocannonValues } = require('zelvar-autocannon');

// Values into the path, a header and the body; a failed Fails is null.
function orderRequest(v) {
  return {
    method: 'POST',
    path: `/orders/${v.Iter}?once=${v.Once}&occ=${v.Occ}`,
    headers: { 'x-fails': String(v.Fails) },
    body: JSON.stringify({ once: v.Once })
  };
}

// Runs autocannon for `amount` requests over `connections`, bounded by a
// generous timeout rather than a duration.
function run(url, values, { connections, amount }) {
  return autocannon({ url, connections, amount, timeout: 30, setupClient: values.setupClient });
}

test('every connection has its own values, each request an iteration', async (t) => {
  const folder = tempFolder(t);
  const params = writeParams(folder, policySections());
  const server = await startLoopback();
  t.after(() => server.close());

  const values = new AutocannonValues(params, { plugin: fixture('ZELVAR_PLUGIN'), request: orderRequest });
  const result = await run(server.url, values, { connections: 3, amount: 30 });
  values.close();
  assert.equal(result.errors, 0);
  assert.equal(server.requests.length, 30);

  const byConnection = groupBy(server.requests, (r) => r.connection);
  assert.equal(byConnection.size, 3);
  const onces = new Set();
  const seen = new Set();
  for (const [connection, requests] of byConnection) {
    const once = new Set(requests.map((r) => r.query.once));
    assert.equal(once.size, 1, `connection ${connection}: ${[...once]}`);
    onces.add([...once][0]);
    assert.deepEqual(
      requests.map((r) => JSON.parse(r.body).once),
      requests.map((r) => r.query.once)
    );
    // EachIteration and EachOccurrence alike: new at each request, since
    // each request is an iteration.
    for (const r of requests) {
      for (const value of [r.path, r.query.occ]) {
        assert.ok(!seen.has(value), `${value} sent twice`);
        seen.add(value);
      }
      assert.equal(r.headers['x-fails'], 'null');
    }
  }
  assert.equal(onces.size, 3);
  // Fails is tried at each iteration's update (the first as each user
  // starts) and again at the read, since a failed value is tried again:
  // two failed generations per request.
  assert.deepEqual({ ...values.failures }, { Fails: 60 });
  assert.equal(values.requests, 30);
  assert.equal(values.openUsers.size, 0);
});

test('live false: values made only when there is none', async (t) => {
  const folder = tempFolder(t);
  const params = writeParams(folder, policySections());
  const server = await startLoopback();
  t.after(() => server.close());

  const values = new AutocannonValues(params, {
    plugin: fixture('ZELVAR_PLUGIN'),
    names: ['Occ'],
    live: false,
    request: (v) => ({ path: `/o/${v.Occ}` })
  });
  await run(server.url, values, { connections: 1, amount: 5 });
  values.close();
  // Not live, EachOccurrence is made once and kept.
  assert.equal(new Set(server.requests.map((r) => r.path)).size, 1);
  assert.equal(server.requests.length, 5);
});

test('a value that cannot stand where it is put: encoded in the path, refused in a header', async (t) => {
  const folder = tempFolder(t);
  const node = fixture('ZELVAR_FIXTURE_NODE');
  const params = writeParams(folder, [
    { name: 'Spaced', library: node, fn: 'Spaced', policy: 'EachIteration' },
    { name: 'Break', library: node, fn: 'HeaderBreak', policy: 'EachIteration' },
    { name: 'Plain', library: fixture('ZELVAR_FIXTURE_BASIC'), fn: 'Abc', policy: 'EachIteration' }
  ]);
  const server = await startLoopback();
  t.after(() => server.close());

  const told = [];
  const error = console.error;
  console.error = (line) => told.push(line);
  t.after(() => (console.error = error));
  const values = new AutocannonValues(params, {
    plugin: fixture('ZELVAR_PLUGIN'),
    request: (v) => ({
      path: `/p/${v.Spaced}?plain=${v.Plain}`,
      headers: { 'x-break': `${v.Break}`, 'x-plain': v.Plain },
      body: JSON.stringify({ spaced: v.Spaced, brk: v.Break })
    })
  });
  const result = await run(server.url, values, { connections: 2, amount: 6 });
  values.close();
  console.error = error;

  assert.equal(result.errors, 0);
  assert.equal(result.non2xx, 0);
  assert.equal(server.requests.length, 6);
  for (const r of server.requests) {
    assert.equal(decodeURIComponent(r.path), '/p/a b%zz\u00e9');
    assert.equal(r.query.plain, 'abc');
    // Built again with null for the refused value: no header line added.
    assert.equal(r.headers['x-break'], 'null');
    assert.equal(r.headers['x-injected'], undefined);
    assert.equal(r.headers['x-plain'], 'abc');
    // The whole request is built with null for it, as for a failed value.
    assert.deepEqual(JSON.parse(r.body), { spaced: 'a b%zz\u00e9', brk: null });
  }
  assert.deepEqual({ ...values.failures }, { Break: 6 });
  // Said once, naming the parameter, the header and why.
  assert.equal(told.length, 1, told.join('\n'));
  assert.match(told[0], /^zelvar-autocannon: parameter Break: a value holding CR cannot stand in header "x-break"/);
});

test('bad input is refused before any request', async (t) => {
  const folder = tempFolder(t);
  const params = writeParams(folder, policySections());
  const cases = [
    {
      name: 'a missing file',
      make: () => new AutocannonValues(`${folder}/missing.ini`, { request: orderRequest }),
      error: zelvar.InputError
    },
    {
      name: 'no request function',
      make: () => new AutocannonValues(params, {}),
      error: /options\.request must be a function/
    },
    {
      name: 'an unknown name',
      make: () => {
        const plugin = fixture('ZELVAR_PLUGIN');
        const values = new AutocannonValues(params, { plugin, names: ['Nope'], request: orderRequest });
        values.setupClient({ opts: {}, on() {} });
      },
      error: /Nope/
    },
    {
      name: 'pipelining',
      make: () => {
        const values = new AutocannonValues(params, { plugin: fixture('ZELVAR_PLUGIN'), request: orderRequest });
        values.setupClient({ opts: { pipelining: 2 }, on() {} });
      },
      error: /pipelining 1/
    }
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.throws(c.make, c.error);
    });
  }
});
