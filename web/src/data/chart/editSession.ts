/**
 * The hub's edit lease on one record as the detailed chart sees it: the answers of
 * `hub_edit_session`, what each answer means for the page's mode, the fence a save
 * carries, the separate local draft's key and the texts of the edit bar.
 */
import { isRecord } from '../../base/records';
import { isEnrolledDemoId, isSyntheticCustomerId } from '../sync/eligibility';

export type LeaseState = 'owned' | 'available' | 'held';
export type EditMode = 'view' | 'editing' | 'local' | 'local_operation';
export type EditAction = 'presence' | 'acquire' | 'heartbeat' | 'release' | 'request-handoff';

export interface Lease {
  leaseId: string;
  generation: number;
  resourceKey: string;
  holder: { deviceId: string | null; staffId: string | null; displayName: string | null };
  handoffRequestedBy: unknown;
  expired: boolean;
  released: boolean;
}

export interface Snapshot {
  state: LeaseState;
  lease: Lease | null;
  head: Head | null;
}

/** The hub's latest revision of the record's workspace; `payloadHash` only when the hub names it. */
export interface Head {
  recordRevision: number | null;
  serverSeq: number | null;
  operationId: string | null;
  payloadHash?: string | null;
}

export interface Resource {
  customerId: string;
  recordKind: 'chartSession' | 'careRecord';
  recordId: string;
}

export const EDIT_MESSAGES = {
  leaseChanged: '작성권이 변경됐습니다. 입력은 별도 초안으로 보관합니다.',
  offline: 'PC 연결 대기 · 입력은 이 기기의 별도 초안에 보관됩니다.',
  notLatest: 'PC 최신 반영을 확인하지 못했습니다. 대기·충돌 내역을 확인해주세요. 별도 초안은 유지됩니다.',
  otherHolder: '다른 기기의 작성권을 확인했습니다. 별도 초안만 저장합니다.',
  saveOffline: 'PC 연결을 확인하지 못해 별도 초안으로 보관합니다.',
  separateSaved: '차팅 별도 초안을 이 기기에 보관했습니다. PC 기록은 변경하지 않았습니다.',
  handoffFirst: '현재 기기의 작성권을 먼저 확인해주세요.',
  handoffSaveFailed: '작성 내용을 저장하지 못해 이어주기를 중단했습니다.',
  handoffDraftOnly: '초안은 기기에만 보관됐습니다. PC 연결 후 다시 이어주세요.',
  handoffNotAcked: 'PC 반영이 아직 확인되지 않았습니다. 입력을 보관했고 작성권은 넘기지 않았습니다.',
  waiting: '이어받기 요청 중 · 상대 기기의 저장과 PC 반영을 기다립니다.',
  handoffRequested: '다른 기기에서 이어받기를 요청했습니다. 저장 후 이어주세요.',
  busyFailed: 'PC 편집 상태를 확인하지 못했습니다.',
  draftIdentity: '초안을 보관할 직원·기기·기록 정보를 확인하지 못했습니다.',
  sessionCheck: '직원 로그인 상태를 확인해주세요. 기존 초안은 그대로 보관됩니다.',
  pairedChanged: '직원 또는 PC 연결 정보가 바뀌었습니다. 이전 직원의 초안은 그대로 보관됩니다.',
  syncFailed: 'PC 최신 기록을 받지 못했습니다. 입력은 보관하고 연결 후 다시 확인해주세요.',
  staffSwitched: '직원이 전환되어 이전 편집 요청을 중단했습니다.',
} as const;

/** Who an edit request or a separate draft belongs to: the realm, device and staff member. */
export interface EditIdentity {
  realmId: string | null;
  deviceId: string | null;
  staffId: string | null;
}

/**
 * Whether the signed-in session (null while locked) still is `identity`: signed in, with the same
 * realm, device and staff member.
 */
export function sameSession(
  identity: EditIdentity,
  current: { id: string; authenticated?: unknown; realmId?: string | null; deviceId?: string | null } | null,
): boolean {
  return (
    current !== null &&
    current.authenticated === true &&
    identity.staffId !== null &&
    current.id === identity.staffId &&
    (current.realmId ?? null) === identity.realmId &&
    (current.deviceId ?? null) === identity.deviceId
  );
}

/** What the lease needs of the window's synchronisation runs. */
export interface PassActivity {
  running: boolean;
  customerId: string | null;
  startedAt: string | null;
  errorCode: string | null;
  result: { configured?: boolean } | null;
}

/**
 * Whether the customer's synchronisation pass asked for at `since` has ended without
 * bringing the hub's records: it failed, or no hub is configured.
 */
export function passFailed(activity: PassActivity | null, customerId: string, since: string): boolean {
  if (!activity || activity.running || activity.customerId !== customerId) return false;
  if (activity.startedAt === null || activity.startedAt < since) return false;
  return activity.errorCode !== null || activity.result?.configured === false;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const integer = (value: unknown): number | null => (Number.isSafeInteger(value) ? (value as number) : null);

/** The members of an answer the client reads; null when the answer has no known state. */
export function readSnapshot(answer: unknown): Snapshot | null {
  if (!isRecord(answer)) return null;
  const state = answer.state;
  if (state !== 'owned' && state !== 'available' && state !== 'held') return null;
  let lease: Lease | null = null;
  if (isRecord(answer.lease) && text(answer.lease.leaseId) && integer(answer.lease.generation) !== null) {
    const holder = isRecord(answer.lease.holder) ? answer.lease.holder : {};
    lease = {
      leaseId: answer.lease.leaseId as string,
      generation: answer.lease.generation as number,
      resourceKey: text(answer.lease.resourceKey) ?? '',
      holder: { deviceId: text(holder.deviceId), staffId: text(holder.staffId), displayName: text(holder.displayName) },
      handoffRequestedBy: answer.lease.handoffRequestedBy ?? null,
      expired: answer.lease.expired === true,
      released: answer.lease.released === true,
    };
  }
  let head: Head | null = null;
  if (isRecord(answer.head)) {
    head = {
      recordRevision: integer(answer.head.recordRevision),
      serverSeq: integer(answer.head.serverSeq),
      operationId: text(answer.head.operationId),
    };
    if (text(answer.head.payloadHash)) head.payloadHash = answer.head.payloadHash as string;
  }
  return { state, lease, head };
}

/** True when `snapshot` is this device's lease `own` (same id and generation). */
export function stillOwned(snapshot: Snapshot | null, own: Lease | null): boolean {
  return (
    snapshot !== null &&
    snapshot.state === 'owned' &&
    snapshot.lease !== null &&
    own !== null &&
    snapshot.lease.leaseId === own.leaseId &&
    snapshot.lease.generation === own.generation
  );
}

/** What this device knows the hub acknowledged of the customer (see `customerAck`). */
export interface AckView {
  ready: boolean;
  acknowledgedOperationId: string | null;
  recordRevision: number | null;
  serverSeq: number | null;
  payloadHash: string | null;
}

/**
 * Whether the device has received the hub's latest revision of the record: the acknowledgement
 * is ready and names the head's operation, revision and server sequence (and its payload hash
 * when the head carries one). A hub without a head for the record matches no acknowledgement.
 */
export function ackMatchesHead(ack: AckView | null, head: Head | null): boolean {
  if (!ack || !ack.ready || !head) return false;
  if (head.operationId === null || head.recordRevision === null || head.serverSeq === null) return false;
  if (ack.acknowledgedOperationId !== head.operationId) return false;
  if (ack.recordRevision !== head.recordRevision || ack.serverSeq !== head.serverSeq) return false;
  return head.payloadHash === undefined || head.payloadHash === null || ack.payloadHash === head.payloadHash;
}

/** The request of one action: the resource, the action and the members that action takes. */
export function editRequest(
  resource: Resource,
  action: EditAction,
  lease: Lease | null,
  acknowledgedOperationId?: string | null,
): Record<string, unknown> {
  const request: Record<string, unknown> = { ...resource, action };
  if (action === 'heartbeat' || action === 'release' || action === 'request-handoff') {
    if (lease) {
      request.leaseId = lease.leaseId;
      request.generation = lease.generation;
    }
  }
  if (action === 'release' && acknowledgedOperationId) request.acknowledgedOperationId = acknowledgedOperationId;
  return request;
}

export interface Transition {
  mode: EditMode;
  message: string | null;
  /** Acquire at once: the record came free while a hand-over was asked for. */
  acquire?: boolean;
}

/** A refresh's answer (or its failure, `snapshot` null) applied to the mode. */
export function afterRefresh(
  mode: EditMode,
  own: Lease | null,
  snapshot: Snapshot | null,
  waiting: boolean,
): Transition {
  if (snapshot === null) return { mode: mode === 'editing' ? 'local' : mode, message: EDIT_MESSAGES.offline };
  if (mode === 'editing' && !stillOwned(snapshot, own)) return { mode: 'local', message: EDIT_MESSAGES.leaseChanged };
  if (waiting && snapshot.state === 'available') return { mode, message: null, acquire: true };
  return { mode, message: null };
}

/** The check before a save: the fence to send, or the switch to the separate draft. */
export function beforeSave(
  mode: EditMode,
  own: Lease | null,
  snapshot: Snapshot | null | 'failed',
): { fence: boolean; mode: EditMode; message: string | null } {
  if (mode !== 'editing') return { fence: false, mode, message: null };
  if (snapshot === 'failed' || snapshot === null)
    return { fence: false, mode: 'local', message: EDIT_MESSAGES.saveOffline };
  if (!stillOwned(snapshot, own)) return { fence: false, mode: 'local', message: EDIT_MESSAGES.otherHolder };
  return { fence: true, mode, message: null };
}

export function editFence(lease: Lease, identity: { deviceId: string; staffId: string }) {
  return {
    leaseId: lease.leaseId,
    generation: lease.generation,
    resourceKey: lease.resourceKey,
    deviceId: identity.deviceId,
    staffId: identity.staffId,
  };
}

/** The edit bar's text. */
export function editBarText(mode: EditMode, busy: boolean, snapshot: Snapshot | null): string {
  if (busy) return 'PC 반영·작성권 확인 중…';
  if (mode === 'editing') return '이 기기에서 작성 중';
  if (mode === 'local' || mode === 'local_operation') return '별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음';
  if (snapshot?.state === 'held') return `${snapshot.lease?.holder.displayName ?? '다른 직원'} · 다른 기기에서 작성 중`;
  return '조회 중 · 작성할 때 편집 시작';
}

export const LOCAL_DRAFT_PREFIX = 'local-edit-draft:v1:';

/** The separate local draft's key; null (with the draft identity message) when an identity part is not acceptable. */
export function localDraftKey(
  realmId: string | null,
  deviceId: string | null,
  staffId: string | null,
  resource: Resource,
  windowLabel: string,
): string | null {
  if (!realmId || !realmId.startsWith('demo-') || !deviceId || !staffId) return null;
  if (!isSyntheticCustomerId(resource.customerId) && !isEnrolledDemoId(resource.customerId)) return null;
  if (resource.recordKind !== 'careRecord' && resource.recordKind !== 'chartSession') return null;
  const parts = [realmId, deviceId, staffId, resource.customerId, resource.recordKind, resource.recordId];
  if (windowLabel !== 'main') parts.push(windowLabel);
  return LOCAL_DRAFT_PREFIX + JSON.stringify(parts);
}
