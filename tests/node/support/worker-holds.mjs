// A worker of workers.test.mjs: makes a file and a user on workerData.file,
// reads once and tells, then ends without closing anything when told to.
import { parentPort, workerData } from 'node:worker_threads';

import zelvar from 'zelvar';

globalThis.held = new zelvar.User(new zelvar.ParameterFile(workerData.file));
parentPort.postMessage(globalThis.held.get('P'));
parentPort.once('message', () => parentPort.close());
