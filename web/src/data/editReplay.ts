/**
 * What makes a journalled edit safe to apply again: the applied-edit marker written in the
 * same transaction as the edit's records (a replay of an applied edit answers the stored
 * result and writes nothing), the commit read back from that marker for the acknowledgement,
 * and the basis a staged edit was written against, which a replay must still find.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import type { ClinicDatabase, ClinicTransaction } from './clinicDb';
import { requireStrictDurability } from './clinicDb';
import { SYNC_META_FAMILIES } from './syncMetaKeys';

export const STORAGE_EDIT_ACK_MISMATCH = 'STORAGE_EDIT_ACK_MISMATCH';
export const CUSTOMER_DATA_REQUEST_CLEANUP_PENDING = 'CUSTOMER_DATA_REQUEST_CLEANUP_PENDING';

export const REPLAY_MESSAGES = Object.freeze({
  receipt: '임시 기록의 원본과 저장 확인 내용이 다릅니다. 원본은 보관됩니다.',
  redacted: '고객정보 정리 대상에 포함된 임시 원본입니다. 현재 기록을 다시 열어 저장해주세요.',
});

const STRICT = 'strict';

/** The desktop program's receipt of a staged edit. */
export interface StorageReceipt {
  id: string;
  digest: string;
  workspaceId: string;
  status?: string;
}

/** The record a staged edit was written against: its id and the revision it had then (0: none yet). */
export interface StagedBasis {
  id: string;
  revision: number;
}

/** The payload member that holds a staged edit's basis of each kind of record. */
export type BasisMember = 'chartBasis' | 'careBasis' | 'programBasis';

/**
 * The basis a replayed edit must still find, from its payload; null at the submit itself
 * (the page's own revision check answers there) and for an edit staged without one.
 */
export function replayBasis(
  context: { payload?: Record<string, unknown>; replay?: boolean },
  member: BasisMember,
): StagedBasis | null {
  if (!context.replay || !context.payload) return null;
  const basis = context.payload[member];
  if (!isRecord(basis) || typeof basis.id !== 'string' || !Number.isSafeInteger(basis.revision)) return null;
  return { id: basis.id, revision: basis.revision as number };
}

/** Whether the stored record (or its absence) is still the one a basis names. */
export function basisHolds(
  basis: StagedBasis,
  current: { id?: unknown; revision?: unknown } | null | undefined,
): boolean {
  if (!current) return basis.revision === 0;
  return current.id === basis.id && Number(current.revision ?? 0) === basis.revision;
}

export function appliedEditKey(editId: string): string {
  return SYNC_META_FAMILIES.dasEdit + editId;
}

/**
 * Runs a page operation's write under the applied-edit marker of `receipt`, inside the
 * operation's own read-write transaction (which must include `syncMeta`): a marker already
 * there answers its stored result and nothing is written again; else `write` runs and the
 * marker is written beside its records. Without a receipt `write` simply runs.
 */
export async function withAppliedEditMarker<T>(
  tx: ClinicTransaction,
  database: string,
  receipt: StorageReceipt | null | undefined,
  write: () => Promise<T>,
): Promise<T> {
  if (!receipt) return write();
  const meta = tx.objectStore('syncMeta');
  const marker = (await meta.get(appliedEditKey(receipt.id))) as Record<string, unknown> | undefined;
  if (marker) {
    if (
      marker.digest !== receipt.digest ||
      marker.workspaceId !== receipt.workspaceId ||
      marker.database !== database
    ) {
      throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, REPLAY_MESSAGES.receipt);
    }
    if (marker.customerDataRequestCleanupPending) {
      throw new ClientError(CUSTOMER_DATA_REQUEST_CLEANUP_PENDING, REPLAY_MESSAGES.redacted);
    }
    return marker.result as T;
  }
  requireStrictDurability(tx);
  const result = await write();
  await meta.put({
    id: appliedEditKey(receipt.id),
    editId: receipt.id,
    digest: receipt.digest,
    workspaceId: receipt.workspaceId,
    database,
    durability: STRICT,
    result: structuredClone(result),
  });
  return result;
}

/** The commit of an applied edit, read back from its marker; else STORAGE_EDIT_ACK_MISMATCH. */
export async function readCommit(database: ClinicDatabase, receipt: StorageReceipt): Promise<Record<string, string>> {
  const marker = (await database.run(['syncMeta'], 'readonly', (tx) =>
    tx.objectStore('syncMeta').get(appliedEditKey(receipt.id)),
  )) as Record<string, unknown> | undefined;
  if (
    !marker ||
    marker.digest !== receipt.digest ||
    marker.workspaceId !== receipt.workspaceId ||
    marker.database !== database.name ||
    marker.durability !== STRICT
  ) {
    throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, REPLAY_MESSAGES.receipt);
  }
  return {
    id: receipt.id,
    digest: receipt.digest,
    workspaceId: receipt.workspaceId,
    database: database.name,
    durability: STRICT,
  };
}
