'use strict';
// The helper for autocannon's setupClient; lib/values.js tells what it does.
module.exports = require('./lib/values');
