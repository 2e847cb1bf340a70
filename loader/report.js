'use strict';

// What the add-on says about itself when it loads, and the check that what it gave is whole.
//
// The load report ({ sha256, walk, warnings }: the kernels in use and the add-on's warnings about its
// own settings) travels on the export object under Symbol.for('validator-shuffle.load-report'), a
// non-enumerable, configurable property that registration defines last. takeReport() reads it and
// deletes it, so that the object the package hands out holds the export table and nothing else.
// The WebAssembly build puts its report in the same place. There is no report where this
// environment had the add-on loaded already (a cached require): the loader took it then.

const REPORT = Symbol.for('validator-shuffle.load-report');

// The export table, in its order.
// Written from src/binding/exports.json by `node scripts/export-lists.mjs write`; edit the table.
const EXPORT_NAMES = Object.freeze([
  'SHUFFLE_ROUNDS_MINIMAL',
  'SHUFFLE_ROUNDS_MAINNET',
  'shuffleList',
  'unshuffleList',
  'asyncShuffleList',
  'asyncUnshuffleList',
  'computeProposerIndexElectra',
  'computeProposerIndex',
  'computeSyncCommitteeIndicesElectra',
  'computeSyncCommitteeIndices',
  'ByteCount',
  'AsyncInnerShuffle',
  'ComputeShuffledIndex',
]);
// End of the list written from src/binding/exports.json.

// { kernels, warnings } from the report, which is removed; kernels null where there was none.
function takeReport(addon) {
  let report;
  try {
    report = Object.getOwnPropertyDescriptor(addon, REPORT)?.value;
    if (report !== undefined) delete addon[REPORT];
  } catch {
    report = undefined;
  }
  if (!report || typeof report !== 'object') return { kernels: null, warnings: [] };
  return {
    kernels: Object.freeze({ sha256: String(report.sha256), walk: String(report.walk) }),
    warnings: Array.isArray(report.warnings) ? report.warnings.map(String) : [],
  };
}

// Null when every export is there, else the Error to treat the load as failed with. A registration
// that failed throws, but a runtime may drop the exception and hand back what was made (Deno's
// require returned {}), which must never pass for the add-on.
function incompleteExports(addon) {
  const isObject = addon !== null && (typeof addon === 'object' || typeof addon === 'function');
  const missing = isObject ? EXPORT_NAMES.filter((name) => !Object.prototype.hasOwnProperty.call(addon, name)) : EXPORT_NAMES;
  if (missing.length === 0) return null;
  const error = new Error(
    `the add-on's export object lacks ${missing.length === EXPORT_NAMES.length ? 'every export' : missing.join(', ')}: ` +
      'its registration failed, and this runtime did not pass the failure on',
  );
  error.code = 'VALIDATOR_SHUFFLE_INCOMPLETE_EXPORTS';
  return error;
}

module.exports = { EXPORT_NAMES, REPORT, incompleteExports, takeReport };
