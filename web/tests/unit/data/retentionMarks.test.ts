import { describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { markRetentionDirty, retentionLinkKey } from '../../../src/data/retentionMarks';
import { writeWorkspace, type Workspace } from '../../../src/data/sync/workspace';
import { admit, get, hub, process, shop, type Rec } from './dataRequestFixture';

const STORE = 'STORE-1';
const C1 = retentionLinkKey(STORE, 'C1');
const C2 = retentionLinkKey(STORE, 'C2');
let counter = 0;

async function withLinks(db?: ClinicDatabase): Promise<ClinicDatabase> {
  const database =
    db ?? (await openClinicDatabase(`qv-retention-marks-${Date.now()}-${counter++}`, { announce: () => undefined }));
  await database.run('syncMeta', 'readwrite', async (tx) => {
    for (const [id, customerId] of [
      [C1, 'C1'],
      [C2, 'C2'],
    ]) {
      await tx.objectStore('syncMeta').put({
        id,
        schema: 'customer-retention-link-local-v1',
        customerId,
        storeId: STORE,
        links: [],
        dirty: null,
      });
    }
  });
  return database;
}

const dirtyOf = async (db: ClinicDatabase) =>
  [(await get(db, 'syncMeta', C1))!, (await get(db, 'syncMeta', C2))!].map((r) => r.dirty === true);

describe('retention dirty marks', () => {
  it.each([
    ['a visit of the customer', 'visits', { id: 'V1', customerId: 'C1', storeId: STORE }, [true, false]],
    ['the customer record', 'customers', { id: 'C1', storeId: STORE }, [true, false]],
    ['an active care cycle', 'careEpisodes', { id: 'E1', activeCustomerId: 'C1', storeId: STORE }, [true, false]],
    ['a bundle purchase', 'bundlePurchases', { id: 'B1', customerId: 'C2', storeId: STORE }, [false, true]],
    ['a pass ledger entry without its store id', 'benefitLedgerEntries', { id: 'L1', customerId: 'C1' }, [true, false]],
    [
      'a visit of the customer in another store',
      'visits',
      { id: 'V9', customerId: 'C1', storeId: 'OTHER' },
      [false, false],
    ],
    ['a program', 'programs', { id: 'P1', customerId: 'C1', storeId: STORE }, [false, false]],
  ])('%s', async (_name, storeName, record, expected) => {
    const db = await withLinks();
    await db.run(['syncMeta'], 'readwrite', (tx) => markRetentionDirty(tx, storeName, record));
    expect(await dirtyOf(db)).toEqual(expected);
    const marked = expected[0] ? C1 : expected[1] ? C2 : null;
    if (marked) expect((await get(db, 'syncMeta', marked))!.lastChange).toEqual({ storeName, recordId: record.id });
  });

  it('a related write in a transaction without the retention records is refused', async () => {
    const db = await withLinks();
    await expect(
      db.run(['visits'], 'readwrite', (tx) => markRetentionDirty(tx, 'visits', { id: 'V1', customerId: 'C1' })),
    ).rejects.toMatchObject({ code: 'RETENTION_MARK_UNAVAILABLE' });
  });

  it('a pulled workspace marks its customer', async () => {
    const db = await withLinks();
    const workspace = {
      id: 'C2',
      storeId: STORE,
      customer: { id: 'C2', storeId: STORE },
      visits: [],
    } as unknown as Workspace;
    await db.run(['customers', 'visits', 'syncMeta'], 'readwrite', (tx) => writeWorkspace(tx, workspace));
    expect(await dirtyOf(db)).toEqual([false, true]);
  });

  it('a processed data request marks the customer whose records it cleaned', async () => {
    const db = await withLinks(await shop());
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    await process(db, hub().deps, preview);
    expect(await dirtyOf(db)).toEqual([true, false]);
    expect(((await get(db, 'syncMeta', C1)) as Rec).lastChange).toMatchObject({ recordId: expect.any(String) });
  });
});
