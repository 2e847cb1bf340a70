'use strict';

// The prebuilt binaries this package carries: one row per target. The loader picks the row of the
// running process (platform, arch and, on Linux, the C library it runs on) and names the binary in
// its messages from here; scripts/prebuilds.sh builds every row with the row's build script, and
// test/targets.test.mjs checks the build scripts, CI and the smoke suite against the table.
//
//   target    the row's name: <platform>-<arch>, plus -<libc> on Linux
//   file      the binary's path in the package
//   build     the script that builds it: `bash <build> <file>`
//   tested    the scripts that run it in CI (each is run by .ci/run and names the target or file)
//   load      requires the binary by a literal path, which bundlers (esbuild --loader:.node=copy,
//             webpack's node-loader) see and carry along; a path built at run time defeats them
//
// A new target is one row here and its build script.
module.exports = [
  {
    target: 'linux-x64-glibc',
    platform: 'linux',
    arch: 'x64',
    libc: 'glibc',
    file: 'prebuilds/linux-x64/validator-shuffle.glibc.node',
    build: 'scripts/prebuild/linux-x64-glibc.sh',
    tested: ['scripts/runtime-matrix.sh'],
    load: () => require('./prebuilds/linux-x64/validator-shuffle.glibc.node'),
  },
  {
    target: 'linux-arm64-glibc',
    platform: 'linux',
    arch: 'arm64',
    libc: 'glibc',
    file: 'prebuilds/linux-arm64/validator-shuffle.glibc.node',
    build: 'scripts/prebuild/linux-arm64-glibc.sh',
    tested: ['.ci/arm64-suite.sh'],
    load: () => require('./prebuilds/linux-arm64/validator-shuffle.glibc.node'),
  },
  {
    target: 'linux-x64-musl',
    platform: 'linux',
    arch: 'x64',
    libc: 'musl',
    file: 'prebuilds/linux-x64/validator-shuffle.musl.node',
    build: 'scripts/prebuild/linux-x64-musl.sh',
    tested: ['.ci/emulated-suite.sh'],
    load: () => require('./prebuilds/linux-x64/validator-shuffle.musl.node'),
  },
  {
    target: 'linux-arm64-musl',
    platform: 'linux',
    arch: 'arm64',
    libc: 'musl',
    file: 'prebuilds/linux-arm64/validator-shuffle.musl.node',
    build: 'scripts/prebuild/linux-arm64-musl.sh',
    tested: ['.ci/emulated-suite.sh'],
    load: () => require('./prebuilds/linux-arm64/validator-shuffle.musl.node'),
  },
  {
    target: 'linux-ppc64-glibc',
    platform: 'linux',
    arch: 'ppc64',
    libc: 'glibc',
    file: 'prebuilds/linux-ppc64/validator-shuffle.glibc.node',
    build: 'scripts/prebuild/linux-ppc64-glibc.sh',
    tested: ['.ci/emulated-suite.sh'],
    load: () => require('./prebuilds/linux-ppc64/validator-shuffle.glibc.node'),
  },
  {
    target: 'linux-s390x-glibc',
    platform: 'linux',
    arch: 's390x',
    libc: 'glibc',
    file: 'prebuilds/linux-s390x/validator-shuffle.glibc.node',
    build: 'scripts/prebuild/linux-s390x-glibc.sh',
    tested: ['.ci/emulated-suite.sh'],
    load: () => require('./prebuilds/linux-s390x/validator-shuffle.glibc.node'),
  },
  {
    target: 'win32-x64',
    platform: 'win32',
    arch: 'x64',
    libc: null,
    file: 'prebuilds/win32-x64/validator-shuffle.node',
    build: 'scripts/prebuild/win32-x64.sh',
    tested: ['.ci/win32-suite.sh'],
    load: () => require('./prebuilds/win32-x64/validator-shuffle.node'),
  },
];
