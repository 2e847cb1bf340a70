// The ESM entry's types: the same declarations as the CommonJS entry, plus the default export,
// which is the whole export object.
import * as addon from './index.js';

export * from './index.js';
export default addon;
