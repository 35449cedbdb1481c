/**
 * The chart records of the clinic database: reading a customer's chart records and
 * writing a chart document or a detailed-chart session in one transaction with its
 * outbox item, so a save is never stored without being queued for synchronisation.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { recordChange, type SyncActor } from '../sync/outbox';
import { basisHolds, withAppliedEditMarker, type StagedBasis, type StorageReceipt } from '../editReplay';
import {
  isChartDocument,
  isDocumentId,
  validBlocks,
  validDate,
  validDocument,
  type Block,
  type StoredRecord,
} from './document';
import { notebookValue } from './notebook';
import type { AnnotationsByView } from './views';

export const CHART_STORE = 'chartSessions';

export const STAFF_AUTH_REQUIRED = { code: 'STAFF_AUTH_REQUIRED', message: '로그인한 직원을 확인해 주세요.' } as const;
export const INVALID_DOCUMENT_ID = {
  code: 'INVALID_CHART_DOCUMENT',
  message: '작성본 식별자가 올바르지 않습니다.',
} as const;
export const INVALID_DOCUMENT = {
  code: 'INVALID_CHART_DOCUMENT',
  message: '글 차트의 날짜와 내용을 다시 확인해 주세요.',
} as const;
export const STALE_REVISION = { code: 'STALE_REVISION', message: '차팅 기록이 다른 기기에서 변경되었습니다.' } as const;
export const STALE_BASIS = {
  code: 'STALE_REVISION',
  message: '보관한 차트의 기준 기록이 다릅니다. 원문을 확인해주세요.',
} as const;

/** The basis a chart save is staged with: the record as the page loaded it. */
export function chartBasis(recordId: string, expectedRevision: number): StagedBasis {
  return { id: recordId, revision: expectedRevision };
}
export const IDENTITY_MISMATCH = {
  code: 'CHART_IDENTITY_MISMATCH',
  message: '다른 고객이나 삭제된 기록에 저장할 수 없습니다.',
} as const;

export interface ChartActor extends SyncActor {
  displayName?: string;
}

export interface SaveDocumentInput {
  recordId: string;
  visitId: string | null;
  expectedRevision: number;
  document: { date: string; blocks: Block[] };
  annotationsByView: AnnotationsByView;
  /** Fixed at the first save. */
  origin: 'pc' | 'mobile';
  editFence?: Record<string, unknown> | null;
}

export interface WriteIdentity {
  actor: ChartActor | null;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
  /** The chart record a replayed staged edit was written against. */
  stagedBasis?: StagedBasis | null;
}

const fail = (kind: { code: string; message: string }, members: Record<string, unknown> = {}) =>
  new ClientError(kind.code, kind.message, members);

function requireActor(identity: WriteIdentity): ChartActor {
  const { actor, deviceId } = identity;
  if (!actor || actor.authenticated !== true || !actor.id || !deviceId) throw fail(STAFF_AUTH_REQUIRED);
  return actor;
}

/** The customer's live and deleted chart records, as stored. */
export async function readChartRecords(db: ClinicDatabase, customerId: string): Promise<StoredRecord[]> {
  return db.run(CHART_STORE, 'readonly', async (tx) => {
    const index = tx.objectStore(CHART_STORE).index('customerId');
    return (await index.getAll(customerId)) as StoredRecord[];
  });
}

export interface ChartReading {
  records: StoredRecord[];
  visits: Record<string, unknown>[];
  /** The values of the notebooks asked for, in order; null where none is kept. */
  notebooks: unknown[];
}

/**
 * What the chart page opens with, in one transaction: the customer's chart records and
 * visits, each by one read of the store's customer index, and the notebooks of `keys`.
 */
export async function readChartReading(
  db: ClinicDatabase,
  customerId: string,
  keys: readonly string[] = [],
): Promise<ChartReading> {
  return db.run([CHART_STORE, 'visits', 'syncMeta'], 'readonly', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    const [records, visits, notebooks] = await Promise.all([
      tx.objectStore(CHART_STORE).index('customerId').getAll(customerId),
      tx.objectStore('visits').index('customerId').getAll(customerId),
      Promise.all(keys.map((key) => meta.get(key))),
    ]);
    return {
      records: records as StoredRecord[],
      visits: visits as Record<string, unknown>[],
      notebooks: notebooks.map(notebookValue),
    };
  });
}

/** A stored record the actor may write over: same id and customer, the actor's store, not deleted. */
function checkTarget(current: StoredRecord | undefined, recordId: string, customerId: string, actor: ChartActor) {
  if (!current) return;
  const deleted = current.deletedAt !== null && current.deletedAt !== undefined && current.deletedAt !== '';
  if (current.id !== recordId || current.customerId !== customerId || deleted || current.storeId !== actor.storeId) {
    throw fail(IDENTITY_MISMATCH);
  }
}

function checkRevision(current: StoredRecord | undefined, expected: number, customerId: string, recordId: string) {
  const revision = typeof current?.revision === 'number' ? current.revision : 0;
  if (expected !== revision) {
    throw fail(STALE_REVISION, {
      details: { customerId, recordId, expectedRevision: expected, currentRevision: revision },
    });
  }
}

/**
 * One chart write in its own transaction: the stored record is checked against the expected
 * revision and the actor's store, `build` makes the new record from it, and the change goes to
 * the outbox.
 */
function writeChart(
  db: ClinicDatabase,
  customerId: string,
  target: { recordId: string; expectedRevision: number; editFence?: Record<string, unknown> | null },
  identity: WriteIdentity,
  actor: ChartActor,
  now: Date,
  build: (current: StoredRecord | undefined) => Record<string, unknown> & { id: string },
): Promise<StoredRecord> {
  return db.run([CHART_STORE, 'syncOutbox', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, identity.storageReceipt, async () => {
      const current = (await tx.objectStore(CHART_STORE).get(target.recordId)) as StoredRecord | undefined;
      if (identity.stagedBasis && !basisHolds(identity.stagedBasis, current)) throw fail(STALE_BASIS);
      checkRevision(current, target.expectedRevision, customerId, target.recordId);
      checkTarget(current, target.recordId, customerId, actor);
      const record = build(current);
      if (target.editFence) record.editFence = target.editFence;
      else delete record.editFence;
      const stamped = await putRecord(tx, CHART_STORE, record, { deviceId: identity.deviceId, now });
      await recordChange(tx, CHART_STORE, stamped, current ? 'update' : 'create', actor, identity.deviceId, now);
      return stamped as StoredRecord;
    }),
  );
}

/** Writes one chart document: the previous revision joins the history, the record goes to the outbox. */
export async function saveChartDocument(
  db: ClinicDatabase,
  customerId: string,
  input: SaveDocumentInput,
  identity: WriteIdentity,
): Promise<StoredRecord> {
  const actor = requireActor(identity);
  if (!isDocumentId(input.recordId)) throw fail(INVALID_DOCUMENT_ID);
  if (!validBlocks(input.document.blocks) || !validDate(input.document.date)) throw fail(INVALID_DOCUMENT);
  const now = identity.now ?? new Date();
  return writeChart(db, customerId, input, identity, actor, now, (current) => {
    if (current && !isChartDocument(current)) throw fail(IDENTITY_MISMATCH);
    const payload = isRecord(current?.payload) ? current.payload : {};
    const previous = isRecord(payload.document) ? payload.document : null;
    const originals = Array.isArray(previous?.originals) ? [...(previous.originals as unknown[])] : [];
    if (current && previous) {
      originals.push({
        revision: current.revision,
        at: current.updatedAt,
        editorId: current.lastEditedByStaffId ?? previous.authorId,
        blocks: previous.blocks,
        annotationsByView: isRecord(payload.annotationsByView) ? payload.annotationsByView : {},
      });
    }
    const document = {
      version: 1,
      date: previous ? previous.date : input.document.date,
      origin: previous ? previous.origin : input.origin,
      authorId: previous ? previous.authorId : actor.id,
      authorName: previous ? previous.authorName : actor.displayName || actor.id,
      at: previous ? previous.at : now.toISOString(),
      blocks: input.document.blocks,
      originals,
    };
    if (!validDocument(document)) throw fail(INVALID_DOCUMENT);
    const record: Record<string, unknown> & { id: string } = {
      ...(current ?? {}),
      id: input.recordId,
      customerId,
      storeId: actor.storeId,
      visitId: current ? (current.visitId ?? null) : input.visitId,
      createdByStaffId: current?.createdByStaffId ?? actor.id,
      lastEditedByStaffId: actor.id,
      activeDomain: current?.activeDomain ?? 'body',
      activeViewId: current?.activeViewId ?? 'front',
      assessment: typeof current?.assessment === 'string' ? current.assessment : '',
      deletedAt: null,
      payload: {
        records: isRecord(payload.records) ? payload.records : {},
        customFields: Array.isArray(payload.customFields) ? payload.customFields : [],
        selectedPrograms: Array.isArray(payload.selectedPrograms) ? payload.selectedPrograms : [],
        memo: input.document.blocks.map((block) => block.text).join('\n'),
        annotationsByView: input.annotationsByView,
        document,
      },
    };
    return record;
  });
}

export interface DetailedDraft {
  visitId: string | null;
  domain: string;
  activeViewId: string;
  assessment: string;
  records: Record<string, unknown>;
  customFields: string[];
  memo: string;
  annotationsByView: AnnotationsByView;
  selectedPrograms: string[];
}

export interface SaveSessionInput {
  recordId: string;
  expectedRevision: number;
  draft: DetailedDraft;
  editFence?: Record<string, unknown> | null;
}

/**
 * Writes a session of the detailed chart. A stored document keeps its `document`
 * (blocks and history) and its memo, which belong to the chart page's editor.
 */
export async function saveChartSession(
  db: ClinicDatabase,
  customerId: string,
  input: SaveSessionInput,
  identity: WriteIdentity,
): Promise<StoredRecord> {
  const actor = requireActor(identity);
  const now = identity.now ?? new Date();
  return writeChart(db, customerId, input, identity, actor, now, (current) => {
    const payload = isRecord(current?.payload) ? current.payload : {};
    const keepsDocument = current !== undefined && isChartDocument(current);
    const { draft } = input;
    const record: Record<string, unknown> & { id: string } = {
      ...(current ?? {}),
      id: input.recordId,
      customerId,
      storeId: actor.storeId,
      visitId: current ? (current.visitId ?? null) : draft.visitId,
      activeDomain: draft.domain,
      activeViewId: draft.activeViewId,
      assessment: draft.assessment,
      lastEditedByStaffId: actor.id,
      createdByStaffId: current?.createdByStaffId ?? actor.id,
      deletedAt: null,
      payload: {
        ...payload,
        records: draft.records,
        customFields: draft.customFields,
        memo: keepsDocument ? payload.memo : draft.memo,
        annotationsByView: draft.annotationsByView,
        selectedPrograms: draft.selectedPrograms,
      },
    };
    return record;
  });
}
