/**
 * The sync operation: the immutable, hashed wire record of one change for the hub.
 * This module builds its hash and fingerprint and checks an envelope member by
 * member; a failure names the first rule broken.
 */
import { isRecord } from '../../base/records';
import { CanonicalJsonError, DIGEST_PATTERN, canonicalDigest } from './canonical';
import {
  CONTRACT_VERSION,
  PROGRAMS_STORE,
  REALM_PREFIX,
  STORE_OPERATIONS,
  WORKSPACE_STORE,
  syncError,
} from './constants';
import { isUuidV4 } from './eligibility';
import { workspaceProblem } from './workspaceRules';

/** The wire members of an operation, and no other. */
export const ENVELOPE_MEMBERS = [
  'contractVersion',
  'realmId',
  'operationId',
  'deviceId',
  'deviceSeq',
  'actorId',
  'authGrantId',
  'transactionId',
  'transactionIndex',
  'transactionSize',
  'storeName',
  'recordId',
  'operation',
  'baseRevision',
  'clientRevision',
  'serverSeq',
  'tombstone',
  'payload',
  'payloadHash',
  'operationSignature',
  'createdAtClient',
] as const;
const ENVELOPE_SET: ReadonlySet<string> = new Set(ENVELOPE_MEMBERS);

export type Envelope = { [K in (typeof ENVELOPE_MEMBERS)[number]]: unknown } & {
  operationId: string;
  storeName: string;
  recordId: string;
  operation: string;
  payload: Record<string, unknown>;
  payloadHash: string;
};

/** The envelope members of a stored operation, in wire order. */
export function envelopeOf(record: Record<string, unknown>): Envelope {
  const out: Record<string, unknown> = {};
  for (const key of ENVELOPE_MEMBERS) out[key] = record[key] ?? null;
  return out as Envelope;
}

/** "sha256:" + Base64url SHA-256 of the canonical {storeName, recordId, operation, tombstone, payload}. */
export function payloadHashOf(op: {
  storeName: unknown;
  recordId: unknown;
  operation: unknown;
  tombstone: unknown;
  payload: unknown;
}): string {
  const { storeName, recordId, operation, tombstone, payload } = op;
  return canonicalDigest({ storeName, recordId, operation, tombstone, payload });
}

/** Digest of every envelope member except `serverSeq`, missing ones as null. */
export function immutableFingerprintOf(op: Record<string, unknown>): string {
  const members: Record<string, unknown> = {};
  for (const key of ENVELOPE_MEMBERS) if (key !== 'serverSeq') members[key] = op[key] ?? null;
  return canonicalDigest(members);
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';
const safeInt = (value: unknown, min: number): boolean => Number.isSafeInteger(value) && (value as number) >= min;
const isIsoTime = (value: unknown) => typeof value === 'string' && Number.isFinite(Date.parse(value));

/** Checks an envelope exactly as it would be sent; throws a client error with the rule's code. */
export function validateEnvelope(op: unknown): asserts op is Envelope {
  const fail = (code: string, message: string) => {
    throw syncError(code, message);
  };
  if (!isRecord(op)) return fail('INVALID_ENVELOPE', 'operation must be an object');
  for (const key of Object.keys(op)) if (!ENVELOPE_SET.has(key)) fail('UNKNOWN_FIELD', `unknown member ${key}`);
  for (const key of ENVELOPE_MEMBERS) if (!Object.hasOwn(op, key)) fail('INVALID_ENVELOPE', `missing member ${key}`);
  if (op.contractVersion !== CONTRACT_VERSION) fail('INVALID_CONTRACT_VERSION', 'contractVersion must be 1');
  if (!nonEmpty(op.realmId) || !op.realmId.startsWith(REALM_PREFIX)) fail('INVALID_REALM', 'realm must begin demo-');
  if (!isUuidV4(op.operationId)) fail('INVALID_OPERATION_ID', 'operationId must be a version-4 UUID');
  if (!nonEmpty(op.deviceId) || !safeInt(op.deviceSeq, 1)) fail('INVALID_DEVICE', 'device and sequence required');
  if (!nonEmpty(op.actorId) || !nonEmpty(op.authGrantId)) fail('INVALID_ACTOR_GRANT', 'actor and grant required');
  if (
    !isUuidV4(op.transactionId) ||
    !safeInt(op.transactionSize, 1) ||
    !safeInt(op.transactionIndex, 0) ||
    (op.transactionIndex as number) >= (op.transactionSize as number)
  ) {
    fail('INVALID_TRANSACTION', 'transaction members are invalid');
  }
  const storeName = op.storeName;
  if (typeof storeName !== 'string' || !Object.hasOwn(STORE_OPERATIONS, storeName)) {
    fail('STORE_NOT_ALLOWED', 'store is not shared');
  }
  if (typeof op.operation !== 'string' || !STORE_OPERATIONS[storeName as string].includes(op.operation)) {
    fail('OPERATION_NOT_ALLOWED', 'operation not allowed for the store');
  }
  const payload = op.payload;
  if (!nonEmpty(op.recordId) || !isRecord(payload) || payload.id !== op.recordId) {
    fail('INVALID_PAYLOAD', 'recordId must equal payload.id');
  }
  if (!safeInt(op.baseRevision, 0) || !safeInt(op.clientRevision, 1)) fail('INVALID_REVISION', 'revisions invalid');
  if (op.serverSeq !== null) fail('INVALID_ENVELOPE', 'serverSeq must be null before a push');
  if (typeof op.tombstone !== 'boolean' || op.tombstone !== (op.operation === 'delete')) {
    fail('INVALID_TOMBSTONE', 'tombstone must mark exactly the deletions');
  }
  const record = payload as Record<string, unknown>;
  if (Object.getPrototypeOf(record) !== Object.prototype && Object.getPrototypeOf(record) !== null) {
    fail('INVALID_PAYLOAD', 'payload must be a plain object');
  }
  if (record.synthetic !== true) fail('INVALID_PAYLOAD', 'payload.synthetic must be true');
  if (storeName === PROGRAMS_STORE && op.operation === 'upsert' && !nonEmpty(record.name)) {
    fail('INVALID_PAYLOAD', 'a program needs a name');
  }
  if (storeName === WORKSPACE_STORE) {
    const problem = workspaceProblem(record);
    if (problem) fail('INVALID_PAYLOAD', problem);
  }
  if (typeof op.payloadHash !== 'string' || !DIGEST_PATTERN.test(op.payloadHash)) {
    fail('INVALID_PAYLOAD_HASH', 'payloadHash is malformed');
  }
  let computed: string;
  try {
    computed = payloadHashOf(op as Parameters<typeof payloadHashOf>[0]);
  } catch (error) {
    if (error instanceof CanonicalJsonError) return fail('INVALID_PAYLOAD', error.message);
    throw error;
  }
  if (computed !== op.payloadHash) fail('PAYLOAD_HASH_MISMATCH', 'payloadHash does not match the payload');
  if (op.operationSignature !== null) fail('UNSIGNED_SYNTHETIC_ONLY', 'operations are unsigned');
  if (!isIsoTime(op.createdAtClient)) fail('INVALID_ENVELOPE', 'createdAtClient must be a time');
}
