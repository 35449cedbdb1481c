/**
 * The shop's decision on a program proposal from headquarters: "apply" takes the proposal's
 * price and duration into the program (queued for synchronisation) and "decline" keeps it,
 * both in one transaction with the proposal's new state and its audit. The next exchange
 * pass sends the decision.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { str, type AnyRecord } from '../customers/common';
import { recordChange } from '../sync/outbox';
import { inScope, sameBinding, scopeStamp, type BusinessScope } from './binding';
import { BUSINESS_STORE } from './keys';
import { putAudit, scopeOf, type WorkspaceContext } from './workspace';

export const PROPOSAL_MESSAGES = {
  manager: '매장 관리 권한으로 확인해주세요.',
  targetDirector: '해당 매장관리자가 제안을 확인해주세요.',
  decision: '적용 여부와 확인 사유를 남겨주세요.',
  state: '제안 상태가 바뀌었거나 다른 매장의 제안입니다. 해당 매장에서 확인해주세요.',
  program: '매장 프로그램이 제안 이후 바뀌었습니다. 새 기준으로 제안을 확인해주세요.',
  saved: '매장 확인 결과를 보관했습니다.',
  empty: '받은 제안이 없습니다. 기존 매장 가격·행사는 그대로 유지됩니다.',
} as const;

const STORES = [BUSINESS_STORE, 'programs', 'syncOutbox', 'syncMeta'];
const fail = (code: string, message: string) => new ClientError(code, message);

export interface PolicyDecision {
  id: string;
  revision: number;
  decision: string;
  reason: string;
  confirmed: boolean;
}

/** Records the shop's decision on an offered proposal aimed at this shop, at the revision seen. */
export async function decidePolicy(db: ClinicDatabase, input: PolicyDecision, context: WorkspaceContext) {
  const actor = context.actor;
  const signedIn = context.currentActor();
  if (
    !actor ||
    actor.authenticated !== true ||
    (actor.role !== 'director' && actor.role !== 'hq') ||
    !signedIn ||
    signedIn.id !== actor.id ||
    signedIn.role !== actor.role ||
    signedIn.storeId !== actor.storeId
  ) {
    throw fail('BUSINESS_MANAGER_REQUIRED', PROPOSAL_MESSAGES.manager);
  }
  const reason = str(input.reason).trim();
  if (input.confirmed !== true || !['apply', 'decline'].includes(input.decision) || reason === '') {
    throw fail('BUSINESS_INPUT_INVALID', PROPOSAL_MESSAGES.decision);
  }
  const now = context.now ?? new Date();
  const stamp = { deviceId: context.deviceId, now, actorStoreId: actor.storeId };
  return db.run(STORES, 'readwrite', async (tx) => {
    const current = context.currentActor();
    if (!current || current.id !== actor.id || current.role !== actor.role) {
      throw fail('BUSINESS_MANAGER_REQUIRED', PROPOSAL_MESSAGES.manager);
    }
    const store = tx.objectStore(BUSINESS_STORE);
    const policy = (await store.get(input.id)) as AnyRecord | undefined;
    // With a central account only the director of the target store decides.
    if (policy?.businessBinding && actor.role !== 'director') {
      throw fail('BUSINESS_MANAGER_REQUIRED', PROPOSAL_MESSAGES.targetDirector);
    }
    if (
      !policy ||
      policy.kind !== 'policy' ||
      !inScope(policy, scopeOf(context, actor)) ||
      str(policy.storeId) !== actor.storeId ||
      str(policy.targetStoreId) !== actor.storeId ||
      policy.status !== 'offered' ||
      policy.revision !== input.revision
    ) {
      throw fail('BUSINESS_STALE', PROPOSAL_MESSAGES.state);
    }
    let program: (AnyRecord & { id: string }) | null = null;
    if (input.decision === 'apply') {
      const stored = (await tx.objectStore('programs').get(str(policy.programId))) as AnyRecord | undefined;
      if (!stored || stored.deletedAt || stored.revision !== policy.programRevision) {
        throw fail('BUSINESS_STALE', PROPOSAL_MESSAGES.program);
      }
      program = await putRecord<AnyRecord & { id: string }>(
        tx,
        'programs',
        {
          ...stored,
          id: str(stored.id),
          price: policy.price,
          duration: policy.duration,
          durationMinutes: policy.duration,
        },
        stamp,
      );
      await recordChange(tx, 'programs', program, 'update', actor, context.deviceId, now);
    }
    const decided = await putRecord<AnyRecord>(
      tx,
      BUSINESS_STORE,
      {
        ...policy,
        id: input.id,
        status: input.decision === 'apply' ? 'applied' : 'declined',
        decidedBy: actor.id,
        decidedAt: now.toISOString(),
        decisionReason: [...reason].slice(0, 1000).join(''),
        decisionSyncState: 'pending',
      },
      stamp,
    );
    await putAudit(tx, stamp, actor, input.id, policy, decided, `POLICY-DECISION-${input.id}`);
    return { policy: decided, program };
  });
}

/** The shop's program proposals of `scope`, newest first. */
export async function listPolicies(db: ClinicDatabase, storeId: string, scope: BusinessScope): Promise<AnyRecord[]> {
  const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  return all
    .filter((record) => record.kind === 'policy' && !record.deletedAt && inScope(record, scope))
    .sort((a, b) => str(b.updatedAt).localeCompare(str(a.updatedAt)));
}

export const OFFER_MESSAGES = {
  headquarters: '본사 계정으로 제안해주세요.',
  store: '현재 본사 계정에 연결된 매장을 선택해주세요.',
  aggregate: '해당 매장의 최신 프로그램 집계를 받은 뒤 제안해주세요.',
  sent: '보낸 제안은 덮어쓰지 않습니다. 새 제안으로 등록해주세요.',
  changed: '운영 내용이 바뀌었습니다. 최신 내용을 확인해주세요.',
  fields: '제안할 프로그램·가격·시간·사유를 확인해주세요.',
} as const;

export interface ProposalDraft {
  id?: string | null;
  revision?: number | null;
  targetStoreId: string;
  programId: string;
  programRevision: number;
  price: number;
  duration: number;
  reason: string;
}

const whole = (value: unknown, min: number, max: number) =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;

/**
 * A headquarters proposal to a store of the account, checked against the latest monthly
 * aggregate received from that store (the program active at the revision proposed on). It is
 * stored "pending" for the next exchange pass; a proposal already sent is never overwritten.
 */
export async function saveProposal(db: ClinicDatabase, draft: ProposalDraft, context: WorkspaceContext) {
  const actor = context.actor;
  const signedIn = context.currentActor();
  if (!actor || actor.authenticated !== true || !signedIn || signedIn.id !== actor.id || signedIn.role !== actor.role) {
    throw fail('BUSINESS_MANAGER_REQUIRED', '현재 관리 권한으로 다시 로그인해주세요.');
  }
  if (actor.role !== 'hq') throw fail('BUSINESS_MANAGER_REQUIRED', OFFER_MESSAGES.headquarters);
  const targetStoreId = str(draft.targetStoreId);
  const programId = str(draft.programId);
  const reason = str(draft.reason).trim();
  if (
    !targetStoreId ||
    !programId ||
    !whole(draft.programRevision, 1, Number.MAX_SAFE_INTEGER) ||
    !whole(draft.price, 0, 100_000_000) ||
    !whole(draft.duration, 1, 720) ||
    reason.length > 1000
  ) {
    throw fail('BUSINESS_INPUT_INVALID', OFFER_MESSAGES.fields);
  }
  const now = context.now ?? new Date();
  const stamp = { deviceId: context.deviceId, now, actorStoreId: actor.storeId };
  const scope = scopeOf(context, actor);
  return db.run([BUSINESS_STORE], 'readwrite', async (tx) => {
    const store = tx.objectStore(BUSINESS_STORE);
    const mine = (await store.index('storeId').getAll(actor.storeId)) as AnyRecord[];
    const target = offerTargets(mine, scope).find((candidate) => candidate.storeId === targetStoreId);
    if (!target) throw fail('BUSINESS_INPUT_INVALID', OFFER_MESSAGES.store);
    const program = target.catalog.find((item) => str(item.id) === programId);
    if (!program || program.active === false || program.revision !== draft.programRevision) {
      throw fail('BUSINESS_STALE', OFFER_MESSAGES.aggregate);
    }
    let before: AnyRecord | null = null;
    let id = str(draft.id);
    if (id) {
      before = ((await store.get(id)) as AnyRecord | undefined) ?? null;
      if (!before || before.kind !== 'policy' || str(before.storeId) !== actor.storeId || !inScope(before, scope)) {
        throw fail('BUSINESS_STALE', OFFER_MESSAGES.changed);
      }
      if (before.origin !== 'local' || before.syncState !== 'pending' || before.remotePolicyId) {
        throw fail('BUSINESS_STALE', OFFER_MESSAGES.sent);
      }
      if (before.revision !== draft.revision) throw fail('BUSINESS_STALE', OFFER_MESSAGES.changed);
    } else {
      id = `policy:${crypto.randomUUID()}`;
    }
    const saved = await putRecord<AnyRecord>(
      tx,
      BUSINESS_STORE,
      {
        ...(before ?? {}),
        id,
        kind: 'policy',
        storeId: actor.storeId,
        actorId: actor.id,
        targetStoreId,
        programId,
        programRevision: draft.programRevision,
        programName: str(program.name),
        price: draft.price,
        duration: draft.duration,
        reason,
        status: 'offered',
        origin: 'local',
        syncState: 'pending',
        ...scopeStamp(scope),
      },
      stamp,
    );
    await putAudit(tx, stamp, actor, id, before, saved);
    return saved;
  });
}

/**
 * The stores of the connection of `scope`'s binding (the most recently saved), each with the
 * catalogue of the latest monthly aggregate received from it in `scope`.
 */
function offerTargets(mine: AnyRecord[], scope: BusinessScope) {
  const connection = mine
    .filter((record) => record.kind === 'connection' && !record.deletedAt && sameBinding(record, scope.binding))
    .sort((a, b) => str(b.updatedAt).localeCompare(str(a.updatedAt)))[0];
  const stores = Array.isArray(connection?.storeIds) ? (connection.storeIds as unknown[]).map(str).filter(Boolean) : [];
  const names = new Map(
    (Array.isArray(connection?.stores) ? (connection.stores as unknown[]) : [])
      .filter((store): store is AnyRecord => typeof store === 'object' && store !== null)
      .map((store) => [str(store.id), str(store.name)]),
  );
  return stores.map((storeId) => {
    const received = mine
      .filter(
        (record) =>
          record.kind === 'remote-report' &&
          !record.deletedAt &&
          str(record.sourceStoreId) === storeId &&
          inScope(record, scope),
      )
      .sort((a, b) => Number(b.order) - Number(a.order))[0];
    const report = (received?.entry as AnyRecord | undefined)?.report as AnyRecord | undefined;
    return {
      storeId,
      name: names.get(storeId) || '연결된 매장',
      catalog: Array.isArray(report?.catalog) ? (report.catalog as AnyRecord[]) : [],
    };
  });
}

/** The account's stores with the programs of their latest received aggregate, for a headquarters proposal. */
export async function proposalTargets(db: ClinicDatabase, storeId: string, scope: BusinessScope) {
  const mine = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  return offerTargets(mine, scope).map(({ storeId: target, name, catalog }) => ({
    storeId: target,
    name,
    programs: catalog.filter((program) => program.active !== false),
  }));
}
