// What the Node tests share: the fixtures' paths, which tests/node/run puts
// in the environment, parameter files in a test's own temporary folder,
// and zelvar-host run to compare with.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through tests/node/run`);
  return value;
}

export const HOST = required('ZELVAR_HOST');
export const PLUGIN = required('ZELVAR_PLUGIN');
export const VERSION = required('ZELVAR_VERSION');
export const BASIC = required('ZELVAR_FIXTURE_BASIC');
export const THROW = required('ZELVAR_FIXTURE_THROW');
export const HOST_VALUES = required('ZELVAR_FIXTURE_HOST');
export const DATA = required('ZELVAR_FIXTURE_DATA');
export const PYTHON_VALUES = required('ZELVAR_FIXTURE_PYTHON');
export const NOT_A_LIBRARY = required('ZELVAR_FIXTURE_NOT_A_LIBRARY');
export const NODE_VALUES = required('ZELVAR_FIXTURE_NODE');

// zelvar-host run's codes for what the plug-in reports.
export const MESSAGE_CODE = 0x70030020;
export const ERROR_CODE = -13650;

export function section(name, functionName, library, policy) {
  let text = `[${name}]\nFunctionName = ${functionName}\nNTLibraryName = ${library}\n`;
  if (policy !== undefined) text += `GenerateNewVal = ${policy}\n`;
  return text;
}

// A folder of the test's own, removed when the test ends.
export function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvar-node-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// params.ini holding `text` in a folder of the test's own; its path.
export function params(t, text) {
  const file = path.join(tempFolder(t), 'params.ini');
  fs.writeFileSync(file, text);
  return file;
}

// Makes `folder` the working directory until the test ends: messages that
// name it read the same as zelvar-host's run there.
export function inFolder(t, folder) {
  const before = process.cwd();
  process.chdir(folder);
  t.after(() => process.chdir(before));
}

// zelvar-host run on params.ini in `folder`, bounded in time.
export function runHost(folder, template, ...args) {
  fs.writeFileSync(path.join(folder, 'request.txt'), template);
  return spawnSync(HOST, ['run', 'params.ini', '--template', 'request.txt', '--output', 'out.txt', ...args],
                   { cwd: folder, encoding: 'utf8', timeout: 60000 });
}

// Whether a library at `file` is mapped into this process.
export function mapped(file) {
  return fs.readFileSync('/proc/self/maps', 'utf8').includes(fs.realpathSync(file));
}
