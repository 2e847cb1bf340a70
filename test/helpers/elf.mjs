// Reads what a 64-bit ELF shared object asks of the system and offers to it, from its section
// headers: its machine, the libraries it needs, the symbol versions it needs from each (with the
// symbols that ask for them) and the symbols it exports. Either byte order (s390x is big-endian).
import { readFileSync } from 'node:fs';

const SHT_DYNAMIC = 6;
const SHT_DYNSYM = 11;
const SHT_GNU_VERNEED = 0x6ffffffe;
const SHT_GNU_VERSYM = 0x6fffffff;
const DT_NEEDED = 1;
const SHN_UNDEF = 0;
const STB_GLOBAL = 1;
const STB_WEAK = 2;
const STV_DEFAULT = 0;
const STV_PROTECTED = 3;

// e_machine to Node.js's process.arch.
const MACHINES = { 62: 'x64', 183: 'arm64', 21: 'ppc64', 22: 's390x' };

export function readElf(file) {
  const bytes = readFileSync(file);
  if (bytes.length < 64 || bytes.readUInt32BE(0) !== 0x7f454c46) throw new Error(`${file}: not an ELF file`);
  if (bytes[4] !== 2) throw new Error(`${file}: not a 64-bit ELF file`);
  const big = bytes[5] === 2;
  const u16 = (at) => (big ? bytes.readUInt16BE(at) : bytes.readUInt16LE(at));
  const u32 = (at) => (big ? bytes.readUInt32BE(at) : bytes.readUInt32LE(at));
  const u64 = (at) => Number(big ? bytes.readBigUInt64BE(at) : bytes.readBigUInt64LE(at));
  const cString = (at) => bytes.toString('latin1', at, bytes.indexOf(0, at));

  const shoff = u64(0x28);
  const shentsize = u16(0x3a);
  const sections = Array.from({ length: u16(0x3c) }, (_, i) => {
    const at = shoff + i * shentsize;
    return { type: u32(at + 4), offset: u64(at + 0x18), size: u64(at + 0x20), link: u32(at + 0x28), entsize: u64(at + 0x38) };
  });
  const ofType = (type) => sections.find((s) => s.type === type);
  const stringAt = (section, index) => cString(sections[section.link].offset + index);

  const dynamic = ofType(SHT_DYNAMIC);
  const needed = [];
  for (let at = dynamic.offset; at < dynamic.offset + dynamic.size; at += 16) {
    const tag = u64(at);
    if (tag === 0) break;
    if (tag === DT_NEEDED) needed.push(stringAt(dynamic, u64(at + 8)));
  }

  // Version index (as .gnu.version gives it per symbol) to { file, version }.
  const versionIndex = new Map();
  const verneed = ofType(SHT_GNU_VERNEED);
  for (let at = verneed?.offset, more = Boolean(verneed); more; ) {
    const count = u16(at + 2);
    const file = stringAt(verneed, u32(at + 4));
    for (let aux = at + u32(at + 8), k = 0; k < count; k++) {
      versionIndex.set(u16(aux + 6), { file, version: stringAt(verneed, u32(aux + 8)) });
      aux += u32(aux + 12);
    }
    more = u32(at + 12) !== 0;
    at += u32(at + 12);
  }

  const dynsym = ofType(SHT_DYNSYM);
  const versym = ofType(SHT_GNU_VERSYM);
  const exported = [];
  // `${file} ${version}` to the symbols that need it.
  const versionNeeds = new Map();
  for (const { version, file } of versionIndex.values()) versionNeeds.set(`${file} ${version}`, { file, version, symbols: [] });
  for (let i = 1; i < dynsym.size / dynsym.entsize; i++) {
    const at = dynsym.offset + i * dynsym.entsize;
    const name = stringAt(dynsym, u32(at));
    const binding = bytes[at + 4] >> 4;
    const visibility = bytes[at + 5] & 3;
    if (u16(at + 6) !== SHN_UNDEF) {
      const global = binding === STB_GLOBAL || binding === STB_WEAK;
      if (global && (visibility === STV_DEFAULT || visibility === STV_PROTECTED)) exported.push(name);
      continue;
    }
    const need = versym ? versionIndex.get(u16(versym.offset + 2 * i) & 0x7fff) : undefined;
    if (need) versionNeeds.get(`${need.file} ${need.version}`).symbols.push(name);
  }

  return { arch: MACHINES[u16(0x12)] ?? `machine ${u16(0x12)}`, bigEndian: big, needed, versionNeeds: [...versionNeeds.values()], exported };
}
