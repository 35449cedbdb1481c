/**
 * The device-local draft writes of the chart pages: the text chart's notebook drafts
 * and the detailed chart's separate draft kept beside an edit lease. Both live in
 * `syncMeta`. Written directly they simply replace what is there; replayed from the
 * edit journal of external storage (a receipt is given) they never overwrite a draft
 * written after the staged one.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';

export const NEWER_DRAFT = {
  code: 'STORAGE_EDIT_NEWER_DRAFT',
  message: '더 최근 초안이 있습니다. 임시 원본을 확인해주세요.',
} as const;

export interface DraftWriteContext {
  now?: Date;
  storageReceipt?: StorageReceipt | null;
}

const newerDraft = () => new ClientError(NEWER_DRAFT.code, NEWER_DRAFT.message);

/** Writes the notebook drafts under `key`; a replay older than the stored drafts is refused. */
export function saveChartDrafts(
  db: ClinicDatabase,
  key: string,
  value: unknown,
  context: DraftWriteContext = {},
): Promise<{ key: string; updatedAt: string }> {
  const now = context.now ?? new Date();
  return db.run('syncMeta', 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const meta = tx.objectStore('syncMeta');
      if (context.storageReceipt) {
        const stored = (await meta.get(key)) as Record<string, unknown> | undefined;
        if (isRecord(stored) && typeof stored.updatedAt === 'string' && stored.updatedAt > now.toISOString()) {
          throw newerDraft();
        }
      }
      const updatedAt = now.toISOString();
      await meta.put({ id: key, value, localOnly: true, updatedAt });
      return { key, updatedAt };
    }),
  );
}

export interface SeparateDraftInput {
  draft: unknown;
  baseRecord: unknown;
  /** The draft revision the writer saw (0 when none was kept). */
  expectedDraftRevision: number;
}

/**
 * Keeps the separate draft under `key` with the next draft revision. A replay finds a
 * draft written after the one it stages when the stored revision passed the one seen.
 */
export function saveSeparateDraft(
  db: ClinicDatabase,
  key: string,
  input: SeparateDraftInput,
  context: DraftWriteContext = {},
): Promise<{ key: string; draftRevision: number; updatedAt: string }> {
  const now = context.now ?? new Date();
  return db.run('syncMeta', 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const meta = tx.objectStore('syncMeta');
      const stored = (await meta.get(key)) as Record<string, unknown> | undefined;
      const revision = isRecord(stored) && typeof stored.draftRevision === 'number' ? stored.draftRevision : 0;
      if (context.storageReceipt && revision > input.expectedDraftRevision) throw newerDraft();
      const updatedAt = now.toISOString();
      await meta.put({
        id: key,
        draft: input.draft,
        baseRecord: input.baseRecord,
        localOnly: true,
        draftRevision: revision + 1,
        updatedAt,
      });
      return { key, draftRevision: revision + 1, updatedAt };
    }),
  );
}
