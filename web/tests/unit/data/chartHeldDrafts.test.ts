import { describe, expect, it } from 'vitest';
import { heldDrafts, readDrafts } from '../../../src/data/chart/notebook';

const draft = (id: string) => ({ id, draft: { content: { blocks: [], drawings: {} } }, saved: null });
const value = { version: 1, records: [draft('CH1'), draft('CH2'), draft('CH3')] };

describe('drafts of records whose use was stopped', () => {
  it.each([
    ['nothing stopped', [], ['CH1', 'CH2', 'CH3'], []],
    ['one stopped', ['CH2'], ['CH1', 'CH3'], ['CH2']],
    ['a stopped id without a draft', ['CH9'], ['CH1', 'CH2', 'CH3'], []],
  ])('%s: the workspace and the held drafts split the notebook', (_name, stopped, shown, held) => {
    const set = new Set(stopped);
    expect(readDrafts(value, set).map((r) => r.id)).toEqual(shown);
    expect(heldDrafts(value, set).map((r) => (r as { id: string }).id)).toEqual(held);
    // Nothing is lost: what the workspace shows and what is held are the notebook's drafts.
    expect([...shown, ...held].sort()).toEqual(['CH1', 'CH2', 'CH3']);
  });

  it('a held draft is kept exactly as stored', () => {
    const [held] = heldDrafts(value, new Set(['CH3']));
    expect(held).toBe(value.records[2]);
  });

  it.each([null, { version: 1 }, { version: 1, records: 'x' }])('no drafts in %j', (stored) => {
    expect(heldDrafts(stored, new Set(['CH1']))).toEqual([]);
  });
});
