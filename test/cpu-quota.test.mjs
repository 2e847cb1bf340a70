// The CPUs a process may use count its cgroup's CPU quota as well as its affinity: under a quota of
// one CPU a long shuffle starts no helper, under two and a half it starts one (four threads by
// default, two CPUs), and the answers stay those of one thread. Needs a cgroup to put a child in:
// root, and the v1 cpu controller or cgroup v2 with the cpu controller; skipped otherwise.
// .ci/cgroup.sh runs it in CI.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { addonPath, assertChildOk, runInChild, wasmForced } from './helpers/util.mjs';

// Where a cgroup with a CPU quota can be made here: { dir, setQuota(quota, period), join }, or a
// reason for skipping.
function makeCgroup() {
  if (process.platform !== 'linux') return 'cgroups are Linux';
  if (process.getuid?.() !== 0) return 'needs root to make a cgroup';
  let mounts;
  try {
    mounts = readFileSync('/proc/self/mountinfo', 'utf8').split('\n');
  } catch {
    return 'no /proc/self/mountinfo';
  }
  const fields = (line) => {
    const [before, after = ''] = line.split(' - ');
    const [, , , , mount] = before.split(' ');
    const [type, , options = ''] = after.split(' ');
    return { mount, type, options: options.split(',') };
  };
  const name = `vshuffle-quota-${process.pid}`;
  const v1 = mounts.map(fields).find((m) => m.type === 'cgroup' && m.options.includes('cpu'));
  const v2 = mounts.map(fields).find((m) => m.type === 'cgroup2');
  try {
    if (v1) {
      const dir = path.join(v1.mount, name);
      mkdirSync(dir);
      return {
        dir,
        setQuota(quota, period) {
          writeFileSync(path.join(dir, 'cpu.cfs_period_us'), String(period));
          writeFileSync(path.join(dir, 'cpu.cfs_quota_us'), String(quota));
        },
      };
    }
    if (v2 && readFileSync(path.join(v2.mount, 'cgroup.controllers'), 'utf8').split(/\s+/).includes('cpu')) {
      writeFileSync(path.join(v2.mount, 'cgroup.subtree_control'), '+cpu');
      const dir = path.join(v2.mount, name);
      mkdirSync(dir);
      return { dir, setQuota: (quota, period) => writeFileSync(path.join(dir, 'cpu.max'), `${quota} ${period}`) };
    }
  } catch (error) {
    return `no cgroup can be made here (${error.code ?? error.message})`;
  }
  return 'no cpu controller mounted';
}

const cgroup = makeCgroup();
const usable = os.availableParallelism?.() ?? os.cpus().length;

// The helpers a 2^22 shuffle starts (the host's pool is started first), and a digest of its answer.
const script = `
  const fs = require('node:fs');
  const crypto = require('node:crypto');
  const addon = require(process.argv[1]);
  const threads = () => fs.readdirSync('/proc/self/task').length;
  const list = Uint32Array.from({ length: 2 ** 22 }, (_, i) => (i * 2654435761) >>> 0);
  const seed = new Uint8Array(32).fill(5);
  crypto.pbkdf2('a', 'b', 1, 32, 'sha256', () => {
    const before = threads();
    const shuffled = addon.shuffleList(list, seed, 90);
    console.log(JSON.stringify({ helpers: threads() - before, digest: crypto.createHash('sha256').update(shuffled).digest('hex') }));
  });`;

// The WebAssembly build has no helper threads to count.
const skip =
  wasmForced ? 'the WebAssembly build starts no helper' : typeof cgroup === 'string' && cgroup;

test('a CPU quota holds the helper threads to its whole CPUs', { skip }, () => {
  // try/finally rather than t.after, which Node.js 16 lacks (the glibc 2.17 stage runs on it).
  try {
    const alone = runInChild(`process.argv[1] = ADDON; ${script}`, { env: { VALIDATOR_SHUFFLE_THREADS: '1' } });
    assertChildOk(alone);
    const expected = JSON.parse(alone.stdout).digest;
    const cases = [
      { quota: 100_000, period: 100_000, helpers: 0 },
      { quota: 50_000, period: 100_000, helpers: 0 },
      ...(usable >= 2 ? [{ quota: 250_000, period: 100_000, helpers: 1 }] : []),
    ];
    for (const c of cases) {
      cgroup.setQuota(c.quota, c.period);
      const child = spawnSync(
        'sh',
        ['-c', `echo $$ > "${cgroup.dir}/cgroup.procs" && exec "$0" -e "$1" "$2"`, process.execPath, script, addonPath],
        { encoding: 'utf8', timeout: 120_000, env: { ...process.env, VALIDATOR_SHUFFLE_THREADS: '' } },
      );
      assertChildOk(child);
      assert.deepEqual(JSON.parse(child.stdout), { helpers: c.helpers, digest: expected }, `quota ${c.quota}/${c.period}`);
    }
  } finally {
    if (existsSync(cgroup.dir)) rmdirSync(cgroup.dir);
  }
});
