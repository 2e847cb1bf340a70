// validator-shuffle/loaded in a browser, or in a bundle made for one: there the package is the
// WebAssembly build (the "browser" condition of the main entry), which loads its .wasm with fetch
// from beside the bundle. There is no file, target or C library to name, nor a native binary it
// stands in for; which SHA-256 kernel and walk it runs is not known to this module: null.
import './wasm/browser.mjs';

export default Object.freeze({
  backend: 'wasm',
  source: 'wasm',
  file: null,
  target: null,
  libc: null,
  kernels: null,
  fallback: null,
});
