/**
 * The business workspace's own records in `businessOperations` ("plan", "price",
 * "automation", "report", "audit"): the month's view for "매장 현황·목표", saving a draft
 * with its revision check and audit in one transaction, and queueing the month's aggregate
 * for headquarters. The actor is the signed-in manager, checked again inside each write. With a
 * central account the records are those of the context's binding and actor (`binding.ts`).
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction, type WriteContext } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalJson } from '../sync/canonical';
import {
  GOAL_MESSAGES,
  isMonthText,
  programActivity,
  validateAutomation,
  validatePlan,
  validatePrice,
  type PlanDraft,
} from './goals';
import { inScope, scopedId, scopeStamp, type BusinessBinding, type BusinessScope } from './binding';
import { BUSINESS_STORE } from './keys';
import { monthAggregate, type MonthAggregate } from './monthly';
import { seoulDate } from '../seoul';

export const WORKSPACE_MESSAGES = {
  manager: '현재 관리 권한으로 다시 로그인해주세요.',
  changed: '운영 내용이 바뀌었습니다. 최신 내용을 확인해주세요.',
  loadFailed: '현재 기간 집계를 확인하지 못했습니다.',
  saved: '운영 내용을 이 PC에 보관했습니다.',
} as const;

const READ_STORES = [
  BUSINESS_STORE,
  'salesLedgerEntries',
  'localAppointments',
  'programs',
  'staffMembers',
  'visits',
  'careRecords',
];
const MANAGERS: ReadonlySet<string> = new Set(['director', 'hq']);
const KINDS = ['plan', 'price', 'automation'] as const;
type Kind = (typeof KINDS)[number];

export interface WorkspaceContext {
  actor: WriteActor | null;
  /** The sign-in as it is now: a write is refused when it no longer matches `actor`. */
  currentActor: () => WriteActor | null;
  deviceId: string | null;
  now?: Date;
  /** The central account's binding in use (absent or null: the shop's own connection). */
  binding?: BusinessBinding;
}

/** The records `actor` sees and writes through `context`. */
/** What every workspace operation answers while the shop's local store is not open yet. */
export const STORE_NOT_READY = '로컬 저장소를 준비 중입니다.';

export function scopeOf(context: WorkspaceContext, actor: { id: string }): BusinessScope {
  return { binding: context.binding ?? null, actorId: actor.id };
}

const managerError = () => new ClientError('BUSINESS_MANAGER_REQUIRED', WORKSPACE_MESSAGES.manager);
const same = (a: WriteActor, b: WriteActor | null) =>
  b !== null && b.authenticated === true && a.id === b.id && a.role === b.role && a.storeId === b.storeId;

function manager(context: WorkspaceContext): WriteActor {
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !MANAGERS.has(actor.role) || !same(actor, context.currentActor())) {
    throw managerError();
  }
  return actor;
}

export interface WorkspaceView {
  month: string;
  report: MonthAggregate;
  plan: (PlanDraft & AnyRecord) | null;
  plans: AnyRecord[];
  prices: AnyRecord[];
  reports: AnyRecord[];
  policies: AnyRecord[];
  automation: { enabled: boolean; intervalMinutes: number; revision: number | null; id: string | null };
  programs: AnyRecord[];
  programActivity: Map<string, { completed: number; scheduled: number }>;
  ownStoreId: string;
  businessBinding: BusinessBinding;
}

const latestFirst = (a: AnyRecord, b: AnyRecord) => str(b.updatedAt).localeCompare(str(a.updatedAt));

async function readWorkspace(tx: ClinicTransaction, storeId: string, month: string, now: Date, scope: BusinessScope) {
  const [operations, sales, appointments, programs, staff, visits, careRecords] = (await Promise.all(
    READ_STORES.map((name) =>
      name === BUSINESS_STORE ? tx.objectStore(name).index('storeId').getAll(storeId) : tx.objectStore(name).getAll(),
    ),
  )) as AnyRecord[][];
  const mine = (record: AnyRecord) => !record.storeId || str(record.storeId) === storeId;
  const ofKind = (kind: string) =>
    operations.filter((record) => record.kind === kind && !record.deletedAt && inScope(record, scope));
  const shopPrograms = programs.filter(mine);
  const report = monthAggregate({
    storeId,
    month,
    generatedAt: now.toISOString(),
    sales,
    appointments,
    programs: shopPrograms,
    staff: staff.filter(mine),
  });
  const plans = ofKind('plan').sort(latestFirst);
  const automation = ofKind('automation').sort(latestFirst)[0] ?? null;
  return {
    operations,
    view: {
      month,
      report,
      plan: (plans.find((plan) => plan.month === month) ?? null) as WorkspaceView['plan'],
      plans,
      prices: ofKind('price').sort((a, b) => str(b.observedDate).localeCompare(str(a.observedDate))),
      reports: ofKind('report').sort(latestFirst),
      policies: ofKind('policy').sort(latestFirst),
      automation: {
        enabled: automation?.enabled === true,
        intervalMinutes: Number(automation?.intervalMinutes ?? 15),
        revision: typeof automation?.revision === 'number' ? automation.revision : null,
        id: automation ? str(automation.id) : null,
      },
      programs: shopPrograms.filter((program) => !program.deletedAt),
      programActivity: programActivity(
        month,
        seoulDate(now),
        visits.filter(mine),
        careRecords.filter(mine),
        appointments.filter((appointment) => str(appointment.storeId) === storeId),
      ),
      ownStoreId: storeId,
      businessBinding: scope.binding,
    } satisfies WorkspaceView,
  };
}

/** The month's view of "매장 현황·목표". */
export async function loadWorkspace(db: ClinicDatabase, month: string, context: WorkspaceContext) {
  const actor = manager(context);
  if (!isMonthText(month)) throw new ClientError('BUSINESS_INPUT_INVALID', GOAL_MESSAGES.month);
  const now = context.now ?? new Date();
  return (
    await db.run(READ_STORES, 'readonly', (tx) =>
      readWorkspace(tx as unknown as ClinicTransaction, actor.storeId, month, now, scopeOf(context, actor)),
    )
  ).view;
}

export interface SaveDraft {
  kind: string;
  /** The stored record being edited, absent for a new one. */
  id?: string | null;
  revision?: number | null;
  value: object;
}

/** Validates and stores a plan, price or automation draft with its audit, in one transaction. */
export async function saveOperation(db: ClinicDatabase, draft: SaveDraft, context: WorkspaceContext) {
  const actor = manager(context);
  if (!KINDS.includes(draft.kind as Kind)) throw new ClientError('BUSINESS_INPUT_INVALID', GOAL_MESSAGES.kind);
  const kind = draft.kind as Kind;
  const given = draft.value as AnyRecord;
  const value: AnyRecord =
    kind === 'plan'
      ? { ...validatePlan(given) }
      : kind === 'price'
        ? { ...validatePrice(given) }
        : validateAutomation(given);
  const now = context.now ?? new Date();
  const stamp = { deviceId: context.deviceId, now, actorStoreId: actor.storeId };
  const scope = scopeOf(context, actor);
  return db.run([BUSINESS_STORE, 'programs'], 'readwrite', async (tx) => {
    if (!same(actor, context.currentActor())) throw managerError();
    const named =
      kind === 'plan'
        ? (value.programTargets as AnyRecord[]).map((target) => str(target.programId))
        : kind === 'price' && value.programId
          ? [str(value.programId)]
          : [];
    for (const programId of named) {
      const program = (await tx.objectStore('programs').get(programId)) as AnyRecord | undefined;
      if (!program || program.deletedAt || (program.storeId && program.storeId !== actor.storeId)) {
        throw new ClientError('BUSINESS_INPUT_INVALID', GOAL_MESSAGES.program);
      }
    }
    const store = tx.objectStore(BUSINESS_STORE);
    let before: AnyRecord | null = null;
    let id = str(draft.id);
    if (id) {
      before = ((await store.get(id)) as AnyRecord | undefined) ?? null;
      if (
        !before ||
        before.kind !== kind ||
        str(before.storeId) !== actor.storeId ||
        !inScope(before, scope) ||
        before.revision !== draft.revision
      ) {
        throw new ClientError('BUSINESS_STALE', WORKSPACE_MESSAGES.changed);
      }
    } else if (kind === 'automation') {
      // One automation setting per store and scope: a new one without the stored revision is stale.
      const existing = ((await store.index('storeId').getAll(actor.storeId)) as AnyRecord[]).find(
        (record) => record.kind === 'automation' && inScope(record, scope),
      );
      if (existing) throw new ClientError('BUSINESS_STALE', WORKSPACE_MESSAGES.changed);
      id = scopedId(`automation:${actor.storeId}`, scope);
    } else {
      id = `${kind}:${crypto.randomUUID()}`;
    }
    const saved = await putRecord<AnyRecord>(
      tx,
      BUSINESS_STORE,
      { ...(before ?? {}), ...value, id, kind, storeId: actor.storeId, actorId: actor.id, ...scopeStamp(scope) },
      stamp,
    );
    await putAudit(tx, stamp, actor, id, before, saved);
    return saved;
  });
}

/**
 * The audit record of one business change, written in the change's own transaction; it carries
 * the binding of the record changed, so it is read in the same scope.
 */
export function putAudit(
  tx: ClinicTransaction,
  stamp: WriteContext & { now: Date },
  actor: { id: string; storeId: string },
  subjectId: string,
  before: unknown,
  after: unknown,
  id = `audit:${crypto.randomUUID()}`,
) {
  const bound = [after, before].find((record) => isRecord(record) && isRecord(record.businessBinding)) as
    AnyRecord | undefined;
  return putRecord(
    tx,
    BUSINESS_STORE,
    {
      id,
      kind: 'audit',
      storeId: actor.storeId,
      occurredAt: stamp.now.toISOString(),
      actorId: actor.id,
      subjectId,
      before,
      after,
      ...(bound ? { businessBinding: bound.businessBinding, businessActorId: bound.businessActorId } : {}),
    },
    stamp,
  );
}

const withoutTime = (report: AnyRecord) => {
  const { generatedAt: _generatedAt, ...rest } = report;
  return canonicalJson(rest);
};

/**
 * Queues the month's aggregate for headquarters; when the latest report of the month holds
 * the same aggregate (apart from its time), that one is returned and nothing is added.
 */
export async function queueReport(db: ClinicDatabase, month: string, context: WorkspaceContext) {
  const actor = manager(context);
  if (!isMonthText(month)) throw new ClientError('BUSINESS_INPUT_INVALID', GOAL_MESSAGES.month);
  const now = context.now ?? new Date();
  const stamp = { deviceId: context.deviceId, now, actorStoreId: actor.storeId };
  const scope = scopeOf(context, actor);
  return db.run(READ_STORES, 'readwrite', async (tx) => {
    if (!same(actor, context.currentActor())) throw managerError();
    const { view } = await readWorkspace(tx as unknown as ClinicTransaction, actor.storeId, month, now, scope);
    const latest = view.reports.find((record) => (record.report as AnyRecord | undefined)?.month === month);
    if (latest && withoutTime(latest.report as AnyRecord) === withoutTime(view.report as unknown as AnyRecord)) {
      return { record: latest, queued: false };
    }
    const id = `report:${crypto.randomUUID()}`;
    const record = await putRecord<AnyRecord>(
      tx,
      BUSINESS_STORE,
      {
        id,
        kind: 'report',
        storeId: actor.storeId,
        actorId: actor.id,
        report: view.report,
        state: 'pending',
        ...scopeStamp(scope),
      },
      stamp,
    );
    await putAudit(tx, stamp, actor, id, null, { id, month, state: 'pending', ...scopeStamp(scope) });
    return { record, queued: true };
  });
}
