// The zelvar package as a host: files read and checked as zelvar-host run
// reads them, the update policies, values, failures, argument checks and
// closing. Workers are in workers.test.mjs.
import assert from 'node:assert/strict';
import { constants } from 'node:buffer';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';

import zelvar from 'zelvar';

import {
  BASIC, DATA, ERROR_CODE, HOST_VALUES, MESSAGE_CODE, NODE_VALUES, NOT_A_LIBRARY, PLUGIN, THROW, VERSION, inFolder,
  params, runHost, section, tempFolder,
} from './support/zelvar-test.mjs';

// The plug-in's own policy table (tests/plugin/policy_test.cpp), as the
// Python package's tests run it: the value function's calls after
// creation, then after each of get, get, nextIteration(), get,
// nextIteration(), get. The rows the file check refuses ("Each", "") are
// among the bad files below.
const POLICIES = [
  [undefined, false, [0, 1, 1, 1, 1, 1, 1]],
  [undefined, true, [0, 1, 2, 2, 3, 3, 4]],
  ['EachOccurrence', true, [0, 1, 2, 2, 3, 3, 4]],
  ['EachIteration', false, [0, 1, 1, 2, 2, 3, 3]],
  ['eachITERATION', true, [1, 1, 1, 2, 2, 3, 3]],
  ['Once', false, [0, 1, 1, 1, 1, 1, 1]],
  ['ONCE', true, [1, 1, 1, 1, 1, 1, 1]],
];

describe('update policies call the function when the plug-in says', () => {
  for (const [policy, live, calls] of POLICIES) {
    test(`${policy ?? 'no policy'}, live ${live}`, (t) => {
      const file = new zelvar.ParameterFile(
        params(t, section('P', 'Count', NODE_VALUES, policy) +
                  section('R', 'CountReset', NODE_VALUES, 'EachOccurrence')));
      // Count's value numbers its calls since CountReset: the current value
      // tells how often the plug-in called it.
      const reset = new zelvar.User(file, { names: ['R'] });
      assert.equal(reset.get('R'), '0');
      const user = new zelvar.User(file, { names: ['P'], live });
      const steps = [() => undefined, () => user.get('P'), () => user.get('P'), () => user.nextIteration(),
        () => user.get('P'), () => user.nextIteration(), () => user.get('P')];
      steps.forEach((step, index) => {
        const result = step();
        const current = calls[index] === 0 ? null : String(calls[index]);
        assert.equal(user.current('P'), current, `step ${index}`);
        if (typeof result === 'string') assert.equal(result, current, `step ${index}`);
      });
      user.close();
      reset.close();
    });
  }
});

describe('values', () => {
  test('no value is null and an empty value is not', (t) => {
    const file = new zelvar.ParameterFile(params(t, section('Null', 'Null', BASIC) + section('Empty', 'Empty', BASIC)));
    const user = new zelvar.User(file);
    assert.deepEqual([user.get('Null'), user.getBuffer('Null'), user.current('Null'), user.currentBuffer('Null')],
                     [null, null, null, null]);
    assert.deepEqual([user.get('Empty'), user.getBuffer('Empty'), user.current('Empty'), user.currentBuffer('Empty')],
                     ['', Buffer.alloc(0), '', Buffer.alloc(0)]);
  });

  test('bytes that are not UTF-8 are kept in the buffer and replaced in the string', (t) => {
    const user = new zelvar.User(new zelvar.ParameterFile(params(t, section('P', 'NotText', HOST_VALUES))));
    const raw = Buffer.from([0x61, 0x62, 0xff, 0xc3, 0xa9, 0x01, 0xc3]);
    assert.deepEqual(user.getBuffer('P'), raw);
    assert.deepEqual(user.currentBuffer('P'), raw);
    assert.equal(user.get('P'), 'ab\ufffd\u00e9\x01\ufffd');
  });

  test('getAll reads every parameter once and hands failures back', (t) => {
    const file = new zelvar.ParameterFile(params(t, section('Q', 'Abc', BASIC) +
      section('P', 'Throw', THROW, 'EachOccurrence') + section('N', 'Null', BASIC) +
      section('C', 'Count', NODE_VALUES, 'EachOccurrence') + section('__proto__', 'Empty', BASIC)));
    const user = new zelvar.User(file);
    const first = user.getAll();
    const second = user.getAll();
    assert.deepEqual(Object.keys(first.values), ['Q', 'P', 'N', 'C', '__proto__']);
    assert.deepEqual([first.values.Q, first.values.P, first.values.N], ['abc', null, null]);
    // A parameter of that name is a value like any other, not the prototype.
    assert.equal(first.values['__proto__'], '');
    assert.equal(Object.getPrototypeOf(first.values), Object.prototype);
    // Each call is one read of each: an EachOccurrence value moves on.
    assert.equal(Number(second.values.C), Number(first.values.C) + 1);
    for (const { failures } of [first, second]) {
      assert.equal(failures.length, 1);
      assert.ok(failures[0] instanceof zelvar.GenerateFailed);
      assert.deepEqual([failures[0].parameter, failures[0].errorCode], ['P', ERROR_CODE]);
    }
  });

  test('a value longer than a string can hold fails for its parameter alone, and getBuffer reads it', (t) => {
    const file = params(t, section('Q', 'Abc', BASIC) + section('Long', 'Long', NODE_VALUES, 'Once'));
    const bytes = constants.MAX_STRING_LENGTH + 1;
    const done = spawnSync(process.execPath, [new URL('./support/long-value.mjs', import.meta.url).pathname, file],
                           { encoding: 'utf8', timeout: 120000, env: { ...process.env, ZELVAR_TEST_LENGTH: `${bytes}` } });
    assert.equal(done.status, 0, `${done.signal ?? ''} ${done.stderr}`);
    const read = JSON.parse(done.stdout);
    const failed = {
      name: 'GenerateFailed',
      parameter: 'Long',
      message: `parameter Long: the value of ${bytes} bytes is longer than a JavaScript string can hold: ` +
               'getBuffer reads its bytes',
    };
    assert.deepEqual(read, { values: { Q: 'abc', Long: null }, failures: [failed], thrown: failed, bytes });
  });

  test('the file and the user name what they hold', (t) => {
    const file = new zelvar.ParameterFile(params(t, section('Z', 'Abc', BASIC) + section('A', 'Empty', BASIC)));
    assert.deepEqual(file.names, ['Z', 'A']);
    assert.equal(path.basename(file.path), 'params.ini');
    // Loaded from beside the installed library when none is named.
    assert.equal(fs.realpathSync(file.plugin), fs.realpathSync(PLUGIN));
    const user = new zelvar.User(file, { names: ['A', 'Z'], live: false });
    assert.deepEqual([user.names, user.live, user.file, user.closed], [['A', 'Z'], false, file, false]);
    assert.equal(zelvar.version, VERSION);
  });
});

describe('failed generations', () => {
  const FAILING = [
    ['throws', 'Throw', THROW],
    ['library not found', 'Abc', 'libnowhere.so'],
    ['function not exported', 'Nope', BASIC],
  ];
  for (const [name, functionName, library] of FAILING) {
    test(`${name}: GenerateFailed in zelvar-host's words, and the user goes on`, (t) => {
      const file = params(t, section('P', functionName, library, 'EachOccurrence') + section('Q', 'Abc', BASIC));
      const host = runHost(path.dirname(file), '{P}\n');
      const told = /parameter P \(id 1\): (.*)\n/.exec(host.stderr);
      assert.ok(told, host.stderr);
      inFolder(t, path.dirname(file));
      const user = new zelvar.User(new zelvar.ParameterFile(file));
      for (const read of [() => user.get('P'), () => user.getBuffer('P'), () => user.get('P')]) {
        assert.throws(read, (failed) => {
          assert.ok(failed instanceof zelvar.GenerateFailed && failed instanceof Error);
          assert.deepEqual([failed.name, failed.parameter, failed.messageCode, failed.errorCode, failed.text],
                           ['GenerateFailed', 'P', MESSAGE_CODE, ERROR_CODE, told[1]]);
          assert.equal(failed.message, `parameter P: ${told[1]}`);
          return true;
        });
      }
      assert.equal(user.get('Q'), 'abc');
    });
  }

  for (const live of [false, true]) {
    test(`failures while creating (live ${live}) and updating are handed back`, (t) => {
      const file = new zelvar.ParameterFile(
        params(t, section('Q', 'Abc', BASIC) + section('P', 'Throw', THROW, 'EachIteration')));
      const user = new zelvar.User(file, { live });
      // Only live mode calls the functions as the objects are made.
      assert.deepEqual(user.creationFailures.map((failure) => failure.parameter), live ? ['P'] : []);
      const failures = user.nextIteration();
      assert.deepEqual(failures.map((failure) => [failure.parameter, failure.errorCode, failure.messageCode]),
                       [['P', ERROR_CODE, MESSAGE_CODE]]);
      assert.ok(failures[0] instanceof zelvar.GenerateFailed);
      // The creation's failures stay as they were.
      assert.equal(user.creationFailures.length, live ? 1 : 0);
      assert.equal(user.get('Q'), 'abc');
    });
  }
});

const GOOD = section('P', 'Abc', BASIC);

// Each file that zelvar-host run refuses with status 2, and the package
// with InputError: the same line. With a plug-in named, both load it.
const BAD_FILES = {
  'missing file': [null, null],
  'unknown key': [`${GOOD}GenerateNewVall = Once\n`, null],
  'key in another case': [`${GOOD}functionname = Abc\n`, null],
  'unknown policy': [`${GOOD}GenerateNewVal = Sometimes\n`, null],
  'policy cut short': [`${GOOD}GenerateNewVal = Each\n`, null],
  'empty policy': [`${GOOD}GenerateNewVal =\n`, null],
  'line that is no key': ['[P]\nFunctionName\n', null],
  'no parameters': ['; nothing\n', null],
  'section name with a space': ['[Order Id]\nType = 1\n', null],
  'function names data': [section('P', 'Greeting', DATA), null],
  'plug-in that does not load': [GOOD, NOT_A_LIBRARY],
  'plug-in without entry points': [GOOD, BASIC],
};

describe('bad input is refused as zelvar-host run refuses it', () => {
  for (const [name, [text, plugin]] of Object.entries(BAD_FILES)) {
    test(name, (t) => {
      const folder = tempFolder(t);
      if (text !== null) fs.writeFileSync(path.join(folder, 'params.ini'), text);
      const host = runHost(folder, 'x\n', ...(plugin ? ['--plugin', plugin] : []));
      assert.equal(host.status, 2, host.stderr);
      inFolder(t, folder);
      assert.throws(() => new zelvar.ParameterFile('params.ini', { plugin }), (refused) => {
        assert.ok(refused instanceof zelvar.InputError && refused instanceof Error);
        assert.equal(refused.name, 'InputError');
        assert.equal(host.stderr, `zelvar-host: ${refused.message}\n`);
        return true;
      });
    });
  }
});

describe('an empty path is refused in words', () => {
  test('the plug-in\'s as zelvar-host run refuses it, and the parameter file\'s', (t) => {
    const file = params(t, GOOD);
    const host = runHost(path.dirname(file), '{P}\n', '--plugin', '');
    assert.equal(host.status, 2, host.stderr);
    assert.throws(() => new zelvar.ParameterFile(file, { plugin: '' }), (refused) => {
      assert.ok(refused instanceof zelvar.InputError);
      assert.equal(host.stderr, `zelvar-host: ${refused.message}\n`);
      assert.match(refused.message, /the plug-in's path is empty/);
      return true;
    });
    assert.throws(() => new zelvar.ParameterFile(''),
                  { name: 'InputError', message: 'the parameter file\'s path is empty' });
  });
});

describe('installing', () => {
  test('a relative PKG_CONFIG_PATH is refused first, naming it', (t) => {
    // The install's build step, as npm runs it: from the package's folder.
    const packageFolder = path.dirname(createRequire(import.meta.url).resolve('zelvar/package.json'));
    const done = spawnSync(process.execPath, ['scripts/build.js'], {
      cwd: packageFolder, encoding: 'utf8', timeout: 60000,
      env: { ...process.env, PKG_CONFIG_PATH: ['/usr/lib/pkgconfig', 'prefix/lib/pkgconfig', './pc'].join(path.delimiter) },
    });
    assert.equal(done.status, 1, done.stderr);
    assert.equal(done.stderr, 'zelvar: PKG_CONFIG_PATH must hold absolute paths, not "prefix/lib/pkgconfig", "./pc" ' +
                              '(for example PKG_CONFIG_PATH=$PWD/prefix/lib/pkgconfig)\n');
  });
});

describe('names', () => {
  test('unknown names throw RangeError naming them', (t) => {
    const file = new zelvar.ParameterFile(params(t, section('A', 'Abc', BASIC) + section('B', 'Empty', BASIC)));
    assert.throws(() => new zelvar.User(file, { names: ['B', 'Nope'] }),
                  { name: 'RangeError', message: /"Nope".*A, B/ });
    assert.throws(() => new zelvar.User(file, { names: ['A', 'A'] }),
                  { name: 'RangeError', message: /"A" named twice/ });
    assert.throws(() => new zelvar.User(file, { names: ['A\0B'] }), { name: 'RangeError', message: /"A\0B"/ });
    const user = new zelvar.User(file, { names: ['B'] });
    assert.deepEqual(user.names, ['B']);
    // A name once found is not searched again; an unknown one is never
    // taken for a known one, nor is one cut at a NUL.
    assert.equal(user.get('B'), '');
    for (const unknown of ['A', 'b', 'B\0A', '']) {
      for (const read of ['get', 'getBuffer', 'current', 'currentBuffer']) {
        assert.throws(() => user[read](unknown),
                      { name: 'RangeError', message: `unknown parameter "${unknown}"; this user has: B` });
      }
    }
    assert.equal(user.get('B'), '');
  });
});

describe('arguments of the wrong type throw TypeError', () => {
  test('every argument', (t) => {
    const file = new zelvar.ParameterFile(params(t, GOOD));
    const user = new zelvar.User(file);
    const calls = {
      'path not a string': () => new zelvar.ParameterFile(3),
      'options not an object': () => new zelvar.ParameterFile(file.path, 'plugin'),
      'options null': () => new zelvar.ParameterFile(file.path, null),
      'plugin not a string': () => new zelvar.ParameterFile(file.path, { plugin: 3 }),
      'path cut short by a NUL': () => new zelvar.ParameterFile(`${file.path}\0.old`),
      'plugin cut short by a NUL': () => new zelvar.ParameterFile(file.path, { plugin: `${PLUGIN}\0.old` }),
      'unknown file option': () => new zelvar.ParameterFile(file.path, { plugn: PLUGIN }),
      'file a path': () => new zelvar.User(file.path),
      'file missing': () => new zelvar.User(),
      'file another object': () => new zelvar.User({ names: ['P'] }),
      'file forged from the prototype': () => new zelvar.User(Object.create(zelvar.ParameterFile.prototype)),
      'names not an array': () => new zelvar.User(file, { names: 'P' }),
      'a name not a string': () => new zelvar.User(file, { names: [1] }),
      'live not a boolean': () => new zelvar.User(file, { live: 'yes' }),
      'unknown user option': () => new zelvar.User(file, { lives: true }),
      'get of a number': () => user.get(1),
      'get of nothing': () => user.get(),
      'get of a symbol': () => user.get(Symbol('P')),
      'getBuffer of an object': () => user.getBuffer({}),
      'current of null': () => user.current(null),
      'currentBuffer of an array': () => user.currentBuffer(['P']),
      'called without new': () => zelvar.User(file),
    };
    for (const [name, call] of Object.entries(calls)) assert.throws(call, TypeError, name);
    assert.equal(user.get('P'), 'abc');
  });
});

describe('closing', () => {
  test('close twice, and every call after it throws', (t) => {
    const user = new zelvar.User(new zelvar.ParameterFile(params(t, GOOD + section('Q', 'Abc', BASIC))));
    assert.equal(user.get('P'), 'abc');
    user.close();
    assert.equal(user.closed, true);
    user.close();
    // P was read before (its index known), Q never.
    const calls = [() => user.get('P'), () => user.get('Q'), () => user.getBuffer('P'), () => user.current('Q'),
      () => user.currentBuffer('P'), () => user.getAll(), () => user.nextIteration(), () => user.get(1)];
    for (const call of calls) assert.throws(call, { name: 'Error', message: 'User is closed' });
  });
});
