'use strict';
// autocannon builds a connection's next request before it writes it, and
// emits the client's 'request' event just before; there each connection's
// zelvar user takes its iteration's update, reads every value and hands the
// request built from them to the client, which sends it next.
//
// autocannon writes the request's path and headers into the request as
// they are: a value that cannot stand there would change the request
// itself (CR LF adding a header line, a space splitting the request line).
// So a path is percent-encoded where it holds what a request line cannot,
// and a header that holds a control character is built again with null for
// the parameters that brought it, each counted as that parameter's failure.

const zelvar = require('zelvar');
const { encodePath, headerProblem } = require('./request-text');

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
    // Parameters whose refusal was told on stderr.
    this.told = new Set();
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
      client.setRequests([this.build(this.read(user))]);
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

  // The request for `values`, fit to be written as it is: its path encoded,
  // and while a header holds a control character, built again with null
  // for the values that hold one (those in that header's text; when none is
  // found there, as a request function may change a value, every such
  // value): each round nulls one value at least, so it ends. A header the
  // request function's own text makes bad is left as it is.
  build(values) {
    let request = this.buildRequest(values);
    let header;
    while (request && (header = badHeader(request.headers)) !== undefined) {
      const suspects = this.names.filter((name) => typeof values[name] === 'string' && headerProblem(values[name]));
      if (suspects.length === 0) {
        break;
      }
      const inHeader = suspects.filter((name) => String(request.headers[header]).includes(values[name]));
      values = { ...values };
      for (const name of inHeader.length > 0 ? inHeader : suspects) {
        this.refuse(name, header, values[name]);
        values[name] = null;
      }
      request = this.buildRequest(values);
    }
    if (request && typeof request.path === 'string') {
      const path = encodePath(request.path);
      if (path !== request.path) {
        request = { ...request, path };
      }
    }
    return request;
  }

  // A value refused for a header: counted as its parameter's failure, and
  // told once per parameter on stderr.
  refuse(name, header, value) {
    this.count([{ parameter: name }]);
    if (!this.told.has(name)) {
      this.told.add(name);
      console.error(
        `zelvar-autocannon: parameter ${name}: ${headerProblem(value)} cannot stand in header "${header}"; ` +
          `the request is built with null for it (further ones are only counted)`
      );
    }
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

// The name of the first header whose value a control character would
// break, or undefined.
function badHeader(headers) {
  for (const [name, value] of Object.entries(headers || {})) {
    if (headerProblem(String(value))) {
      return name;
    }
  }
  return undefined;
}

module.exports = { AutocannonValues };
