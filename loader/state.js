'use strict';

// What index.js loaded, set once when it loads and read through validator-shuffle/loaded; kept apart
// from the export object, which holds the add-on's exports and nothing else.
module.exports = { loaded: null };
