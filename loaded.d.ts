// What `validator-shuffle` loaded in this environment: `import loaded from 'validator-shuffle/loaded'`
// or `require('validator-shuffle/loaded')`. The main export object stays exactly the add-on's.
declare const loaded: {
  /** The native add-on, or the WebAssembly build. */
  readonly backend: 'native' | 'wasm';
  /** Where it came from: VALIDATOR_SHUFFLE_NATIVE_PATH, the prebuilt binary, a build from source, the WebAssembly build. */
  readonly source: 'override' | 'prebuilt' | 'local' | 'wasm';
  /** The binary or `.wasm` file loaded; null inside a bundle, where the loader cannot see it. */
  readonly file: string | null;
  /** This platform's prebuilt target (`linux-x64-glibc`, ...), whether or not it loaded; null where there is none. */
  readonly target: string | null;
  /** The C library this process runs on (Linux only). */
  readonly libc: 'glibc' | 'musl' | null;
  /**
   * The SHA-256 kernel and swap walk in use, by the names VALIDATOR_SHUFFLE_SHA256 and
   * VALIDATOR_SHUFFLE_WALK take; null when the add-on was loaded in this environment before the package
   * was, and in a browser.
   */
  readonly kernels: { readonly sha256: string; readonly walk: string } | null;
  /** When the WebAssembly build stands in for this platform's prebuilt binary: that binary and why it did not load. */
  readonly fallback: { readonly file: string; readonly cause: unknown } | null;
};
export = loaded;
