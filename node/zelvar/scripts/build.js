'use strict';
// npm install's build step: the addon with node-gyp against the headers of
// the Node that runs it (never downloaded) and the zelvar that pkg-config
// finds. Stops with one clear line when either is missing.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function fail(line) {
  console.error(`zelvar: ${line}`);
  process.exit(1);
}

// Node installed under PREFIX (/usr for Debian's nodejs) keeps its headers
// in PREFIX/include/node, which is what node-gyp's --nodedir takes.
const nodedir = process.env.npm_config_nodedir || path.resolve(path.dirname(process.execPath), '..');
if (!fs.existsSync(path.join(nodedir, 'include', 'node', 'node_api.h'))) {
  fail(`no Node headers in ${path.join(nodedir, 'include', 'node')}: install those of this Node ` +
       `(${process.version}), or set npm_config_nodedir to the folder that holds its include/node`);
}
// pkg-config takes a relative entry from the folder where npm runs the
// script (the package's own, not the user's), so it finds nothing there; and
// what it found would give the addon a relative run path. Told first, in the
// user's words.
const relative = (process.env.PKG_CONFIG_PATH || '').split(path.delimiter).filter((entry) => entry !== '' &&
                                                                                  !path.isAbsolute(entry));
if (relative.length > 0) {
  fail(`PKG_CONFIG_PATH must hold absolute paths, not ${relative.map((entry) => `"${entry}"`).join(', ')} ` +
       '(for example PKG_CONFIG_PATH=$PWD/prefix/lib/pkgconfig)');
}
try {
  execFileSync('pkg-config', ['--exists', 'zelvar-hosting'], { stdio: 'ignore' });
} catch {
  fail('pkg-config finds no zelvar-hosting (Debian: apt-get install zelvar-dev; ' +
       'an install prefix: PKG_CONFIG_PATH=PREFIX/lib/pkgconfig)');
}
// The addon's rpath is this folder: a relative one would point elsewhere
// from the addon's own folder.
const libdir = execFileSync('pkg-config', ['--variable=libdir', 'zelvar-hosting'], { encoding: 'utf8' }).trim();
if (!path.isAbsolute(libdir)) fail(`zelvar-hosting's libdir is "${libdir}": give PKG_CONFIG_PATH as an absolute path`);
const nodeGyp = require.resolve('node-gyp/bin/node-gyp.js');
const built = spawnSync(process.execPath, [nodeGyp, 'rebuild', `--nodedir=${nodedir}`, '--jobs=2'],
                        { cwd: path.join(__dirname, '..'), stdio: 'inherit' });
process.exit(built.status === null ? 1 : built.status);
