/**
 * The clean-up of a processed customer data request in this device's local copies:
 * the chart notebook's drafts, the separate local drafts, the applied-edit markers,
 * the basic-registration and intake request records, the synchronisation outbox,
 * operations and conflicts, and the stored common base of the customer's
 * workspace. A copy is projected the way the clinic database's record was (whole
 * records reduced to their skeleton, fields cleared with their companions) and
 * marked `customerDataRequestCleanupPending` with the request and what it redacted.
 * Runs inside the clean-up's own transaction, so copies and records never differ.
 */
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { workspaceMetaKey } from '../sync/cycleRun';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { str, type AnyRecord } from './common';
import {
  CLEANUP_SCHEMA,
  COMPANIONS,
  SALES_MEMO_STORES,
  SKELETON_MEMBERS,
  digest,
  fieldHash,
  type Target,
} from './dataRequestTargets';

/** The stores the projection of the copies writes besides `syncMeta`. */
export const COPY_STORES = ['syncOutbox', 'syncOperations', 'syncConflicts'] as const;

/** The copy areas, in the order a result lists them. */
export const COPY_AREAS = [
  'chartNotebook',
  'localDrafts',
  'appliedEdits',
  'requestRecords',
  'outbox',
  'operations',
  'conflicts',
  'workspaceBase',
] as const;
export type CopyArea = (typeof COPY_AREAS)[number];

export interface CopyContext {
  requestId: string;
  targetHash: string;
  customerId: string;
  actorId: string;
  deviceId: string;
  now: string;
}

export function redactedBaseHash(requestId: string, targetHash: string): string {
  return `customer-data-request-redacted:${requestId}:${targetHash}`;
}

/** A marker of one redacted target, as the clinic database's records carry it. */
export function cleanupMarker(context: CopyContext, target: Target): AnyRecord {
  return {
    schema: CLEANUP_SCHEMA,
    requestId: context.requestId,
    targetHash: context.targetHash,
    originalHash: target.hash,
    storeName: target.storeName,
    recordId: target.recordId,
    field: target.field,
    processedAt: context.now,
    actorId: context.actorId,
    deviceId: context.deviceId,
  };
}

/** The members a cleaned whole record keeps. */
export function skeleton(current: AnyRecord): AnyRecord {
  const kept: AnyRecord = {};
  for (const member of SKELETON_MEMBERS) if (member in current) kept[member] = current[member];
  if (Array.isArray(current.voiceSummaryRefs)) kept.voiceSummaryRefs = [];
  if (typeof current.requestFingerprint === 'string') kept.requestFingerprint = digest(current.requestFingerprint);
  return kept;
}

function setPath(record: AnyRecord, path: string, value: unknown): AnyRecord {
  const [head, ...rest] = path.split('.');
  if (rest.length === 0) return { ...record, [head]: value };
  const inner = isRecord(record[head]) ? (record[head] as AnyRecord) : {};
  return { ...record, [head]: setPath(inner, rest.join('.'), value) };
}

/** The record with one target field cleared, companions and snapshot answers included. */
export function clearField(storeName: string, record: AnyRecord, field: string): AnyRecord {
  if (storeName === 'intakes' && field.startsWith('form.')) {
    const name = field.slice(5);
    const form = isRecord(record.form) ? { ...record.form } : {};
    form[name] = null;
    const snapshot = isRecord(form.consultationSnapshot) ? form.consultationSnapshot : null;
    if (snapshot && Array.isArray(snapshot.questions)) {
      form.consultationSnapshot = {
        ...snapshot,
        questions: (snapshot.questions as AnyRecord[]).map((q) =>
          isRecord(q) && q.field === name ? { ...q, answer: null, answerLabels: [] } : q,
        ),
      };
    }
    return { ...record, form };
  }
  let out = setPath(record, field, null);
  for (const companion of COMPANIONS[field] ?? []) out = { ...out, [companion]: null };
  return out;
}

function hasPath(record: AnyRecord, path: string): boolean {
  let value: unknown = record;
  for (const part of path.split('.')) {
    if (!isRecord(value) || !(part in value)) return false;
    value = value[part];
  }
  return value !== null && value !== undefined;
}

/**
 * Projects every record inside `value` (at any depth: a draft's records, an outbox
 * payload, a workspace's arrays, a conflict's sides) that a target names. A record
 * is named by its id, and must belong to the customer: its `customerId`, or for the
 * customer record itself its id. Answers the projected value and the targets it
 * redacted, or the same value when nothing matched. A field target that `holds`
 * refuses for a copy is left in it and answered in `changed`.
 */
export function projectValue(
  value: unknown,
  targets: readonly Target[],
  context: CopyContext,
  holds: (target: Target, copy: AnyRecord) => boolean = () => true,
): { value: unknown; redacted: Target[]; changed: Target[] } {
  const byId = new Map<string, Target[]>();
  for (const target of targets) byId.set(target.recordId, [...(byId.get(target.recordId) ?? []), target]);
  const redacted = new Map<string, Target>();
  const changed = new Map<string, Target>();
  const walk = (node: unknown): unknown => {
    if (Array.isArray(node)) {
      let changed = false;
      const out = node.map((item) => {
        const next = walk(item);
        if (next !== item) changed = true;
        return next;
      });
      return changed ? out : node;
    }
    if (!isRecord(node)) return node;
    const named = typeof node.id === 'string' ? byId.get(node.id) : undefined;
    const owned =
      named &&
      (node.customerId === context.customerId ||
        (node.id === context.customerId && named.some((t) => t.storeName === 'customers')));
    if (named && owned) {
      const whole = named.find((t) => t.field === null);
      if (whole) {
        redacted.set(key(whole), whole);
        if (node.dataRequestRedacted === true) return node;
        return {
          ...skeleton(node),
          dataRequestRedacted: true,
          dataRequestRedaction: cleanupMarker(context, whole),
        };
      }
      let next: AnyRecord = node;
      const marks = Array.isArray(node.dataRequestRedactions) ? [...(node.dataRequestRedactions as AnyRecord[])] : [];
      for (const target of named) {
        const field = str(target.field);
        if (!hasPath(next, field)) continue;
        if (!holds(target, node)) {
          changed.set(key(target), target);
          continue;
        }
        next = clearField(target.storeName, next, field);
        if (!marks.some((m) => m.requestId === context.requestId && m.field === field)) {
          marks.push(cleanupMarker(context, target));
        }
        redacted.set(key(target), target);
      }
      if (next === node) return walkMembers(node);
      return walkMembers({ ...next, dataRequestRedactions: marks });
    }
    return walkMembers(node);
  };
  const walkMembers = (node: AnyRecord): AnyRecord => {
    let out: AnyRecord | null = null;
    for (const [name, member] of Object.entries(node)) {
      const next = walk(member);
      if (next !== member) {
        out ??= { ...node };
        out[name] = next;
      }
    }
    return out ?? node;
  };
  const projected = walk(value);
  return { value: projected, redacted: [...redacted.values()], changed: [...changed.values()] };
}

/**
 * Whether a copy still holds a sales memo as it was admitted: the outbox and the
 * applied-edit markers may carry a later version of the entry, which is never
 * cleaned on the strength of the admitted one. Other targets follow their record.
 */
function salesCopyHolds(target: Target, copy: AnyRecord): boolean {
  if (!SALES_MEMO_STORES.has(target.storeName) || target.field === null) return true;
  return fieldHash(target.storeName, copy, target.field, {}) === target.hash;
}

function key(target: Target): string {
  return JSON.stringify([target.storeName, target.recordId, target.field]);
}

function pendingMark(context: CopyContext, redacted: Target[], previous: unknown): AnyRecord {
  const earlier = isRecord(previous) && Array.isArray(previous.targets) ? (previous.targets as AnyRecord[]) : [];
  const refs = new Map<string, AnyRecord>();
  for (const ref of earlier) refs.set(JSON.stringify([ref.storeName, ref.recordId, ref.field]), ref);
  for (const t of redacted) {
    refs.set(key(t), { storeName: t.storeName, kind: t.kind, recordId: t.recordId, field: t.field, hash: t.hash });
  }
  const requestIds = isRecord(previous) && Array.isArray(previous.requestIds) ? (previous.requestIds as string[]) : [];
  return {
    requestId: context.requestId,
    requestIds: [...new Set([...requestIds, context.requestId])].sort(),
    targetHash: context.targetHash,
    markedAt: context.now,
    targets: [...refs.values()],
  };
}

/** The customer (and for a separate draft its record) that a draft's key names. */
function draftKeyOwner(id: string): { customerId: string; storeName: string | null; recordId: string | null } | null {
  try {
    if (id.startsWith(SYNC_META_FAMILIES.chartNotebook)) {
      const parts = JSON.parse(id.slice(SYNC_META_FAMILIES.chartNotebook.length)) as unknown[];
      return parts[0] === 'drafts' ? { customerId: str(parts[5]), storeName: null, recordId: null } : null;
    }
    const parts = JSON.parse(id.slice(SYNC_META_FAMILIES.localEditDraft.length)) as unknown[];
    const storeName = parts[4] === 'careRecord' ? 'careRecords' : parts[4] === 'chartSession' ? 'chartSessions' : null;
    return { customerId: str(parts[3]), storeName, recordId: str(parts[5]) };
  } catch {
    return null;
  }
}

const wholeTargets = (targets: readonly Target[]) => targets.filter((t) => t.field === null);

/**
 * The chart notebook's drafts of the customer: a draft of a cleaned record is
 * dropped (its stored record is now a skeleton with nothing to write on); the
 * other drafts' saved copies are projected. Null when nothing changed.
 */
function projectNotebook(entry: AnyRecord, targets: readonly Target[], context: CopyContext): AnyRecord | null {
  const value = isRecord(entry.value) ? entry.value : null;
  if (!value || !Array.isArray(value.records)) return null;
  const whole = new Map(wholeTargets(targets).map((t) => [t.recordId, t]));
  const redacted: Target[] = [];
  const records: unknown[] = [];
  for (const record of value.records as unknown[]) {
    const target = isRecord(record) ? whole.get(str(record.id)) : undefined;
    if (target) {
      redacted.push(target);
      continue;
    }
    const projected = projectValue(record, targets, context);
    redacted.push(...projected.redacted);
    records.push(projected.value);
  }
  if (redacted.length === 0) return null;
  return {
    ...entry,
    value: { ...value, records },
    customerDataRequestCleanupPending: pendingMark(context, redacted, entry.customerDataRequestCleanupPending),
  };
}

/** A separate local draft: a draft of a cleaned record loses its input; its base record is projected. */
function projectLocalDraft(
  entry: AnyRecord,
  owner: { storeName: string | null; recordId: string | null },
  targets: readonly Target[],
  context: CopyContext,
): AnyRecord | null {
  const target = wholeTargets(targets).find((t) => t.storeName === owner.storeName && t.recordId === owner.recordId);
  const base = projectValue(entry.baseRecord, targets, context);
  const redacted = [...(target ? [target] : []), ...base.redacted];
  if (redacted.length === 0) return null;
  return {
    ...entry,
    ...(target ? { draft: null } : {}),
    baseRecord: base.value,
    customerDataRequestCleanupPending: pendingMark(context, redacted, entry.customerDataRequestCleanupPending),
  };
}

function resultCustomer(entry: AnyRecord): string | null {
  const result = isRecord(entry.result) ? entry.result : null;
  const customer = result && isRecord(result.customer) ? result.customer : null;
  return customer ? str(customer.id) : null;
}

/** Whether a record of the outbox, operations or conflicts is about the customer. */
function aboutCustomer(record: AnyRecord, customerId: string): boolean {
  const payloads = [record.payload, record.proposedPayload, record.currentPayload];
  if (record.storeName === 'customerWorkspaces' && record.recordId === customerId) return true;
  if (record.storeName === 'customers' && record.recordId === customerId) return true;
  return payloads.some((p) => isRecord(p) && (p.customerId === customerId || p.id === customerId));
}

export type CopySummary = Record<CopyArea, { candidates: number; cleaned: number }>;

export interface CopyCleanup {
  summary: CopySummary;
  /** Sales memo targets that a copy holds in a version other than the admitted one. */
  changed: Target[];
}

/**
 * Projects the customer's local copies through `targets` (the targets this
 * clean-up redacted), in `tx`, which must include `syncMeta` and `COPY_STORES`.
 */
export async function projectLocalCopies(
  tx: ClinicTransaction,
  targets: readonly Target[],
  context: CopyContext,
): Promise<CopyCleanup> {
  const summary = Object.fromEntries(COPY_AREAS.map((area) => [area, { candidates: 0, cleaned: 0 }])) as CopySummary;
  const changed = new Map<string, Target>();
  if (targets.length === 0) return { summary, changed: [] };
  const count = (area: CopyArea, cleaned: boolean) => {
    summary[area].candidates += 1;
    if (cleaned) summary[area].cleaned += 1;
  };
  const project = (value: unknown) => projectValue(value, targets, context);
  const projectChecked = (value: unknown) => {
    const out = projectValue(value, targets, context, salesCopyHolds);
    for (const target of out.changed) changed.set(key(target), target);
    return out;
  };

  const meta = tx.objectStore('syncMeta');
  for (const entry of (await meta.getAll()) as AnyRecord[]) {
    const id = str(entry.id);
    if (id.startsWith(SYNC_META_FAMILIES.chartNotebook) || id.startsWith(SYNC_META_FAMILIES.localEditDraft)) {
      const owner = draftKeyOwner(id);
      if (!owner || owner.customerId !== context.customerId) continue;
      const notebook = id.startsWith(SYNC_META_FAMILIES.chartNotebook);
      const next = notebook
        ? projectNotebook(entry, targets, context)
        : projectLocalDraft(entry, owner, targets, context);
      count(notebook ? 'chartNotebook' : 'localDrafts', next !== null);
      if (next) await meta.put(next);
    } else if (id.startsWith(SYNC_META_FAMILIES.dasEdit)) {
      const { value, redacted } = projectChecked(entry.result);
      if (redacted.length === 0) continue;
      count('appliedEdits', true);
      await meta.put({
        ...entry,
        result: value,
        customerDataRequestCleanupPending: pendingMark(context, redacted, entry.customerDataRequestCleanupPending),
      });
    } else if (
      id.startsWith(SYNC_META_FAMILIES.customerBasicRequest) ||
      id.startsWith(SYNC_META_FAMILIES.intakeRequest)
    ) {
      if (resultCustomer(entry) !== context.customerId) continue;
      const { value, redacted } = project(entry.result);
      count('requestRecords', redacted.length > 0);
      if (redacted.length === 0) continue;
      // The request's own texts hold what was submitted; only their digests stay,
      // so a repeat of the same request is still recognised as changed.
      await meta.put({
        ...entry,
        result: value,
        ...(typeof entry.original === 'string' ? { original: digest(entry.original) } : {}),
        ...(entry.details !== undefined && entry.details !== null ? { details: digest(entry.details) } : {}),
        customerDataRequestCleanupPending: pendingMark(context, redacted, entry.customerDataRequestCleanupPending),
      });
    }
  }

  const workspaceKey = workspaceMetaKey(context.customerId);
  const workspace = (await meta.get(workspaceKey)) as AnyRecord | undefined;
  if (workspace && isRecord(workspace.commonBasePayload)) {
    const { value, redacted } = project(workspace.commonBasePayload);
    count('workspaceBase', redacted.length > 0);
    if (redacted.length > 0) {
      await meta.put({
        ...workspace,
        commonBasePayload: value,
        commonBasePayloadHash: redactedBaseHash(context.requestId, context.targetHash),
        customerDataRequestCleanupPending: pendingMark(context, redacted, workspace.customerDataRequestCleanupPending),
      });
    }
  }

  const sides: Array<[CopyArea, (typeof COPY_STORES)[number], string[]]> = [
    ['outbox', 'syncOutbox', ['payload']],
    ['operations', 'syncOperations', ['payload']],
    ['conflicts', 'syncConflicts', ['proposedPayload', 'currentPayload']],
  ];
  for (const [area, storeName, members] of sides) {
    const store = tx.objectStore(storeName);
    for (const record of (await store.getAll()) as AnyRecord[]) {
      if (!aboutCustomer(record, context.customerId)) continue;
      let next = record;
      const all: Target[] = [];
      for (const member of members) {
        const { value, redacted } = storeName === 'syncOutbox' ? projectChecked(next[member]) : project(next[member]);
        if (redacted.length === 0) continue;
        next = { ...next, [member]: value };
        all.push(...redacted);
      }
      count(area, all.length > 0);
      if (all.length === 0) continue;
      // An operation not yet sent carries the hash of its original payload: it is held
      // back rather than sent with a payload its hash no longer matches.
      if (storeName === 'syncOperations' && (record.status === 'pending' || record.status === 'failed')) {
        next = { ...next, status: 'blocked_customer_data_request', retryable: false };
      }
      await store.put({
        ...next,
        customerDataRequestCleanupPending: pendingMark(context, all, record.customerDataRequestCleanupPending),
      });
    }
  }
  return { summary, changed: [...changed.values()] };
}
