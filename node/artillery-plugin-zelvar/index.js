'use strict';
// Artillery finds this package by its name when a script has
// config.plugins.zelvar; lib/plugin.js tells what it does.
const { ZelvarPlugin } = require('./lib/plugin');

module.exports = { Plugin: ZelvarPlugin };
