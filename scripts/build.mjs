// npm run build / npm run build:debug: configures node-gyp once, then builds only what changed, on
// every core (JOBS overrides). A debug build goes to build/Debug; since the loader prefers
// build/Release, the release binary is moved aside (to validator_shuffle.node.aside beside it) so
// that the debug one is what loads, and the next release build puts it back before it builds, so
// that none of its objects is compiled again.
//
// binding.gyp is first written again from src/sources.json if that has changed
// (scripts/build-inputs.mjs). The same command builds from source in the installed package, which
// carries its node-gyp file as src/addon.gyp rather than binding.gyp: package managers run
// `node-gyp rebuild` at install for any package with a binding.gyp at its root, and pnpm and bun
// then ask for that build to be approved. Where binding.gyp cannot be written from the data, it
// is copied from there.
//
// --unless-packing (the prepare script, which npm also runs when it packs): nothing while npm packs
// or publishes, since the prepack script builds the binaries the tarball carries.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, renameSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
if (process.argv.includes('--unless-packing') && ['pack', 'publish'].includes(process.env.npm_command)) process.exit(0);
const gypFile = path.join(root, 'binding.gyp');
if (existsSync(path.join(root, 'scripts', 'build-inputs.mjs'))) {
  const { gypIsCurrent } = await import('./build-inputs.mjs');
  if (!gypIsCurrent({ write: true })) console.log('binding.gyp written from src/sources.json');
}
if (!existsSync(gypFile)) copyFileSync(path.join(root, 'src', 'addon.gyp'), gypFile);
const debug = process.argv.includes('--debug');
const jobs = process.env.JOBS && process.env.JOBS !== 'max' ? process.env.JOBS : String(os.availableParallelism?.() ?? os.cpus().length);

// npm puts its own node-gyp on PATH for scripts; outside npm, use the one npm ships with.
const nodeGyp = process.env.npm_config_node_gyp;
const gyp = (args) => (nodeGyp ? [process.execPath, [nodeGyp, ...args]] : ['node-gyp', args]);

// Headers from this Node installation when it has them, never a download.
const env = { ...process.env };
if (!env.npm_config_nodedir) {
  const prefix = path.resolve(process.execPath, '..', '..');
  if (existsSync(path.join(prefix, 'include', 'node', 'node_api.h'))) env.npm_config_nodedir = prefix;
}

function run(args) {
  const [command, rest] = gyp(args);
  const child = spawnSync(command, rest, { cwd: root, env, stdio: 'inherit' });
  if (child.error) throw child.error;
  if (child.status !== 0) process.exit(child.status ?? 1);
}

const release = path.join(root, 'build', 'Release', 'validator_shuffle.node');
const aside = `${release}.aside`;
if (!debug && !existsSync(release) && existsSync(aside)) {
  renameSync(aside, release);
  console.log('build/Release/validator_shuffle.node put back from beside it');
}

const makefile = path.join(root, 'build', 'Makefile');
const configured = existsSync(makefile) && statSync(makefile).mtimeMs >= statSync(path.join(root, 'binding.gyp')).mtimeMs;
if (!configured) run(['configure']);
run(['build', '-j', jobs, ...(debug ? ['--debug'] : [])]);

if (debug && existsSync(release)) {
  renameSync(release, aside);
  console.log('build/Release/validator_shuffle.node moved aside (to validator_shuffle.node.aside), so that build/Debug/validator_shuffle.node loads');
}
