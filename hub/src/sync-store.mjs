// The hub's sync store: records of the two shared stores, each change numbered by a server
// sequence, operations remembered by id so a repeat is a duplicate, and a push against a base
// revision that is no longer current answered as a conflict. Kept in the hub database file.
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';

export const HUB_DB_SCHEMA = 'QV-STANDIN-HUB-1';
export const SYNC_STORES = Object.freeze({ programs: ['upsert', 'delete'], customerWorkspaces: ['upsert'] });
export const MAX_PUSH_OPERATIONS = 100;
export const MAX_PULL_LIMIT = 500;
const HASH_PATTERN = /^sha256:[A-Za-z0-9_-]{43}$/;

/** Canonical JSON: object keys in ascending order, no white space, finite numbers only. */
export function canonicalJson(value) {
  if (value === null || typeof value === 'boolean' || typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new TypeError('non-finite number');
    return JSON.stringify(Object.is(value, -0) ? 0 : value);
  }
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isObject(value)) {
    return `{${Object.keys(value).sort().map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(',')}}`;
  }
  throw new TypeError('value cannot be written as canonical JSON');
}

/** "sha256:" + unpadded Base64url digest of the canonical JSON of the operation's content. */
export function operationPayloadHash({ storeName, recordId, operation, tombstone, payload }) {
  const digest = crypto.createHash('sha256').update(canonicalJson({ storeName, recordId, operation, tombstone, payload })).digest('base64url');
  return `sha256:${digest}`;
}

export class SyncStore {
  constructor({ file, realmId, now }) {
    this.file = file;
    this.now = now;
    const state = readJsonFile(file, null);
    if (state && state.schema !== HUB_DB_SCHEMA) throw new Error(`unexpected hub database schema in ${file}`);
    this.state = state ?? { schema: HUB_DB_SCHEMA, realmId, serverSeq: 0, records: {}, operations: {}, changes: [] };
    if (!state) this.save();
  }

  get realmId() { return this.state.realmId; }

  save() {
    writeJsonFile(this.file, this.state);
  }

  /** Applies one push; answers the push result with one acknowledgement per operation. */
  push(payload, deviceId) {
    if (!isObject(payload) || !Array.isArray(payload.operations)) throw new HubError('INVALID_PAYLOAD', 400, 'operations must be an array');
    if (payload.operations.length > MAX_PUSH_OPERATIONS) throw new HubError('TOO_MANY_OPERATIONS', 400, 'TOO_MANY_OPERATIONS');
    const acknowledgements = payload.operations.map((operation) => this.applyOperation(operation, deviceId));
    this.save();
    return {
      acknowledgements,
      contractVersion: 1,
      customerDataRequests: [],
      realCustomerDataAllowed: false,
      realmId: this.realmId,
      serverSeq: this.state.serverSeq,
      syncRequestAcknowledgement: null,
      syntheticDataOnly: true,
    };
  }

  applyOperation(operation, deviceId) {
    const submittedHash = isObject(operation) && typeof operation.payloadHash === 'string' ? operation.payloadHash : null;
    const operationId = isObject(operation) && typeof operation.operationId === 'string' ? operation.operationId : null;
    const reject = (errorCode, message) => ({ errorCode, message, operationId, payloadHash: submittedHash, status: 'rejected' });
    if (!isObject(operation) || !operationId) return reject('INVALID_ENVELOPE', 'operation needs an operationId');
    const { storeName, recordId, payload } = operation;
    const verb = operation.operation;
    if (operation.realmId !== this.realmId) return reject('REALM_MISMATCH', 'operation belongs to another realm');
    if (!Object.hasOwn(SYNC_STORES, storeName)) return reject('STORE_NOT_ALLOWED', 'store not shared');
    if (!SYNC_STORES[storeName].includes(verb)) return reject('OPERATION_NOT_ALLOWED', 'operation not allowed for the store');
    if (typeof recordId !== 'string' || recordId === '' || !isObject(payload) || payload.id !== recordId) return reject('INVALID_PAYLOAD', 'recordId must equal payload.id');
    if (payload.synthetic !== true) return reject('INVALID_PAYLOAD', 'payload.synthetic must be true');
    if (operation.tombstone !== (verb === 'delete')) return reject('INVALID_TOMBSTONE', 'tombstone must mark deletions');
    if (!Number.isSafeInteger(operation.baseRevision) || operation.baseRevision < 0) return reject('INVALID_REVISION', 'baseRevision must be a non-negative integer');
    if (!submittedHash || !HASH_PATTERN.test(submittedHash)) return reject('INVALID_PAYLOAD_HASH', 'payloadHash is malformed');
    let computed;
    try {
      computed = operationPayloadHash({ storeName, recordId, operation: verb, tombstone: operation.tombstone, payload });
    } catch {
      return reject('INVALID_PAYLOAD', 'payload cannot be hashed');
    }
    if (computed !== submittedHash) return reject('PAYLOAD_HASH_MISMATCH', 'payloadHash does not match the payload');

    const known = this.state.operations[operationId];
    if (known) {
      if (known.payloadHash !== submittedHash) return reject('OPERATION_ID_REUSED', 'operationId was used for another payload');
      return { operationId, payloadHash: submittedHash, recordRevision: known.recordRevision, serverSeq: known.serverSeq, status: 'duplicate' };
    }

    const records = (this.state.records[storeName] ??= {});
    const current = records[recordId] ?? null;
    if (current && operation.baseRevision !== current.recordRevision) {
      return {
        conflictId: `conflict:${crypto.randomUUID()}`,
        conflictType: 'same_base_revision',
        currentOperationId: current.operationId,
        currentPayload: current.payload,
        currentPayloadHash: current.payloadHash,
        currentRecordRevision: current.recordRevision,
        currentServerSeq: current.serverSeq,
        detectedAtHub: new Date(this.now()).toISOString(),
        operationId,
        payloadHash: submittedHash,
        status: 'conflict',
      };
    }
    const serverSeq = ++this.state.serverSeq;
    const recordRevision = (current?.recordRevision ?? 0) + 1;
    const committedAtHub = new Date(this.now()).toISOString();
    records[recordId] = { operationId, payload, payloadHash: submittedHash, recordRevision, serverSeq, tombstone: operation.tombstone };
    // Only the latest change of a record is kept: a pull never needs the versions it replaced.
    this.state.changes = this.state.changes.filter((change) => !(change.storeName === storeName && change.recordId === recordId));
    this.state.changes.push({ committedAtHub, deviceId: typeof operation.deviceId === 'string' ? operation.deviceId : deviceId,
      operationId, payload, payloadHash: submittedHash, realmId: this.realmId, recordId, recordRevision, serverSeq,
      storeName, tombstone: operation.tombstone });
    this.state.operations[operationId] = { payloadHash: submittedHash, recordRevision, serverSeq };
    return { operationId, payloadHash: submittedHash, recordRevision, serverSeq, status: 'applied' };
  }

  /** The hub's latest revision of a record: { recordRevision, serverSeq, operationId }, or null. */
  head(storeName, recordId) {
    const record = typeof recordId === 'string' ? this.state.records[storeName]?.[recordId] : null;
    return record ? { operationId: record.operationId, recordRevision: record.recordRevision, serverSeq: record.serverSeq } : null;
  }

  /** One page of changes after the cursor, bounded by a fixed high watermark. */
  pull(payload) {
    if (!isObject(payload)) throw new HubError('INVALID_PAYLOAD', 400, 'payload must be an object');
    const cursor = payload.cursor ?? null;
    if (cursor !== null && !isObject(cursor)) throw new HubError('INVALID_REQUEST', 400, 'cursor must be an object');
    const after = cursor?.afterServerSeq ?? 0;
    if (!Number.isSafeInteger(after) || after < 0) throw new HubError('INVALID_REQUEST', 400, 'afterServerSeq must be a non-negative integer');
    let high = cursor?.highWatermarkServerSeq ?? this.state.serverSeq;
    if (!Number.isSafeInteger(high) || high < 0) throw new HubError('INVALID_REQUEST', 400, 'highWatermarkServerSeq must be a non-negative integer');
    high = Math.max(Math.min(high, this.state.serverSeq), after);
    const limitValue = payload.limit ?? 200;
    if (!Number.isSafeInteger(limitValue) || limitValue < 0) throw new HubError('INVALID_REQUEST', 400, 'limit must be a non-negative integer');
    const limit = Math.min(Math.max(limitValue, 1), MAX_PULL_LIMIT);
    const window = this.state.changes.filter((change) => change.serverSeq > after && change.serverSeq <= high);
    const changes = window.slice(0, limit);
    const nextAfterServerSeq = changes.length > 0 ? changes[changes.length - 1].serverSeq : after;
    return {
      changes,
      contractVersion: 1,
      customerDeviceResultRequests: [],
      customerUseControls: [],
      customerUseWorkspaces: [],
      hasMore: window.length > changes.length,
      highWatermarkServerSeq: high,
      nextAfterServerSeq,
      realCustomerDataAllowed: false,
      realmId: this.realmId,
      syncRequestAcknowledgement: null,
      syncRequests: [],
      syntheticDataOnly: true,
    };
  }
}
