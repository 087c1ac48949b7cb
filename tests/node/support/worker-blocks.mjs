// A worker of terminate.mjs: reads workerData.name of workerData.file for
// ever (for a Gate function, each read blocked in it until the test lets it
// go), after telling that it has begun.
import { parentPort, workerData } from 'node:worker_threads';

import zelvar from 'zelvar';

const user = new zelvar.User(new zelvar.ParameterFile(workerData.file), { live: false });
parentPort.postMessage('reading');
for (;;) {
  try {
    user.get(workerData.name);
  } catch (error) {
    if (!(error instanceof zelvar.GenerateFailed)) throw error;
  }
}
