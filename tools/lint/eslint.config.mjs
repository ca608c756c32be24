// ESLint for ui/, devserver/ and tests/e2e/. scripts/lint runs it from the repository root.
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import importX from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const root = fileURLToPath(new URL('../..', import.meta.url));

export default defineConfig([
  globalIgnores(['**/node_modules/', '**/dist/', 'build*/', 'tools/']),
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },

  {
    files: ['**/*.{js,mjs,ts,tsx}'],
    extends: [js.configs.recommended],
    // A cleanup that stops a process which may be gone already ignores the error on purpose.
    rules: { 'no-empty': ['error', { allowEmptyCatch: true }] },
  },

  {
    files: ['**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommended],
    rules: {
      // An argument named with a leading _ is there for a fixed signature, and a field taken out
      // of an object before its rest is passed on is left unused on purpose.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },

  // The interface's React code: the two hook rules, as errors. The plugin's other recommended
  // rules are advice for the React Compiler, which this build does not use (set-state-in-effect,
  // refs): they ask for working effects to be rewritten, not for a fault to be fixed.
  {
    files: ['ui/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
    languageOptions: { globals: globals.browser },
  },

  { files: ['devserver/**/*.ts', 'tests/e2e/**/*.mjs'], languageOptions: { globals: globals.node } },

  // One direction of imports: no module reaches itself again, through type-only imports too
  // (a circle of types is still a circle for whoever changes one of its modules). Only this
  // rule of the plugin: tsc already checks that imports resolve and names exist.
  {
    files: ['**/*.{ts,tsx,mjs}'],
    plugins: { 'import-x': importX },
    settings: {
      // which files the plugin parses to follow their imports, and with which parser
      'import-x/extensions': importX.flatConfigs.typescript.settings['import-x/extensions'],
      'import-x/parsers': importX.flatConfigs.typescript.settings['import-x/parsers'],
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: [`${root}ui/tsconfig.json`, `${root}devserver/tsconfig.json`], noWarnOnMultipleProjects: true })],
    },
    rules: { 'import-x/no-cycle': ['error', { includeTypes: true }] },
  },
]).map((config) => ({ ...config, basePath: root })); // globs are relative to the repository root
