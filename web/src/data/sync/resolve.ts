/**
 * The staff's resolution of kept conflicts. A program conflict is settled by a
 * director or headquarters with a reason, against the local revision the user saw;
 * a workspace conflict by a choice per overlapping item, which also settles the
 * workspace's author reviews with the resolver's decision. Both queue the chosen
 * record as a new change whose base is the hub's current revision.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import {
  DEFAULT_STORE,
  MESSAGES,
  PROGRAMS_STORE,
  REALM_PREFIX,
  WORKSPACE_ARRAYS,
  WORKSPACE_STORE,
  syncError,
} from './constants';
import { putWorkspaceResolution } from './conflicts';
import { grantOf, recordChange, type SyncActor } from './outbox';
import { readProfile } from './profile';
import { openReviewsOf } from './reviews';
import { buildWorkspace, mergeWithChoices, writeWorkspace, type Choice, type Workspace } from './workspace';

type AnyRecord = Record<string, unknown>;

export interface ResolveContext {
  actor: SyncActor;
  deviceId: string;
  now?: Date;
}

const LEADERS: ReadonlySet<string> = new Set(['director', 'hq']);
const STALE_OPERATION: ReadonlySet<string> = new Set(['pending', 'failed', 'conflict', 'rejected']);
const STALE_ITEM: ReadonlySet<string> = new Set([
  'pending',
  'staged',
  'failed',
  'conflict',
  'blocked_auth',
  'blocked_safety',
  'rejected',
]);

/** The hub's side of a conflict: what the hub holds now. */
function hubPayloadOf(conflict: AnyRecord): AnyRecord | null {
  const payload = conflict.source === 'pull' ? conflict.proposedPayload : conflict.currentPayload;
  return isRecord(payload) ? payload : null;
}

function checkProgram(record: AnyRecord): void {
  const nonNegative = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;
  const duration = record.durationMinutes ?? record.duration;
  const valid =
    typeof record.name === 'string' &&
    record.name.trim() !== '' &&
    nonNegative(duration) &&
    nonNegative(record.price) &&
    (record.sessions === undefined || record.sessions === null || nonNegative(record.sessions)) &&
    (record.tags === undefined || (Array.isArray(record.tags) && record.tags.every((tag) => typeof tag === 'string')));
  if (!valid) throw syncError('INVALID_PAYLOAD', 'the chosen program is incomplete');
}

export interface ProgramResolution {
  conflictId: string;
  choice: 'keepLocal' | 'keepHub' | 'selectFields';
  fieldChoices?: Record<string, 'local' | 'hub'>;
  reason: string;
  seenLocalRevision: number;
}

export async function resolveProgramConflict(
  db: ClinicDatabase,
  input: ProgramResolution,
  context: ResolveContext,
): Promise<AnyRecord> {
  const { actor } = context;
  if (!LEADERS.has(String(actor.role)) || grantOf(actor) === null) {
    throw syncError('ROLE_NOT_ALLOWED', 'program conflicts are settled by a director or headquarters');
  }
  if (typeof input.reason !== 'string' || input.reason.trim() === '')
    throw syncError('INVALID_PAYLOAD', 'reason required');
  const now = context.now ?? new Date();
  const at = now.toISOString();
  const stores = ['syncConflicts', 'programs', 'syncOperations', 'syncOutbox', 'syncState', 'syncMeta'];
  return db.run(stores, 'readwrite', async (tx) => {
    const conflicts = tx.objectStore('syncConflicts');
    const conflict = (await conflicts.get(input.conflictId)) as AnyRecord | undefined;
    if (
      !conflict ||
      conflict.status !== 'open' ||
      conflict.storeName !== PROGRAMS_STORE ||
      !String(conflict.realmId ?? '').startsWith(REALM_PREFIX)
    ) {
      throw syncError('CONFLICT_NOT_OPEN', 'the conflict is not open');
    }
    const recordId = String(conflict.recordId);
    const local = (await tx.objectStore('programs').get(recordId)) as AnyRecord | undefined;
    if (!local || (local.storeId ?? DEFAULT_STORE) !== actor.storeId) {
      throw syncError('STORE_NOT_ALLOWED', 'the program belongs to another store');
    }
    if (local.revision !== input.seenLocalRevision) throw syncError('INVALID_REVISION', MESSAGES.programChanged);
    const all = (await conflicts.index('recordId').getAll(recordId)) as AnyRecord[];
    const open = all.filter((c) => c.storeName === PROGRAMS_STORE && c.status === 'open');
    if (open.some((c) => c.id !== conflict.id && String(c.receivedAtLocal) > String(conflict.receivedAtLocal))) {
      throw syncError('INVALID_REVISION', MESSAGES.programChanged);
    }
    const hub = hubPayloadOf(conflict) ?? {};
    let chosen: AnyRecord;
    if (input.choice === 'keepLocal') chosen = { ...local };
    else if (input.choice === 'keepHub') chosen = { ...local, ...hub };
    else {
      chosen = { ...local };
      for (const [field, side] of Object.entries(input.fieldChoices ?? {})) {
        const source = side === 'hub' ? hub : local;
        if (field in source) chosen[field] = source[field];
        else delete chosen[field];
      }
    }
    checkProgram(chosen);
    const hubRevision = Number.isSafeInteger(conflict.currentRecordRevision)
      ? (conflict.currentRecordRevision as number)
      : 0;
    const chosenRevision = Number.isSafeInteger(chosen.revision) ? (chosen.revision as number) : 0;
    const program = {
      ...chosen,
      id: recordId,
      storeId: local.storeId ?? DEFAULT_STORE,
      synthetic: true,
      revision: Math.max(input.seenLocalRevision, hubRevision, chosenRevision) + 1,
      hubRecordRevision: hubRevision,
      syncedRecordRevision: hubRevision,
      authorityRecoveryPending: false,
      updatedAt: at,
    };
    await tx.objectStore('programs').put(program);
    const resolution = {
      resolutionOfConflictId: conflict.id,
      resolutionChoice: input.choice,
      resolutionFieldChoices: input.fieldChoices ?? null,
      resolutionReason: input.reason,
      resolutionBaseRevision: hubRevision,
      resolutionLocalRevision: input.seenLocalRevision,
      resolvedByStaffId: actor.id,
      resolvedByDeviceId: context.deviceId,
      resolvedAtLocal: at,
    };
    const superseded: string[] = [];
    const operations = tx.objectStore('syncOperations');
    for (const op of (await operations.index('recordId').getAll(recordId)) as AnyRecord[]) {
      if (op.storeName !== PROGRAMS_STORE || !STALE_OPERATION.has(String(op.status)) || op.resolvedAt) continue;
      superseded.push(String(op.operationId));
      await operations.put({
        ...op,
        status: 'rejected',
        retryable: false,
        lastErrorCode: 'PROGRAM_CONFLICT_RESOLVED',
        resolvedAt: at,
        ...resolution,
      });
    }
    const item = await recordChange(tx, PROGRAMS_STORE, program, 'update', actor, context.deviceId, now);
    if (item) {
      await tx.objectStore('syncOutbox').put({ ...item, baseRevision: hubRevision, ...resolution });
    }
    const audit = {
      hubPayloadAtConflict: hub,
      localPayloadAtConflict: conflict.source === 'pull' ? conflict.currentPayload : conflict.proposedPayload,
      localPayloadAtDecision: local,
      selectedPayload: program,
      supersededOperationIds: superseded,
    };
    for (const c of open) {
      await conflicts.put({
        ...c,
        status: 'resolved',
        resolutionState: 'resolved',
        resolutionChoice: input.choice,
        resolutionReason: input.reason,
        resolutionOperationId: null,
        selectedPayload: program,
        resolvedByStaffId: actor.id,
        resolvedAtLocal: at,
        updatedAtLocal: at,
        audit,
      });
    }
    return program;
  });
}

export interface WorkspaceResolution {
  conflictId: string;
  choices: Record<string, Choice>;
  reason?: string;
}

export async function resolveWorkspaceConflict(
  db: ClinicDatabase,
  input: WorkspaceResolution,
  context: ResolveContext,
): Promise<Workspace> {
  const grant = grantOf(context.actor);
  if (!grant) throw syncError('AUTH_REQUIRED', MESSAGES.authRequired);
  const now = context.now ?? new Date();
  const stores = [
    'syncConflicts',
    'syncOperations',
    'syncOutbox',
    'syncState',
    'syncMeta',
    'customers',
    ...WORKSPACE_ARRAYS,
  ];
  return db.run(stores, 'readwrite', async (tx) => {
    const conflicts = tx.objectStore('syncConflicts');
    const conflict = (await conflicts.get(input.conflictId)) as AnyRecord | undefined;
    if (!conflict || conflict.status !== 'open' || conflict.storeName !== WORKSPACE_STORE) {
      throw syncError('CONFLICT_NOT_OPEN', 'the conflict is not open');
    }
    const customerId = String(conflict.recordId);
    const local = await buildWorkspace(tx, customerId);
    if (!local) throw syncError('CUSTOMER_WORKSPACE_IDENTITY_MISMATCH', 'the customer is missing');
    const profile = await readProfile(tx);
    const meta = ((await tx.objectStore('syncMeta').get(`customer-workspace:${customerId}`)) ?? {}) as AnyRecord;
    const base =
      meta.commonBaseRealmId === profile.realmId && isRecord(meta.commonBasePayload)
        ? (meta.commonBasePayload as Workspace)
        : null;
    const hub = (hubPayloadOf(conflict) as Workspace | null) ?? local;
    const merged = mergeWithChoices(base, local, hub, input.choices);
    const hubRevision = Number.isSafeInteger(conflict.currentRecordRevision)
      ? (conflict.currentRecordRevision as number)
      : 0;
    const reason = input.reason ?? '';
    const at = now.toISOString();
    const reviews = await openReviewsOf(tx, customerId, {
      version: 1,
      confirmed: true,
      reviewer: context.actor.id,
      reason,
      reviewedAt: at,
    });
    if (Object.keys(reviews).length > 0 && reason.trim() === '') {
      throw syncError('INVALID_PAYLOAD', 'a reason is required to settle author reviews');
    }
    merged.metadata = {
      ...merged.metadata,
      ...reviews,
      resolutionOfConflictId: conflict.id,
      localRevision: Math.max(merged.metadata.localRevision, hubRevision + 1),
    };
    await writeWorkspace(tx, merged);
    await putWorkspaceResolution(tx, {
      workspace: merged,
      hubRevision,
      conflictId: String(conflict.id),
      choice: 'items',
      reason,
      actor: context.actor,
      grant,
      deviceId: context.deviceId,
      now,
    });
    await conflicts.put({
      ...conflict,
      status: 'resolved_pending_ack',
      resolutionState: 'resolved_pending_ack',
      resolutionChoice: input.choices,
      resolutionReason: reason,
      selectedPayload: merged,
      resolvedByStaffId: context.actor.id,
      resolvedAtLocal: at,
      updatedAtLocal: at,
    });
    return merged;
  });
}
