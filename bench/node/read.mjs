// A value read through the zelvar package, user.get(name), against its
// floor: a Node-API call of the same shape that returns a new string of the
// same length and does nothing else (floor/floor.cc).
//
//   node bench/node/read.mjs NODE_MODULES FLOOR_ADDON VALUE_LIBRARY
//
// NODE_MODULES holds the installed zelvar package, FLOOR_ADDON is the built
// floor, VALUE_LIBRARY the benchmarks' value functions (bench/udf_bench.c).
// The parameter is Fast, EachOccurrence in live mode: every read calls it;
// beside it the same function Once, whose reads hand the held value out.
// Both sides run in turn, REPEATS times, and each side's figure is the
// median of its repeats, so that a slow spell of a busy machine lands on
// both. Prints one JSON object: nanoseconds per read for each.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const REPEATS = 15;
const READS = 1_000_000;

const [modules, floorAddon, library] = process.argv.slice(2);
const require = createRequire(path.join(modules, 'index.js'));
const zelvar = require('zelvar');
const { Floor } = require(floorAddon);

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvar-bench-'));
const params = path.join(folder, 'params.ini');
fs.writeFileSync(params, `[Fast]\nFunctionName = Fast\nNTLibraryName = ${library}\nGenerateNewVal = EachOccurrence\n` +
                 `[Held]\nFunctionName = Fast\nNTLibraryName = ${library}\nGenerateNewVal = Once\n`);
const user = new zelvar.User(new zelvar.ParameterFile(params));
fs.rmSync(folder, { recursive: true });
const floor = new Floor();
if (user.get('Fast') !== floor.get('Fast')) {
  throw new Error(`the floor gives ${floor.get('Fast')}, zelvar ${user.get('Fast')}`);
}

// The length of what each side returned, kept so that no read is dropped
// as unused.
let kept = 0;
const sides = {
  read() {
    for (let i = 0; i < READS; i++) kept += user.get('Fast').length;
  },
  held() {
    for (let i = 0; i < READS; i++) kept += user.get('Held').length;
  },
  floor() {
    for (let i = 0; i < READS; i++) kept += floor.get('Fast').length;
  },
};

const times = { read: [], held: [], floor: [] };
for (let round = 0; round <= REPEATS; round++) {
  for (const [name, side] of Object.entries(sides)) {
    const start = process.hrtime.bigint();
    side();
    const ns = Number(process.hrtime.bigint() - start) / READS;
    // The first round warms the JIT up.
    if (round > 0) times[name].push(ns);
  }
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
if (kept !== 3 * (REPEATS + 1) * READS * 23) throw new Error('a read went missing');
console.log(JSON.stringify({
  read_ns: median(times.read), held_ns: median(times.held), floor_ns: median(times.floor),
}));
