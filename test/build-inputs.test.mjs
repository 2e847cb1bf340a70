// src/sources.json is the one list of what the builds compile: every C++ file under src/ is in it,
// each instruction-set file in libraries of its own architecture, and binding.gyp is what the data
// makes. A file missing from the list builds everywhere but links nowhere (a shared library
// with an undefined symbol, found only when it loads); a stale binding.gyp builds the old list.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { gypText, readBuildInputs, root } from '../scripts/build-inputs.mjs';

const inputs = readBuildInputs();

function cppFilesUnder(dir) {
  return readdirSync(path.join(root, dir), { withFileTypes: true }).flatMap((entry) => {
    const relative = `${dir}/${entry.name}`;
    if (entry.isDirectory()) return cppFilesUnder(relative);
    return entry.name.endsWith('.cpp') ? [relative] : [];
  });
}

test('every C++ file under src/ is listed, once unless it is built with several sets of flags', () => {
  const plain = [...inputs.binding_sources, ...inputs.core_sources];
  const inLibraries = inputs.isa_libraries.flatMap((library) => library.sources);
  const duplicates = (list) => list.filter((source, i) => list.indexOf(source) !== i);
  assert.deepEqual(duplicates(plain), [], 'listed twice without flags of its own');
  assert.deepEqual(
    plain.filter((source) => inLibraries.includes(source)),
    [],
    'listed both without flags and in an instruction-set library',
  );
  for (const library of inputs.isa_libraries) assert.deepEqual(duplicates(library.sources), [], library.name);
  const listed = new Set([...plain, ...inLibraries]);
  assert.deepEqual(
    [...listed].filter((source) => !existsSync(path.join(root, source))),
    [],
    'listed but missing',
  );
  assert.deepEqual(
    cppFilesUnder('src').filter((source) => !listed.has(source)),
    [],
    'in src/ but not listed',
  );
});

test('each instruction-set folder holds the files of libraries for its architecture and no others', () => {
  const folderArch = { x86: 'x64', arm64: 'arm64', wasm: 'wasm32' };
  const archOf = (source) => folderArch[source.split('/').at(-2)];
  for (const library of inputs.isa_libraries) {
    for (const source of library.sources) assert.equal(archOf(source), library.arch, `${source} in ${library.name}`);
  }
  for (const source of [...inputs.binding_sources, ...inputs.core_sources]) {
    assert.equal(archOf(source), undefined, `${source} is listed without its instruction-set flags`);
  }
});

test('binding.gyp is what src/sources.json makes (node scripts/build-inputs.mjs gyp writes it)', () => {
  assert.equal(readFileSync(path.join(root, 'binding.gyp'), 'utf8'), gypText(inputs));
});
