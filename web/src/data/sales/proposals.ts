/**
 * Programs presented to a customer in the detailed chart, kept as sales proposals with
 * a snapshot of the program as it was offered. One proposal per visit and program: the
 * same program presented again at the same visit updates its snapshot.
 */
import { ClientError } from '../../base/errors';
import { datedId, putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';

export const PROPOSAL_STORES = ['salesProposals', 'syncOutbox', 'syncMeta'];
export const PROPOSALS_FAILED =
  '차팅은 저장됐지만 추천 프로그램 기록은 저장하지 못했습니다. 추천을 다시 확인해 주세요.';

export interface ProgramProposal {
  customerId: string;
  visitId: string | null;
  programId: string;
  programNameSnapshot: string;
  programCategorySnapshot: string;
  durationSnapshot: number | null;
  listPriceSnapshot: number | null;
  concernSnapshot: string;
  goalSnapshot: string;
  status: 'presented';
}

const number = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** The proposals of the chosen programs that the program list holds, in the order chosen. */
export function proposalsOf(
  selected: readonly string[],
  programs: readonly AnyRecord[],
  context: { customerId: string; visitId: string | null; concern: string; goal: string },
): ProgramProposal[] {
  return selected.flatMap((programId) => {
    const program = programs.find((candidate) => str(candidate.id) === programId);
    if (!program) return [];
    return [
      {
        customerId: context.customerId,
        visitId: context.visitId,
        programId,
        programNameSnapshot: str(program.name),
        programCategorySnapshot: str(program.category),
        durationSnapshot: number(program.duration ?? program.durationMinutes),
        listPriceSnapshot: number(program.price),
        concernSnapshot: context.concern,
        goalSnapshot: context.goal,
        status: 'presented' as const,
      },
    ];
  });
}

/** The proposal's id: one per visit and program; without a visit each presentation is its own. */
export function proposalId(proposal: Pick<ProgramProposal, 'visitId' | 'programId'>, now = new Date()): string {
  return proposal.visitId
    ? `PROPOSAL-${proposal.visitId}-${proposal.programId}`
    : `${datedId('PROPOSAL', now)}-${proposal.programId}`;
}

export async function recordProposalsIn(
  tx: ClinicTransaction,
  proposals: readonly ProgramProposal[],
  context: { actor: WriteActor; deviceId: string | null; now?: Date },
): Promise<AnyRecord[]> {
  const now = context.now ?? new Date();
  const written: AnyRecord[] = [];
  for (const proposal of proposals) {
    if (!proposal.customerId || !proposal.programId) {
      throw new ClientError('INVALID_INPUT', PROPOSALS_FAILED);
    }
    const id = proposalId(proposal, now);
    const stored = (await tx.objectStore('salesProposals').get(id)) as AnyRecord | undefined;
    const current = stored && live(stored) ? stored : null;
    if (current && str(current.customerId) !== proposal.customerId) {
      throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', PROPOSALS_FAILED);
    }
    const record = await putRecord<AnyRecord>(
      tx,
      'salesProposals',
      {
        ...(current ?? {}),
        ...proposal,
        id,
        storeId: context.actor.storeId,
        proposedAt: str(current?.proposedAt) || now.toISOString(),
        proposedByStaffId: context.actor.id,
      },
      { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now },
    );
    await recordChange(
      tx,
      'salesProposals',
      record,
      current ? 'update' : 'create',
      context.actor,
      context.deviceId,
      now,
    );
    written.push(record);
  }
  return written;
}

/** Records the proposals in one transaction (through the edit journal's marker when replayed). */
export function recordProposals(
  db: ClinicDatabase,
  proposals: readonly ProgramProposal[],
  context: { actor: WriteActor; deviceId: string | null; now?: Date; storageReceipt?: StorageReceipt | null },
): Promise<AnyRecord[]> {
  return db.run(PROPOSAL_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => recordProposalsIn(tx, proposals, context)),
  );
}
