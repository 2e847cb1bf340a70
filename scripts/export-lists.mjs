#!/usr/bin/env node
// src/binding/exports.json, the add-on's exports in the order the binding registers them, and
// consensus/exports.json, those of validator-shuffle/consensus in the order it builds them; and every
// list of them written from the two. ESM needs its named exports spelled out, so each ESM entry, the
// smoke suite, the type test and the loader's completeness check carry the list; each holds it in a block between a start and an end
// line that only this script writes, and test/exports.test.mjs fails when a block is not what the
// table makes.
//
//   node scripts/export-lists.mjs write    rewrites every block that is not what the table makes
//   node scripts/export-lists.mjs check    exits 1, naming the files, if any block is not
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const tableFile = path.join(root, 'src', 'binding', 'exports.json');
export const consensusTableFile = path.join(root, 'consensus', 'exports.json');

const start = (table) => `// Written from ${table} by \`node scripts/export-lists.mjs write\`; edit the table.`;
const end = (table) => `// End of the list written from ${table}.`;

// The add-on's table: { name, kind } by export.
export function readExportTable() {
  return JSON.parse(readFileSync(tableFile, 'utf8')).exports;
}

// The subpath's table: its names.
export function readConsensusTable() {
  return JSON.parse(readFileSync(consensusTableFile, 'utf8')).exports;
}

const tableNames = {
  'src/binding/exports.json': () => readExportTable().map((entry) => entry.name),
  'consensus/exports.json': readConsensusTable,
};

const lines = (items, indent = '  ') => items.map((item) => `${indent}${item}`).join('\n');

// The shapes a list takes, each given the names in the table's order.
const namedExports = (object) => (names) => `export const {\n${lines(names.map((n) => `${n},`))}\n} = ${object};`;
const namedImport = (defaultName) => (names) =>
  `import ${defaultName}, {\n${lines(names.map((n) => `${n},`))}\n} from 'validator-shuffle';`;
const nameArray = (constName) => (names) => `const ${constName} = [\n${lines(names.map((n) => `'${n}',`))}\n];`;
const frozenNameArray = (constName) => (names) =>
  `const ${constName} = Object.freeze([\n${lines(names.map((n) => `'${n}',`))}\n]);`;
// The declarations give exactly the table's values: a missing or an extra one fails the compile.
const declaredValues = (names) =>
  `type TableExports =\n${lines(names.map((n) => `| '${n}'`))};\n` +
  "expectType<Equal<Exclude<keyof typeof namespace, 'default'>, TableExports>>();";

// Each file's blocks, in the order they stand in it.
export const lists = [
  { file: 'index.mjs', blocks: [namedExports('addon')] },
  { file: 'index.bundler.mjs', blocks: [namedExports('addon')] },
  { file: 'wasm/browser-entry.mjs', blocks: [namedExports('addon')] },
  { file: 'test/smoke/smoke.mjs', blocks: [namedImport('addon'), nameArray('EXPORT_NAMES')] },
  { file: 'test/types/usage.mts', blocks: [namedImport('shuffle'), declaredValues] },
  { file: 'loader/report.js', blocks: [frozenNameArray('EXPORT_NAMES')] },
  { file: 'consensus.mjs', table: 'consensus/exports.json', blocks: [namedExports('consensus')] },
  { file: 'consensus.bundler.mjs', table: 'consensus/exports.json', blocks: [namedExports('consensus')] },
  { file: 'wasm/browser-consensus-entry.mjs', table: 'consensus/exports.json', blocks: [namedExports('consensus')] },
].map((list) => ({ table: 'src/binding/exports.json', ...list }));

// The names of a list's table.
export const namesOf = (list) => tableNames[list.table]();

// The text of `file` with its blocks as the table makes them, or an Error saying why it cannot be.
export function rendered(file, blocks, names, table = 'src/binding/exports.json') {
  const [START, END] = [start(table), end(table)];
  const current = readFileSync(path.join(root, file), 'utf8');
  const parts = current.split('\n');
  const out = [];
  let block = 0;
  for (let i = 0; i < parts.length; i++) {
    out.push(parts[i]);
    if (parts[i] !== START) continue;
    const end = parts.indexOf(END, i + 1);
    if (end < 0) return new Error(`${file}: a start line without an end line`);
    if (block >= blocks.length) return new Error(`${file}: more blocks than the ${blocks.length} expected`);
    out.push(blocks[block++](names), END);
    i = end;
  }
  if (block !== blocks.length) return new Error(`${file}: ${block} blocks where ${blocks.length} are expected`);
  return { current, wanted: out.join('\n') };
}

// The files whose blocks are not what the table makes; rewrites them when `write` is set.
export function staleLists({ write = false } = {}) {
  const stale = [];
  for (const list of lists) {
    const { file, blocks, table } = list;
    const result = rendered(file, blocks, namesOf(list), table);
    if (result instanceof Error) throw result;
    if (result.current === result.wanted) continue;
    stale.push(file);
    if (write) writeFileSync(path.join(root, file), result.wanted);
  }
  return stale;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const command = process.argv[2];
  if (command === 'write') {
    for (const file of staleLists({ write: true })) console.log(`export-lists: ${file} written`);
  } else if (command === 'check') {
    const stale = staleLists();
    if (stale.length) {
      console.error(`export-lists: not what the export tables make: ${stale.join(', ')}`);
      console.error('run node scripts/export-lists.mjs write');
      process.exit(1);
    }
  } else {
    console.error('usage: export-lists.mjs write | check');
    process.exit(2);
  }
}
