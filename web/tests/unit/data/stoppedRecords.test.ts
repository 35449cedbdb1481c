import { describe, expect, it } from 'vitest';
import { chartStopped, stoppedRecords, visitStopped } from '../../../src/data/customers/useControls';

const target = (storeName: string, recordId: string, visitId: string | null, field: string | null = null) => ({
  storeName,
  recordId,
  visitId,
  field,
  customerId: 'C1',
});
const control = (state: string, targets: unknown[]) => ({ requestId: `use-${state}`, state, selection: { targets } });

// V1 is restricted whole; on V2 only the care record and a chart; the concern field is not a record.
const stopped = stoppedRecords([
  control('restricted', [
    target('visits', 'V1', 'V1'),
    target('careRecords', 'R2', 'V2'),
    target('chartSessions', 'CH2', 'V2'),
    target('customers', 'C1', null, 'concern'),
  ]),
  control('resumed', [target('visits', 'V3', 'V3'), target('chartSessions', 'CH3', 'V3')]),
]);

describe('records held back by use restrictions', () => {
  it('lists only whole records of restricted controls', () => {
    expect(stopped.map((s) => `${s.storeName}:${s.recordId}`)).toEqual([
      'visits:V1',
      'careRecords:R2',
      'chartSessions:CH2',
    ]);
  });

  it.each([
    ['a stopped visit', 'V1', true],
    ['a visit whose care record is stopped', 'V2', true],
    ['a resumed visit', 'V3', false],
    ['a visit never restricted', 'V4', false],
    ['no visit', null, false],
  ])('records page: %s', (_name, visitId, expected) => {
    expect(visitStopped(stopped, 'C1', visitId)).toBe(expected);
    expect(visitStopped(stopped, 'C2', visitId)).toBe(false);
  });

  it.each([
    ['the stopped chart itself', 'CH2', null, true],
    ['another chart named while its visit has a stopped chart', 'CH9', 'V2', false],
    ['the visit of a stopped chart', null, 'V2', true],
    ['a stopped visit', null, 'V1', true],
    ['a resumed chart', 'CH3', 'V3', false],
    ['a resumed visit', null, 'V3', false],
    ['a new chart without a visit', null, null, false],
  ])('chart page: %s', (_name, recordId, visitId, expected) => {
    expect(chartStopped(stopped, 'C1', recordId, visitId)).toBe(expected);
    expect(chartStopped(stopped, 'C2', recordId, visitId)).toBe(false);
  });
});
