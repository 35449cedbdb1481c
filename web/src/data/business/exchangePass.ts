/**
 * One exchange pass of the business workspace for the signed-in manager: the
 * connection is asked, pending daily closes are pushed, proposals and decisions
 * travel both ways, headquarters' research plans and service check are read,
 * and the outcome is kept as the shop's connection record. Each local write
 * runs in its own transaction over `businessOperations`, and every step
 * re-checks that the signed-in actor is still the one the pass started for.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord, type WriteActor } from '../customers/common';
import { canonicalDigest } from '../sync/canonical';
import { inScope, sameBinding, scopedId, scopeStamp, type BusinessBinding, type BusinessScope } from './binding';
import { deliveryOf, pushPendingCloses } from './closeDelivery';
import { handToCustody, refreshCustody } from './custody';
import { connectionContext, type ConnectionOptions, type ConnectionStatus } from './connection';
import type { BusinessExchange } from './exchange';
import { BUSINESS_ID_PREFIXES, BUSINESS_KINDS, BUSINESS_STORE } from './keys';

export const PASS_MESSAGES: Record<string, string> = {
  HQ_CUSTODY_ATTENTION: 'PC 마감 전달 대기함을 확인해주세요. 기존 마감은 보관되어 있습니다.',
  HQ_POLICY_RECEIPT_MISMATCH: '본사 제안 수신 확인이 다릅니다.',
  HQ_DECISION_RECEIPT_MISMATCH: '매장 결정의 수신 확인이 다릅니다.',
  HQ_POLICY_STORE_MISMATCH: '본사 제안의 매장이 다릅니다.',
  HQ_REPORT_SOURCE_MISMATCH: '받은 집계의 원문 참조가 다릅니다.',
  HQ_REPORT_STORE_MISMATCH: '집계의 매장이 다릅니다.',
};
const fail = (code: string) => new ClientError(code, PASS_MESSAGES[code] ?? code);

/** The step of a pass whose refusals have their own texts. */
export const HQ_CLOSES_STEP = 'hq-closes';
/** The headquarters pass of closes names its refusals itself. */
export const HQ_CLOSES_MESSAGES: Record<string, string> = {
  HQ_NOT_CONFIGURED: '본사 연결을 먼저 확인해주세요.',
  HQ_BUSINESS_SCOPE_CHANGED: '본사 계정의 매장 범위가 바뀌었습니다. 다시 확인해주세요.',
};
const closesFail = (code: string) => new ClientError(code, HQ_CLOSES_MESSAGES[code], { step: HQ_CLOSES_STEP });

/** The text of a pass failure with `code`, when the step that met it names its own; else null. */
export function stepFailureText(code: string, step: unknown): string | null {
  return step === HQ_CLOSES_STEP ? (HQ_CLOSES_MESSAGES[code] ?? null) : null;
}

export const AUTOMATION_INTERVALS: readonly number[] = [5, 15, 30];

export interface PassContext {
  db: ClinicDatabase;
  actor: WriteActor;
  /** The shop's exchange function (the transport). */
  exchange: BusinessExchange;
  /** Throws when the signed-in actor is no longer `actor`. */
  assertCurrent?: () => void;
  options?: ConnectionOptions;
  now?: () => Date;
  /**
   * The binding the page shows, whose automation setting decides whether an automatic pass is
   * due; absent: the binding of the last connection check.
   */
  binding?: BusinessBinding;
}

export interface PassResult {
  status: 'connected' | 'not_configured';
  delivered: number;
  awaitingAuthority: number;
  proposals: number;
}

/** The id of the shop's connection record for a binding (none for a shop without central account). */
export function connectionRecordId(storeId: string, binding: unknown): string {
  const key = isRecord(binding) ? canonicalDigest(binding) : 'local';
  return `${BUSINESS_ID_PREFIXES.connection}${storeId}:${key}`;
}

async function readKind(db: ClinicDatabase, storeId: string, kind: string): Promise<AnyRecord[]> {
  const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  return all.filter((record) => record.kind === kind);
}

/** The stored connection record of the shop for `binding`, or null. */
export async function readConnection(
  db: ClinicDatabase,
  storeId: string,
  binding: unknown = null,
): Promise<AnyRecord | null> {
  const id = connectionRecordId(storeId, binding);
  return ((await db.run(BUSINESS_STORE, 'readonly', (tx) => tx.objectStore(BUSINESS_STORE).get(id))) ??
    null) as AnyRecord | null;
}

/** The shop's most recently checked connection record (of whichever binding), or null. */
export async function latestConnection(db: ClinicDatabase, storeId: string): Promise<AnyRecord | null> {
  const records = await readKind(db, storeId, BUSINESS_KINDS.connection);
  records.sort((a, b) => (str(a.checkedAt) < str(b.checkedAt) ? -1 : 1));
  return records[records.length - 1] ?? null;
}

/** The automation setting stored in `scope` (the latest save), else disabled every 15 minutes. */
export async function readAutomation(
  db: ClinicDatabase,
  storeId: string,
  scope: BusinessScope,
): Promise<{ enabled: boolean; intervalMinutes: number }> {
  const saved = (await readKind(db, storeId, 'automation'))
    .filter((record) => inScope(record, scope))
    .sort((a, b) => (str(a.updatedAt) < str(b.updatedAt) ? -1 : 1));
  const latest = saved[saved.length - 1];
  if (!latest || !AUTOMATION_INTERVALS.includes(Number(latest.intervalMinutes))) {
    return { enabled: false, intervalMinutes: 15 };
  }
  return { enabled: latest.enabled === true, intervalMinutes: Number(latest.intervalMinutes) };
}

async function saveConnection(ctx: PassContext, binding: unknown, fields: AnyRecord): Promise<AnyRecord> {
  const now = (ctx.now?.() ?? new Date()).toISOString();
  const id = connectionRecordId(ctx.actor.storeId, binding);
  return ctx.db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    ctx.assertCurrent?.();
    const store = tx.objectStore(BUSINESS_STORE);
    const held = (await store.get(id)) as AnyRecord | undefined;
    const record: AnyRecord = {
      plans: [],
      storeIds: [],
      stores: [],
      researchStoreId: null,
      dailyDelivery: null,
      service: null,
      serviceCheck: null,
      lastServiceCheck: null,
      ...held,
      ...fields,
      id,
      kind: BUSINESS_KINDS.connection,
      storeId: ctx.actor.storeId,
      checkedAt: now,
      revision: Number(held?.revision ?? 0) + 1,
      createdAt: held?.createdAt ?? now,
      updatedAt: now,
      actorId: ctx.actor.id,
      ...scopeStamp({ binding: isRecord(binding) ? binding : null, actorId: ctx.actor.id }),
    };
    await store.put(record);
    return record;
  });
}

const passScope = (ctx: PassContext, binding: unknown): BusinessScope => ({
  binding: isRecord(binding) ? binding : null,
  actorId: ctx.actor.id,
});

async function updatePolicy(ctx: PassContext, id: string, change: (held: AnyRecord) => AnyRecord | null) {
  await ctx.db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    ctx.assertCurrent?.();
    const store = tx.objectStore(BUSINESS_STORE);
    const held = (await store.get(id)) as AnyRecord | undefined;
    if (!held) return;
    const next = change(held);
    if (next) await store.put({ ...next, updatedAt: (ctx.now?.() ?? new Date()).toISOString() });
  });
}

/** Sends the shop's pending proposals (headquarters actors) and decisions; returns the count sent. */
async function sendProposals(ctx: PassContext, exchange: BusinessExchange, binding: unknown): Promise<number> {
  const policies = (await readKind(ctx.db, ctx.actor.storeId, 'policy')).filter((p) => sameBinding(p, binding));
  let sent = 0;
  for (const policy of policies) {
    if (ctx.actor.role === 'hq' && policy.syncState === 'pending') {
      const request = {
        action: 'policy.offer',
        storeId: str(policy.targetStoreId) || ctx.actor.storeId,
        policyId: str(policy.id),
        programId: policy.programId,
        programRevision: policy.programRevision,
        price: policy.price,
        duration: policy.duration,
        reason: policy.reason,
        catalogReference: policy.catalogReference ?? null,
      };
      try {
        const answer = await exchange(request);
        if (
          !isRecord(answer) ||
          answer.policyId !== request.policyId ||
          answer.storeId !== request.storeId ||
          typeof answer.remotePolicyId !== 'string' ||
          !Number.isSafeInteger(answer.remoteRevision)
        ) {
          throw fail('HQ_POLICY_RECEIPT_MISMATCH');
        }
        await updatePolicy(ctx, str(policy.id), (held) => ({
          ...held,
          syncState: 'acknowledged',
          remotePolicyId: answer.remotePolicyId,
          remoteRevision: answer.remoteRevision,
        }));
        sent += 1;
      } catch (error) {
        if (!isRecord(error) || error.code !== 'HQ_CATALOG_STALE') throw error;
        await updatePolicy(ctx, str(policy.id), (held) => ({ ...held, syncState: 'held', code: 'HQ_CATALOG_STALE' }));
      }
    } else if (
      policy.decisionSyncState === 'pending' &&
      (policy.status === 'applied' || policy.status === 'declined') &&
      typeof policy.remotePolicyId === 'string'
    ) {
      const answer = await exchange({
        action: 'policy.decision',
        storeId: ctx.actor.storeId,
        remotePolicyId: policy.remotePolicyId,
        remoteRevision: policy.remoteRevision,
        decision: policy.status === 'applied' ? 'apply' : 'decline',
        reason: str(policy.decisionReason),
      });
      if (
        !isRecord(answer) ||
        answer.status !== policy.status ||
        answer.remotePolicyId !== policy.remotePolicyId ||
        answer.storeId !== ctx.actor.storeId
      ) {
        throw fail('HQ_DECISION_RECEIPT_MISMATCH');
      }
      await updatePolicy(ctx, str(policy.id), (held) => ({ ...held, decisionSyncState: 'acknowledged' }));
      sent += 1;
    }
  }
  return sent;
}

/**
 * Stores the proposals headquarters lists for `storeId`, unless the local copy
 * waits to send a decision or holds a newer remote revision. A proposal this PC
 * offered itself is that proposal's record, not a second one.
 */
async function receiveProposals(
  ctx: PassContext,
  exchange: BusinessExchange,
  storeId: string,
  binding: unknown,
): Promise<number> {
  const answer = await exchange({ action: 'policies.list', storeId });
  const listed = isRecord(answer) && Array.isArray(answer.policies) ? answer.policies : [];
  for (const item of listed) {
    if (
      !isRecord(item) ||
      item.storeId !== storeId ||
      typeof item.id !== 'string' ||
      item.id === '' ||
      !Number.isSafeInteger(item.revision)
    ) {
      throw fail('HQ_POLICY_STORE_MISMATCH');
    }
  }
  let stored = 0;
  const now = (ctx.now?.() ?? new Date()).toISOString();
  const scope = passScope(ctx, binding);
  await ctx.db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    ctx.assertCurrent?.();
    const store = tx.objectStore(BUSINESS_STORE);
    const mine = ((await store.index('storeId').getAll(ctx.actor.storeId)) as AnyRecord[]).filter(
      (record) => record.kind === 'policy' && record.origin === 'local' && inScope(record, scope),
    );
    for (const item of listed as AnyRecord[]) {
      const offered = mine.find((record) => record.remotePolicyId === item.id && str(record.targetStoreId) === storeId);
      const id = offered ? str(offered.id) : scopedId(`policy:remote:${storeId}:${str(item.id)}`, scope);
      const held = (await store.get(id)) as AnyRecord | undefined;
      if (held && (held.decisionSyncState === 'pending' || Number(held.remoteRevision) >= Number(item.revision))) {
        continue;
      }
      await store.put({
        ...held,
        id,
        kind: 'policy',
        storeId: ctx.actor.storeId,
        targetStoreId: storeId,
        programId: item.programId ?? null,
        programRevision: item.programRevision ?? null,
        programName: str(item.programName),
        price: item.price ?? null,
        duration: item.duration ?? null,
        reason: str(item.reason),
        status: held?.status ?? 'offered',
        catalogReference: item.catalogReference ?? null,
        origin: held?.origin ?? 'headquarters',
        syncState: 'acknowledged',
        remotePolicyId: item.id,
        remoteRevision: item.revision,
        revision: Number(held?.revision ?? 0) + 1,
        createdAt: held?.createdAt ?? now,
        updatedAt: now,
        actorId: ctx.actor.id,
        ...scopeStamp(scope),
      });
      stored += 1;
    }
  });
  return stored;
}

/**
 * For a headquarters actor: each store's closes and monthly reports; older copies
 * never replace newer ones. It needs a configured connection, and every close
 * answered must be of the store asked: a close of another store means the
 * account's store scope moved under the pass, which then stops.
 */
async function collectRemote(
  ctx: PassContext,
  exchange: BusinessExchange,
  storeId: string,
  binding: unknown,
  configured: boolean,
): Promise<void> {
  if (!configured) throw closesFail('HQ_NOT_CONFIGURED');
  const scope = passScope(ctx, binding);
  const closes = await exchange({ action: 'closes.list', storeId });
  const reports = await exchange({ action: 'reports.list', storeId });
  const remote: AnyRecord[] = [];
  for (const entry of isRecord(closes) && Array.isArray(closes.closes) ? closes.closes : []) {
    const close = isRecord(entry) && isRecord(entry.close) ? entry.close : null;
    if (!close) continue;
    if (close.storeId !== storeId) throw closesFail('HQ_BUSINESS_SCOPE_CHANGED');
    remote.push({
      id: scopedId(`remote-daily-close:${storeId}:${str(close.businessDate)}`, scope),
      kind: 'remote-daily-close',
      order: Number(close.revision),
      value: entry,
    });
  }
  for (const entry of isRecord(reports) && Array.isArray(reports.reports) ? reports.reports : []) {
    if (!isRecord(entry) || !isRecord(entry.report)) continue;
    if (entry.hash !== canonicalDigest(entry.report)) throw fail('HQ_REPORT_SOURCE_MISMATCH');
    if (entry.report.storeId !== storeId) throw fail('HQ_REPORT_STORE_MISMATCH');
    remote.push({
      id: scopedId(`remote-report:${storeId}:${str(entry.report.month)}`, scope),
      kind: 'remote-report',
      order: Date.parse(str(entry.report.generatedAt)) || 0,
      value: entry,
    });
  }
  const now = (ctx.now?.() ?? new Date()).toISOString();
  await ctx.db.run(BUSINESS_STORE, 'readwrite', async (tx) => {
    ctx.assertCurrent?.();
    const store = tx.objectStore(BUSINESS_STORE);
    for (const item of remote) {
      const held = (await store.get(str(item.id))) as AnyRecord | undefined;
      if (held && Number(held.order) >= Number(item.order)) continue;
      await store.put({
        id: item.id,
        kind: item.kind,
        storeId: ctx.actor.storeId,
        sourceStoreId: storeId,
        order: item.order,
        entry: item.value,
        revision: Number(held?.revision ?? 0) + 1,
        createdAt: held?.createdAt ?? now,
        updatedAt: now,
        actorId: ctx.actor.id,
        ...scopeStamp(scope),
      });
    }
  });
}

/** One pass of the business exchange; see the module comment. */
export async function runExchangePass(ctx: PassContext): Promise<PassResult> {
  const storeId = ctx.actor.storeId;
  ctx.assertCurrent?.();
  const connection = await connectionContext({ storeId }, ctx.exchange, ctx.options);
  const status: ConnectionStatus = connection.status;
  const exchange = connection.exchange;
  const binding = status.businessBinding ?? null;
  const result: PassResult = { status: 'connected', delivered: 0, awaitingAuthority: 0, proposals: 0 };
  try {
    if (typeof status.dailyCloseCustodyCode === 'string' && status.dailyCloseCustodyCode !== '') {
      throw fail('HQ_CUSTODY_ATTENTION');
    }
    if (!status.configured) {
      await saveConnection(ctx, binding, {
        status: 'not_configured',
        code: str(status.code) || 'HQ_NOT_CONFIGURED',
        step: null,
        central: false,
      });
      return { ...result, status: 'not_configured' };
    }
    if (status.dailyCloseCustody === true) {
      const handed = await handToCustody(ctx.db, exchange, ctx.actor, storeId, deliveryOf(status));
      await refreshCustody(ctx.db, exchange, storeId);
      result.delivered = handed.delivered;
      result.awaitingAuthority = handed.awaitingAuthority;
    } else if (status.directoryBusiness !== true) {
      const pushed = await pushPendingCloses(ctx.db, exchange, ctx.actor, storeId);
      result.delivered = pushed.delivered;
      result.awaitingAuthority = pushed.awaitingAuthority;
    }
    result.proposals += await sendProposals(ctx, exchange, binding);
    const visit =
      status.directoryBusiness === true
        ? (status.storeIds ?? [])
        : ctx.actor.role === 'hq' && Array.isArray(status.storeIds) && status.storeIds.length > 0
          ? (status.storeIds as string[])
          : [storeId];
    for (const target of visit) {
      ctx.assertCurrent?.();
      result.proposals += await receiveProposals(ctx, exchange, target, binding);
      if (ctx.actor.role === 'hq') await collectRemote(ctx, exchange, target, binding, status.configured === true);
    }
    const researchStoreId = visit[0] ?? storeId;
    const plans = await exchange({ action: 'consulting.plans', storeId: researchStoreId });
    let serviceCheck: AnyRecord;
    const checkedAt = (ctx.now?.() ?? new Date()).toISOString();
    try {
      const system = await exchange({ action: 'system.status', storeId: researchStoreId });
      serviceCheck = {
        schema: 'QV-HQ-SERVICE-CHECK-1',
        state: 'received',
        storeId: researchStoreId,
        checkedAt,
        code: null,
        result: system,
      };
    } catch (error) {
      const code = isRecord(error) && typeof error.code === 'string' ? error.code : 'HQ_CONNECTION_FAILED';
      if (code === 'HQ_BACKGROUND_DEFERRED') throw error;
      serviceCheck = {
        schema: 'QV-HQ-SERVICE-CHECK-1',
        state: 'failed',
        storeId: researchStoreId,
        checkedAt,
        code,
        result: null,
      };
    }
    await saveConnection(ctx, binding, {
      status: 'connected',
      code: null,
      step: null,
      central: status.central === true,
      plans: isRecord(plans) && Array.isArray(plans.plans) ? plans.plans : [],
      storeIds: visit,
      stores: status.stores ?? [],
      researchStoreId,
      dailyDelivery:
        status.dailyCloseCustody === true ? 'custody' : status.directoryBusiness === true ? 'central' : 'push',
      service: status.destinationId ?? null,
      serviceCheck,
      ...(serviceCheck.state === 'received' ? { lastServiceCheck: serviceCheck } : {}),
    });
    return result;
  } catch (error) {
    const code = isRecord(error) && typeof error.code === 'string' && error.code ? error.code : 'HQ_CONNECTION_FAILED';
    if (code === 'HQ_BACKGROUND_DEFERRED') {
      throw new ClientError(code, error instanceof Error ? error.message : code, { businessWorkChanged: true });
    }
    try {
      const step = isRecord(error) && typeof error.step === 'string' ? error.step : null;
      await saveConnection(ctx, binding, { status: 'waiting', code, step });
    } catch {
      // The pass's own failure is what the caller needs; the record stays as it was.
    }
    throw error;
  }
}

export type AutomaticResult = { result: 'disabled' | 'not_due' } | { result: 'ran'; pass: PassResult };

/**
 * The automatic pass: runs when forced, or when automation is enabled and the
 * last connection check is at least the interval ago; otherwise nothing is sent.
 */
export async function runAutomaticPass(ctx: PassContext, forced = false): Promise<AutomaticResult> {
  if (!forced) {
    const records = await readKind(ctx.db, ctx.actor.storeId, BUSINESS_KINDS.connection);
    const binding =
      ctx.binding !== undefined
        ? ctx.binding
        : ((await latestConnection(ctx.db, ctx.actor.storeId))?.businessBinding ?? null);
    const automation = await readAutomation(ctx.db, ctx.actor.storeId, passScope(ctx, binding));
    if (!automation.enabled) return { result: 'disabled' };
    const last = Math.max(0, ...records.map((record) => Date.parse(str(record.checkedAt)) || 0));
    const now = (ctx.now?.() ?? new Date()).getTime();
    if (now - last < automation.intervalMinutes * 60_000) return { result: 'not_due' };
  }
  return { result: 'ran', pass: await runExchangePass(ctx) };
}
