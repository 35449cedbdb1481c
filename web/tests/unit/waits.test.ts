import { describe, expect, it } from 'vitest';
import { staysAt } from '../browser/support/waits.mjs';

/** A read that gives `values` in turn, then repeats the last. */
function reads(values: unknown[]) {
  let index = 0;
  return () => values[Math.min(index++, values.length - 1)];
}

describe('waits for a state that must stay as it is', () => {
  it('staysAt fails at a change within the period, naming what changed to what', async () => {
    await expect(
      staysAt(reads(['kept', 'kept', 'changed']), 'kept', 'the text', { period: 200, everyMs: 1 }),
    ).rejects.toThrow(/^the text \('kept'\) changed after \d+ ms of \d+ ms to 'changed'$/);
  });

  it('staysAt fails when the state is not what is expected to begin with', async () => {
    await expect(staysAt(reads(['other']), 'kept', 'the text', { period: 200, everyMs: 1 })).rejects.toThrow(
      /changed after \d+ ms of \d+ ms to 'other'/,
    );
  });

  it('staysAt answers once the state held for the whole period', async () => {
    const started = Date.now();
    await expect(staysAt(reads([['a', 1]]), ['a', 1], 'the row', { period: 100, everyMs: 5 })).resolves.toEqual([
      'a',
      1,
    ]);
    expect(Date.now() - started).toBeGreaterThanOrEqual(100);
  });
});
