// `npm run bench -- --write-docs`: the tables this run printed, written into README.md,
// CONTRIBUTING.md and docs/*.md
// between markers, so that no figure in them is typed by hand. A block is
//
//   <!-- bench:NAME -->
//   ...replaced...
//   <!-- /bench:NAME -->
//
// where NAME is `machine` (what the figures were measured on: Node.js, the CPU, the threads) or a
// section of bench/run.mjs by its function's name (`wholeList`, `epochStep`, `goals`, ...).
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const fence = (text) => `\`\`\`text\n${text}\n\`\`\``;

export function writeDocBlocks(root, blocks) {
  const files = ['README.md', 'CONTRIBUTING.md', ...readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];
  const written = [];
  for (const file of files) {
    const full = path.join(root, file);
    const before = readFileSync(full, 'utf8');
    const after = before.replace(/<!-- bench:([\w-]+) -->\n[\s\S]*?<!-- \/bench:\1 -->/g, (whole, name) =>
      blocks.has(name) ? `<!-- bench:${name} -->\n${fence(blocks.get(name))}\n<!-- /bench:${name} -->` : whole,
    );
    if (after !== before) {
      writeFileSync(full, after);
      written.push(file);
    }
  }
  return written;
}
