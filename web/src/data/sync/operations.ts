/** Storing operations: immutable once stored, a repeat with the same content is a duplicate. */
import type { ClinicTransaction } from '../clinicDb';
import { MESSAGES, SAFETY_BOUNDARY, syncError } from './constants';
import { envelopeOf, immutableFingerprintOf, validateEnvelope, type Envelope } from './envelope';
import { checkReferencesStored } from './reviews';

type AnyRecord = Record<string, unknown>;

export interface StoredOperation extends Envelope {
  sourceOutboxId: string | null;
  immutableFingerprint: string;
  status: 'pending' | 'failed' | 'acked' | 'conflict' | 'rejected' | 'resolved' | 'blocked_customer_data_request';
  attemptCount: number;
  retryable: boolean;
  [member: string]: unknown;
}

/**
 * Validates `envelope` and stores it as a new pending operation, or answers the
 * stored one when the same operation was stored before. A reused id with other
 * content is refused, and so is a new one naming reviewed operations that are
 * not stored.
 */
export async function storeOperation(
  tx: ClinicTransaction,
  envelope: AnyRecord,
  local: { sourceOutboxId: string | null; now: Date } & AnyRecord,
): Promise<{ operation: StoredOperation; duplicate: boolean }> {
  validateEnvelope(envelope);
  const fingerprint = immutableFingerprintOf(envelope);
  const store = tx.objectStore('syncOperations');
  const existing = (await store.get(envelope.operationId)) as StoredOperation | undefined;
  if (existing) {
    if (existing.payloadHash !== envelope.payloadHash)
      throw syncError('OPERATION_ID_REUSED', MESSAGES.operationIdReused);
    if (existing.immutableFingerprint !== fingerprint) {
      throw syncError('OPERATION_IMMUTABLE_MISMATCH', 'stored operation differs');
    }
    return { operation: existing, duplicate: true };
  }
  await checkReferencesStored(tx, envelope.payload);
  const { now, ...extra } = local;
  const at = now.toISOString();
  const operation: StoredOperation = {
    ...envelopeOf(envelope),
    ...extra,
    immutableFingerprint: fingerprint,
    status: 'pending',
    attemptCount: 0,
    retryable: true,
    nextAttemptAt: null,
    lastAttemptAt: null,
    lastErrorCode: null,
    lastErrorMessage: null,
    createdAtLocal: at,
    updatedAtLocal: at,
    acknowledgedAt: null,
    ackStatus: null,
    recordRevision: null,
    conflictId: null,
    safetyMode: SAFETY_BOUNDARY.mode,
    resolvedAt: null,
    supersededByOperationId: null,
  } as StoredOperation;
  await store.put(operation);
  return { operation, duplicate: false };
}

/** The operation as it is sent: its envelope members only. */
export function wireOf(operation: AnyRecord): Envelope {
  return envelopeOf(operation);
}
