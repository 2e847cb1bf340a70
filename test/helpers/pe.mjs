// Reads what a 64-bit Windows DLL (PE32+) takes from the system and offers to it: its machine, the
// functions it imports from each DLL when it is loaded, and the names it exports. (GNU ld leaves
// the delay-load directory empty, so delay-loaded imports are not read.)
import { readFileSync } from 'node:fs';

const PE32_PLUS = 0x20b;
const EXPORT_DIRECTORY = 0;
const IMPORT_DIRECTORY = 1;
// IMAGE_FILE_HEADER.Machine to Node.js's process.arch.
const MACHINES = { 0x8664: 'x64', 0xaa64: 'arm64' };

export function readPe(file) {
  const bytes = readFileSync(file);
  const fail = (why) => {
    throw new Error(`${file}: ${why}`);
  };
  if (bytes.length < 0x40 || bytes.toString('latin1', 0, 2) !== 'MZ') fail('not a PE file');
  const pe = bytes.readUInt32LE(0x3c);
  if (pe + 24 > bytes.length || bytes.readUInt32LE(pe) !== 0x00004550) fail('no PE signature');
  const machine = bytes.readUInt16LE(pe + 4);
  const sectionCount = bytes.readUInt16LE(pe + 6);
  const optional = pe + 24;
  const optionalSize = bytes.readUInt16LE(pe + 20);
  if (bytes.readUInt16LE(optional) !== PE32_PLUS) fail('not PE32+');
  const directory = (index) => {
    if (index >= bytes.readUInt32LE(optional + 108)) return { rva: 0, size: 0 };
    return { rva: bytes.readUInt32LE(optional + 112 + index * 8), size: bytes.readUInt32LE(optional + 116 + index * 8) };
  };

  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i++, at += 40) {
    sections.push({ rva: bytes.readUInt32LE(at + 12), size: Math.max(bytes.readUInt32LE(at + 8), bytes.readUInt32LE(at + 16)), offset: bytes.readUInt32LE(at + 20) });
  }
  const offsetOf = (rva) => {
    const section = sections.find((s) => rva >= s.rva && rva < s.rva + s.size);
    if (!section) fail(`address ${rva.toString(16)} is in no section`);
    return section.offset + rva - section.rva;
  };
  const cString = (rva) => {
    const at = offsetOf(rva);
    return bytes.toString('latin1', at, bytes.indexOf(0, at));
  };
  // A table of 8-byte thunks up to a zero one: each an ordinal (top bit) or the address of a hint
  // and a name.
  const thunkNames = (rva) => {
    const names = [];
    for (let at = offsetOf(rva); ; at += 8) {
      const thunk = bytes.readBigUInt64LE(at);
      if (thunk === 0n) return names;
      names.push(thunk >> 63n ? `#${thunk & 0xffffn}` : cString(Number(thunk & 0x7fffffffn) + 2));
    }
  };

  // IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the name at 12, the lookup table at 0 (or, without one, the
  // address table at 16); a zero entry ends the list.
  const imports = {};
  const importDirectory = directory(IMPORT_DIRECTORY);
  if (importDirectory.rva) {
    for (let at = offsetOf(importDirectory.rva); bytes.readUInt32LE(at + 12) !== 0; at += 20) {
      const lookup = bytes.readUInt32LE(at) || bytes.readUInt32LE(at + 16);
      imports[cString(bytes.readUInt32LE(at + 12))] = thunkNames(lookup);
    }
  }
  const exported = [];
  const exportDirectory = directory(EXPORT_DIRECTORY);
  if (exportDirectory.rva) {
    const at = offsetOf(exportDirectory.rva);
    const names = offsetOf(bytes.readUInt32LE(at + 32));
    for (let i = 0; i < bytes.readUInt32LE(at + 24); i++) exported.push(cString(bytes.readUInt32LE(names + i * 4)));
  }
  return { arch: MACHINES[machine] ?? `machine 0x${machine.toString(16)}`, imports, exported };
}
