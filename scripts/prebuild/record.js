#!/usr/bin/env node
'use strict';

// Records the size and sampled bytes of each prebuilt binary in prebuilds/ (every row of targets.js
// whose file is there) in prebuilds/record.json, which the loader checks a binary against before it
// loads it. scripts/prebuilds.sh runs it after building, so npm pack ships the record of exactly the
// binaries it packs.
//
// Usage: node scripts/prebuild/record.js

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const targets = require(path.join(root, 'targets.js'));
const { RECORD, describeFile } = require(path.join(root, 'loader', 'record.js'));

const record = {};
for (const { file } of targets) {
  const full = path.join(root, file);
  if (fs.existsSync(full)) record[file] = describeFile(full);
}
fs.mkdirSync(path.dirname(path.join(root, RECORD)), { recursive: true });
fs.writeFileSync(path.join(root, RECORD), `${JSON.stringify(record)}\n`);
console.log(`${RECORD}: ${Object.keys(record).join(', ') || 'no binaries'}`);
