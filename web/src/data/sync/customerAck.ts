/**
 * The hub's acknowledgement of one customer's synchronised records as this device knows
 * it: ready when nothing of the customer waits, failed, conflicts or was refused, and the
 * hub's last operation for the customer and its server sequence are known.
 */
import type { ClinicDatabase } from '../clinicDb';
import { workspaceMetaKey } from './cycleRun';

type AnyRecord = Record<string, unknown>;

export interface CustomerAck {
  ready: boolean;
  acknowledgedOperationId: string | null;
  recordRevision: number | null;
  serverSeq: number | null;
  payloadHash: string | null;
}

const WAITING_OUTBOX = new Set(['pending', 'blocked_safety', 'blocked_auth']);
const OPEN_OPERATIONS = new Set(['pending', 'failed', 'conflict', 'rejected', 'blocked_customer_data_request']);
const integer = (value: unknown) => (Number.isSafeInteger(value) ? (value as number) : null);
const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

/** Whether an outbox item or operation belongs to the customer (its workspace or one of its records). */
function ofCustomer(item: AnyRecord, customerId: string): boolean {
  if (item.recordId === customerId) return true;
  const payload = item.payload;
  return typeof payload === 'object' && payload !== null && (payload as AnyRecord).customerId === customerId;
}

export async function customerAck(db: ClinicDatabase, customerId: string): Promise<CustomerAck> {
  const [outbox, operations, conflicts, meta] = await Promise.all([
    db.readAll<AnyRecord>('syncOutbox'),
    db.readAll<AnyRecord>('syncOperations'),
    db.readAll<AnyRecord>('syncConflicts'),
    db.readOne<AnyRecord>('syncMeta', workspaceMetaKey(customerId)),
  ]);
  const waiting =
    outbox.some((item) => WAITING_OUTBOX.has(String(item.status)) && ofCustomer(item, customerId)) ||
    operations.some(
      (op) =>
        OPEN_OPERATIONS.has(String(op.status)) &&
        (op.resolvedAt === undefined || op.resolvedAt === null) &&
        ofCustomer(op, customerId),
    ) ||
    conflicts.some((conflict) => conflict.status === 'open' && ofCustomer(conflict, customerId));
  const acknowledgedOperationId = text(meta?.lastHubOperationId);
  const serverSeq = integer(meta?.syncedServerSeq);
  return {
    ready: !waiting && acknowledgedOperationId !== null && serverSeq !== null && serverSeq > 0,
    acknowledgedOperationId,
    recordRevision: integer(meta?.hubRecordRevision),
    serverSeq,
    payloadHash: text(meta?.lastPayloadHash),
  };
}
