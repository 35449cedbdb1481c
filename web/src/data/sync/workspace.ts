/**
 * Customer workspaces: one customer with all of its records of one store, the unit
 * in which customer data travels. Built from the clinic database, written back
 * into it, and compared three ways (common base, this device, the hub) so that
 * changes to different items merge on their own and only true overlaps wait for
 * the staff's choice.
 */
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { canonicalEqual } from './canonical';
import { CUSTOMER_WORKSPACE_MARKS, MESSAGES, WORKSPACE_ARRAYS, syncError, type WorkspaceArray } from './constants';
import { workspaceProblem } from './workspaceRules';
import { markRetentionDirty } from '../retentionMarks';

type AnyRecord = Record<string, unknown>;
export type Workspace = AnyRecord & {
  id: string;
  customerId: string;
  storeId: string;
  customer: AnyRecord;
  metadata: AnyRecord & { localRevision: number };
};

/** Arrays whose records are events: compared whole and ordered by `occurredAt`. */
const EVENT_ARRAYS: ReadonlySet<string> = new Set(['careEpisodeEvents', 'sharedNoteEvents', 'events']);
const IGNORED_FIELDS: ReadonlySet<string> = new Set([
  'revision',
  'updatedAt',
  'deviceId',
  'lastEditedByStaffId',
  ...CUSTOMER_WORKSPACE_MARKS,
]);
const IDENTITY_FIELDS: ReadonlySet<string> = new Set([
  'id',
  'customerId',
  'storeId',
  'visitId',
  'appointmentLink',
  'createdAt',
  'createdByStaffId',
  'createdByActorId',
  'actorId',
  'authorId',
  'responsibleStaffId',
  'therapistId',
]);
const LIFECYCLE_FIELDS: ReadonlySet<string> = new Set([
  'status',
  'deletedAt',
  'completedAt',
  'endedAt',
  'startedAt',
  'reopenedAt',
]);
const IDENTITY_SUFFIXES = ['actorid', 'authorid', 'staffid', 'therapistid', 'reviewerid', 'approverid'];
const IDENTITY_PREFIXES = ['createdBy', 'updatedBy', 'confirmedBy', 'reviewedBy', 'approvedBy'];

function isIdentityField(name: string): boolean {
  if (IDENTITY_FIELDS.has(name)) return true;
  const lower = name.toLowerCase();
  return (
    IDENTITY_SUFFIXES.some((suffix) => lower.endsWith(suffix)) ||
    IDENTITY_PREFIXES.some((prefix) => name.startsWith(prefix))
  );
}

/**
 * Metadata a merge carries on. Review references belong to the one resolution
 * that made them (another device need not hold the operations they name).
 */
function withoutReviews(metadata: unknown): AnyRecord {
  if (!isRecord(metadata)) return {};
  const { authorReviewOf: _review, authorityRecoveryOf: _recovery, ...rest } = metadata;
  return rest;
}

function groupOf(field: string): string {
  if (isIdentityField(field)) return 'identity';
  if (LIFECYCLE_FIELDS.has(field)) return 'lifecycle';
  return `field:${field}`;
}

const time = (record: AnyRecord, array: string): string => {
  const value = EVENT_ARRAYS.has(array) ? (record.occurredAt ?? record.updatedAt) : record.updatedAt;
  return typeof value === 'string' ? value : '';
};

function ordered(records: AnyRecord[], array: string): AnyRecord[] {
  return [...records].sort((a, b) => {
    const ta = time(a, array);
    const tb = time(b, array);
    if (ta !== tb) return ta < tb ? -1 : 1;
    return String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0;
  });
}

/** The customer without the engine's workspace marks. */
export function customerWithoutMarks(customer: AnyRecord): AnyRecord {
  const copy = { ...customer };
  for (const mark of CUSTOMER_WORKSPACE_MARKS) delete copy[mark];
  return copy;
}

const revisionOf = (record: unknown) =>
  isRecord(record) && Number.isSafeInteger(record.revision) ? (record.revision as number) : 0;

/** The customer's workspace as the clinic database holds it now, or null when the customer is missing. */
export async function buildWorkspace(tx: ClinicTransaction, customerId: string): Promise<Workspace | null> {
  const customer = (await tx.objectStore('customers').get(customerId)) as AnyRecord | undefined;
  if (!isRecord(customer)) return null;
  const storeId = String(customer.storeId ?? '');
  const lists = await Promise.all(
    WORKSPACE_ARRAYS.map((name) => tx.objectStore(name).index('customerId').getAll(customerId)),
  );
  const workspace: AnyRecord = {
    id: customerId,
    customerId,
    storeId,
    synthetic: true,
    schemaVersion: 1,
    customer: customerWithoutMarks(customer),
  };
  let localRevision = Math.max(1, revisionOf(customer));
  let updatedAt = typeof customer.updatedAt === 'string' ? customer.updatedAt : '';
  WORKSPACE_ARRAYS.forEach((name, i) => {
    const records = (lists[i] as AnyRecord[]).filter((record) => record.storeId === storeId);
    for (const record of records) {
      localRevision = Math.max(localRevision, revisionOf(record));
      if (typeof record.updatedAt === 'string' && record.updatedAt > updatedAt) updatedAt = record.updatedAt;
    }
    workspace[name] = ordered(records, name);
  });
  workspace.createdAt = customer.createdAt ?? null;
  workspace.updatedAt = updatedAt || (customer.updatedAt ?? null);
  workspace.metadata = { localRevision };
  return workspace as Workspace;
}

/**
 * Writes a workspace into the clinic database: the customer keeps this device's
 * workspace marks (and `extraCustomer`), every record of the workspace is put as
 * it is. Records this device has and the workspace lacks are left untouched.
 */
export async function writeWorkspace(
  tx: ClinicTransaction,
  workspace: Workspace,
  extraCustomer: AnyRecord = {},
): Promise<void> {
  const customers = tx.objectStore('customers');
  const previous = (await customers.get(workspace.id)) as AnyRecord | undefined;
  const marks: AnyRecord = {};
  for (const mark of CUSTOMER_WORKSPACE_MARKS) if (previous && mark in previous) marks[mark] = previous[mark];
  const writes: Promise<unknown>[] = [customers.put({ ...workspace.customer, ...marks, ...extraCustomer })];
  for (const name of WORKSPACE_ARRAYS) {
    const list = workspace[name];
    if (!Array.isArray(list)) continue;
    const store = tx.objectStore(name);
    for (const record of list) writes.push(store.put(record));
  }
  await Promise.all(writes);
  await markRetentionDirty(tx, 'customers', workspace.customer);
}

/** Whether a record carries the marks of a processed customer data request's clean-up. */
function cleanedByRequest(record: unknown): record is AnyRecord {
  return (
    isRecord(record) &&
    (record.dataRequestRedacted === true ||
      (Array.isArray(record.dataRequestRedactions) && record.dataRequestRedactions.length > 0))
  );
}

/**
 * The pulled workspace with what this device's customer data requests cleaned kept
 * cleaned: a pulled record no newer than the cleaned one here (its revision not
 * above it) is a version from before the clean-up, which still holds what the
 * customer asked to remove, so the cleaned record stands in for it. A later
 * version, made after the clean-up, is left to the usual rules.
 */
export function keepCleanedRecords(local: Workspace, pulled: Workspace): Workspace {
  const older = (mine: AnyRecord, theirs: unknown) => isRecord(theirs) && revisionOf(theirs) <= revisionOf(mine);
  let out: Workspace = pulled;
  if (cleanedByRequest(local.customer) && older(local.customer, pulled.customer)) {
    out = { ...out, customer: local.customer };
  }
  for (const name of WORKSPACE_ARRAYS) {
    const list = pulled[name];
    if (!Array.isArray(list)) continue;
    const cleaned = byId((Array.isArray(local[name]) ? (local[name] as unknown[]) : []).filter(cleanedByRequest));
    if (cleaned.size === 0) continue;
    const next = (list as unknown[]).map((record) => {
      const mine = isRecord(record) ? cleaned.get(String(record.id)) : undefined;
      return mine && older(mine, record) ? mine : record;
    });
    out = { ...out, [name]: next };
  }
  return out;
}

// ---- Three-way comparison ----------------------------------------------------

export type Outcome = 'unchanged' | 'same' | 'hub' | 'local' | 'conflict';
export type Choice = 'local' | 'keepLocal' | 'hub' | 'keepHub';

export interface ComparedItem {
  key: string;
  outcome: Outcome;
  base: unknown;
  local: unknown;
  hub: unknown;
}

export interface Comparison {
  items: ComparedItem[];
  conflicts: string[];
  /** The merge when nothing conflicts (choices applied), else null. */
  merged: Workspace | null;
  autoMergeable: boolean;
}

const present = (value: unknown) => value !== undefined;
const same = (a: unknown, b: unknown) =>
  (!present(a) && !present(b)) || (present(a) && present(b) && canonicalEqual(a, b));

/** The outcome of one item given its three values (undefined: absent on that side). */
export function outcomeOf(baseKnown: boolean, base: unknown, local: unknown, hub: unknown): Outcome {
  if (same(local, hub)) return baseKnown && (same(base, local) || !present(local)) ? 'unchanged' : 'same';
  if (baseKnown) {
    if (same(local, base)) return 'hub';
    if (same(hub, base)) return 'local';
    return 'conflict';
  }
  if (!present(local)) return 'hub';
  if (!present(hub)) return 'local';
  return 'conflict';
}

function groupsOf(record: AnyRecord | undefined): Map<string, AnyRecord> {
  const groups = new Map<string, AnyRecord>();
  if (!record) return groups;
  for (const [field, value] of Object.entries(record)) {
    if (IGNORED_FIELDS.has(field) || value === undefined) continue;
    const group = groupOf(field);
    if (!groups.has(group)) groups.set(group, {});
    groups.get(group)![field] = value;
  }
  return groups;
}

interface Sides {
  base: AnyRecord | undefined;
  local: AnyRecord | undefined;
  hub: AnyRecord | undefined;
}

function pick(outcome: Outcome, sides: { base: unknown; local: unknown; hub: unknown }, choice?: Choice): unknown {
  switch (outcome) {
    case 'hub':
      return sides.hub;
    case 'local':
      return sides.local;
    case 'same':
      return present(sides.local) ? sides.local : sides.hub;
    case 'unchanged':
      return present(sides.local) ? sides.local : present(sides.hub) ? sides.hub : sides.base;
    case 'conflict':
      return choice === 'hub' || choice === 'keepHub' ? sides.hub : sides.local;
  }
}

/** Compares one record by field groups; returns the merged record (undefined when absent on every chosen side). */
function compareRecord(
  prefix: string,
  baseKnown: boolean,
  sides: Sides,
  items: ComparedItem[],
  choices: Record<string, Choice>,
  whole: boolean,
): AnyRecord | undefined {
  if (whole) {
    const outcome = outcomeOf(baseKnown, sides.base, sides.local, sides.hub);
    items.push({ key: prefix, outcome, ...sides });
    return pick(outcome, sides, choices[prefix]) as AnyRecord | undefined;
  }
  const groups = [groupsOf(sides.base), groupsOf(sides.local), groupsOf(sides.hub)];
  const names = [...new Set(groups.flatMap((g) => [...g.keys()]))].sort((a, b) =>
    a === 'identity' ? -1 : b === 'identity' ? 1 : a === 'lifecycle' ? -1 : b === 'lifecycle' ? 1 : a < b ? -1 : 1,
  );
  const merged: AnyRecord = {};
  for (const name of names) {
    const key = `${prefix}:${name}`;
    const values = { base: groups[0].get(name), local: groups[1].get(name), hub: groups[2].get(name) };
    const outcome = outcomeOf(baseKnown, values.base, values.local, values.hub);
    items.push({ key, outcome, ...values });
    const chosen = pick(outcome, values, choices[key]);
    if (isRecord(chosen)) Object.assign(merged, chosen);
  }
  // Bookkeeping fields follow the newest side.
  const newest = [sides.local, sides.hub].filter(isRecord).sort((a, b) => revisionOf(b) - revisionOf(a))[0];
  for (const field of ['revision', 'updatedAt', 'deviceId', 'lastEditedByStaffId']) {
    if (newest && newest[field] !== undefined) merged[field] = newest[field];
  }
  if (
    sides.local &&
    sides.hub &&
    typeof sides.local.updatedAt === 'string' &&
    typeof sides.hub.updatedAt === 'string'
  ) {
    merged.updatedAt = sides.local.updatedAt > sides.hub.updatedAt ? sides.local.updatedAt : sides.hub.updatedAt;
  }
  return Object.keys(merged).length > 0 ? merged : undefined;
}

function byId(list: unknown): Map<string, AnyRecord> {
  const map = new Map<string, AnyRecord>();
  if (Array.isArray(list)) for (const item of list) if (isRecord(item)) map.set(String(item.id), item);
  return map;
}

/**
 * Compares a workspace three ways and merges it. `base` null means no common base
 * is known. Conflicting items take the staff's `choices`; without one for every
 * conflict the merge is null. Differing identities cannot be compared.
 */
export function compareWorkspaces(
  base: Workspace | null,
  local: Workspace,
  hub: Workspace,
  choices: Record<string, Choice> = {},
): Comparison {
  if (
    local.id !== hub.id ||
    local.storeId !== hub.storeId ||
    (base && (base.id !== hub.id || base.storeId !== hub.storeId))
  ) {
    throw syncError('CUSTOMER_WORKSPACE_IDENTITY_MISMATCH', 'workspace identity differs');
  }
  const baseKnown = base !== null;
  const items: ComparedItem[] = [];
  const customer = compareRecord(
    'customer',
    baseKnown,
    { base: base?.customer, local: local.customer, hub: hub.customer },
    items,
    choices,
    false,
  );
  const merged: AnyRecord = {
    id: local.id,
    customerId: local.id,
    storeId: local.storeId,
    synthetic: true,
    schemaVersion: 1,
    customer: customer ?? local.customer,
  };
  const arrays: string[] = [...WORKSPACE_ARRAYS];
  if (local.events !== undefined || hub.events !== undefined) arrays.push('events');
  let updatedAt = '';
  for (const name of arrays) {
    const maps = [byId(base?.[name]), byId(local[name]), byId(hub[name])];
    const ids = [...new Set([...maps[1].keys(), ...maps[2].keys(), ...maps[0].keys()])];
    const out: AnyRecord[] = [];
    for (const id of ids) {
      const sides = { base: maps[0].get(id), local: maps[1].get(id), hub: maps[2].get(id) };
      const whole = EVENT_ARRAYS.has(name) || !sides.local || !sides.hub || (baseKnown && !sides.base);
      const record = compareRecord(`${name}:${id}`, baseKnown, sides, items, choices, whole);
      if (record) {
        out.push(record);
        if (typeof record.updatedAt === 'string' && record.updatedAt > updatedAt) updatedAt = record.updatedAt;
      }
    }
    merged[name] = ordered(out, name as WorkspaceArray);
  }
  merged.createdAt = local.createdAt ?? hub.createdAt ?? null;
  merged.updatedAt = updatedAt || (local.updatedAt ?? hub.updatedAt ?? null);
  merged.metadata = {
    ...withoutReviews(base?.metadata),
    ...withoutReviews(hub.metadata),
    ...withoutReviews(local.metadata),
    localRevision: Math.max(
      1,
      Number(base?.metadata?.localRevision) || 0,
      Number(local.metadata?.localRevision) || 0,
      Number(hub.metadata?.localRevision) || 0,
    ),
  };
  const conflicts = items.filter((item) => item.outcome === 'conflict').map((item) => item.key);
  const unchosen = conflicts.filter((key) => choices[key] === undefined);
  const problem = workspaceProblem(merged);
  if (problem) conflicts.push(`workspace:${local.id}:invariants`);
  const complete = unchosen.length === 0 && !problem;
  return {
    items,
    conflicts,
    merged: complete ? (merged as Workspace) : null,
    autoMergeable: conflicts.length === 0,
  };
}

/** The merge with the staff's choices for every conflicting item, or the resolution-required error. */
export function mergeWithChoices(
  base: Workspace | null,
  local: Workspace,
  hub: Workspace,
  choices: Record<string, Choice>,
): Workspace {
  const comparison = compareWorkspaces(base, local, hub, choices);
  if (!comparison.merged) throw syncError('CUSTOMER_WORKSPACE_RESOLUTION_REQUIRED', MESSAGES.resolutionRequired);
  return comparison.merged;
}
