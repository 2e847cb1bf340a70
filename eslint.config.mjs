// ESLint's recommended rules over the package's JavaScript: the faults a test may not reach
// (undefined and unused names, unreachable code, duplicate keys, assignments to constants). Layout
// is left to the authors; TypeScript files are checked by tsc (npm run test:types).
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['node_modules/', 'build/', 'build-native/', 'prebuilds/', 'wasm/browser.mjs', 'wasm/browser-worker.mjs'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, globals: { ...globals.node } },
  },
  // No "type" in package.json: .js files are CommonJS, but for the test page's app, which a bundler takes.
  { files: ['**/*.js'], ignores: ['**/browser/app/**'], languageOptions: { sourceType: 'commonjs' } },
  {
    files: ['wasm/browser-entry.mjs', 'wasm/browser-worker-entry.mjs', 'test/browser/**', 'examples/browser/**'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
