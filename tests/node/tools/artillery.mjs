// Runs Artillery headless in a child process, bounded in time, and reads
// its JSON report.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const artilleryBin = path.join(path.dirname(require.resolve('artillery/package.json')), 'bin', 'run');

// Writes `script` (an object; JSON is YAML) as scenario.json in `folder`
// and runs it with one worker (the fixtures' counters are not thread-safe),
// killing Artillery after `timeoutMs`; `env` adds to its environment. Resolves to { code, signal, output,
// report }: output is stdout and stderr together, report the parsed
// --output file or null when Artillery wrote none.
export async function runArtillery(folder, script, { timeoutMs = 120000, env = {} } = {}) {
  const scriptPath = path.join(folder, 'scenario.json');
  const reportPath = path.join(folder, 'report.json');
  fs.writeFileSync(scriptPath, JSON.stringify(script, null, 2));
  const child = spawn(process.execPath, [artilleryBin, 'run', '--output', reportPath, scriptPath], {
    cwd: folder,
    env: { ...process.env, ARTILLERY_DISABLE_TELEMETRY: 'true', WORKERS: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const [code, signal] = await new Promise((resolve) => child.on('close', (c, s) => resolve([c, s])));
  clearTimeout(timer);
  const report = fs.existsSync(reportPath) ? JSON.parse(fs.readFileSync(reportPath, 'utf8')) : null;
  return { code, signal, output, report };
}

// A script of `vus` virtual users arriving within a second, against
// `target`, with the plugin's `settings` and the scenario's `flow`.
export function scenario(target, settings, flow, { vus = 3 } = {}) {
  return {
    config: {
      target,
      phases: [{ duration: 1, arrivalCount: vus }],
      plugins: { zelvar: settings }
    },
    scenarios: [{ name: 'values', flow }]
  };
}
