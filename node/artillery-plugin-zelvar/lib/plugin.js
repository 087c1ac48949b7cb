'use strict';
// Artillery loads this plugin twice: once in its main thread, with a copy of
// the script, to subscribe to events, and once in each worker thread, where
// the virtual users run. The main thread only checks the parameter file, so
// that a bad one stops the test before any user starts; each worker opens it
// for its own users and hooks the scenarios.

const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

const hookNames = {
  beforeRequest: 'zelvarBeforeRequest',
  loopPass: 'zelvarLoopPass',
  afterScenario: 'zelvarAfterScenario',
  onError: 'zelvarOnError'
};

// The per-virtual-user state, on Artillery's context object.
const userState = Symbol('zelvar user');

class ZelvarPlugin {
  // Throws an Error naming the setting for a bad plugin config, and
  // zelvar.InputError (with the line zelvar-host run gives) for a parameter
  // file that cannot be used.
  constructor(script, events) {
    this.settings = readSettings(script);
    const zelvar = require('zelvar');
    this.zelvar = zelvar;
    this.file = new zelvar.ParameterFile(this.settings.parameters, { plugin: this.settings.plugin });
    this.names = this.settings.names || this.file.names;
    this.openUsers = new Set();
    this.reportedFailures = new Set();
    if (isMainThread) {
      return;
    }
    this.hookScenarios(script);
  }

  hookScenarios(script) {
    script.config.processor = script.config.processor || {};
    const processor = script.config.processor;
    processor[hookNames.beforeRequest] = (request, context, events, done) => {
      this.beforeRequest(context, events);
      done();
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
    const { values, failures } = state.user.getAll();
    for (const name of this.names) {
      const value = values[name];
      if (value === null || value === undefined) {
        delete context.vars[name];
      } else {
        context.vars[name] = value;
      }
    }
    this.countFailures(failures, events);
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
    throw new Error('zelvar: config.plugins.zelvar must be a map with "parameters", the parameter file');
  }
  if (typeof config.parameters !== 'string' || config.parameters === '') {
    throw new Error('zelvar: config.plugins.zelvar.parameters must name the parameter file');
  }
  if (config.names !== undefined && !(Array.isArray(config.names) && config.names.every((n) => typeof n === 'string'))) {
    throw new Error('zelvar: config.plugins.zelvar.names must be a list of parameter names');
  }
  if (config.live !== undefined && typeof config.live !== 'boolean') {
    throw new Error('zelvar: config.plugins.zelvar.live must be true or false');
  }
  if (config.plugin !== undefined && typeof config.plugin !== 'string') {
    throw new Error('zelvar: config.plugins.zelvar.plugin must be the path of libzelvar.so');
  }
  const base = script._scriptPath ? path.dirname(path.resolve(script._scriptPath)) : process.cwd();
  return {
    parameters: path.resolve(base, config.parameters),
    plugin: config.plugin === undefined ? undefined : path.resolve(base, config.plugin),
    names: config.names,
    live: config.live === undefined ? true : config.live
  };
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
