'use strict';

// What packing recorded about each prebuilt binary (prebuilds/record.json, written by
// scripts/prebuild/record.js), and the check the loader makes before it opens one. A binary cut short
// by an interrupted copy or extraction kills the process with SIGBUS when it is mapped, or loads
// without its functions; one whose end was never written (space reserved, then the copy stopped)
// keeps its size but holds zeros. So the check compares the size and, in every 4 KiB page, the first
// eight bytes that are not all zero, as packing found them. A SHA-256 of the binary costs as much as
// loading it or far more (0.9 ms on Node.js 20, 10 ms on Node.js 18, 21 ms on Bun, mostly starting
// the crypto module); this is one read of the file, which the load maps a moment later anyway, and a
// few dozen comparisons.

const fs = require('node:fs');
const path = require('node:path');

const RECORD = 'prebuilds/record.json';
const PAGE = 4096;

function readWhole(fd) {
  const { size } = fs.fstatSync(fd);
  // Large enough to get a buffer of its own, so the word views below are aligned.
  const bytes = Buffer.allocUnsafe(Math.max(size, PAGE));
  let got = 0;
  while (got < size) {
    const n = fs.readSync(fd, bytes, got, size - got, got);
    if (n === 0) break;
    got += n;
  }
  return bytes.subarray(0, got);
}

// { size, samples }: samples holds [offset, low word, high word] for each page that is not all zero,
// the words read little-endian whatever the machine, so that a record made on one is true on all.
function describe(bytes) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >>> 2);
  const samples = [];
  for (let page = 0; page < words.length; page += PAGE / 4) {
    const end = Math.min(page + PAGE / 4, words.length - 1);
    for (let i = page; i < end; i += 2) {
      if (words[i] === 0 && words[i + 1] === 0) continue;
      samples.push(i * 4, bytes.readUInt32LE(i * 4), bytes.readUInt32LE(i * 4 + 4));
      break;
    }
  }
  return { size: bytes.length, samples };
}

function describeFile(file) {
  const fd = fs.openSync(file, 'r');
  try {
    return describe(readWhole(fd));
  } finally {
    fs.closeSync(fd);
  }
}

function damaged(message) {
  return Object.assign(new Error(message), { code: 'VALIDATOR_SHUFFLE_DAMAGED_BINARY' });
}

// Checks the binary `name` (its path in the package) in `packageDir`: { present: false } when it is
// not there (a bundle, which carries it elsewhere), else { present: true, damage, recorded } where
// damage is null when it matches the record or nothing was recorded for it (a checkout's own
// prebuilds/; `recorded` is false then), and otherwise the Error that says how it differs.
function checkRecorded(packageDir, name) {
  let fd;
  try {
    fd = fs.openSync(path.join(packageDir, name), 'r');
  } catch {
    return { present: false, damage: null };
  }
  try {
    let expected;
    try {
      expected = JSON.parse(fs.readFileSync(path.join(packageDir, RECORD), 'utf8'))[name];
    } catch {
      expected = undefined;
    }
    if (!expected) return { present: true, damage: null, recorded: false };
    // One byte more than recorded tells a longer file from one of the right size, without an fstat.
    const bytes = new Uint8Array(expected.size + 1);
    let got = 0;
    for (let n = 1; n > 0 && got < bytes.length; got += n) n = fs.readSync(fd, bytes, got, bytes.length - got, got);
    if (got !== expected.size) {
      const message =
        got > expected.size
          ? `${name} is longer than the ${expected.size} bytes that the package recorded: overwritten or replaced`
          : `${name} is ${got} bytes long, not the ${expected.size} that the package recorded: cut short ` +
            '(an interrupted copy or extraction?)';
      return { present: true, damage: damaged(message) };
    }
    // Little-endian whatever the machine, as the record was made.
    const view = new DataView(bytes.buffer, 0, got);
    const { samples } = expected;
    for (let k = 0; k < samples.length; k += 3) {
      const at = samples[k];
      if (view.getUint32(at, true) !== samples[k + 1] || view.getUint32(at + 4, true) !== samples[k + 2]) {
        const message = `${name} does not hold the bytes the package recorded for it (at byte ${samples[k]}): damaged or replaced`;
        return { present: true, damage: damaged(message) };
      }
    }
    return { present: true, damage: null, recorded: true };
  } catch (error) {
    return { present: true, damage: error, recorded: true };
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { RECORD, checkRecorded, describeFile };
