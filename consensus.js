'use strict';

// validator-shuffle/consensus over the build that require('validator-shuffle') loads (the native
// add-on, or the WebAssembly build standing in for it): the same instance, not a second one.
module.exports = require('./consensus/api.js').createConsensus(require('./index.js'));
