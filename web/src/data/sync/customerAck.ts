/**
 * The hub's acknowledgement of one customer's synchronised records as this device knows
 * it: ready when nothing of the customer that travels to the hub still waits, failed,
 * conflicts or was refused, and the hub's last operation for the customer and its server
 * sequence are known. Records of stores that never leave the device (sales proposals, the
 * ledger, benefits) stay blocked in the outbox by design and never hold the acknowledgement;
 * what does hold it is listed, so the page can say what the staff have to look at.
 */
import type { ClinicDatabase } from '../clinicDb';
import { AUTHORITY_RECOVERY_REVIEW_CODE, WORKSPACE_COVERED_STORES, WORKSPACE_STORE } from './constants';
import { workspaceMetaKey } from './cycleRun';
import { isSendableOutboxItem } from './outbox';

type AnyRecord = Record<string, unknown>;

/** Why one record of the customer holds the acknowledgement. */
export type AckWaitState = 'queued' | 'blocked' | 'failed' | 'conflict' | 'rejected' | 'authorReview' | 'review';

export interface AckWait {
  storeName: string;
  state: AckWaitState;
}

export interface CustomerAck {
  ready: boolean;
  acknowledgedOperationId: string | null;
  recordRevision: number | null;
  serverSeq: number | null;
  payloadHash: string | null;
  /** What of the customer still has to reach the hub or be settled by the staff. */
  waiting: AckWait[];
}

const OUTBOX_WAITS: Readonly<Record<string, AckWaitState>> = {
  pending: 'queued',
  staged: 'queued',
  blocked_safety: 'blocked',
  blocked_auth: 'blocked',
};
const OPERATION_WAITS: Readonly<Record<string, AckWaitState>> = {
  pending: 'queued',
  failed: 'failed',
  conflict: 'conflict',
  rejected: 'rejected',
  blocked_customer_data_request: 'review',
};
const integer = (value: unknown) => (Number.isSafeInteger(value) ? (value as number) : null);
const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

/** Whether an outbox item, operation or conflict belongs to the customer (its workspace or one of its records). */
function ofCustomer(item: AnyRecord, customerId: string): boolean {
  if (item.recordId === customerId) return true;
  const payload = item.payload;
  return typeof payload === 'object' && payload !== null && (payload as AnyRecord).customerId === customerId;
}

/**
 * How an outbox item holds the customer's acknowledgement, or null when it does not: only
 * the workspace item itself and the records the workspace carries travel to the hub (a
 * blocked one of those is taken into the workspace at the next pass); every other store's
 * item, and every item an older version of the outbox wrote, stays on this device whatever
 * its status.
 */
export function outboxWait(item: AnyRecord, customerId: string): AckWait | null {
  if (!isSendableOutboxItem(item)) return null;
  const storeName = String(item.storeName ?? '');
  if (storeName !== WORKSPACE_STORE && !WORKSPACE_COVERED_STORES.has(storeName)) return null;
  const state = OUTBOX_WAITS[String(item.status)];
  if (!state || !ofCustomer(item, customerId)) return null;
  return { storeName, state };
}

/** How an unresolved operation of the customer holds the acknowledgement, or null. */
export function operationWait(op: AnyRecord, customerId: string): AckWait | null {
  const state =
    op.status === 'failed' && op.lastErrorCode === AUTHORITY_RECOVERY_REVIEW_CODE
      ? 'authorReview'
      : OPERATION_WAITS[String(op.status)];
  if (!state || (op.resolvedAt !== undefined && op.resolvedAt !== null) || !ofCustomer(op, customerId)) return null;
  return { storeName: String(op.storeName ?? WORKSPACE_STORE), state };
}

export async function customerAck(db: ClinicDatabase, customerId: string): Promise<CustomerAck> {
  const [outbox, operations, conflicts, meta] = await Promise.all([
    db.readAll<AnyRecord>('syncOutbox'),
    db.readAll<AnyRecord>('syncOperations'),
    db.readAll<AnyRecord>('syncConflicts'),
    db.readOne<AnyRecord>('syncMeta', workspaceMetaKey(customerId)),
  ]);
  const waiting: AckWait[] = [
    ...outbox.map((item) => outboxWait(item, customerId)),
    ...operations.map((op) => operationWait(op, customerId)),
    ...conflicts.map((conflict) =>
      conflict.status === 'open' && ofCustomer(conflict, customerId)
        ? { storeName: String(conflict.storeName ?? WORKSPACE_STORE), state: 'conflict' as const }
        : null,
    ),
  ].filter((wait): wait is AckWait => wait !== null);
  const acknowledgedOperationId = text(meta?.lastHubOperationId);
  const serverSeq = integer(meta?.syncedServerSeq);
  return {
    ready: waiting.length === 0 && acknowledgedOperationId !== null && serverSeq !== null && serverSeq > 0,
    acknowledgedOperationId,
    recordRevision: integer(meta?.hubRecordRevision),
    serverSeq,
    payloadHash: text(meta?.lastPayloadHash),
    waiting,
  };
}

const STORE_LABELS: Readonly<Record<string, string>> = {
  customerWorkspaces: '고객 기록 묶음',
  customers: '고객 정보',
  visits: '방문',
  intakes: '문진',
  careRecords: '관리 기록',
  chartSessions: '차팅',
  careEpisodes: '관리주기',
  careEpisodeEvents: '관리주기 이력',
  returnCheckIns: '재방문 확인',
  sharedNotes: '공유메모',
  sharedNoteEvents: '공유메모 이력',
};
const STATE_LABELS: Readonly<Record<AckWaitState, string>> = {
  queued: '전송 대기',
  blocked: '전송 보류',
  failed: '전달 실패 · 다시 시도 대기',
  conflict: '겹친 내용 확인 필요',
  rejected: 'PC가 받지 않음 · 확인 필요',
  authorReview: '예전 작성 권한 확인 필요',
  review: '고객 요청 확인 필요',
};

/** The line that names what holds the acknowledgement ("관리 기록 전송 대기 1건 · …"), or null when nothing does. */
export function ackWaitLine(waiting: readonly AckWait[]): string | null {
  const counts = new Map<string, number>();
  for (const wait of waiting) {
    const label = `${STORE_LABELS[wait.storeName] ?? wait.storeName} ${STATE_LABELS[wait.state]}`;
    counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  if (counts.size === 0) return null;
  return `PC 반영을 기다리는 내역: ${[...counts].map(([label, count]) => `${label} ${count}건`).join(' · ')}`;
}
