// Starts the stand-in shop, runs scenario.yml against it with Artillery and
// shows what the shop received. Arguments after the script go to
// `artillery run` (e.g. --output report.json). Exits with Artillery's
// status.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { startShop } = require('./shop.js');
const here = path.dirname(fileURLToPath(import.meta.url));
const artillery = path.join(path.dirname(require.resolve('artillery/package.json')), 'bin', 'run');

const shop = await startShop();
const child = spawn(
  process.execPath,
  [artillery, 'run', '--target', shop.url, ...process.argv.slice(2), path.join(here, 'scenario.yml')],
  { stdio: 'inherit', env: { ARTILLERY_DISABLE_TELEMETRY: 'true', ...process.env } }
);
// Ctrl-C reaches Artillery too (it is in our process group): let it stop
// and print its report, then report ourselves.
process.on('SIGINT', () => {});
child.on('exit', async (code, signal) => {
  console.log(`\nThe shop received ${shop.count()} requests; the first ones:`);
  for (const line of shop.seen) {
    console.log(`  ${line}`);
  }
  await shop.close();
  process.exit(code ?? (signal ? 1 : 0));
});
