import { describe, expect, it } from 'vitest';
import { LEGACY_SAFETY_NOTICE, LEGACY_SUMMARY_ID, classifyLegacyOutbox } from '../../../src/data/sync/legacyOutbox';
import type { ClinicDatabase } from '../../../src/data/clinicDb';
import { all, pairedDatabase, program, save, type AnyRecord } from '../../support/syncEngine';

const AT = new Date('2026-12-14T03:00:00Z');
const later = (minutes: number) => new Date(AT.getTime() + minutes * 60_000);

/** Older outbox items as versions 1 to 5 of the outbox wrote them, ids "old-0000"... */
async function putLegacy(db: ClinicDatabase, from: number, count: number) {
  await db.run('syncOutbox', 'readwrite', async (tx) => {
    for (let n = from; n < from + count; n += 1) {
      await tx.objectStore('syncOutbox').put({
        id: `old/${String(n).padStart(4, '0')}`,
        outboxVersion: 5,
        storeName: 'customers',
        recordId: `C${n}`,
        status: 'pending',
      });
    }
  });
}

const states = async (db: ClinicDatabase) => {
  const records = await all(db, 'syncMigrationState');
  return {
    items: records.filter((r) => r.kind === 'legacy_outbox_item'),
    summary: records.find((r) => r.id === LEGACY_SUMMARY_ID) as AnyRecord | undefined,
  };
};

describe('classifying older outbox items', () => {
  it('records each older item and a summary, never the current ones, and leaves the items as they were', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    await putLegacy(db, 0, 3);
    const before = await all(db, 'syncOutbox');
    expect(await classifyLegacyOutbox(db, AT)).toBe(3);
    const { items, summary } = await states(db);
    expect(items.map((i) => i.id)).toEqual([
      'legacy-outbox-item:old%2F0000',
      'legacy-outbox-item:old%2F0001',
      'legacy-outbox-item:old%2F0002',
    ]);
    expect(items[0]).toMatchObject({
      kind: 'legacy_outbox_item',
      sourceStore: 'syncOutbox',
      sourceRecordId: 'old/0000',
      storeName: 'customers',
      recordId: 'C0',
      status: 'blocked_legacy',
      automaticTransmissionAllowed: false,
      generation: 1,
      classifiedAt: AT.toISOString(),
      safetyNotice: LEGACY_SAFETY_NOTICE,
    });
    expect(summary).toMatchObject({
      kind: 'legacy_outbox_summary',
      sourceVersion: 5,
      targetVersion: 6,
      status: 'blocked_legacy',
      sourceCount: 3,
      sourceLastId: 'old/0002',
      classifiedCount: 3,
      cursor: 'old/0002',
      completed: true,
      generation: 1,
    });
    expect(await all(db, 'syncOutbox')).toEqual(before);
    db.close();
  });

  it('classifies at most 500 per load, goes on at the next, and writes nothing once complete', async () => {
    const db = await pairedDatabase();
    await putLegacy(db, 0, 650);
    expect(await classifyLegacyOutbox(db, AT)).toBe(500);
    expect((await states(db)).summary).toMatchObject({ classifiedCount: 500, cursor: 'old/0499', completed: false });
    expect(await classifyLegacyOutbox(db, later(1))).toBe(150);
    const { items, summary } = await states(db);
    expect(items).toHaveLength(650);
    expect(summary).toMatchObject({ classifiedCount: 650, completed: true, generation: 1 });
    expect(await classifyLegacyOutbox(db, later(2))).toBe(0);
    expect((await states(db)).summary?.updatedAt).toBe(later(1).toISOString());
    db.close();
  });

  it('starts over in a new generation when the older items change', async () => {
    const db = await pairedDatabase();
    await putLegacy(db, 0, 2);
    await classifyLegacyOutbox(db, AT);
    await putLegacy(db, 2, 1);
    expect(await classifyLegacyOutbox(db, later(1))).toBe(3);
    const { items, summary } = await states(db);
    expect(summary).toMatchObject({ generation: 2, sourceCount: 3, classifiedCount: 3, createdAt: AT.toISOString() });
    expect(items.every((item) => item.generation === 2)).toBe(true);
    db.close();
  });

  it('writes nothing where no older item ever was', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    expect(await classifyLegacyOutbox(db, AT)).toBe(0);
    expect(await all(db, 'syncMigrationState')).toEqual([]);
    db.close();
  });
});
