import { describe, expect, it } from 'vitest';
import { readRecoveryState } from '../../src/shell/recovery';

const copy = 'quorvane-recovery-e4eaaaf2-d142-11e1-b3e4-080027620cdd';
const selection = { id: '0f8fad5b-d9cb-469f-a165-70867728950e', client: { name: copy, digest: 'a'.repeat(64) } };

describe('the recovery state reported at start', () => {
  it.each([
    ['no recovery run', null, null],
    [
      'original data',
      { phase: 'original', trialId: '', restartRequired: false, selection: null },
      {
        phase: 'original',
        trialId: '',
        restartRequired: false,
        database: null,
      },
    ],
    [
      'a trial on a recovery copy',
      { phase: 'trial', trialId: 't-1', restartRequired: false, selection },
      {
        phase: 'trial',
        trialId: 't-1',
        restartRequired: false,
        database: copy,
      },
    ],
    [
      'an active set',
      { phase: 'active', trialId: '', restartRequired: false, selection },
      {
        phase: 'active',
        trialId: '',
        restartRequired: false,
        database: copy,
      },
    ],
    [
      'a cancelled trial',
      { phase: 'trial', trialId: 't-1', restartRequired: true, selection },
      {
        phase: 'trial',
        trialId: 't-1',
        restartRequired: true,
        database: copy,
      },
    ],
    [
      'a client name of another form',
      { phase: 'trial', trialId: 't-1', selection: { client: { name: 'quorvane-clinic' } } },
      {
        phase: 'trial',
        trialId: 't-1',
        restartRequired: false,
        database: null,
      },
    ],
    [
      'the prefix alone',
      { phase: 'active', selection: { client: { name: 'quorvane-recovery-' } } },
      {
        phase: 'active',
        trialId: '',
        restartRequired: false,
        database: null,
      },
    ],
  ])('%s', (_name, answer, expected) => {
    if (expected === null) expect(readRecoveryState(answer)).toBeNull();
    else expect(readRecoveryState(answer)).toMatchObject(expected);
  });

  it('keeps what the check screen and the start-up check need of the selection', () => {
    const state = readRecoveryState({
      phase: 'trial',
      trialId: 't-1',
      verifyClient: true,
      selection: {
        id: 'set-1',
        createdAt: '2026-12-13T09:30:00.000Z',
        storeId: 'STORE-1',
        client: { name: copy, digest: 'AB'.repeat(32), counts: { customers: 3, visits: -1, notes: 1.5, sales: 'x' } },
      },
    });
    expect(state).toMatchObject({
      verifyClient: true,
      verifyError: null,
      selection: {
        id: 'set-1',
        createdAt: '2026-12-13T09:30:00.000Z',
        storeId: 'STORE-1',
        digest: 'ab'.repeat(32),
        counts: { customers: 3 },
      },
    });
    expect(readRecoveryState({ phase: 'original' })).toMatchObject({ selection: null, verifyClient: false });
  });
});
