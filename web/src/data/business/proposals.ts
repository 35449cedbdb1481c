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
import { BUSINESS_STORE } from './keys';
import type { WorkspaceContext } from './workspace';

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
    await putRecord(
      tx,
      BUSINESS_STORE,
      {
        id: `POLICY-DECISION-${input.id}`,
        kind: 'audit',
        storeId: actor.storeId,
        occurredAt: now.toISOString(),
        actorId: actor.id,
        subjectId: input.id,
        before: policy,
        after: decided,
      },
      stamp,
    );
    return { policy: decided, program };
  });
}

/** The shop's program proposals, newest first. */
export async function listPolicies(db: ClinicDatabase, storeId: string): Promise<AnyRecord[]> {
  const all = (await db.run(BUSINESS_STORE, 'readonly', (tx) =>
    tx.objectStore(BUSINESS_STORE).index('storeId').getAll(storeId),
  )) as AnyRecord[];
  return all
    .filter((record) => record.kind === 'policy' && !record.deletedAt)
    .sort((a, b) => str(b.updatedAt).localeCompare(str(a.updatedAt)));
}
