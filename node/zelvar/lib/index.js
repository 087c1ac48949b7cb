'use strict';
// zelvar's values for Node: parameter files read and checked as zelvar-host
// run reads them, and one User per virtual user, over libzelvar-hosting's
// C interface. docs/node.md tells each call's contract.
const path = require('node:path');

const binding = require(path.join(__dirname, '..', 'build', 'Release', 'zelvar.node'));

// A parameter file that zelvar-host run would refuse (exit status 2): the
// message is its line, less "zelvar-host: ".
class InputError extends Error {
  constructor(message) {
    super(message);
    this.name = 'InputError';
  }
}

// A value function that gave no value: `.parameter` names the parameter,
// `.text` holds the plug-in's words, `.messageCode` and `.errorCode` its
// codes (0 when the plug-in's report was lost).
class GenerateFailed extends Error {
  constructor(parameter, text, messageCode, errorCode) {
    super(`parameter ${parameter}: ${text}`);
    this.name = 'GenerateFailed';
    this.parameter = parameter;
    this.text = text;
    this.messageCode = messageCode;
    this.errorCode = errorCode;
  }
}

binding.setErrorClasses(InputError, GenerateFailed);

// The native file of a ParameterFile, for User alone: the native objects
// stay out of users' reach, every argument checked before it gets there.
let nativeFile;

class ParameterFile {
  #native;

  static {
    nativeFile = (file) => file.#native;
  }

  // Reads and checks `filePath`, loads the plug-in (options.plugin, or the
  // installed one) and the value functions' libraries. Throws InputError
  // for what zelvar-host run refuses, TypeError for wrong argument types.
  constructor(filePath, options = {}) {
    checkPath(filePath, 'the parameter file\'s path');
    const { plugin } = checkOptions(options, ['plugin']);
    if (plugin !== undefined && plugin !== null) checkPath(plugin, 'options.plugin');
    this.#native = new binding.File(filePath, plugin);
    this.path = filePath;
    this.names = Object.freeze(this.#native.names());
    this.plugin = this.#native.plugin();
    Object.freeze(this);
  }
}

class User {
  // One object per parameter of `file` (or per name of options.names, in
  // that order). options.live (default true) makes the objects as
  // zelvar-host run does: EachIteration and Once values made now, an
  // EachOccurrence one at every read.
  constructor(file, options = {}) {
    if (!(file instanceof ParameterFile)) throw new TypeError('User needs a zelvar.ParameterFile');
    const { names, live = true } = checkOptions(options, ['names', 'live']);
    if (names !== undefined) checkNames(names);
    if (typeof live !== 'boolean') throw new TypeError('options.live must be a boolean');
    this.#native = new binding.User(nativeFile(file), names === undefined ? undefined : [...names], live);
    this.file = file;
    this.live = live;
    this.names = Object.freeze(this.#native.names());
    this.creationFailures = Object.freeze(this.#native.creationFailures());
    Object.freeze(this);
  }

  #native;
  #closed = false;
  // name -> index, looked up once per name so that a read does not search.
  #indexes = new Map();

  // Whether close() was called.
  get closed() {
    return this.#closed;
  }

  // The value as a string (UTF-8; a byte that is not becomes U+FFFD), null
  // for no value. Throws GenerateFailed, RangeError for an unknown name.
  get(name) {
    return this.#native.get(this.#index(name));
  }

  // The value's bytes as a Buffer, null for no value.
  getBuffer(name) {
    return this.#native.getBuffer(this.#index(name));
  }

  // The value the parameter holds now, never generated; null for none.
  current(name) {
    return this.#native.current(this.#index(name));
  }

  // The bytes of current(name).
  currentBuffer(name) {
    return this.#native.currentBuffer(this.#index(name));
  }

  // Every parameter read once, in this.names order: { values, failures }
  // where values maps each name to its string or null (null too for a
  // failed generation) and failures lists the GenerateFailed errors. Throws
  // none of them.
  getAll() {
    const read = this.#native.readAll();
    const values = {};
    const failures = [];
    for (let i = 0; i < read.length; i++) {
      const value = read[i];
      const failed = value instanceof GenerateFailed;
      if (failed) failures.push(value);
      const name = this.names[i];
      // Assigned, which keeps the object fast, but for a parameter named
      // __proto__: assigning that would set the object's prototype.
      if (name === '__proto__') {
        Object.defineProperty(values, name, {
          value: failed ? null : value, enumerable: true, writable: true, configurable: true,
        });
      } else {
        values[name] = failed ? null : value;
      }
    }
    return { values, failures };
  }

  // The per-iteration update, as zelvar-host run makes it before each
  // iteration but the first. Returns the failed updates (GenerateFailed
  // errors, not thrown); the other parameters are updated all the same.
  nextIteration() {
    return this.#native.nextIteration();
  }

  // Releases the objects. Again does nothing; any other call after it
  // throws Error "User is closed".
  close() {
    this.#native.close();
    this.#closed = true;
  }

  #index(name) {
    const index = this.#indexes.get(name);
    if (index !== undefined) return index;
    if (this.#closed) throw new Error('User is closed');
    if (typeof name !== 'string') throw new TypeError(`a parameter's name must be a string, not ${typeof name}`);
    const found = this.#native.index(name);
    if (found < 0) throw new RangeError(`unknown parameter "${name}"; this user has: ${this.names.join(', ')}`);
    this.#indexes.set(name, found);
    return found;
  }
}

// A path as Node's fs takes it: a string without NUL, which would cut it
// short on its way to C.
function checkPath(value, what) {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string`);
  if (value.includes('\0')) throw new TypeError(`${what} must not hold a NUL byte`);
}

function checkOptions(options, known) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) throw new TypeError(`unknown option "${key}"; known: ${known.join(', ')}`);
  }
  return options;
}

function checkNames(names) {
  if (!Array.isArray(names)) throw new TypeError('options.names must be an array of strings');
  const seen = new Set();
  for (const name of names) {
    if (typeof name !== 'string') throw new TypeError('options.names must be an array of strings');
    // Cut at a NUL on its way to C, it would name another parameter.
    if (name.includes('\0')) throw new RangeError(`unknown parameter "${name}"`);
    if (seen.has(name)) throw new RangeError(`parameter "${name}" named twice in options.names`);
    seen.add(name);
  }
}

module.exports = { ParameterFile, User, InputError, GenerateFailed, version: binding.version() };
