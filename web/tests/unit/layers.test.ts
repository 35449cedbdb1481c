import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { checkLayers } from '../../scripts/layers.mjs';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';

const at = (relative: string) => fileURLToPath(new URL(relative, import.meta.url));

describe('the layers of web/src', () => {
  // Reading every source file takes seconds on a loaded machine: more than the default time-out.
  it(
    'has no import that crosses the layer table',
    () => {
      expect(checkLayers(at('../../src'))).toEqual([]);
    },
    scaledLimit(60_000),
  );

  it('rejects every upward, sideways, unchecked and unlisted import of the faulty tree', () => {
    expect(checkLayers(at('../fixtures/layers/rejected'))).toEqual([
      `data/record.ts:3: upward import from layer "data" to layer "shell" ('../shell/view')`,
      `data/record.ts:4: upward import from layer "data" to layer "shell" ('../shell/view')`,
      `data/record.ts:8: upward import from layer "data" to layer "pages" ('../pages/shape')`,
      `data/record.ts:10: upward import from layer "data" to layer "shell" ('../shell/view')`,
      'data/record.ts:11: import() without a literal specifier cannot be checked',
      `session/steps.ts:1: import between sibling layers "session" and "exit" ('../exit/steps')`,
      `shell/view.ts:1: import from layer "shell" leaves the tree ('../../clean/base/text')`,
      'tools/extra.ts:1: "tools" is not in the layer table',
    ]);
  });

  it('accepts the clean tree: downward imports, root modules, comments, strings and JSX text', () => {
    expect(checkLayers(at('../fixtures/layers/clean'))).toEqual([]);
  });
});
