import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { canonicalDigest, canonicalJson } from '../../../src/data/sync/canonical';
import {
  isEligibleCustomer,
  isEnrolledDemoId,
  isSyntheticCustomerId,
  isValidTimestamp,
} from '../../../src/data/sync/eligibility';
import { immutableFingerprintOf, payloadHashOf, validateEnvelope } from '../../../src/data/sync/envelope';
import { compareWorkspaces, outcomeOf, type Workspace } from '../../../src/data/sync/workspace';

const digestOfText = (text: string) => `sha256:${createHash('sha256').update(text, 'utf8').digest('base64url')}`;

describe('canonical JSON', () => {
  it.each([
    [{ b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    [{ z: { y: 2, x: 1 }, 가: '한글', A: -0 }, '{"A":0,"z":{"x":1,"y":2},"가":"한글"}'],
    [[1.5, 1e21, 'a"b\n'], '[1.5,1e+21,"a\\"b\\n"]'],
    [Object.assign(Object.create(null), { k: 1 }), '{"k":1}'],
  ])('writes %j as %s', (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ['undefined member', { a: undefined }],
    ['function', { a: () => 1 }],
    ['symbol value', { a: Symbol('s') }],
    ['symbol key', { [Symbol('s')]: 1 }],
    ['big integer', { a: 1n }],
    ['not finite', { a: Number.NaN }],
    ['infinity', [Infinity]],
    ['sparse array', [1, , 3]],
    ['date', { a: new Date(0) }],
    ['map', new Map()],
    ['cycle', cyclic],
  ])('refuses a %s', (_name, value) => {
    expect(() => canonicalJson(value)).toThrow();
  });

  it('repeats an object that appears twice without a cycle', () => {
    const shared = { n: 1 };
    expect(canonicalJson({ a: shared, b: shared })).toBe('{"a":{"n":1},"b":{"n":1}}');
  });
});

describe('operation hash and fingerprint', () => {
  const content = {
    storeName: 'programs',
    recordId: 'PGM-1',
    operation: 'upsert',
    tombstone: false,
    payload: { synthetic: true, name: '전신 케어', id: 'PGM-1', price: 80000 },
  };

  it('hashes the canonical text of store, record, operation, tombstone and payload', () => {
    const text =
      '{"operation":"upsert","payload":{"id":"PGM-1","name":"전신 케어","price":80000,"synthetic":true},' +
      '"recordId":"PGM-1","storeName":"programs","tombstone":false}';
    expect(payloadHashOf(content)).toBe(digestOfText(text));
    expect(payloadHashOf(content)).toMatch(/^sha256:[A-Za-z0-9_-]{43}$/);
    expect(payloadHashOf({ ...content, payload: { ...content.payload, price: 80001 } })).not.toBe(
      payloadHashOf(content),
    );
  });

  it('fingerprints every envelope member but the server sequence, missing ones as null', () => {
    const op = { ...content, operationId: 'x', serverSeq: null };
    expect(immutableFingerprintOf({ ...op, serverSeq: 7 })).toBe(immutableFingerprintOf(op));
    expect(immutableFingerprintOf({ ...op, operationId: 'y' })).not.toBe(immutableFingerprintOf(op));
    expect(immutableFingerprintOf(op)).toBe(immutableFingerprintOf({ ...op, actorId: null }));
  });
});

const SYNTH = 'QV-SYNTH-0f8fad5b-d9cb-469f-a165-70867728950e';

function envelope(changes: Record<string, unknown> = {}) {
  const operationId = '9b2f1c4e-2d7a-4f7e-9a51-3c1b2d4e5f60';
  const op: Record<string, unknown> = {
    contractVersion: 1,
    realmId: 'demo-realm',
    operationId,
    deviceId: 'device-1',
    deviceSeq: 1,
    actorId: 'STAFF-1',
    authGrantId: 'grant-1',
    transactionId: operationId,
    transactionIndex: 0,
    transactionSize: 1,
    storeName: 'programs',
    recordId: 'PGM-1',
    operation: 'upsert',
    baseRevision: 0,
    clientRevision: 1,
    serverSeq: null,
    tombstone: false,
    payload: { id: 'PGM-1', name: '케어', synthetic: true },
    payloadHash: '',
    operationSignature: null,
    createdAtClient: '2026-01-01T00:00:00.000Z',
    ...changes,
  };
  if (!('payloadHash' in changes)) op.payloadHash = payloadHashOf(op as Parameters<typeof payloadHashOf>[0]);
  return op;
}

describe('envelope check', () => {
  it('accepts a well-formed operation', () => {
    expect(() => validateEnvelope(envelope())).not.toThrow();
    expect(() =>
      validateEnvelope(envelope({ operation: 'delete', tombstone: true, payload: { id: 'PGM-1', synthetic: true } })),
    ).not.toThrow();
  });

  const workspace = {
    id: SYNTH,
    customerId: SYNTH,
    storeId: 'STORE-DEFAULT',
    synthetic: true,
    schemaVersion: 1,
    customer: { id: SYNTH, synthetic: true, syncScope: 'customerWorkspaces', storeId: 'STORE-DEFAULT' },
    visits: [{ id: 'V1', customerId: SYNTH, storeId: 'STORE-DEFAULT' }],
    intakes: [],
    careRecords: [{ id: 'R1', customerId: SYNTH, storeId: 'STORE-DEFAULT', visitId: 'V-missing' }],
    chartSessions: [],
    careEpisodes: [],
    careEpisodeEvents: [],
    returnCheckIns: [],
    sharedNotes: [],
    sharedNoteEvents: [],
    metadata: { localRevision: 1 },
  };

  it.each([
    ['an extra member', { extra: 1 }, 'UNKNOWN_FIELD'],
    ['contract version 2', { contractVersion: 2 }, 'INVALID_CONTRACT_VERSION'],
    ['a realm outside demo-', { realmId: 'prod-1' }, 'INVALID_REALM'],
    ['an operation id that is not a v4 UUID', { operationId: 'op-1' }, 'INVALID_OPERATION_ID'],
    ['device sequence 0', { deviceSeq: 0 }, 'INVALID_DEVICE'],
    ['no grant', { authGrantId: '' }, 'INVALID_ACTOR_GRANT'],
    ['index beyond the size', { transactionIndex: 1 }, 'INVALID_TRANSACTION'],
    ['another store', { storeName: 'customers' }, 'STORE_NOT_ALLOWED'],
    ['append', { operation: 'append' }, 'OPERATION_NOT_ALLOWED'],
    ['delete of a workspace', { storeName: 'customerWorkspaces', operation: 'delete' }, 'OPERATION_NOT_ALLOWED'],
    ['a record id other than payload.id', { recordId: 'PGM-2' }, 'INVALID_PAYLOAD'],
    ['client revision 0', { clientRevision: 0 }, 'INVALID_REVISION'],
    ['a server sequence before the push', { serverSeq: 3 }, 'INVALID_ENVELOPE'],
    ['a tombstone on an upsert', { tombstone: true }, 'INVALID_TOMBSTONE'],
    ['a payload not synthetic', { payload: { id: 'PGM-1', name: '케어', synthetic: 'true' } }, 'INVALID_PAYLOAD'],
    ['a program without name', { payload: { id: 'PGM-1', name: '', synthetic: true } }, 'INVALID_PAYLOAD'],
    [
      'a workspace naming an unknown visit',
      { storeName: 'customerWorkspaces', recordId: SYNTH, payload: workspace },
      'INVALID_PAYLOAD',
    ],
    ['a malformed hash', { payloadHash: 'sha256:abc' }, 'INVALID_PAYLOAD_HASH'],
    ['a hash of other content', { payloadHash: `sha256:${'A'.repeat(43)}` }, 'PAYLOAD_HASH_MISMATCH'],
    ['a signature', { operationSignature: 'sig' }, 'UNSIGNED_SYNTHETIC_ONLY'],
  ])('refuses %s', (_name, changes, code) => {
    expect(() => validateEnvelope(envelope(changes))).toThrow(expect.objectContaining({ code }));
  });

  it('refuses a missing member', () => {
    const op = envelope();
    delete op.createdAtClient;
    expect(() => validateEnvelope(op)).toThrow(expect.objectContaining({ code: 'INVALID_ENVELOPE' }));
  });
});

describe('customer eligibility', () => {
  const enrolment = (id: string, changes: Record<string, unknown> = {}) => ({
    kind: 'confirmed-demo',
    version: 1,
    actorId: 'STAFF-1',
    deviceId: 'device-1',
    confirmedAt: '2026-01-01T09:00:00.000+09:00',
    sourceCustomerId: id,
    ...changes,
  });
  const enrolled = (id: string, changes: Record<string, unknown> = {}, customer: Record<string, unknown> = {}) => ({
    id,
    synthetic: true,
    syncScope: 'customerWorkspaces',
    syncEnrollment: enrolment(id, changes),
    ...customer,
  });
  const demoId = `QV-240301-${'a'.repeat(80)}`;

  it.each([
    ['a synthetic id', { id: SYNTH, synthetic: true }, true],
    [
      'a synthetic id in upper case',
      { id: SYNTH.toUpperCase().replace('QV-SYNTH-', 'QV-SYNTH-'), synthetic: true },
      true,
    ],
    ['a synthetic id with version 5', { id: SYNTH.replace('-469f-', '-569f-'), synthetic: true }, false],
    ['a synthetic id with variant c', { id: SYNTH.replace('-a165-', '-c165-'), synthetic: true }, false],
    ['a lower-case prefix', { id: SYNTH.replace('QV-SYNTH-', 'qv-synth-'), synthetic: true }, false],
    ['a synthetic customer not marked synthetic', { id: SYNTH, synthetic: false }, false],
    ['a deleted synthetic customer', { id: SYNTH, synthetic: true, deletedAt: '2026-01-01T00:00:00Z' }, false],
    ['an enrolled id of 80 suffix characters', enrolled(demoId), true],
    ['an enrolled id of 81', enrolled(`${demoId}b`), false],
    ['five digits', enrolled('QV-24030-a'), false],
    ['a seventh enrolment member', enrolled('QV-240301-a', { note: 1 }), false],
    ['enrolment version 2', enrolled('QV-240301-a', { version: 2 }), false],
    ['another kind', enrolled('QV-240301-a', { kind: 'demo' }), false],
    ['another source customer', enrolled('QV-240301-a', { sourceCustomerId: 'QV-240301-b' }), false],
    ['an actor of 128 characters', enrolled('QV-240301-a', { actorId: 'x'.repeat(128) }), true],
    ['an actor of 129 characters', enrolled('QV-240301-a', { actorId: 'x'.repeat(129) }), false],
    ['an actor of 64 astral characters', enrolled('QV-240301-a', { actorId: '😀'.repeat(64) }), true],
    ['an actor with a trailing space', enrolled('QV-240301-a', { actorId: 'STAFF ' }), false],
    ['an enrolled customer without scope', enrolled('QV-240301-a', {}, { syncScope: 'local' }), false],
  ])('%s: %s', (_name, customer, eligible) => {
    expect(isEligibleCustomer(customer)).toBe(eligible);
  });

  it('tells the two identifier forms apart', () => {
    expect(isSyntheticCustomerId(SYNTH)).toBe(true);
    expect(isEnrolledDemoId(SYNTH)).toBe(false);
    expect(isEnrolledDemoId('QV-240301-KIM-1')).toBe(true);
  });

  it.each([
    ['2026-01-01T00:00:00Z', true],
    ['2026-01-01T09:00:00.123+09:00', true],
    ['2026-01-01T09:00:00.1234+09:00', false],
    ['2024-02-29T00:00:00Z', true],
    ['2000-02-29T00:00:00Z', true],
    ['2023-02-29T00:00:00Z', false],
    ['1900-02-29T00:00:00Z', false],
    ['2026-01-01T24:00:00Z', false],
    ['2026-01-01T00:00:00+24:00', false],
    ['2026-01-01T00:00:00', false],
    ['2026-01-01T00:00:00z', false],
    ['2026-01-01T00:00:00+0900', false],
    ['2026-01-01T00:00:00.Z', false],
  ])('time stamp %s valid: %s', (value, valid) => {
    expect(isValidTimestamp(value)).toBe(valid);
  });
});

describe('three-way outcome of one item', () => {
  const A = { v: 'a' };
  const B = { v: 'b' };
  const C = { v: 'c' };
  const none = undefined;
  it.each([
    ['equal sides, base equal', true, A, A, A, 'unchanged'],
    ['equal sides, base differs', true, B, A, A, 'same'],
    ['equal sides, no base', false, none, A, A, 'same'],
    ['only the hub changed', true, A, A, B, 'hub'],
    ['only this device changed', true, A, B, A, 'local'],
    ['both changed differently', true, A, B, C, 'conflict'],
    ['added on the hub after a known base', true, none, none, A, 'hub'],
    ['added on both sides differently', true, none, A, B, 'conflict'],
    ['removed here, unchanged on the hub', true, A, none, A, 'local'],
    ['without base: only on the hub', false, none, none, A, 'hub'],
    ['without base: only here', false, none, A, none, 'local'],
    ['without base: both differ', false, none, A, B, 'conflict'],
  ])('%s', (_name, baseKnown, base, local, hub, outcome) => {
    expect(outcomeOf(baseKnown as boolean, base, local, hub)).toBe(outcome);
  });
});

describe('workspace merge metadata', () => {
  it("never carries an earlier resolution's review references into a new merge", () => {
    const decision = { version: 1, confirmed: true, reviewer: 'A', reason: '확인', reviewedAt: '2026-01-01T00:00:00Z' };
    const id = 'QV-SYNTH-0f8fad5b-d9cb-469f-a165-70867728950e';
    const workspace = (metadata: Record<string, unknown>): Workspace => ({
      id,
      customerId: id,
      storeId: 'STORE-DEFAULT',
      synthetic: true,
      schemaVersion: 1,
      customer: { id, storeId: 'STORE-DEFAULT', synthetic: true, syncScope: 'customerWorkspaces' },
      metadata: { localRevision: 1, ...metadata },
    });
    const reviewed = {
      resolutionOfConflictId: 'c-1',
      authorReviewOf: { operationIds: ['op-1'], decision },
      authorityRecoveryOf: { operationIds: ['op-2'], decision },
    };
    for (const [base, local, hub] of [
      [workspace(reviewed), workspace({}), workspace({})],
      [workspace({}), workspace(reviewed), workspace({})],
      [workspace({}), workspace({}), workspace(reviewed)],
    ]) {
      const { merged } = compareWorkspaces(base, local, hub);
      expect(merged!.metadata).toEqual({ localRevision: 1, resolutionOfConflictId: 'c-1' });
    }
  });
});
