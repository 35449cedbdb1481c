/**
 * Outbox items of older outbox versions are never sent. Each load of the window's data classifies
 * them into `syncMigrationState`: one "legacy-outbox-item:" record per item and one summary, in
 * batches of 100 and at most 500 per load, in outbox id order, continuing where the last load
 * stopped. When the number or the last id of the older items changes, the generation grows and
 * the classification starts over. The older items themselves are never deleted or rewritten.
 */
import type { ClinicDatabase } from '../clinicDb';
import { LEGACY_OUTBOX_ITEM_PREFIX } from '../syncMetaKeys';
import { isSendableOutboxItem } from './outbox';

export const LEGACY_SUMMARY_ID = 'legacy-sync-outbox-v5';
export const LEGACY_BATCH = 100;
export const LEGACY_PER_LOAD = 500;
export const LEGACY_SAFETY_NOTICE =
  '이전 버전에서 만든 전송 대기 항목입니다. 자동으로 보내지 않으며 원래 기록은 그대로 보관합니다.';

type AnyRecord = Record<string, unknown>;

const byId = (a: AnyRecord, b: AnyRecord) => (String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0);

/**
 * Classifies the next older outbox items; answers how many it classified now. Writes nothing
 * when there is nothing new to record (so a load does not announce a change of its own).
 */
export async function classifyLegacyOutbox(db: ClinicDatabase, now: Date = new Date()): Promise<number> {
  return db.run(['syncOutbox', 'syncMigrationState'], 'readwrite', async (tx) => {
    const outbox = (await tx.objectStore('syncOutbox').getAll()) as AnyRecord[];
    const legacy = outbox.filter((item) => !isSendableOutboxItem(item)).sort(byId);
    const states = tx.objectStore('syncMigrationState');
    const stored = ((await states.get(LEGACY_SUMMARY_ID)) as AnyRecord | undefined) ?? null;
    if (!stored && legacy.length === 0) return 0;
    const sourceLastId = legacy.length > 0 ? String(legacy[legacy.length - 1].id) : null;
    const same = stored !== null && stored.sourceCount === legacy.length && stored.sourceLastId === sourceLastId;
    if (same && stored.completed === true) return 0;
    const at = now.toISOString();
    const generation = same ? Number(stored.generation) : Number(stored?.generation ?? 0) + 1;
    const cursor = same && typeof stored.cursor === 'string' ? stored.cursor : null;
    let classifiedCount = same ? Number(stored.classifiedCount ?? 0) : 0;
    const next = legacy.filter((item) => cursor === null || String(item.id) > cursor).slice(0, LEGACY_PER_LOAD);
    for (let start = 0; start < next.length; start += LEGACY_BATCH) {
      for (const item of next.slice(start, start + LEGACY_BATCH)) {
        await states.put({
          id: LEGACY_OUTBOX_ITEM_PREFIX + encodeURIComponent(String(item.id)),
          kind: 'legacy_outbox_item',
          sourceStore: 'syncOutbox',
          sourceRecordId: item.id,
          storeName: item.storeName ?? null,
          recordId: item.recordId ?? null,
          status: 'blocked_legacy',
          automaticTransmissionAllowed: false,
          generation,
          classifiedAt: at,
          safetyNotice: LEGACY_SAFETY_NOTICE,
          updatedAt: at,
        });
      }
    }
    classifiedCount += next.length;
    const lastClassified = next.length > 0 ? String(next[next.length - 1].id) : cursor;
    await states.put({
      id: LEGACY_SUMMARY_ID,
      kind: 'legacy_outbox_summary',
      sourceVersion: 5,
      targetVersion: 6,
      status: legacy.length > 0 ? 'blocked_legacy' : 'clear',
      sourceCount: legacy.length,
      sourceLastId,
      classifiedCount,
      cursor: lastClassified,
      completed: classifiedCount >= legacy.length,
      generation,
      createdAt: typeof stored?.createdAt === 'string' ? stored.createdAt : at,
      updatedAt: at,
    });
    return next.length;
  });
}
