import { afterEach, describe, expect, it, vi } from 'vitest';
import { openClinicDatabase } from '../../src/data/clinicDb';

const calls: string[] = [];
let syncAnswer: () => Promise<unknown> = () => Promise.resolve({ requested: true });
const bindAnswers = new Map<string, unknown>();
vi.mock('../../src/native/commands/devices', () => ({
  voiceSync: () => {
    calls.push('sync');
    return syncAnswer();
  },
  voiceBind: (draftId: string, customerId: string, visitId: string) => {
    calls.push(`bind ${draftId}`);
    const answer = bindAnswers.get(draftId);
    return answer instanceof Error
      ? Promise.reject(answer)
      : Promise.resolve(answer ?? { draftId, customerId, visitId });
  },
}));

const { bindIntakeRecordings, transferVoiceSegments, voiceBindPending, voiceDockBusy } =
  await import('../../src/state/voiceTransfer');

const actor = { id: 'STAFF-T', storeId: 'STORE-1' };
let counter = 0;

async function withIntents(drafts: string[]) {
  const db = await openClinicDatabase(`qv-voice-transfer-${Date.now()}-${counter++}`, { announce: () => undefined });
  const at = '2026-12-14T03:00:00.000Z';
  await db.run(['syncMeta'], 'readwrite', async (tx) => {
    for (const draftId of drafts) {
      await tx.objectStore('syncMeta').put({
        id: `voice-bind-intent:${draftId}`,
        kind: 'voice-bind-intent',
        version: 1,
        draftId,
        customerId: 'C1',
        visitId: 'V1',
        actorId: actor.id,
        storeId: actor.storeId,
        status: 'pending',
        createdAt: at,
        updatedAt: at,
        completedAt: null,
        deviceId: null,
      });
    }
  });
  return db;
}
const visitScope = (draftId: string) => ({
  intakeDraftId: draftId,
  scope: { kind: 'visit', customerId: 'C1', visitId: 'V1' },
  recordings: [],
});

afterEach(() => {
  calls.length = 0;
  bindAnswers.clear();
  voiceDockBusy.set(false);
  voiceBindPending.set(false);
  syncAnswer = () => Promise.resolve({ requested: true });
});

describe('the transfer of pending segments', () => {
  it.each([
    ['asked once however often it is asked while it runs', false, 3, 1],
    ['held back while the dock runs an action of its own', true, 2, 0],
  ])('%s', async (_name, busy, asks, sent) => {
    let release: (value: unknown) => void = () => undefined;
    syncAnswer = () => new Promise((resolve) => (release = resolve));
    voiceDockBusy.set(busy);
    const runs = Array.from({ length: asks }, () => transferVoiceSegments());
    release({ requested: true });
    await Promise.all(runs);
    expect(calls.filter((call) => call === 'sync')).toHaveLength(sent);
  });

  it('a failed transfer is no failure of the window', async () => {
    syncAnswer = () => Promise.reject(new Error('hub away'));
    await expect(transferVoiceSegments()).resolves.toBeUndefined();
  });
});

describe('the binding of saved intake recordings', () => {
  it.each([
    ['every intent bound', { 'DRAFT-1': visitScope('DRAFT-1'), 'DRAFT-2': visitScope('DRAFT-2') }, true, []],
    [
      'an answer for another draft leaves that intent pending',
      { 'DRAFT-1': visitScope('DRAFT-1'), 'DRAFT-2': visitScope('DRAFT-9') },
      false,
      ['DRAFT-2'],
    ],
    [
      'a failed request leaves that intent pending',
      { 'DRAFT-1': new Error('hub away'), 'DRAFT-2': visitScope('DRAFT-2') },
      false,
      ['DRAFT-1'],
    ],
  ] as const)('%s', async (_name, answers, allBound, pending) => {
    for (const [draft, answer] of Object.entries(answers)) bindAnswers.set(draft, answer);
    const db = await withIntents(['DRAFT-1', 'DRAFT-2']);
    expect(await bindIntakeRecordings(db, actor, () => true)).toBe(allBound);
    expect(voiceBindPending.get()).toBe(!allBound);
    const left = (await db.readAll<Record<string, unknown>>('syncMeta'))
      .filter((entry) => entry.kind === 'voice-bind-intent' && entry.status === 'pending')
      .map((entry) => entry.draftId);
    expect(left).toEqual(pending);
  });

  it('stops binding once the session changed', async () => {
    const db = await withIntents(['DRAFT-1', 'DRAFT-2']);
    bindAnswers.set('DRAFT-1', visitScope('DRAFT-1'));
    let current = true;
    const stillCurrent = () => current;
    const first = bindIntakeRecordings(db, actor, () => {
      const answer = stillCurrent();
      current = false;
      return answer;
    });
    await first;
    expect(calls.filter((call) => call.startsWith('bind'))).toEqual(['bind DRAFT-1']);
  });
});
