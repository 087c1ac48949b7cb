'use strict';
// Artillery loads this plugin twice: once in its main thread, with a copy of
// the script, to subscribe to events, and once in each worker thread, where
// the virtual users run. The main thread only checks the parameter file, so
// that a bad one stops the test before any user starts; each worker opens it
// for its own users and hooks the scenarios.

const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

const { placeValues } = require('./placing');

const hookNames = {
  beforeRequest: 'zelvarBeforeRequest',
  loopPass: 'zelvarLoopPass',
  afterScenario: 'zelvarAfterScenario',
  onError: 'zelvarOnError'
};

// The per-virtual-user state, on Artillery's context object.
const userState = Symbol('zelvar user');

class ZelvarPlugin {
  // In the main thread, a bad plugin config or a parameter file that cannot
  // be used (zelvar.InputError) ends Artillery with status 1 and one line,
  // before any worker starts. In a worker the same throws.
  constructor(script, events) {
    try {
      this.settings = readSettings(script);
      this.zelvar = require('zelvar');
      this.file = new this.zelvar.ParameterFile(this.settings.parameters, { plugin: this.settings.plugin });
      this.names = checkNames(this.settings.names, this.file.names);
      this.nameSet = new Set(this.names);
      this.tryUser();
    } catch (error) {
      if (!isMainThread) {
        throw error;
      }
      console.error(`zelvar: ${error.message}`);
      process.exit(1);
    }
    this.openUsers = new Set();
    this.reportedFailures = new Set();
    if (!isMainThread) {
      this.hookScenarios(script);
    }
  }

  // A user made and closed at once, with the names the virtual users will
  // have: whatever the addon refuses for them (a name given twice, say) is
  // refused here, before any virtual user, rather than failing every one.
  // Not live, so that no value function is called.
  tryUser() {
    try {
      new this.zelvar.User(this.file, { names: this.names, live: false }).close();
    } catch (error) {
      throw new Error(`config.plugins.zelvar.names: ${error.message}`);
    }
  }

  hookScenarios(script) {
    script.config.processor = script.config.processor || {};
    const processor = script.config.processor;
    // Anything other than a failed generation (which is counted) fails the
    // virtual user, as Artillery fails it for an error of its own hooks.
    processor[hookNames.beforeRequest] = (request, context, events, done) => {
      try {
        this.beforeRequest(context, events);
        placeValues(request, context.vars, this.nameSet);
      } catch (error) {
        return done(error);
      }
      return done();
    };
    processor[hookNames.loopPass] = (context, events, done) => {
      const state = context[userState];
      if (state && state.requestsThisIteration > 0) {
        state.iterationDue = true;
      }
      done();
    };
    processor[hookNames.afterScenario] = (context, events, done) => {
      this.closeUser(context);
      done();
    };
    processor[hookNames.onError] = (error, request, context, events, done) => {
      this.closeUser(context);
      done();
    };
    for (const scenario of script.scenarios || []) {
      if (scenario.engine && scenario.engine !== 'http') {
        continue;
      }
      // Ours first, so that the scenario's own hooks see the values.
      scenario.beforeRequest = [hookNames.beforeRequest, ...asList(scenario.beforeRequest)];
      scenario.afterScenario = [...asList(scenario.afterScenario), hookNames.afterScenario];
      scenario.onError = [...asList(scenario.onError), hookNames.onError];
      markLoopPasses(scenario.flow || []);
    }
  }

  // Makes the virtual user's zelvar user at its first request, takes the
  // iteration's update when a loop pass began since the last request, and
  // puts every value into the scenario's variables.
  beforeRequest(context, events) {
    let state = context[userState];
    if (!state) {
      const user = new this.zelvar.User(this.file, { names: this.names, live: this.settings.live });
      state = { user, requestsThisIteration: 0, iterationDue: false };
      context[userState] = state;
      this.openUsers.add(user);
      this.countFailures(user.creationFailures, events);
    } else if (state.iterationDue) {
      this.countFailures(state.user.nextIteration(), events);
      state.iterationDue = false;
      state.requestsThisIteration = 0;
    }
    state.requestsThisIteration++;
    // No value, or a failed generation, is the empty text: the request
    // goes on without it.
    for (const name of this.names) {
      let value;
      try {
        value = state.user.get(name) ?? '';
      } catch (error) {
        if (!(error instanceof this.zelvar.GenerateFailed)) {
          throw error;
        }
        value = '';
        this.countFailures([error], events);
      }
      setVariable(context.vars, name, value);
    }
  }

  // Each failure counts in Artillery's report as zelvar.failed.NAME; the
  // plug-in's text goes to stderr the first time a parameter fails in this
  // worker, so that the report's counter has an explanation.
  countFailures(failures, events) {
    for (const failure of failures) {
      events.emit('counter', `zelvar.failed.${failure.parameter}`, 1);
      if (!this.reportedFailures.has(failure.parameter)) {
        this.reportedFailures.add(failure.parameter);
        console.error(`zelvar: ${failure.message} (further failures of ${failure.parameter} are only counted)`);
      }
    }
  }

  closeUser(context) {
    const state = context[userState];
    if (state) {
      context[userState] = undefined;
      this.openUsers.delete(state.user);
      state.user.close();
    }
  }

  // Artillery calls this as the worker stops: users whose scenario ended
  // by an error no hook saw are closed here.
  cleanup(done) {
    for (const user of this.openUsers) {
      user.close();
    }
    this.openUsers.clear();
    done();
  }
}

// Reads config.plugins.zelvar: { parameters, plugin, names, live }. A
// relative path is taken from the scenario file's folder.
function readSettings(script) {
  const config = (script.config.plugins || {}).zelvar;
  if (!config || typeof config !== 'object') {
    throw new Error('config.plugins.zelvar must be a map with "parameters", the parameter file');
  }
  if (typeof config.parameters !== 'string' || config.parameters === '') {
    throw new Error('config.plugins.zelvar.parameters must name the parameter file');
  }
  const names = config.names;
  if (names !== undefined && !(Array.isArray(names) && names.every((n) => typeof n === 'string'))) {
    throw new Error('config.plugins.zelvar.names must be a list of parameter names');
  }
  if (config.live !== undefined && typeof config.live !== 'boolean') {
    throw new Error('config.plugins.zelvar.live must be true or false');
  }
  // An empty path would be taken as the scenario's folder.
  if (config.plugin !== undefined && (typeof config.plugin !== 'string' || config.plugin === '')) {
    throw new Error('config.plugins.zelvar.plugin must be the path of libzelvar.so');
  }
  const base = script._scriptPath ? path.dirname(path.resolve(script._scriptPath)) : process.cwd();
  return {
    parameters: path.resolve(base, config.parameters),
    plugin: config.plugin === undefined ? undefined : path.resolve(base, config.plugin),
    names: config.names,
    live: config.live === undefined ? true : config.live
  };
}

// The names the users read: `names` when given, each of them in the file,
// else the file's.
function checkNames(names, known) {
  for (const name of names || []) {
    if (!known.includes(name)) {
      throw new Error(`config.plugins.zelvar.names: unknown parameter "${name}"; known: ${known.join(', ')}`);
    }
  }
  return names || known;
}

// Assigning a parameter named __proto__ would set the variables' prototype
// (or, for a string, do nothing): it is defined as a variable of its own.
function setVariable(vars, name, value) {
  if (name === '__proto__') {
    Object.defineProperty(vars, name, { value, enumerable: true, writable: true, configurable: true });
  } else {
    vars[name] = value;
  }
}

function asList(hooks) {
  if (hooks === undefined) {
    return [];
  }
  return Array.isArray(hooks) ? hooks : [hooks];
}

// Every pass of every loop, nested ones too, begins with our step.
function markLoopPasses(steps) {
  for (const step of steps) {
    if (Array.isArray(step.loop)) {
      markLoopPasses(step.loop);
      step.loop.unshift({ function: hookNames.loopPass });
    }
    if (Array.isArray(step.parallel)) {
      markLoopPasses(step.parallel);
    }
  }
}

module.exports = { ZelvarPlugin };
