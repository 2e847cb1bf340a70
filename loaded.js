'use strict';

// validator-shuffle/loaded: what `require('validator-shuffle')` loaded in this environment (the
// native add-on or the WebAssembly build, from which file, for which C library, with which kernels,
// and the prebuilt binary that failed when the WebAssembly build stands in). Loads the package first.
require('./index.js');

module.exports = require('./loader/state.js').loaded;
