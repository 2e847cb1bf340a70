#!/usr/bin/env node
// The headless Chromium test: packs this package, serves the unpacked tarball and the example on
// 127.0.0.1 only, opens the test page in Chromium with every other host unreachable, and compares
// what the page reports (the WebAssembly build, imported through the package's browser entry) with
// the same calls on the native add-on here. Exits non-zero on any difference.
//
// It also builds a small page with Vite, webpack and esbuild (installed into .cache/bundlers from
// npm) against the same package, and loads each.
//
// Usage: node test/browser/run.mjs [--bench] [--reps=N] [--no-bundlers]
//   --bench              also time WebAssembly shuffleList(2^20, 90) against plain JavaScript
//   --no-bundlers        skip the bundled pages
//   CHROMIUM=/path/bin   the browser to run (default: chromium, chromium-browser or google-chrome on PATH)
// Prints "N passed, N failed" as its last line.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { buildApps } from './bundlers.mjs';
import { asyncCalls, calls, consensusAsyncCalls, consensusCalls, describeAsyncOutcome, describeOutcome } from './cases.mjs';

const root = path.resolve(fileURLToPath(new URL('../..', import.meta.url)));
const args = process.argv.slice(2);
const benchMode = args.includes('--bench');
const withBundlers = !args.includes('--no-bundlers') && !benchMode;
const reps = args.find((a) => a.startsWith('--reps='))?.slice(7);
const TIMEOUT_MS = 180_000;

function fail(message) {
  console.error(`browser test: ${message}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

// The package as a user gets it: npm pack's file list, unpacked. Scripts are skipped: the WebAssembly
// build is made by the checkout's own build first (and skipped when up to date).
function packPackage(work) {
  const build = spawnSync(process.execPath, [path.join(root, 'scripts/build-wasm.mjs')], { stdio: 'inherit' });
  if (build.status !== 0) fail('the WebAssembly build failed');
  const pack = spawnSync('npm', ['pack', '--ignore-scripts', '--json', '--pack-destination', work], {
    cwd: root,
    encoding: 'utf8',
  });
  if (pack.status !== 0) fail(`npm pack failed:\n${pack.stderr}`);
  const tarball = path.join(work, JSON.parse(pack.stdout)[0].filename);
  const untar = spawnSync('tar', ['-xzf', tarball, '-C', work]);
  if (untar.status !== 0) fail('unpacking the tarball failed');
  return path.join(work, 'package');
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

function serve(packageDir, apps, onResult) {
  const noble = path.dirname(createRequire(import.meta.url).resolve('@noble/hashes/sha2.js'));
  // URL prefix -> folder. The package sits at the root, so the example's ../../wasm/browser.mjs is the
  // packed file; everything else the tests need has a prefix of its own.
  const mounts = [
    ['/__test/', path.join(root, 'test/browser')],
    ['/__fixtures/', path.join(root, 'test/fixtures')],
    ['/__noble/', noble],
    ['/__reference/', path.join(root, 'test/reference')],
    ['/examples/', path.join(root, 'examples')],
    ...apps.map(([name, dir]) => [`/__app/${name}/`, dir]),
    ['/', packageDir],
  ];
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (request.method === 'POST' && url.pathname === '/__result') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        response.end('ok');
        onResult(JSON.parse(body));
      });
      return;
    }
    const [prefix, dir] = mounts.find(([p]) => url.pathname.startsWith(p));
    let file = path.join(dir, decodeURIComponent(url.pathname.slice(prefix.length)));
    if (url.pathname.endsWith('/')) file = path.join(file, 'index.html');
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function launch(chromium, url, profile, logFile) {
  const flags = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
    // Nothing but the test server is reachable: other names do not resolve, and whatever still tries
    // goes to a proxy that is not there.
    '--proxy-server=http://127.0.0.1:9',
    '--proxy-bypass-list=127.0.0.1',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    '--enable-logging=stderr',
    '--v=0',
  ];
  // Chromium refuses to start its sandbox as root.
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const child = spawn(chromium, [...flags, url], { stdio: ['ignore', 'ignore', 'pipe'] });
  child.log = '';
  child.stderr.on('data', (chunk) => (child.log += chunk));
  child.logFile = logFile;
  return child;
}

// The page's outcomes against the native add-on's, one check per call.
async function compare(result, addon) {
  const checks = [];
  const check = (name, ok, details) => checks.push({ name, ok, details });
  check('export names, in order', isDeepStrictEqual(result.exportNames, Object.keys(addon)), result.exportNames);
  check('named exports are the default export’s members', result.namedExportsMatch);
  check(
    `official vectors (${result.vectors.checked} cases, sync and async)`,
    result.vectors.checked > 0 && result.vectors.failures.length === 0,
    result.vectors.failures,
  );
  // Through JSON like the page's, so that both sides are compared in the same form.
  const expected = new Map(calls().map(([name, run]) => [name, JSON.parse(JSON.stringify(describeOutcome(() => run(addon))))]));
  for (const [name, outcome] of result.calls) {
    check(`call: ${name}`, isDeepStrictEqual(outcome, expected.get(name)), { page: outcome, native: expected.get(name) });
  }
  const consensus = createRequire(import.meta.url)(path.join(root, 'consensus.js'));
  const consensusExpected = new Map(consensusCalls().map(([name, run]) => [name, JSON.parse(JSON.stringify(describeOutcome(() => run(consensus))))]));
  for (const [name, run] of consensusAsyncCalls()) {
    consensusExpected.set(name, JSON.parse(JSON.stringify(await describeAsyncOutcome(() => run(consensus)))));
  }
  check('validator-shuffle/consensus in the page: every case', result.consensus?.length === consensusExpected.size);
  for (const [name, outcome] of result.consensus ?? []) {
    check(name, isDeepStrictEqual(outcome, consensusExpected.get(name)), { page: outcome, native: consensusExpected.get(name) });
  }
  return Promise.all(asyncCalls().map(async ([name, run]) => [name, JSON.parse(JSON.stringify(await describeAsyncOutcome(() => run(addon))))])).then(
    (asyncExpected) => {
      const byName = new Map(asyncExpected);
      for (const [name, outcome] of result.async) {
        check(`async: ${name}`, isDeepStrictEqual(outcome, byName.get(name)) && outcome.early === false, {
          page: outcome,
          native: byName.get(name),
        });
      }
      const { same, first, rounds } = result.frames;
      const worst = Math.min(...rounds.map((r) => r.worst));
      check(
        `frames keep coming during four async 2^20 shuffles: longest ${worst.toFixed(1)} ms (best of 3; ${first.toFixed(1)} ms while the workers started)`,
        same && worst <= 50,
        result.frames,
      );
      const ex = result.example;
      check(
        `example page: proposer, ${ex.expected?.committee?.length} committee members, ${ex.rows} positions`,
        !ex.error && ex.rows > 0 && isDeepStrictEqual(ex.shown, ex.expected),
        ex,
      );
      const seed = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
      const list = Uint32Array.from({ length: 1000 }, (_, i) => i * 2);
      const shuffled = Array.from(addon.shuffleList(list, seed, 90));
      const inWorker = { sync: shuffled, async: shuffled, get: new addon.ComputeShuffledIndex(seed, 1000, 90).get(7) };
      check('a module worker with its own instance: sync, async and ComputeShuffledIndex', isDeepStrictEqual(result.worker, inWorker), result.worker);
      for (const [name, outcome] of result.apps ?? []) {
        const expectedApp = { keys: Object.keys(addon), sync: shuffled, async: shuffled, worker: true, loaded: { backend: 'wasm', source: 'wasm' } };
        check(`bundled with ${name}: imported by name, sync and async calls, the async one on a worker, validator-shuffle/loaded`, isDeepStrictEqual(outcome, expectedApp), outcome);
      }
      return checks;
    },
  );
}

async function main() {
  const chromium = findChromium();
  if (!chromium) fail('no Chromium found: install Debian package chromium, or set CHROMIUM');
  const addon = createRequire(import.meta.url)(path.join(root, 'index.js'));
  const work = mkdtempSync(path.join(tmpdir(), 'validator-shuffle-browser-'));
  let browser;
  let server;
  try {
    const packageDir = packPackage(work);
    let apps = [];
    const buildFailures = [];
    if (withBundlers) {
      const built = await buildApps(work, packageDir, path.join(root, '.cache/bundlers'));
      apps = built.apps;
      buildFailures.push(...built.errors);
    }
    let deliver;
    const delivered = new Promise((resolve) => (deliver = resolve));
    server = await serve(packageDir, apps, deliver);
    const params = new URLSearchParams();
    if (benchMode) params.set('bench', '1');
    if (reps) params.set('reps', reps);
    if (apps.length) params.set('apps', apps.map(([name]) => name).join(','));
    const query = params.size ? `?${params}` : '';
    const url = `http://127.0.0.1:${server.address().port}/__test/page.html${query}`;
    browser = launch(chromium, url, path.join(work, 'profile'));
    const exited = new Promise((resolve) => browser.on('exit', (code, signal) => resolve({ exited: code ?? signal })));
    const timeout = new Promise((resolve) => setTimeout(() => resolve({ timeout: true }), TIMEOUT_MS).unref());
    const result = await Promise.race([delivered, exited, timeout]);
    if (result.exited !== undefined || result.timeout) {
      console.error(browser.log.split('\n').slice(-40).join('\n'));
      fail(result.timeout ? `no result from the page within ${TIMEOUT_MS / 1000} s` : `Chromium exited (${result.exited})`);
    }
    if (result.fatal) {
      console.error(browser.log.split('\n').slice(-40).join('\n'));
      fail(`the page failed: ${result.fatal}`);
    }
    console.log(`browser: ${result.userAgent}`);
    const checks = await compare(result, addon);
    for (const [name, error] of buildFailures) checks.push({ name: `bundled with ${name}: the build`, ok: false, details: error });
    for (const c of checks) {
      console.log(`${c.ok ? 'ok' : 'not ok'} - ${c.name}`);
      if (!c.ok) console.log(`  ${JSON.stringify(c.details).slice(0, 2000)}`);
    }
    if (result.bench) {
      const b = result.bench;
      const ok = b.agree;
      checks.push({ ok });
      console.log(`${ok ? 'ok' : 'not ok'} - bench: the WebAssembly and JavaScript shuffles agree`);
      console.log(
        `bench: Chromium shuffleList(2^20, 90): WebAssembly ${b.wasmMs.toFixed(1)} ms, ` +
          `JavaScript with @noble/hashes ${b.jsMs.toFixed(1)} ms, ${(b.jsMs / b.wasmMs).toFixed(1)}x`,
      );
      console.log(`BENCH_JSON ${JSON.stringify(b)}`);
    }
    const failed = checks.filter((c) => !c.ok).length;
    console.log(`${checks.length - failed} passed, ${failed} failed`);
    process.exitCode = failed ? 1 : 0;
  } finally {
    if (browser && browser.exitCode === null) {
      browser.kill('SIGTERM');
      await new Promise((resolve) => {
        const force = setTimeout(() => browser.kill('SIGKILL'), 5000);
        browser.on('exit', () => {
          clearTimeout(force);
          resolve();
        });
      });
    }
    server?.close();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => fail(error.stack || String(error)));
