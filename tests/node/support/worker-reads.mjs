// A worker of workers.test.mjs: loads the addon in its own thread, makes a
// user on workerData.file and reads workerData.name workerData.reads times,
// then posts the values.
import { parentPort, workerData } from 'node:worker_threads';

import zelvar from 'zelvar';

const user = new zelvar.User(new zelvar.ParameterFile(workerData.file));
const values = [];
for (let i = 0; i < workerData.reads; i++) values.push(user.get(workerData.name));
parentPort.postMessage(values);
