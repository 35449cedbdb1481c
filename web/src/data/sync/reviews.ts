/**
 * Author reviews settled by a workspace resolution. A customer's workspace
 * operations that the hub rejected, and those an authority recovery set aside
 * for review, keep their original authorship; the staff's resolution names them
 * in its workspace metadata (`authorReviewOf`, `authorityRecoveryOf`) with the
 * reviewer's decision, and its acknowledgement supersedes them.
 */
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { AUTHORITY_RECOVERY_REVIEW_CODE, LIMITS, WORKSPACE_STORE, syncError } from './constants';

type AnyRecord = Record<string, unknown>;

export const REVIEW_REFERENCE_KINDS = ['authorReviewOf', 'authorityRecoveryOf'] as const;
export type ReviewReferenceKind = (typeof REVIEW_REFERENCE_KINDS)[number];

export interface ReviewDecision {
  version: 1;
  confirmed: true;
  reviewer: string;
  reason: string;
  reviewedAt: string;
}

export interface ReviewReference {
  operationIds: string[];
  decision: ReviewDecision;
}

const unsettled = (op: AnyRecord) => !op.resolvedAt && !op.supersededByOperationId;

/** The kind of review an operation of the customer's workspace waits for, if any. */
function reviewKindOf(op: AnyRecord): ReviewReferenceKind | null {
  if (op.storeName !== WORKSPACE_STORE || !unsettled(op)) return null;
  if (op.status === 'rejected') return 'authorReviewOf';
  if (op.status === 'failed' && op.lastErrorCode === AUTHORITY_RECOVERY_REVIEW_CODE) return 'authorityRecoveryOf';
  return null;
}

/**
 * The references a resolution of `customerId`'s workspace settles: per kind the
 * newest originals (at most the reference limit, oldest first), empty kinds left out.
 */
export async function openReviewsOf(
  tx: ClinicTransaction,
  customerId: string,
  decision: ReviewDecision,
): Promise<Partial<Record<ReviewReferenceKind, ReviewReference>>> {
  const found: Record<ReviewReferenceKind, AnyRecord[]> = { authorReviewOf: [], authorityRecoveryOf: [] };
  for (const op of (await tx.objectStore('syncOperations').index('recordId').getAll(customerId)) as AnyRecord[]) {
    const kind = reviewKindOf(op);
    if (kind) found[kind].push(op);
  }
  const out: Partial<Record<ReviewReferenceKind, ReviewReference>> = {};
  for (const kind of REVIEW_REFERENCE_KINDS) {
    const ops = found[kind]
      .sort((a, b) =>
        String(a.createdAtClient) === String(b.createdAtClient)
          ? String(a.operationId).localeCompare(String(b.operationId))
          : String(a.createdAtClient).localeCompare(String(b.createdAtClient)),
      )
      .slice(-LIMITS.reviewReferenceLimit);
    if (ops.length > 0) out[kind] = { operationIds: ops.map((op) => String(op.operationId)), decision };
  }
  return out;
}

/** Operation ids a workspace payload's metadata refers to, in order, each once. */
export function referencedOperationIds(payload: unknown): string[] {
  const metadata = isRecord(payload) && isRecord(payload.metadata) ? payload.metadata : null;
  if (!metadata) return [];
  const ids: string[] = [];
  for (const kind of REVIEW_REFERENCE_KINDS) {
    const reference = metadata[kind];
    if (!isRecord(reference) || !Array.isArray(reference.operationIds)) continue;
    for (const id of reference.operationIds) if (typeof id === 'string' && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

/** Storing an operation that settles reviews: every operation it names must be stored. */
export async function checkReferencesStored(tx: ClinicTransaction, payload: unknown): Promise<void> {
  const operations = tx.objectStore('syncOperations');
  for (const id of referencedOperationIds(payload)) {
    if (!(await operations.get(id))) {
      throw syncError('OPERATION_NOT_FOUND', 'a reviewed operation is not stored', { operationId: id });
    }
  }
}

/**
 * A resolution was acknowledged: the originals it reviewed are superseded by it,
 * and an outbox item still carrying one of them ends as resolved by the review.
 */
export async function settleReviews(tx: ClinicTransaction, resolution: AnyRecord, at: string): Promise<void> {
  const operations = tx.objectStore('syncOperations');
  const outbox = tx.objectStore('syncOutbox');
  for (const id of referencedOperationIds(resolution.payload)) {
    const original = (await operations.get(id)) as AnyRecord | undefined;
    if (!original || original.supersededByOperationId) continue;
    await operations.put({
      ...original,
      retryable: false,
      resolvedAt: original.resolvedAt ?? at,
      supersededByOperationId: resolution.operationId,
      updatedAtLocal: at,
    });
    const item = original.sourceOutboxId
      ? ((await outbox.get(String(original.sourceOutboxId))) as AnyRecord | undefined)
      : undefined;
    if (item && item.operationId === original.operationId) {
      await outbox.put({
        ...item,
        status: 'resolved_by_author_review',
        resolvedAt: at,
        supersededByOperationId: resolution.operationId,
        updatedAt: at,
      });
    }
  }
}
