/**
 * Customer data requests: the preview the director confirms and the admission into
 * `customerDataRequests`; what a request covers is in `dataRequestTargets.ts`.
 * Processing through the hub and the local clean-up that follows it are in
 * `dataRequestProcessing.ts`.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase, ClinicTransaction } from '../clinicDb';
import { businessDay } from '../seoul';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { live, str, type AnyRecord, type WriteActor } from './common';
import {
  REQUEST_SCHEMA,
  RECEIVED_NOTE,
  type RequestKind,
  type Target,
  type Scope,
  type Preview,
  GENERAL_FIELDS,
  SOURCE_STORES,
  MESSAGES,
  fail,
  digest,
  at,
  type CustomerRecords,
  readCustomerRecords,
  visitDates,
  generalTargets,
  memoTargets,
  memoKey,
  requestKindOf,
  checkScope,
  scopeTargets,
  targetHashOf,
  submitTokenOf,
  countsOf,
} from './dataRequestTargets';

export * from './dataRequestTargets';

export interface RequestContext {
  actor: WriteActor | null;
  deviceId: string;
  now?: Date;
}

export function requireDirector(context: RequestContext): WriteActor {
  const actor = context.actor;
  if (!actor || actor.role !== 'director') throw fail('CUSTOMER_DATA_REQUEST_DIRECTOR_REQUIRED', MESSAGES.director);
  return actor;
}

function requireCustomer(records: CustomerRecords, actor: WriteActor): AnyRecord {
  const customer = (records.customers ?? [])[0];
  if (!customer || !live(customer) || str(customer.storeId) !== actor.storeId) {
    throw fail('NOT_FOUND', MESSAGES.customer);
  }
  return customer;
}

export interface RequestSummary {
  requestId: string;
  kind: RequestKind;
  state: string;
  storeId: string;
  customerId: string;
  scope: Scope;
  counts: Record<string, number>;
  targetHash: string;
  createdAt: string;
  updatedAt: string;
  completedAt: string | null;
  result: AnyRecord;
  targets?: Target[];
}

export function summaryOf(record: AnyRecord, withTargets = false): RequestSummary {
  return {
    requestId: str(record.requestId),
    kind: record.kind as RequestKind,
    state: str(record.state),
    storeId: str(record.storeId),
    customerId: str(record.customerId),
    scope: record.scope as Scope,
    counts: record.counts as Record<string, number>,
    targetHash: str(record.targetHash),
    createdAt: str(record.createdAt),
    updatedAt: str(record.updatedAt),
    completedAt: (record.completedAt as string | null) ?? null,
    result: (record.result as AnyRecord) ?? {},
    ...(withTargets ? { targets: record.targets as Target[] } : {}),
  };
}

export interface LoadAnswer {
  customerId: string;
  storeId: string;
  visits: Array<{ id: string; date: string; hidden: boolean }>;
  standaloneCharts: Array<{ id: string; date: string; hidden: boolean }>;
  generalFields: Array<{ field: string; label: string; targetCount: number }>;
  memoCandidates: Array<Target & { key: string; date: string; text: string }>;
  requests: RequestSummary[];
}

function memoText(records: CustomerRecords, target: Target): string {
  const record = (records[target.storeName] ?? []).find((r) => r.id === target.recordId);
  const value = record ? at(record, str(target.field)) : null;
  return Array.isArray(value) ? value.join(', ') : str(value);
}

export const REQUEST_STORES = [...SOURCE_STORES, 'customerDataRequests'];

/** What a memo candidate under a use restriction shows instead of its text. */
export const MEMO_STOPPED = '활용 중단한 메모입니다. 아래 관리자 별도 열람에서 확인해주세요.';

/**
 * The keys (store, record, field) that the customer's last confirmed use controls hold
 * back: a restricted control's field targets, and whole records as "*".
 */
async function restrictedKeys(tx: ClinicTransaction, storeId: string, customerId: string): Promise<Set<string>> {
  const stored = (await tx
    .objectStore('syncMeta')
    .get(`${SYNC_META_FAMILIES.customerUseControl}${JSON.stringify([storeId, customerId])}`)) as AnyRecord | undefined;
  const out = new Set<string>();
  const controls = stored && Array.isArray(stored.controls) ? (stored.controls as unknown[]) : [];
  for (const control of controls) {
    if (!isRecord(control) || control.state !== 'restricted' || !isRecord(control.selection)) continue;
    const targets = Array.isArray(control.selection.targets) ? control.selection.targets : [];
    for (const target of targets) {
      if (!isRecord(target)) continue;
      const field = typeof target.field === 'string' ? target.field : '*';
      out.add(JSON.stringify([str(target.storeName), str(target.recordId), field]));
    }
  }
  return out;
}

/** The lists the dialog opens with. */
export async function loadDataRequests(
  db: ClinicDatabase,
  customerId: string,
  context: RequestContext,
): Promise<LoadAnswer> {
  const actor = requireDirector(context);
  return db.run([...REQUEST_STORES, 'syncMeta'], 'readonly', async (tx) => {
    const records = await readCustomerRecords(tx, customerId);
    requireCustomer(records, actor);
    const restricted = await restrictedKeys(tx, actor.storeId, customerId);
    const stopped = (t: Target) =>
      restricted.has(memoKey(t)) || restricted.has(JSON.stringify([t.storeName, t.recordId, '*']));
    const dates = visitDates(records);
    const general = generalTargets(records, customerId);
    const requests = (
      (await tx.objectStore('customerDataRequests').index('customerId').getAll(customerId)) as AnyRecord[]
    )
      .filter((r) => r.storeId === actor.storeId)
      .sort((a, b) => str(b.createdAt).localeCompare(str(a.createdAt)))
      .map((r) => summaryOf(r));
    return {
      customerId,
      storeId: actor.storeId,
      visits: (records.visits ?? [])
        .map((v) => ({ id: str(v.id), date: str(v.date), hidden: !live(v) }))
        .sort((a, b) => b.date.localeCompare(a.date) || a.id.localeCompare(b.id)),
      standaloneCharts: (records.chartSessions ?? [])
        .filter((c) => !str(c.visitId))
        .map((c) => ({ id: str(c.id), date: str(c.date) || businessDay(c.createdAt), hidden: !live(c) }))
        .sort((a, b) => b.date.localeCompare(a.date) || a.id.localeCompare(b.id)),
      generalFields: GENERAL_FIELDS.map(([field, label]) => ({
        field,
        label,
        targetCount: general.filter((t) => str(t.field).replace(/^form\./, '') === field).length,
      })),
      memoCandidates: memoTargets(records, customerId)
        .map((t) => {
          const record = (records[t.storeName] ?? []).find((r) => r.id === t.recordId) ?? {};
          const date = (t.visitId && dates.get(t.visitId)) || str(record.date) || businessDay(record.createdAt);
          return { ...t, key: memoKey(t), date, text: stopped(t) ? MEMO_STOPPED : memoText(records, t) };
        })
        .sort(
          (a, b) =>
            a.date.localeCompare(b.date) ||
            a.storeName.localeCompare(b.storeName) ||
            a.recordId.localeCompare(b.recordId) ||
            str(a.field).localeCompare(str(b.field)),
        ),
      requests,
    };
  });
}

/** The preview of what a scope covers now, for the director to confirm. */
export async function previewDataRequest(
  db: ClinicDatabase,
  input: { customerId: string; scope: unknown },
  context: RequestContext,
): Promise<Preview> {
  const actor = requireDirector(context);
  const scope = checkScope(input.scope);
  return db.run(SOURCE_STORES, 'readonly', async (tx) => {
    const records = await readCustomerRecords(tx, input.customerId);
    requireCustomer(records, actor);
    const targets = scopeTargets(records, input.customerId, actor.storeId, scope);
    const kind = requestKindOf(scope);
    const targetHash = targetHashOf(actor.storeId, input.customerId, scope, targets);
    return {
      schema: REQUEST_SCHEMA,
      kind,
      storeId: actor.storeId,
      customerId: input.customerId,
      scope,
      targets,
      targetHash,
      counts: countsOf(targets),
      previewedAt: (context.now ?? new Date()).toISOString(),
      submitToken: submitTokenOf(kind, actor.storeId, input.customerId, targetHash),
      requestedBy: {
        actorId: actor.id,
        role: actor.role,
        storeId: actor.storeId,
        authGrantId: actor.authGrantId ?? null,
        authorizationSource: actor.authorizationSource ?? null,
      },
      deviceId: context.deviceId,
    };
  });
}

export function requestHashOf(requestId: string, preview: Preview): string {
  return digest({
    version: 1,
    requestId,
    schema: preview.schema,
    kind: preview.kind,
    storeId: preview.storeId,
    customerId: preview.customerId,
    scope: preview.scope,
    targetHash: preview.targetHash,
    targets: preview.targets,
    actorId: preview.requestedBy.actorId,
    deviceId: preview.deviceId,
  });
}

/** The checks of a stored or presented preview against the current director and device. */
export function checkPreview(preview: Preview, actor: WriteActor, deviceId: string): Scope {
  if (!isRecord(preview) || preview.schema !== REQUEST_SCHEMA) throw fail('INVALID_PREVIEW', MESSAGES.previewStore);
  if (preview.storeId !== actor.storeId) throw fail('INVALID_PREVIEW', MESSAGES.previewStore);
  if (!isRecord(preview.requestedBy) || preview.requestedBy.actorId !== actor.id) {
    throw fail('INVALID_PREVIEW', MESSAGES.previewActor);
  }
  if (preview.deviceId !== deviceId) throw fail('INVALID_PREVIEW', MESSAGES.previewDevice);
  const scope = checkScope(preview.scope);
  if (requestKindOf(scope) !== preview.kind) throw fail('INVALID_PREVIEW', MESSAGES.previewKind);
  if (!Array.isArray(preview.targets)) throw fail('INVALID_PREVIEW', MESSAGES.previewHash);
  if (scope.kind === 'selected_general') {
    const fields = new Set(scope.fields);
    if (preview.targets.some((t) => t.kind !== 'generalField' || !fields.has(str(t.field).replace(/^form\./, '')))) {
      throw fail('INVALID_PREVIEW', MESSAGES.previewFields);
    }
  }
  const targetHash = targetHashOf(preview.storeId, preview.customerId, scope, preview.targets);
  if (preview.targetHash !== targetHash) throw fail('INVALID_PREVIEW', MESSAGES.previewHash);
  if (preview.submitToken !== submitTokenOf(preview.kind, preview.storeId, preview.customerId, targetHash)) {
    throw fail('INVALID_PREVIEW', MESSAGES.previewToken);
  }
  return scope;
}

/** The signature the write compares: the customer's id, store and revision, the scope and the targets' payloads. */
function admissionSignature(records: CustomerRecords, scope: Scope, targets: Target[]): string {
  const customer = (records.customers ?? [])[0] ?? {};
  return digest({
    customer: [customer.id ?? null, customer.storeId ?? null, customer.revision ?? null],
    scope,
    targets: targets.map((t) => [t.storeName, t.recordId, t.field, t.hash]),
  });
}

export interface SubmitAnswer {
  status: 'received';
  request: RequestSummary;
  idempotent: boolean;
}

/** Admits the request of a confirmed preview. */
export async function submitDataRequest(
  db: ClinicDatabase,
  input: { requestId: string; preview: Preview },
  context: RequestContext,
): Promise<SubmitAnswer> {
  const actor = requireDirector(context);
  const { requestId, preview } = input;
  if (typeof requestId !== 'string' || !/^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/.test(requestId)) {
    throw fail('INVALID_CUSTOMER_DATA_REQUEST', MESSAGES.invalidRequest);
  }
  const scope = checkPreview(preview, actor, context.deviceId);
  const requestHash = requestHashOf(requestId, preview);
  const now = (context.now ?? new Date()).toISOString();
  // The targets are computed again before the write, then a third time inside it.
  const before = await db.run(SOURCE_STORES, 'readonly', async (tx) => {
    const records = await readCustomerRecords(tx, preview.customerId);
    requireCustomer(records, actor);
    const targets = scopeTargets(records, preview.customerId, actor.storeId, scope);
    return { targets, signature: admissionSignature(records, scope, targets) };
  });
  return db.run(REQUEST_STORES, 'readwrite', async (tx) => {
    const requests = tx.objectStore('customerDataRequests');
    const stored = (await requests.get(requestId)) as AnyRecord | undefined;
    if (stored) {
      if (stored.requestHash !== requestHash) throw fail('CUSTOMER_DATA_REQUEST_REUSED', MESSAGES.reused);
      return { status: 'received', request: summaryOf(stored), idempotent: true };
    }
    const currentHash = targetHashOf(actor.storeId, preview.customerId, scope, before.targets);
    if (
      currentHash !== preview.targetHash ||
      submitTokenOf(preview.kind, actor.storeId, preview.customerId, currentHash) !== preview.submitToken
    ) {
      throw fail('TARGET_STALE', MESSAGES.stale);
    }
    const records = await readCustomerRecords(tx, preview.customerId);
    requireCustomer(records, actor);
    let inside: Target[];
    try {
      inside = scopeTargets(records, preview.customerId, actor.storeId, scope);
    } catch {
      throw fail('TARGET_STALE', MESSAGES.staleAtWrite);
    }
    if (admissionSignature(records, scope, inside) !== before.signature) {
      throw fail('TARGET_STALE', MESSAGES.staleAtWrite);
    }
    const record: AnyRecord = {
      id: requestId,
      requestId,
      schema: REQUEST_SCHEMA,
      kind: preview.kind,
      state: 'received',
      storeId: actor.storeId,
      customerId: preview.customerId,
      scope,
      targets: preview.targets,
      targetHash: preview.targetHash,
      counts: preview.counts,
      requestHash,
      requestedBy: preview.requestedBy,
      deviceId: preview.deviceId,
      createdAt: now,
      updatedAt: now,
      completedAt: null,
      executionRealmId: null,
      result: { state: 'pending', note: RECEIVED_NOTE },
    };
    await requests.add(record);
    return { status: 'received', request: summaryOf(record), idempotent: false };
  });
}
