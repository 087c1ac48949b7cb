'use strict';
// autocannon builds a connection's next request before it writes it, and
// emits the client's 'request' event just before; there each connection's
// zelvar user takes its iteration's update, reads every value and hands the
// request built from them to the client, which sends it next.

const zelvar = require('zelvar');

class AutocannonValues {
  // `parameters`: the parameter file's path. `options.request(values)`
  // returns autocannon's request ({ method, path, headers, body }; what it
  // leaves out comes from autocannon's own options), given an object of
  // every parameter's value (a string, or null for no value or a failed
  // generation). `options.plugin`, `options.names`, `options.live` as for
  // zelvar.User. Throws zelvar.InputError for a file that cannot be used.
  constructor(parameters, options = {}) {
    if (typeof options.request !== 'function') {
      throw new TypeError('zelvar-autocannon: options.request must be a function (values) => request');
    }
    this.file = new zelvar.ParameterFile(parameters, { plugin: options.plugin });
    this.names = options.names || this.file.names;
    this.live = options.live === undefined ? true : options.live;
    this.buildRequest = options.request;
    // Failed generations per parameter, over every connection.
    this.failures = Object.create(null);
    this.requests = 0;
    this.openUsers = new Set();
    // autocannon calls it unbound.
    this.setupClient = this.setupClient.bind(this);
  }

  // For autocannon's setupClient option. Throws for pipelining above 1:
  // autocannon cannot change the requests of such a connection.
  setupClient(client) {
    if (client.opts && client.opts.pipelining > 1) {
      throw new Error('zelvar-autocannon: a request per iteration needs pipelining 1');
    }
    const user = new zelvar.User(this.file, { names: this.names, live: this.live });
    this.openUsers.add(user);
    this.count(user.creationFailures);
    let first = true;
    client.on('request', () => {
      if (!first) {
        this.count(user.nextIteration());
      }
      first = false;
      this.requests++;
      client.setRequests([this.buildRequest(this.read(user))]);
    });
    client.on('done', () => {
      this.openUsers.delete(user);
      user.close();
    });
  }

  // One get per name: cheaper than user.getAll(), which builds its result
  // property by property, and autocannon's rate is counted in microseconds.
  read(user) {
    const values = Object.create(null);
    for (const name of this.names) {
      try {
        values[name] = user.get(name);
      } catch (error) {
        if (!(error instanceof zelvar.GenerateFailed)) {
          throw error;
        }
        values[name] = null;
        this.count([error]);
      }
    }
    return values;
  }

  count(failures) {
    for (const failure of failures) {
      this.failures[failure.parameter] = (this.failures[failure.parameter] || 0) + 1;
    }
  }

  // Closes the users of connections autocannon did not end (a run stopped
  // from outside). Call it when the run is done.
  close() {
    for (const user of this.openUsers) {
      user.close();
    }
    this.openUsers.clear();
  }
}

module.exports = { AutocannonValues };
