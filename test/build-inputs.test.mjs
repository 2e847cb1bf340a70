// src/sources.json is the one list of what the builds compile: every C++ file under src/ is in it
// once, each instruction-set file in a library of its own architecture, and binding.gyp is what the
// data makes. A file missing from the list builds everywhere but links nowhere (a shared library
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

test('every C++ file under src/ is listed once, and every listed file exists', () => {
  const listed = [
    ...inputs.binding_sources,
    ...inputs.core_sources,
    ...inputs.isa_libraries.flatMap((library) => library.sources),
  ];
  const counts = new Map();
  for (const source of listed) counts.set(source, (counts.get(source) ?? 0) + 1);
  assert.deepEqual(
    [...counts].filter(([, count]) => count > 1).map(([source]) => source),
    [],
    'listed more than once',
  );
  assert.deepEqual(
    listed.filter((source) => !existsSync(path.join(root, source))),
    [],
    'listed but missing',
  );
  assert.deepEqual(
    cppFilesUnder('src').filter((source) => !counts.has(source)),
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
