'use strict';

// The C library of the running process, which decides the Linux binary it can load. Asked of the
// process itself: first the ELF interpreter that its executable names (/proc/self/exe, whichever
// runtime that is: Node.js, Bun), then the C library it has mapped (/proc/self/maps, for an
// executable that names none, such as one started through a loader: `ld-musl-x86_64.so.1 bun`), then
// the runtime's account of its own build (Deno's target first of all, since Deno guards /proc).
// Files on disk say nothing about the process: Debian's musl packages install /lib/ld-musl-* on glibc
// systems. Only when nothing else answers does a musl loader on disk count, as a last resort.

const fs = require('node:fs');

const PT_INTERP = 3;
// Far beyond any real executable; a header that claims more is not one to trust.
const MAX_PROGRAM_HEADERS = 4096;
const MAX_INTERPRETER = 4096;

// The interpreter path an ELF image names, null when it names none (a static executable, or a
// loader run as the program), or undefined when the bytes are no ELF image or are cut short.
// `read(offset, length)` returns the bytes there, fewer at the end of the file. Runs once per load,
// mostly before the engine has compiled anything of it: plain reads, no BigInt.
function elfInterpreter(read) {
  const ident = read(0, 64);
  if (ident.length < 52 || ident[0] !== 0x7f || ident[1] !== 0x45 || ident[2] !== 0x4c || ident[3] !== 0x46) {
    return undefined;
  }
  const wide = ident[4] === 2;
  if (!wide && ident[4] !== 1) return undefined;
  const big = ident[5] === 2;
  if (!big && ident[5] !== 1) return undefined;
  if (wide && ident.length < 64) return undefined;
  // By hand rather than through Buffer's readers, which would each be compiled for this one use.
  const u16 = (b, at) => (big ? (b[at] << 8) | b[at + 1] : b[at] | (b[at + 1] << 8));
  const u32 = (b, at) =>
    big
      ? ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0
      : (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  // 64-bit fields as two halves; NaN (refused below) past 2^53.
  const word = (b, at) => {
    if (!wide) return u32(b, at);
    const high = u32(b, big ? at : at + 4);
    return high >= 0x200000 ? NaN : high * 0x100000000 + u32(b, big ? at + 4 : at);
  };

  const phoff = word(ident, wide ? 0x20 : 0x1c);
  const phentsize = u16(ident, wide ? 0x36 : 0x2a);
  const phnum = u16(ident, wide ? 0x38 : 0x2c);
  if (phnum === 0) return null;
  if (phentsize < (wide ? 56 : 32) || phnum > MAX_PROGRAM_HEADERS || !Number.isSafeInteger(phoff)) return undefined;
  const headers = read(phoff, phentsize * phnum);
  if (headers.length < phentsize * phnum) return undefined;
  for (let i = 0; i < phnum; i++) {
    const at = i * phentsize;
    if (u32(headers, at) !== PT_INTERP) continue;
    const offset = word(headers, at + (wide ? 0x08 : 0x04));
    const size = word(headers, at + (wide ? 0x20 : 0x10));
    if (size === 0 || size > MAX_INTERPRETER || !Number.isSafeInteger(offset)) return undefined;
    const text = read(offset, size);
    if (text.length < size) return undefined;
    const end = text.indexOf(0);
    return String.fromCharCode.apply(null, end < 0 ? text : text.subarray(0, end));
  }
  return null;
}

// 'musl', 'glibc', or null, from the name of a dynamic loader or C library file.
function libcOfFile(file) {
  const name = file.slice(file.lastIndexOf('/') + 1);
  if (name.startsWith('ld-musl-') || name.startsWith('libc.musl-')) return 'musl';
  // Debian's musl loader is /lib/ld-musl-<arch>.so.1 linked to <musl dir>/libc.so.
  if (name === 'libc.so') return file.includes('musl') ? 'musl' : null;
  // glibc's loader on each architecture: ld-linux-<arch>.so.N, ld64.so.N (ppc64, s390x), ld.so.N.
  if (name === 'libc.so.6' || /^(ld-linux[\w.-]*|ld64|ld)\.so\.\d+$/.test(name)) return 'glibc';
  // Up to glibc 2.33 the files behind those names carry the version: libc-2.17.so, ld-2.31.so.
  if (/^(libc|ld)-2\.\d+\.so$/.test(name)) return 'glibc';
  return null;
}

// The C library that a /proc/self/maps text shows mapped, or null.
function libcOfMaps(text) {
  let found = null;
  for (const line of text.split('\n')) {
    const slash = line.indexOf('/');
    if (slash < 0) continue;
    const libc = libcOfFile(line.slice(slash).replace(/ \(deleted\)$/, ''));
    // musl wins: a musl process may still map a glibc-named library it was given.
    if (libc === 'musl') return 'musl';
    if (libc) found = libc;
  }
  return found;
}

// Reads through the file's first 4 KiB, read once: the headers and the interpreter's name sit there
// in every executable linked the usual way.
function fileReader(fd) {
  const head = new Uint8Array(4096);
  const got = fs.readSync(fd, head, 0, head.length, 0);
  return (offset, length) => {
    if (offset + length <= got) return head.subarray(offset, offset + length);
    if (got < head.length) return head.subarray(Math.min(offset, got), got);
    const bytes = new Uint8Array(length);
    return bytes.subarray(0, fs.readSync(fd, bytes, 0, length, offset));
  };
}

const realpath = fs.realpathSync.native || fs.realpathSync;

function libcOfExecutable(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const interpreter = elfInterpreter(fileReader(fd));
    if (!interpreter) return null;
    // The interpreter's real file decides where its name does not (a glibc-named link to musl).
    let real = interpreter;
    try {
      real = realpath(interpreter);
    } catch {
      // A name that cannot be resolved still says what it is.
    }
    return libcOfFile(real) || libcOfFile(interpreter);
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function libcOnDisk() {
  try {
    if (fs.existsSync('/etc/alpine-release')) return 'musl';
    return fs.readdirSync('/lib').some((name) => name.startsWith('ld-musl-')) ? 'musl' : 'glibc';
  } catch {
    return 'glibc';
  }
}

// What the runtime says of its own build, for where /proc cannot be read: Deno names its target
// (x86_64-unknown-linux-gnu), Node.js's diagnostic report names the glibc it runs on, if any.
function libcOfRuntime() {
  const target = globalThis.Deno?.build?.target;
  if (typeof target === 'string') {
    if (target.endsWith('-musl')) return 'musl';
    return target.endsWith('-gnu') ? 'glibc' : null;
  }
  if (process.versions.bun) return null;
  try {
    const header = process.report?.getReport?.()?.header;
    if (header) return header.glibcVersionRuntime ? 'glibc' : 'musl';
  } catch {
    // No report here either.
  }
  return null;
}

// { libc: 'glibc' | 'musl', from: where that was read }.
function processLibc() {
  // Deno asks for --allow-all to read /proc/self/exe, and would prompt for it; its build says the same.
  if (globalThis.Deno) {
    const fromDeno = libcOfRuntime();
    if (fromDeno) return { libc: fromDeno, from: "the runtime's own build" };
  }
  const fromExecutable = libcOfExecutable('/proc/self/exe');
  if (fromExecutable) return { libc: fromExecutable, from: "the executable's ELF interpreter" };
  try {
    const fromMaps = libcOfMaps(fs.readFileSync('/proc/self/maps', 'utf8'));
    if (fromMaps) return { libc: fromMaps, from: 'the mapped C library' };
  } catch {
    // No /proc here, or the runtime denies reading it.
  }
  // Costly (Node.js writes a whole diagnostic report), so only where the process itself cannot be read.
  const fromRuntime = globalThis.Deno ? null : libcOfRuntime();
  if (fromRuntime) return { libc: fromRuntime, from: "the runtime's diagnostic report" };
  return { libc: libcOnDisk(), from: 'the files on disk' };
}

module.exports = { elfInterpreter, libcOfFile, libcOfMaps, processLibc };
