// The ESM face of validator-shuffle/loaded: its one export is the default, the report itself.
import loaded from './loaded.js';

export default loaded;
