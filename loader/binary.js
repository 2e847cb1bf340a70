'use strict';

// What a binary's own headers say about its length, checked before the loader opens it. Mapping a
// shared object cut short kills the process (SIGBUS on the first touch of a page past the end) where
// the dynamic loader would not refuse it first; prebuilds/record.json catches that for the prebuilt
// binaries, but a record may be missing, damaged or without the entry, and a binary named by
// VALIDATOR_SHUFFLE_NATIVE_PATH or built from source has none. Every table and every segment an ELF,
// PE or Mach-O file places in itself must end inside it; the headers sit at its start (and an ELF's
// section table at its end), so a cut anywhere shows. A few reads of a few hundred bytes each.
//
// A file in none of these formats is left to the runtime, which refuses it with its own message.

const fs = require('node:fs');

const HEAD = 4096;
// Far beyond any real binary: a header that claims more is not one to believe.
const MAX_ENTRIES = 65535;

const PT_LOAD = 1;
const PT_DYNAMIC = 2;
const SHT_NOBITS = 8;
const SHT_STRTAB = 3;
const LC_SEGMENT = 0x1;
const LC_SEGMENT_64 = 0x19;

function damaged(message) {
  return Object.assign(new Error(message), { code: 'VALIDATOR_SHUFFLE_DAMAGED_BINARY' });
}

// Readers over one open file: integers of either byte order, and 64-bit ones as exact numbers, NaN
// from 2^53 up (which no file of ours reaches, so it counts as damage).
function reader(fd, size) {
  const head = new Uint8Array(Math.min(HEAD, size));
  const got = fs.readSync(fd, head, 0, head.length, 0);
  const bytes = (offset, length) => {
    if (offset + length <= got) return head.subarray(offset, offset + length);
    const out = new Uint8Array(length);
    return out.subarray(0, fs.readSync(fd, out, 0, length, offset));
  };
  return { head: head.subarray(0, got), bytes };
}

function integers(big) {
  const u16 = (b, at) => (big ? (b[at] << 8) | b[at + 1] : b[at] | (b[at + 1] << 8));
  const u32 = (b, at) =>
    big
      ? ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0
      : (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  const u64 = (b, at) => {
    const high = u32(b, big ? at : at + 4);
    return high >= 0x200000 ? NaN : high * 0x100000000 + u32(b, big ? at + 4 : at);
  };
  return { u16, u32, u64 };
}

// Each check returns what is wrong, in words, or null.
function checkElf({ head, bytes }, size) {
  const wide = head[4] === 2;
  if ((!wide && head[4] !== 1) || (head[5] !== 1 && head[5] !== 2)) return 'its ELF identification names no known class or byte order';
  if (head.length < (wide ? 64 : 52)) return `its ELF header needs ${wide ? 64 : 52} bytes`;
  const { u16, u32, u64 } = integers(head[5] === 2);
  const word = wide ? u64 : u32;
  const phoff = word(head, wide ? 0x20 : 0x1c);
  const shoff = word(head, wide ? 0x28 : 0x20);
  const phentsize = u16(head, wide ? 0x36 : 0x2a);
  const phnum = u16(head, wide ? 0x38 : 0x2c);
  const shentsize = u16(head, wide ? 0x3a : 0x2e);
  const shnum = u16(head, wide ? 0x3c : 0x30);
  const shstrndx = u16(head, wide ? 0x3e : 0x32);

  const table = (what, offset, entsize, count, minimum) => {
    if (count === 0) return null;
    const end = offset + entsize * count;
    if (!Number.isSafeInteger(offset) || entsize < minimum || !(end <= size)) return `${what} end at byte ${end}`;
    return null;
  };
  const programs = table('its program headers', phoff, phentsize, phnum, wide ? 56 : 32);
  if (programs) return programs;
  // Extended numbering (a count of 0 with a table there) keeps the real count in entry 0.
  const sections = table('its section headers', shoff, shentsize, shnum || (shoff ? 1 : 0), wide ? 64 : 40);
  if (sections) return sections;

  const ph = bytes(phoff, phentsize * phnum);
  for (let i = 0; i < phnum; i++) {
    const at = i * phentsize;
    const type = u32(ph, at);
    if (type !== PT_LOAD && type !== PT_DYNAMIC) continue;
    const offset = word(ph, at + (wide ? 0x08 : 0x04));
    const filesz = word(ph, at + (wide ? 0x20 : 0x10));
    const end = offset + filesz;
    if (!(end <= size)) return `${type === PT_LOAD ? `segment ${i}` : 'its dynamic section'} ends at byte ${end}`;
    // A file whose end was never written (space reserved, then the copy stopped) keeps its size
    // and holds zeros there: an empty dynamic table is one sign of it.
    if (type === PT_DYNAMIC && filesz >= (wide ? 16 : 8)) {
      const first = bytes(offset, wide ? 16 : 8);
      if (first.every((b) => b === 0)) return 'its dynamic section holds only zeros';
    }
  }
  const sh = bytes(shoff, shentsize * shnum);
  for (let i = 0; i < shnum; i++) {
    const at = i * shentsize;
    const type = u32(sh, at + 4);
    if (i === shstrndx && shstrndx !== 0 && type !== SHT_STRTAB) return `its section header ${i}, of the section names, holds zeros or garbage`;
    if (type === SHT_NOBITS || type === 0) continue;
    const end = word(sh, at + (wide ? 0x18 : 0x10)) + word(sh, at + (wide ? 0x20 : 0x14));
    if (!(end <= size)) return `section ${i} ends at byte ${end}`;
  }
  return null;
}

function checkPe({ head, bytes }, size) {
  if (head.length < 0x40) return 'its DOS header needs 64 bytes';
  const { u16, u32 } = integers(false);
  const pe = u32(head, 0x3c);
  const coff = bytes(pe, 24);
  if (coff.length < 24) return `its PE header ends at byte ${pe + 24}`;
  if (coff[0] !== 0x50 || coff[1] !== 0x45 || coff[2] !== 0 || coff[3] !== 0) return null;
  const count = u16(coff, 6);
  const tableAt = pe + 24 + u16(coff, 20);
  const tableEnd = tableAt + 40 * count;
  if (count > MAX_ENTRIES || !(tableEnd <= size)) return `its section table ends at byte ${tableEnd}`;
  const table = bytes(tableAt, 40 * count);
  for (let i = 0; i < count; i++) {
    const raw = u32(table, 40 * i + 16);
    const end = u32(table, 40 * i + 20) + raw;
    if (raw > 0 && !(end <= size)) return `section ${i} ends at byte ${end}`;
  }
  // MinGW's binaries keep a COFF symbol table after the sections, then its string table, which
  // begins with its own length.
  const symbols = u32(coff, 12);
  if (symbols > 0) {
    const stringsAt = symbols + 18 * u32(coff, 16);
    const length = bytes(stringsAt, 4);
    if (length.length < 4) return `its symbol table ends at byte ${stringsAt + 4}`;
    // The length counts its own four bytes: less is a tail that was never written.
    if (u32(length, 0) < 4) return `its string table at byte ${stringsAt} has no length`;
    const end = stringsAt + u32(length, 0);
    if (!(end <= size)) return `its string table ends at byte ${end}`;
  }
  return null;
}

function checkMachO({ head }, size, wide, big) {
  const { u32, u64 } = integers(big);
  const headerSize = wide ? 32 : 28;
  if (head.length < headerSize) return `its Mach-O header needs ${headerSize} bytes`;
  const count = u32(head, 16);
  const commandsEnd = headerSize + u32(head, 20);
  if (count > MAX_ENTRIES || !(commandsEnd <= size)) return `its load commands end at byte ${commandsEnd}`;
  if (commandsEnd > head.length) return null;
  for (let i = 0, at = headerSize; i < count && at + 8 <= commandsEnd; i++) {
    const cmd = u32(head, at);
    const cmdsize = u32(head, at + 4);
    if (cmdsize < 8) return `its load command ${i} is garbage`;
    if (cmd === LC_SEGMENT_64 && at + 0x38 <= commandsEnd) {
      const end = u64(head, at + 0x28) + u64(head, at + 0x30);
      if (!(end <= size)) return `the segment of load command ${i} ends at byte ${end}`;
    } else if (cmd === LC_SEGMENT && at + 0x28 <= commandsEnd) {
      const end = u32(head, at + 0x20) + u32(head, at + 0x24);
      if (!(end <= size)) return `the segment of load command ${i} ends at byte ${end}`;
    }
    at += cmdsize;
  }
  return null;
}

function checkFat({ head }, size) {
  const { u32 } = integers(true);
  const count = u32(head, 4);
  // Java class files share the magic number; their second word is a version, far above this.
  if (count === 0 || count > 32) return null;
  if (head.length < 8 + 20 * count) return `its architecture table ends at byte ${8 + 20 * count}`;
  for (let i = 0; i < count; i++) {
    const end = u32(head, 8 + 20 * i + 8) + u32(head, 8 + 20 * i + 12);
    if (!(end <= size)) return `its slice ${i} ends at byte ${end}`;
  }
  return null;
}

function checkFormat(read, size) {
  const h = read.head;
  if (h.length < 4) return 'that is too few for any binary';
  if (h[0] === 0x7f && h[1] === 0x45 && h[2] === 0x4c && h[3] === 0x46) return checkElf(read, size);
  if (h[0] === 0x4d && h[1] === 0x5a) return checkPe(read, size);
  const le = (h[0] | (h[1] << 8) | (h[2] << 16) | (h[3] << 24)) >>> 0;
  if (le === 0xfeedfacf || le === 0xfeedface) return checkMachO(read, size, le === 0xfeedfacf, false);
  if (le === 0xcffaedfe || le === 0xcefaedfe) return checkMachO(read, size, le === 0xcffaedfe, true);
  if (le === 0xbebafeca) return checkFat(read, size);
  return null;
}

// Null when the file's headers fit inside it (or it is no binary of a known format), else an Error
// with code VALIDATOR_SHUFFLE_DAMAGED_BINARY that says what ends past the file. A file that cannot
// be read is the runtime's to report when it tries: null.
function checkHeaders(file, name = file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch {
    return null;
  }
  try {
    const { size } = fs.fstatSync(fd);
    const problem = checkFormat(reader(fd, size), size);
    if (problem === null) return null;
    return damaged(`${name} is cut short or damaged (an interrupted copy or extraction?): it holds ${size} bytes, and ${problem}`);
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { checkHeaders };
