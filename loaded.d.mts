// The ESM face of validator-shuffle/loaded: the report is the default export, with no named ones.
import loaded = require('./loaded.js');

export default loaded;
