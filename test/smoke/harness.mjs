// A tiny test harness that behaves the same on Node.js, Bun and Deno: named checks run in order,
// one line each, then the closing count line. No runtime's own test runner is used. With
// --report=stdout the same results follow as one line of JSON after `report: ` (the runtime matrix
// reads it; no runtime needs a write permission for it), with --report=FILE they go to FILE.
import { writeFileSync } from 'node:fs';
import process from 'node:process';

const results = [];
const facts = {};

// A fact about the run for the report, such as the binary that was loaded; the first one of a key stays.
export function record(key, value) {
  facts[key] ??= value;
}

export async function check(name, body) {
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}`);
    const detail = error && error.stack ? error.stack : String(error);
    console.log(detail.replace(/^/gm, '    '));
  }
}

export function skip(name, reason) {
  results.push({ name, skipped: true });
  console.log(`skip - ${name}: ${reason}`);
}

export function finish() {
  const failed = results.filter((r) => r.ok === false).length;
  const passed = results.filter((r) => r.ok === true).length;
  const skipped = results.length - failed - passed;
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
  const report = options().report;
  if (report) {
    const body = { runtime: runtimeName(), ...facts, checks: results, passed, failed, skipped };
    if (report === 'stdout') console.log(`report: ${JSON.stringify(body)}`);
    else writeFileSync(report, `${JSON.stringify(body, null, 2)}\n`);
  }
  // Exit explicitly: a worker or a pending handle must not keep a finished run alive.
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

// Named options of the form --name=value after the script path.
export function options() {
  const parsed = {};
  for (const arg of process.argv.slice(2)) {
    const match = /^--([^=]+)=(.*)$/.exec(arg);
    if (match) parsed[match[1]] = match[2];
  }
  return parsed;
}

export function runtimeName() {
  if (process.versions.bun) return `bun ${process.versions.bun}`;
  if (globalThis.Deno) return `deno ${globalThis.Deno.version.deno}`;
  return `node ${process.versions.node}`;
}
