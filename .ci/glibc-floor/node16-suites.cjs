'use strict';
// Preloaded into Node.js 16, whose describe() loses its tests' failures: the file still reports
// "fail N" but exits 0, and a suite's tests are not printed. Here a suite is a test whose body
// gathers the tests declared in it as subtests (t.test) and waits for them, which Node 16 reports
// and counts as any other test. Only what the suite uses is covered: describe with options,
// nesting, and after() inside a suite.
const { isMainThread, MessageChannel, receiveMessageOnPort } = require('node:worker_threads');

// Only a test file's own process: node:test warns that it is experimental when it is loaded, and
// the tests read the output of the workers and child processes they start.
if (isMainThread && /\.test\.m?js$/.test(process.argv[1] ?? '')) mendTestRunner();

if (typeof globalThis.structuredClone !== 'function') {
  globalThis.structuredClone = (value, options) => {
    const { port1, port2 } = new MessageChannel();
    try {
      port1.postMessage(value, options?.transfer);
      return receiveMessageOnPort(port2).message;
    } finally {
      port1.close();
    }
  };
}

function mendTestRunner() {
  const nodeTest = require('node:test');
  const { syncBuiltinESMExports } = require('node:module');
  const topTest = nodeTest.test;
  const topAfter = nodeTest.after;
  // The suite whose body is running: its context, the subtests it declared, its after() hooks.
  let current = null;

  function test(name, ...rest) {
    if (!current) return topTest(name, ...rest);
    const subtest = current.t.test(name, ...rest);
    current.subtests.push(subtest);
    return subtest;
  }

  function describe(name, ...rest) {
    const body = rest.pop();
    const options = rest[0] ?? {};
    return test(name, options, async (t) => {
      const outer = current;
      const suite = { t, subtests: [], hooks: [] };
      current = suite;
      try {
        body();
      } finally {
        current = outer;
      }
      try {
        await Promise.all(suite.subtests);
      } finally {
        for (const hook of suite.hooks) await hook();
      }
    });
  }

  function after(hook) {
    if (current) current.hooks.push(hook);
    else topAfter(hook);
  }

  Object.assign(nodeTest, { test, describe, after });
  syncBuiltinESMExports();
}
