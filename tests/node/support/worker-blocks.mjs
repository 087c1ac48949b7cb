// A worker of terminate.mjs: reads workerData.name of workerData.file for
// ever, each read blocked in the value function until the test lets it go.
import { workerData } from 'node:worker_threads';

import zelvar from 'zelvar';

const user = new zelvar.User(new zelvar.ParameterFile(workerData.file), { live: false });
for (;;) {
  try {
    user.get(workerData.name);
  } catch (error) {
    if (!(error instanceof zelvar.GenerateFailed)) throw error;
  }
}
