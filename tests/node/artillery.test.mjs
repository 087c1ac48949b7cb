// artillery-plugin-zelvar through Artillery itself, headless, against a
// loopback server: what the server received shows each value's policy per
// virtual user, and Artillery's report shows the failed generations.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { runArtillery, scenario } from './tools/artillery.mjs';
import { groupBy, startLoopback } from './tools/loopback.mjs';
import { fixture, policySections, tempFolder, writeParams } from './tools/params.mjs';

const query = 'vu={{ vu }}&pass={{ $loopCount }}&once={{ Once }}&iter={{ Iter }}&occ={{ Occ }}';

// Each virtual user names itself from the server's /vu, then makes two
// requests in each of three passes of a loop.
const policyFlow = [
  { get: { url: '/vu', capture: { json: '$.id', as: 'vu' } } },
  {
    loop: [
      { get: { url: `/a?${query}`, headers: { 'x-fails': '{{ Fails }}' } } },
      { post: { url: `/b?${query}`, json: { once: '{{ Once }}' } } }
    ],
    count: 3
  }
];

test('every virtual user has its own values, updated per loop pass, failures in the report', async (t) => {
  const folder = tempFolder(t);
  writeParams(folder, policySections());
  const server = await startLoopback();
  t.after(() => server.close());

  // A relative path is taken from the scenario's folder.
  const settings = { parameters: 'params.ini', plugin: fixture('ZELVAR_PLUGIN') };
  const run = await runArtillery(folder, scenario(server.url, settings, policyFlow));
  assert.equal(run.code, 0, run.output);

  const byVu = groupBy(
    server.requests.filter((r) => r.path !== '/vu'),
    (r) => r.query.vu
  );
  assert.deepEqual([...byVu.keys()].sort(), ['1', '2', '3']);
  const onces = new Set();
  const occurrences = new Set();
  for (const [vu, requests] of byVu) {
    assert.equal(requests.length, 6, `virtual user ${vu}`);
    // Once: one value for the virtual user's whole run, its own.
    const once = new Set(requests.map((r) => r.query.once));
    assert.equal(once.size, 1, `virtual user ${vu}: ${[...once]}`);
    assert.ok(/^\d+$/.test([...once][0]));
    onces.add([...once][0]);
    assert.deepEqual(
      requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body).once),
      requests.filter((r) => r.method === 'POST').map((r) => r.query.once)
    );
    // EachIteration: the same within a pass, new at each pass.
    const passes = groupBy(requests, (r) => r.query.pass);
    assert.equal(passes.size, 3);
    const iterations = [...passes.values()].map((pass) => {
      assert.equal(new Set(pass.map((r) => r.query.iter)).size, 1, `virtual user ${vu}, a pass`);
      return pass[0].query.iter;
    });
    assert.equal(new Set(iterations).size, 3, `virtual user ${vu}: ${iterations}`);
    // EachOccurrence: new at every request.
    for (const r of requests) {
      assert.ok(!occurrences.has(r.query.occ), `occurrence ${r.query.occ} seen twice`);
      occurrences.add(r.query.occ);
    }
    // A failed generation leaves the request without the value.
    for (const r of requests.filter((r) => r.method === 'GET')) {
      assert.equal(r.headers['x-fails'] ?? '', '', `virtual user ${vu}`);
    }
  }
  assert.equal(onces.size, 3);

  // Fails is tried as each user starts (at /vu) and at each of its three
  // passes' update, and again at every read, since a failed value is tried
  // again: 1 + 1 at /vu, then 1 + 2 per pass, 11 per virtual user, counted
  // by Artillery.
  const counters = run.report.aggregate.counters;
  assert.equal(counters['zelvar.failed.Fails'], 33, JSON.stringify(counters));
  assert.equal(counters['vusers.completed'], 3);
  assert.equal(counters['http.requests'], 21);
  // The plug-in's text, once, on stderr.
  assert.match(run.output, /zelvar: parameter Fails: no value from function "Throw".*the function threw/);
});

test('EachIteration without a loop: one iteration for the virtual user', async (t) => {
  const folder = tempFolder(t);
  writeParams(folder, policySections());
  const server = await startLoopback();
  t.after(() => server.close());

  const flow = [
    { get: { url: '/vu', capture: { json: '$.id', as: 'vu' } } },
    { get: { url: `/a?${query}` } },
    { get: { url: `/a?${query}` } }
  ];
  const settings = { parameters: path.join(folder, 'params.ini'), plugin: fixture('ZELVAR_PLUGIN'), names: ['Iter'] };
  const run = await runArtillery(folder, scenario(server.url, settings, flow, { vus: 2 }));
  assert.equal(run.code, 0, run.output);

  for (const [vu, requests] of groupBy(server.requests.filter((r) => r.path === '/a'), (r) => r.query.vu)) {
    assert.equal(requests.length, 2);
    assert.equal(new Set(requests.map((r) => r.query.iter)).size, 1, `virtual user ${vu}`);
    // names: only Iter is a variable; Artillery renders the others as it
    // renders any unknown variable.
    assert.equal(requests[0].query.once, 'undefined');
  }
  assert.equal(run.report.aggregate.counters['zelvar.failed.Fails'], undefined);
});

test('a virtual user that fails on a request error ends, and the others go on', async (t) => {
  const folder = tempFolder(t);
  writeParams(folder, policySections());
  const server = await startLoopback();
  t.after(() => server.close());
  // A port nothing listens on: the first request of each virtual user that
  // takes the odd branch is refused, which ends it through onError.
  const closed = await startLoopback();
  const refused = `${closed.url}/refused`;
  await closed.close();

  const flow = [
    { get: { url: '/vu', capture: { json: '$.id', as: 'vu' } } },
    { get: { url: refused, ifTrue: 'vu % 2' } },
    { get: { url: `/a?${query}` } }
  ];
  const settings = { parameters: 'params.ini', plugin: fixture('ZELVAR_PLUGIN') };
  const run = await runArtillery(folder, scenario(server.url, settings, flow, { vus: 4 }));
  const counters = run.report.aggregate.counters;
  assert.equal(counters['vusers.failed'], 2, JSON.stringify(counters));
  assert.equal(counters['vusers.completed'], 2);
  assert.deepEqual(server.requests.filter((r) => r.path === '/a').map((r) => r.query.vu).sort(), ['2', '4']);
  assert.doesNotMatch(run.output, /TypeError|worker error/);
});

test('values reach the request as made: in the URL, headers and body, and a parameter named __proto__', async (t) => {
  const folder = tempFolder(t);
  const node = fixture('ZELVAR_FIXTURE_NODE');
  writeParams(folder, [
    { name: 'Tpl', library: node, fn: 'Template', policy: 'Once' },
    { name: '__proto__', library: fixture('ZELVAR_FIXTURE_BASIC'), fn: 'Abc', policy: 'Once' }
  ]);
  const server = await startLoopback();
  t.after(() => server.close());

  // Tpl's text reads like one of Artillery's own placeholders, which names
  // this environment variable.
  const flow = [
    {
      post: {
        url: '/t/{{ Tpl }}?q={{ Tpl }}&p={{ __proto__ }}',
        headers: { 'x-tpl': '{{ Tpl }}', 'x-bearer': 'Bearer {{ Tpl }}', 'x-proto': '{{ __proto__ }}' },
        json: { tpl: '{{ Tpl }}', around: ['<{{ Tpl }}|{{ __proto__ }}>'], proto: '{{ __proto__ }}' }
      }
    }
  ];
  const settings = { parameters: 'params.ini', plugin: fixture('ZELVAR_PLUGIN') };
  const run = await runArtillery(folder, scenario(server.url, settings, flow, { vus: 1 }), {
    env: { ZELVAR_TEST_SECRET: 'leaked' }
  });
  assert.equal(run.code, 0, run.output);
  assert.equal(server.requests.length, 1, run.output);
  const [request] = server.requests;
  const made = 'a{{ $processEnvironment.ZELVAR_TEST_SECRET }}b';
  assert.doesNotMatch(JSON.stringify(request), /leaked/);
  assert.equal(decodeURIComponent(request.path), `/t/${made}`);
  assert.deepEqual(request.query, { q: made, p: 'abc' });
  assert.deepEqual([request.headers['x-tpl'], request.headers['x-bearer'], request.headers['x-proto']],
                   [made, `Bearer ${made}`, 'abc']);
  assert.deepEqual(JSON.parse(request.body), { tpl: made, around: [`<${made}|abc>`], proto: 'abc' });
});

test('a plugin config or parameter file that cannot be used stops the run before any request', async (t) => {
  const cases = [
    {
      name: 'no parameters',
      settings: {},
      message: /config\.plugins\.zelvar\.parameters must name the parameter file/
    },
    { name: 'a missing file', settings: { parameters: 'missing.ini' }, message: /zelvar: .*missing\.ini/ },
    {
      name: 'an unknown policy',
      text: '[X]\nFunctionName = Abc\nNTLibraryName = LIB\nGenerateNewVal = EachTime\n',
      settings: { parameters: 'params.ini' },
      message: /zelvar: .*EachTime/
    },
    {
      name: 'an unknown name',
      settings: { parameters: 'params.ini', names: ['Iter', 'Nope'] },
      message: /zelvar: config\.plugins\.zelvar\.names: unknown parameter "Nope"; known: Once, Iter, Occ, Fails/
    },
    {
      // Refused by the addon itself, as each virtual user would be.
      name: 'a name given twice',
      settings: { parameters: 'params.ini', names: ['Iter', 'Iter'] },
      message: /zelvar: config\.plugins\.zelvar\.names: parameter "Iter" named twice/
    },
    {
      name: 'an empty plugin path',
      settings: { parameters: 'params.ini', plugin: '' },
      message: /zelvar: config\.plugins\.zelvar\.plugin must be the path of libzelvar\.so/
    },
    {
      name: 'live not a boolean',
      settings: { parameters: 'params.ini', live: 'yes' },
      message: /live must be true or false/
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const folder = tempFolder(t);
      if (c.text) {
        fs.writeFileSync(path.join(folder, 'params.ini'), c.text.replace('LIB', fixture('ZELVAR_FIXTURE_BASIC')));
      } else {
        writeParams(folder, policySections());
      }
      const server = await startLoopback();
      t.after(() => server.close());
      const settings = { plugin: fixture('ZELVAR_PLUGIN'), ...c.settings };
      const run = await runArtillery(folder, scenario(server.url, settings, [{ get: { url: '/a' } }]));
      assert.equal(run.code, 1, run.output);
      assert.match(run.output, c.message);
      // One line, not a stack.
      assert.doesNotMatch(run.output, /^\s+at /m);
      assert.equal(server.requests.length, 0);
    });
  }
});
