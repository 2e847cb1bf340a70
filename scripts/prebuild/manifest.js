#!/usr/bin/env node
'use strict';

// npm lists a dependency's prepare script among the install scripts to approve, though it never
// runs it for a registry or tarball install. The checkout needs it (npm install builds the add-on
// there), the tarball must not carry it: prepack takes it out of package.json, postpack puts the
// file back as it was.
//
// Usage: node scripts/prebuild/manifest.js strip|restore

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const manifest = path.join(root, 'package.json');
const saved = path.join(root, 'build-prebuild', 'package.json.orig');

if (process.argv[2] === 'strip') {
  if (!fs.existsSync(saved)) {
    fs.mkdirSync(path.dirname(saved), { recursive: true });
    fs.copyFileSync(manifest, saved);
  }
  const text = fs.readFileSync(saved, 'utf8');
  const data = JSON.parse(text);
  delete data.scripts.prepare;
  fs.writeFileSync(manifest, `${JSON.stringify(data, null, 2)}\n`);
} else if (process.argv[2] === 'restore') {
  if (fs.existsSync(saved)) {
    fs.copyFileSync(saved, manifest);
    fs.rmSync(saved);
  }
} else {
  console.error('usage: manifest.js strip|restore');
  process.exit(2);
}
