'use strict';

// The WASI imports of the WebAssembly build. The C library needs only to write diagnostics to stdout
// and stderr and to read the environment; a full WASI layer would be dead weight in a browser. Every
// other WASI call the module imports answers ENOSYS. Touches no host API: output and environment
// come in as options.

const WASI_SUCCESS = 0;
const WASI_EBADF = 8;
const WASI_ENOSYS = 52;
const WASI_ESPIPE = 70;

// getMemory() returns the module's memory; { write(fd, bytes), env: {NAME: value} }.
function wasiImports(module, getMemory, { write, env }) {
  const view = () => new DataView(getMemory().buffer);
  const bytes = () => new Uint8Array(getMemory().buffer);
  const encoder = new TextEncoder();
  const environ = Object.entries(env || {}).map(([key, value]) => encoder.encode(`${key}=${value}\0`));
  const known = {
    fd_write(fd, iovs, iovsLength, writtenOut) {
      if (fd !== 1 && fd !== 2) return WASI_EBADF;
      const dv = view();
      const chunks = [];
      let total = 0;
      for (let i = 0; i < iovsLength; i++) {
        const base = dv.getUint32(iovs + 8 * i, true);
        const length = dv.getUint32(iovs + 8 * i + 4, true);
        chunks.push(bytes().slice(base, base + length));
        total += length;
      }
      const data = new Uint8Array(total);
      let at = 0;
      for (const chunk of chunks) {
        data.set(chunk, at);
        at += chunk.length;
      }
      if (write) write(fd, data);
      dv.setUint32(writtenOut, total, true);
      return WASI_SUCCESS;
    },
    fd_seek: () => WASI_ESPIPE,
    fd_close: () => WASI_SUCCESS,
    environ_sizes_get(countOut, sizeOut) {
      const dv = view();
      dv.setUint32(countOut, environ.length, true);
      dv.setUint32(
        sizeOut,
        environ.reduce((sum, entry) => sum + entry.length, 0),
        true,
      );
      return WASI_SUCCESS;
    },
    environ_get(pointersOut, bufferOut) {
      const dv = view();
      let at = bufferOut;
      environ.forEach((entry, i) => {
        dv.setUint32(pointersOut + 4 * i, at, true);
        bytes().set(entry, at);
        at += entry.length;
      });
      return WASI_SUCCESS;
    },
    proc_exit(code) {
      throw new Error(`validator-shuffle: the WebAssembly module exited with status ${code}`);
    },
  };
  const imports = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.module !== 'wasi_snapshot_preview1') continue;
    imports[entry.name] = known[entry.name] || (() => WASI_ENOSYS);
  }
  return imports;
}

module.exports = { wasiImports };
