// The ESM entry's types: the same declarations as the CommonJS entry, plus the default export.
import * as consensus from './consensus.js';

export * from './consensus.js';
export default consensus;
