// The package in worker threads: each loads the addon, users of their own
// give unique values, a worker stopped inside a read leaves the process
// whole, and users not closed are released when collected and when their
// worker ends.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { Worker } from 'node:worker_threads';

import zelvar from 'zelvar';

import {
  HOST_VALUES, NODE_VALUES, PYTHON_VALUES, THROW, mapped, params, section, tempFolder,
} from './support/zelvar-test.mjs';

function run(script, data) {
  const worker = new Worker(new URL(script, import.meta.url), { workerData: data });
  return new Promise((resolve, reject) => {
    const messages = [];
    worker.on('message', (message) => messages.push(message));
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ code, messages }));
  });
}

// A process of its own, bounded in time; its output lines.
function node(t, args, env = {}) {
  const done = spawnSync(process.execPath, args, { encoding: 'utf8', timeout: 60000, env: { ...process.env, ...env } });
  assert.equal(done.status, 0, `${done.signal ?? ''} ${done.stderr}`);
  return done.stdout.trim().split('\n');
}

// A copy of the Node fixture library of the test's own, so that nothing
// else in the process holds it.
function ownLibrary(t) {
  const copy = path.join(tempFolder(t), 'libudf_own.so');
  fs.copyFileSync(NODE_VALUES, copy);
  return copy;
}

describe('worker threads', () => {
  test('users of their own in four workers give unique values from one sequence', async (t) => {
    // Tick numbers its calls across the process; EachOccurrence in live
    // mode makes every read a call.
    const file = params(t, section('T', 'Tick', HOST_VALUES, 'EachOccurrence'));
    // Held here, the library stays loaded between workers that come and
    // go, and its count goes on.
    const held = new zelvar.ParameterFile(file);
    const reads = 500;
    const results = await Promise.all(
      [1, 2, 3, 4].map(() => run('./support/worker-reads.mjs', { file, name: 'T', reads })));
    const values = results.flatMap(({ code, messages }) => {
      assert.equal(code, 0);
      return messages[0];
    });
    assert.equal(values.length, 4 * reads);
    assert.equal(new Set(values).size, 4 * reads);
    assert.deepEqual(held.names, ['T']);
  });

  test('workers stopped inside reads, of values or of failures, leave the process whole', (t) => {
    const folder = tempFolder(t);
    const file = params(t, section('Gate', 'Gate', PYTHON_VALUES, 'EachOccurrence') +
      section('GateThenThrow', 'GateThenThrow', NODE_VALUES, 'EachOccurrence') +
      section('Tick', 'Tick', HOST_VALUES, 'EachOccurrence') + section('Throw', 'Throw', THROW, 'EachOccurrence'));
    // The free-running ones, several times over: each stop lands elsewhere.
    const names = ['Gate', 'GateThenThrow', ...Array(5).fill(['Tick', 'Throw']).flat()];
    const lines = node(t, [new URL('./support/terminate.mjs', import.meta.url).pathname, file, ...names],
                       { ZELVAR_TEST_ENTERED: path.join(folder, 'entered'),
                         ZELVAR_TEST_OPEN: path.join(folder, 'open') });
    assert.deepEqual(lines, names.map((name) => `terminated ${name} 1`));
  });

  test('a worker that ends releases the users and files it did not close', async (t) => {
    const library = ownLibrary(t);
    const file = params(t, section('P', 'Count', library));
    const worker = new Worker(new URL('./support/worker-holds.mjs', import.meta.url), { workerData: { file } });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    const value = await new Promise((resolve) => worker.once('message', resolve));
    assert.equal(value, '1');
    // The worker's file and user hold the library until the worker ends.
    assert.equal(mapped(library), true);
    worker.postMessage('end');
    assert.equal(await exited, 0);
    assert.equal(mapped(library), false);
  });

  test('users and files dropped without close are released when collected', (t) => {
    const library = ownLibrary(t);
    const file = params(t, section('P', 'Count', library));
    const script = new URL('./support/collect.mjs', import.meta.url).pathname;
    assert.deepEqual(node(t, ['--expose-gc', script, file, library]),
                     ['mapped true', 'mapped false']);
  });
});
