'use strict';

// Loads the compiled add-on and exports exactly its export object.
module.exports = require('./build/Release/validator_shuffle.node');
