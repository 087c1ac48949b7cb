// Parameter files for the load tools' tests, in a temporary folder of the
// test's own, naming the fixture libraries the test stage gives in the
// environment.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function fixture(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run the Node tests through tests/node/run`);
  }
  return value;
}

// A new temporary folder, removed when the test ends (`t` is node:test's
// test context).
export function tempFolder(t, prefix = 'zelvar-node-') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Writes params.ini in `folder` from sections [{ name, library, fn, policy }]
// and returns its path.
export function writeParams(folder, sections) {
  const text = sections
    .map((s) => `[${s.name}]\nFunctionName = ${s.fn}\nNTLibraryName = ${s.library}\nGenerateNewVal = ${s.policy}\n`)
    .join('\n');
  const file = path.join(folder, 'params.ini');
  fs.writeFileSync(file, text);
  return file;
}

// The sections both load tools' tests use: a value per virtual user or
// connection, one per iteration, one per request, and one that always
// fails. Counter's values are "1", "2", ... across all of them, so that
// any two values made are different.
export function policySections() {
  const basic = fixture('ZELVAR_FIXTURE_BASIC');
  return [
    { name: 'Once', library: basic, fn: 'Counter', policy: 'Once' },
    { name: 'Iter', library: basic, fn: 'Counter', policy: 'EachIteration' },
    { name: 'Occ', library: basic, fn: 'Counter', policy: 'EachOccurrence' },
    { name: 'Fails', library: fixture('ZELVAR_FIXTURE_THROW'), fn: 'Throw', policy: 'EachIteration' }
  ];
}
