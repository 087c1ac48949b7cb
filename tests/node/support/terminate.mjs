// Run by workers.test.mjs in a process of its own, since a fault here ends
// the process: workers stopped by terminate() while reading, one per value
// function (process.argv: params.ini's path, then one NAME per worker; the
// gate's folders in ZELVAR_TEST_ENTERED and ZELVAR_TEST_OPEN). A worker of
// a Gate function is stopped while blocked inside the read; any other
// 20 ms into its reads at full speed, wherever the stop lands.
// Prints "terminated NAME CODE" for each worker, with its exit code.
import fs from 'node:fs';
import { Worker } from 'node:worker_threads';

const [file, ...names] = process.argv.slice(2);
const entered = process.env.ZELVAR_TEST_ENTERED;
const opened = process.env.ZELVAR_TEST_OPEN;

async function until(condition) {
  for (let ticks = 0; !condition(); ticks++) {
    if (ticks > 1000) throw new Error('no worker entered the value function in 10 s');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

for (const name of names) {
  fs.rmSync(entered, { recursive: true, force: true });
  fs.rmSync(opened, { recursive: true, force: true });
  const worker = new Worker(new URL('./worker-blocks.mjs', import.meta.url), { workerData: { file, name } });
  await new Promise((resolve) => worker.once('message', resolve));
  if (name.startsWith('Gate')) {
    await until(() => fs.existsSync(entered));
    // Stopped while blocked inside the read; the read returns (or fails)
    // once the gate opens, into a thread that can no longer run JavaScript.
    const stopped = worker.terminate();
    fs.mkdirSync(opened);
    console.log(`terminated ${name} ${await stopped}`);
  } else {
    await new Promise((resolve) => setTimeout(resolve, 20));
    console.log(`terminated ${name} ${await worker.terminate()}`);
  }
}
