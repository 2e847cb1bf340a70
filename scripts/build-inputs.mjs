#!/usr/bin/env node
// src/sources.json, the one list of what each build compiles and with which flags, as the builds
// that are not CMake read it, and binding.gyp written from it. gyp makes one static_library target
// per instruction-set library (a target is the only unit gyp gives flags of its own) and the add-on
// target depends on each by name, so binding.gyp is generated rather than written by hand:
// adding a file or a library stays one edit to src/sources.json. binding.gyp is committed, so
// node-gyp works in a fresh clone, and is copied into the package as src/addon.gyp.
//
//   node scripts/build-inputs.mjs gyp            writes binding.gyp if it is not what the data makes
//   node scripts/build-inputs.mjs check          exits 1 if binding.gyp is not what the data makes
//   node scripts/build-inputs.mjs flags ARCH [zig]  prints `path<TAB>flags` per file for a build
//                                                without gyp (the mingw-w64 and zig ones) targeting ARCH
//                                                (x64, arm64); with zig, a library's zig_cflags
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const dataFile = path.join(root, 'src', 'sources.json');
const gypFile = path.join(root, 'binding.gyp');

export function readBuildInputs() {
  return JSON.parse(readFileSync(dataFile, 'utf8'));
}

// The instruction-set libraries a build for `arch` compiles.
export function isaLibraries(inputs, arch) {
  return inputs.isa_libraries.filter((library) => library.arch === arch);
}

// What a build for `arch` compiles, each file with its own flags after the common ones; a zig build
// takes a library's zig_cflags where it has them.
export function sourcesFor(inputs, arch, { zig = false } = {}) {
  const common = [...inputs.cflags, ...inputs.defines.map((d) => `-D${d}`), ...inputs.include_dirs.map((d) => `-I${d}`)];
  return [
    ...[...inputs.binding_sources, ...inputs.core_sources].map((source) => ({ source, flags: common })),
    ...isaLibraries(inputs, arch).flatMap((library) =>
      library.sources.map((source) => ({
        source,
        flags: [...common, ...(library.defines ?? []).map((d) => `-D${d}`), ...((zig && library.zig_cflags) || library.cflags)],
      })),
    ),
  ];
}

// Native builds through gyp: every library but the WebAssembly ones.
const gypArchs = new Set(['x64', 'arm64']);

function isaTarget(library) {
  const target = { target_name: `vshuffle_${library.name}`, type: 'static_library', sources: library.sources };
  const settings = {};
  if (library.cflags.length) {
    settings.cflags_cc = library.cflags;
    settings.xcode_settings = { OTHER_CPLUSPLUSFLAGS: ['-std=c++20', ...library.cflags] };
  }
  if (library.msvc_arch) settings.msvs_settings = { VCCLCompilerTool: { AdditionalOptions: [`/arch:${library.msvc_arch}`] } };
  if (library.defines?.length) settings.defines = library.defines;
  if (Object.keys(settings).length === 0) return target;
  // Windows on arm64 builds with MSVC, which needs no flags for these instructions.
  const condition = library.arch === 'arm64' ? "target_arch=='arm64' and OS!='win'" : `target_arch=='${library.arch}'`;
  return { ...target, conditions: [[condition, settings]] };
}

// JSON with the short lists and objects kept on one line, as one would write it by hand.
function flatJson(value) {
  if (typeof value !== 'object' || value === null) return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(flatJson).join(', ')}]`;
  return `{${Object.entries(value).map(([key, item]) => `${JSON.stringify(key)}: ${flatJson(item)}`).join(', ')}}`;
}

function compactJson(value, indent = '') {
  const flat = flatJson(value);
  if (typeof value !== 'object' || value === null || indent.length + flat.length <= 100) return flat;
  const inner = `${indent}  `;
  const items = Array.isArray(value)
    ? value.map((item) => inner + compactJson(item, inner))
    : Object.entries(value).map(([key, item]) => `${inner}${JSON.stringify(key)}: ${compactJson(item, inner)}`);
  const [open, close] = Array.isArray(value) ? ['[', ']'] : ['{', '}'];
  return `${open}\n${items.join(',\n')}\n${indent}${close}`;
}

export function gypText(inputs) {
  const libraries = inputs.isa_libraries.filter((library) => gypArchs.has(library.arch));
  const gyp = {
    target_defaults: {
      'cflags_cc!': ['-std=gnu++17', '-std=gnu++1y', '-std=c++17'],
      cflags_cc: inputs.cflags,
      defines: inputs.defines,
      include_dirs: inputs.include_dirs,
      msvs_settings: { VCCLCompilerTool: { AdditionalOptions: ['/std:c++20', '/utf-8'], ExceptionHandling: 0 } },
      xcode_settings: {
        CLANG_CXX_LANGUAGE_STANDARD: 'c++20',
        GCC_SYMBOLS_PRIVATE_EXTERN: 'YES',
        GCC_ENABLE_CPP_EXCEPTIONS: 'NO',
        MACOSX_DEPLOYMENT_TARGET: '11.0',
      },
    },
    targets: [
      ...libraries.map(isaTarget),
      {
        target_name: 'validator_shuffle',
        dependencies: libraries.map((library) => `vshuffle_${library.name}`),
        sources: [...inputs.binding_sources, ...inputs.core_sources],
        conditions: [
          [
            "OS=='linux' or OS=='freebsd'",
            { ldflags: ['-Wl,--version-script=<(module_root_dir)/src/binding/exports.map', '-Wl,--exclude-libs,ALL'] },
          ],
          ["OS=='mac'", { xcode_settings: { OTHER_LDFLAGS: ['-exported_symbols_list', '<(module_root_dir)/src/binding/exports.txt'] } }],
        ],
      },
    ],
  };
  return (
    '# Written by `node scripts/build-inputs.mjs gyp` (and `npm run build`) from src/sources.json: edit that\n' +
    '# file, not this one. Only gyp reads this file.\n' +
    `${compactJson(gyp)}\n`
  );
}

// Whether binding.gyp is what the data makes; writes it when not and `write` is set.
export function gypIsCurrent({ write = false } = {}) {
  const wanted = gypText(readBuildInputs());
  const current = existsSync(gypFile) ? readFileSync(gypFile, 'utf8') : null;
  if (current === wanted) return true;
  if (write) writeFileSync(gypFile, wanted);
  return false;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [command, arch, compiler] = process.argv.slice(2);
  if (command === 'gyp') {
    if (!gypIsCurrent({ write: true })) console.log('build-inputs: binding.gyp written from src/sources.json');
  } else if (command === 'check') {
    if (!gypIsCurrent()) {
      console.error('build-inputs: binding.gyp is not what src/sources.json makes: run node scripts/build-inputs.mjs gyp');
      process.exit(1);
    }
  } else if (command === 'flags' && arch) {
    for (const { source, flags } of sourcesFor(readBuildInputs(), arch, { zig: compiler === 'zig' })) {
      console.log(`${source}\t${flags.join(' ')}`);
    }
  } else {
    console.error('usage: build-inputs.mjs gyp | check | flags ARCH [zig]');
    process.exit(2);
  }
}
