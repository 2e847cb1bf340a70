// Builds the same small page with Vite, webpack and esbuild against the packed package, installed
// in the page's node_modules as a user would have it, each the way the README says.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
export const BUNDLER_TOOLS = ['vite@8.3.8', 'webpack@5.112.2'];

function installTools(toolsDir) {
  const install = spawnSync(
    'bash',
    ['-c', `source "${root}/.ci/lib/packages.sh" && need_npm_tools "$1" ${BUNDLER_TOOLS.join(' ')}`, '-', toolsDir],
    { stdio: 'inherit' },
  );
  if (install.status !== 0) throw new Error('installing the bundlers from npm failed');
}

function scaffold(work, name, packageDir) {
  const app = path.join(work, `app-${name}`);
  mkdirSync(path.join(app, 'node_modules'), { recursive: true });
  cpSync(path.join(here, 'app'), app, { recursive: true });
  cpSync(packageDir, path.join(app, 'node_modules/validator-shuffle'), { recursive: true });
  writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: `app-${name}`, private: true, type: 'module' }));
  return app;
}

const pageFor = (script) =>
  `<!doctype html><html><head><meta charset="utf-8"></head><body><script ${script}></script></body></html>`;

async function viteApp(app, tools) {
  const vite = await import(pathToFileURL(tools.resolve('vite')).href);
  await vite.build({
    root: app,
    logLevel: 'warn',
    configFile: false,
    // Served from a folder of the test server, not from its root.
    base: './',
    // Pre-bundling would move the module away from its .wasm files.
    optimizeDeps: { exclude: ['validator-shuffle'] },
    build: { outDir: path.join(app, 'dist'), emptyOutDir: true, target: 'es2022' },
  });
}

async function webpackApp(app, tools) {
  const webpack = tools('webpack');
  const stats = await new Promise((resolve, reject) =>
    webpack(
      {
        mode: 'production',
        context: app,
        entry: './main.js',
        target: 'web',
        output: { path: path.join(app, 'dist'), filename: 'main.js' },
      },
      (error, result) => (error ? reject(error) : resolve(result)),
    ),
  );
  if (stats.hasErrors()) throw new Error(stats.toString({ all: false, errors: true }));
  writeFileSync(path.join(app, 'dist/index.html'), pageFor('src="./main.js"'));
}

async function esbuildApp(app, packageDir) {
  const esbuild = await import('esbuild');
  await esbuild.build({
    entryPoints: [path.join(app, 'main.js')],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    outdir: path.join(app, 'dist'),
    logLevel: 'warning',
  });
  // esbuild leaves new URL(..., import.meta.url) alone: the .wasm files and the worker go beside
  // the bundle.
  const wasmDir = path.join(packageDir, 'wasm');
  for (const file of readdirSync(wasmDir).filter((f) => f.endsWith('.wasm') || f === 'browser-worker.mjs')) {
    cpSync(path.join(wasmDir, file), path.join(app, 'dist', file));
  }
  writeFileSync(path.join(app, 'dist/index.html'), pageFor('type="module" src="./main.js"'));
}

// Returns [[name, dist folder]] for the pages that built, and the errors of those that did not.
export async function buildApps(work, packageDir, toolsDir) {
  installTools(toolsDir);
  const tools = createRequire(path.join(toolsDir, 'package.json'));
  const builds = {
    vite: (app) => viteApp(app, tools),
    webpack: (app) => webpackApp(app, tools),
    esbuild: (app) => esbuildApp(app, packageDir),
  };
  const apps = [];
  const errors = [];
  for (const [name, build] of Object.entries(builds)) {
    const app = scaffold(work, name, packageDir);
    try {
      await build(app);
      apps.push([name, path.join(app, 'dist')]);
    } catch (error) {
      errors.push([name, String(error?.stack || error)]);
    }
  }
  return { apps, errors };
}
