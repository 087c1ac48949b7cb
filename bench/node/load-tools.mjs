// autocannon's and Artillery's request rates with zelvar's values against
// the same scripts with fixed texts of the same lengths, interleaved.
//
//   node bench/node/load-tools.mjs --values LIBUDF_BENCH.so [--plugin LIBZELVAR.so]
//                                   [--tool autocannon|artillery|both] [--rounds R]
//
// Run it from a folder whose node_modules hold zelvar, zelvar-autocannon,
// artillery-plugin-zelvar, artillery and autocannon (build/test-node after
// tests/node/run, for one); --values is the benchmarks' value library
// (build/bench-node/libudf_bench.so after bench/node/run).
//
// The values are the benchmarks' Sequence, the cheapest function that makes
// a new text at every call, under the examples' four names and policies, so
// that what is measured is zelvar. The fixed scripts go through the same
// steps with constant texts: for autocannon, the same setupClient hook
// building each request from an object of values; for Artillery, the same
// templates filled from config.variables. Each tool runs R rounds of fixed,
// values, fixed, ...; each values run is set against the mean of the fixed
// runs either side, so that the machine's drift falls on both alike, and
// the line printed is the median of those ratios against the goal of 0.95.
// Runs are bounded by request counts, not durations.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const GOAL = 0.95;
const require = createRequire(path.join(process.cwd(), 'bench.js'));

const POLICIES = { OrderId: 'EachIteration', Timestamp: 'EachOccurrence', Token: 'Once', RequestId: 'EachIteration' };
// Sequence's texts are six digits long for most of a run.
const FIXED = { OrderId: '100000', Timestamp: '100000', Token: '100000', RequestId: '100000' };

const { values: args } = parseArgs({
  options: {
    values: { type: 'string' },
    plugin: { type: 'string' },
    tool: { type: 'string', default: 'both' },
    rounds: { type: 'string', default: '5' }
  }
});
if (!args.values) {
  console.error('usage: node bench/node/load-tools.mjs --values LIBUDF_BENCH.so [--plugin LIBZELVAR.so]\n' +
    '                                   [--tool autocannon|artillery|both] [--rounds R]');
  process.exit(2);
}
const rounds = Number(args.rounds);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvar-bench-'));
const params = path.join(folder, 'params.ini');
fs.writeFileSync(
  params,
  Object.entries(POLICIES)
    .map(([name, policy]) =>
      `[${name}]\nFunctionName = Sequence\nNTLibraryName = ${path.resolve(args.values)}\nGenerateNewVal = ${policy}\n`)
    .join('\n')
);

// A server in a process of its own, answering every request at once;
// resolves to { url, stop() }.
function startServer() {
  const code = `
    const http = require('node:http');
    const server = http.createServer((q, s) => { q.resume(); q.on('end', () => s.end('ok')); });
    server.listen(0, '127.0.0.1', () => process.stdout.write(String(server.address().port) + '\\n'));`;
  const child = spawn(process.execPath, ['-e', code], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => {
    child.stdout.once('data', (port) =>
      resolve({ url: `http://127.0.0.1:${String(port).trim()}`, stop: () => child.kill('SIGTERM') })
    );
  });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// The rates of alternating runs, fixed first and last, and the median of
// each values run's ratio to the fixed runs either side.
async function interleave(runFixed, runValues) {
  const fixed = [await runFixed()];
  const withValues = [];
  for (let i = 0; i < rounds; i++) {
    withValues.push(await runValues());
    fixed.push(await runFixed());
  }
  const ratios = withValues.map((rate, i) => rate / ((fixed[i] + fixed[i + 1]) / 2));
  return { fixed: median(fixed), withValues: median(withValues), ratio: median(ratios), runs: { fixed, withValues } };
}

function report(name, r) {
  const verdict = r.ratio >= GOAL ? 'PASS' : 'FALLS SHORT';
  console.log(
    `${name}: ${r.withValues.toFixed(0)} requests/s with values, ${r.fixed.toFixed(0)} fixed: ` +
      `ratio ${r.ratio.toFixed(3)} (goal >= ${GOAL}) ${verdict}`
  );
  const rates = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
  console.log(`  each run, fixed: ${rates(r.runs.fixed)}; with values: ${rates(r.runs.withValues)}`);
}

function orderRequest(v) {
  return {
    method: 'POST',
    path: `/orders/${v.OrderId}`,
    headers: { authorization: `Bearer ${v.Token}`, 'x-request-id': v.RequestId },
    body: `{"at":"${v.Timestamp}"}`
  };
}

async function benchAutocannon(server) {
  const autocannon = require('autocannon');
  const { AutocannonValues } = require('zelvar-autocannon');
  const options = { url: server.url, connections: 10, amount: 40000 };
  // The same hook as the helper's, with constant values.
  const fixedSetup = (client) => {
    client.on('request', () => client.setRequests([orderRequest(FIXED)]));
  };
  // Timed to the last response: autocannon ends a run on its next
  // one-second tick, which would round the time up to whole seconds.
  const rate = async (setupClient) => {
    const started = process.hrtime.bigint();
    let last = started;
    const result = await new Promise((resolve, reject) => {
      const instance = autocannon({ ...options, setupClient }, (error, r) => (error ? reject(error) : resolve(r)));
      instance.on('response', () => {
        last = process.hrtime.bigint();
      });
    });
    const seconds = Number(last - started) / 1e9;
    if (result.errors || result.non2xx) {
      throw new Error(`autocannon: ${result.errors} errors, ${result.non2xx} non-2xx`);
    }
    return result.requests.total / seconds;
  };
  const runValues = async () => {
    const values = new AutocannonValues(params, { plugin: args.plugin, request: orderRequest });
    const r = await rate(values.setupClient);
    values.close();
    return r;
  };
  report('autocannon', await interleave(() => rate(fixedSetup), runValues));
}

async function benchArtillery() {
  const artilleryBin = path.join(path.dirname(require.resolve('artillery/package.json')), 'bin', 'run');
  // A server in this process, which times the requests Artillery sends:
  // from the first to the last, so that Artillery's start-up is left out.
  let first = 0n;
  let last = 0n;
  let count = 0;
  const server = http.createServer((q, s) => {
    q.resume();
    q.on('end', () => {
      last = process.hrtime.bigint();
      if (count++ === 0) {
        first = last;
      }
      s.end('ok');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const target = `http://127.0.0.1:${server.address().port}`;
  const flow = [
    {
      loop: [
        {
          post: {
            url: '/orders/{{ OrderId }}',
            headers: { authorization: 'Bearer {{ Token }}', 'x-request-id': '{{ RequestId }}' },
            body: '{"at":"{{ Timestamp }}"}'
          }
        }
      ],
      count: 400
    }
  ];
  const script = (config) => ({
    config: { target, phases: [{ duration: 1, arrivalCount: 20 }], ...config },
    scenarios: [{ name: 'orders', flow }]
  });
  const plugin = { parameters: params, ...(args.plugin ? { plugin: path.resolve(args.plugin) } : {}) };
  const rate = async (config) => {
    const file = path.join(folder, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(script(config)));
    count = 0;
    const child = spawn(process.execPath, [artilleryBin, 'run', '--quiet', file], {
      env: { ...process.env, ARTILLERY_DISABLE_TELEMETRY: 'true', WORKERS: '1' },
      stdio: ['ignore', 'ignore', 'inherit']
    });
    const code = await new Promise((resolve) => child.on('close', resolve));
    if (code !== 0 || count !== 20 * 400) {
      throw new Error(`artillery: status ${code}, ${count} requests of ${20 * 400}`);
    }
    return (count - 1) / (Number(last - first) / 1e9);
  };
  report(
    'artillery',
    await interleave(
      () => rate({ variables: FIXED }),
      () => rate({ plugins: { zelvar: plugin } })
    )
  );
  server.close();
}

try {
  if (args.tool === 'autocannon' || args.tool === 'both') {
    const server = await startServer();
    try {
      await benchAutocannon(server);
    } finally {
      server.stop();
    }
  }
  if (args.tool === 'artillery' || args.tool === 'both') {
    await benchArtillery();
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
