/**
 * The appointment exchange with the hub: the request of one pass (pending
 * operations in authoring order, cut to the size the bridge carries), its checks,
 * the checks of the hub's answer and the application of its decisions and records
 * to the device's copy. Disagreements become reviews; nothing is deleted.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { canonicalEqual } from '../sync/canonical';
import { OPERATION_SCHEMA } from './save';
import type { AppointmentRecord } from './link';

export const EXCHANGE_BYTE_LIMIT = 1_048_576 - 8_192;
export const MAX_OPERATIONS = 100;
export const MAX_PAGES = 256;
export const OPERATION_KINDS: ReadonlySet<string> = new Set([
  'appointment',
  'settings',
  'baseline',
  'review',
  'legacy',
]);

export const EXCHANGE_MESSAGES = Object.freeze({
  tooLarge: '한 예약 작업의 크기가 전송 범위를 넘었습니다. 원본은 보관됩니다.',
  pages: '예약 목록을 나누어 받는 중입니다. 다시 확인하면 이어서 받습니다.',
  waiting: '최신 목록 확인이 안 됐습니다. 입력·저장한 내용은 유지됩니다. ‘예약 새로고침’을 눌러주세요.',
  sending: '예약을 전달하고 있습니다.',
});

export interface OperationEntry {
  id: string;
  storeId: string;
  state: 'pending' | 'acknowledged' | 'review' | 'resolved';
  operation: Record<string, unknown> & { kind: string; authoredAt: string; schema: string; storeId: string };
  decision: Record<string, unknown> | null;
}

export interface ExchangeRequest {
  storeId: string;
  cursor: number;
  operations: unknown[];
  page?: { id: string; recordOffset: number; decisionOffset: number };
}

const byteLength = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).byteLength;

/**
 * The operations of the next request: a pending baseline alone, else up to 100
 * pending operations by authoring time, cut so the request stays below the limit.
 */
export function nextOperations(entries: OperationEntry[], storeId: string, cursor: number): unknown[] {
  const pending = entries
    .filter((e) => e.state === 'pending' && e.storeId === storeId)
    .sort((a, b) => a.operation.authoredAt.localeCompare(b.operation.authoredAt) || a.id.localeCompare(b.id));
  const baseline = pending.find((e) => e.operation.kind === 'baseline');
  const chosen = baseline ? [baseline] : pending.slice(0, MAX_OPERATIONS);
  const operations: unknown[] = [];
  for (const entry of chosen) {
    const candidate = { storeId, cursor, operations: [...operations, entry.operation] };
    if (byteLength(candidate) > EXCHANGE_BYTE_LIMIT) {
      if (operations.length === 0) {
        throw new ClientError('APPOINTMENT_OPERATION_TOO_LARGE', EXCHANGE_MESSAGES.tooLarge);
      }
      break;
    }
    operations.push(entry.operation);
  }
  return operations;
}

/** Refuses a request that is not of the exchange's form. */
export function checkExchangeRequest(request: unknown): asserts request is ExchangeRequest {
  const bad = () => {
    throw new ClientError('INVALID_APPOINTMENT_REQUEST', 'Invalid appointment request');
  };
  if (!isRecord(request)) bad();
  const r = request as Record<string, unknown>;
  const allowed = new Set(['storeId', 'cursor', 'operations', 'page']);
  if (Object.keys(r).some((key) => !allowed.has(key))) bad();
  if (typeof r.storeId !== 'string' || r.storeId === '') bad();
  if (!Number.isSafeInteger(r.cursor) || (r.cursor as number) < 0) bad();
  if (!Array.isArray(r.operations) || r.operations.length > MAX_OPERATIONS) bad();
  for (const op of r.operations as unknown[]) {
    if (
      !isRecord(op) ||
      op.schema !== OPERATION_SCHEMA ||
      op.storeId !== r.storeId ||
      !OPERATION_KINDS.has(String(op.kind))
    ) {
      bad();
    }
  }
  if (r.page !== undefined) {
    const page = r.page;
    if (!isRecord(page) || typeof page.id !== 'string' || (r.operations as unknown[]).length > 0) bad();
    const p = page as Record<string, unknown>;
    if (!Number.isSafeInteger(p.recordOffset) || !Number.isSafeInteger(p.decisionOffset)) bad();
  }
}

export interface SessionIdentity {
  realmId: string;
  storeId: string;
  deviceId: string;
  actorId: string;
  authorizationId: string;
  generation: number;
}

/** The command's input: the session identity as `expected` and the request. */
export function exchangeInput(
  expected: SessionIdentity,
  request: ExchangeRequest,
): { expected: SessionIdentity; request: ExchangeRequest } {
  checkExchangeRequest(request);
  return { expected, request };
}

export interface ExchangeData {
  storeId: string;
  cursor: number;
  decisions: Array<{ id: string; state: string; original: unknown; cursor: number }>;
  records: AppointmentRecord[];
  settings: Record<string, unknown> | null;
  nextPage: { id: string; recordOffset: number; decisionOffset: number } | null;
}

/** The hub's answer, checked: the contract, realm and store it must name. */
export function checkExchangeAnswer(answer: unknown, realmId: string, storeId: string): ExchangeData {
  const bad = () => {
    throw new ClientError('INVALID_APPOINTMENT_RESPONSE', '예약 응답을 확인하지 못했습니다.');
  };
  if (!isRecord(answer)) bad();
  const a = answer as Record<string, unknown>;
  if (
    a.ok !== true ||
    a.contractVersion !== 1 ||
    a.realmId !== realmId ||
    a.storeId !== storeId ||
    a.syntheticDataOnly !== true ||
    a.realCustomerDataAllowed !== false ||
    !isRecord(a.data) ||
    (a.data as Record<string, unknown>).storeId !== storeId
  ) {
    bad();
  }
  const data = a.data as Record<string, unknown>;
  const cursor = Number.isSafeInteger(data.cursor) ? (data.cursor as number) : 0;
  return {
    storeId,
    cursor,
    decisions: Array.isArray(data.decisions) ? (data.decisions as ExchangeData['decisions']) : [],
    records: Array.isArray(data.records) ? (data.records as AppointmentRecord[]) : [],
    settings: isRecord(data.settings) ? data.settings : null,
    nextPage: isRecord(data.nextPage) ? (data.nextPage as ExchangeData['nextPage']) : null,
  };
}

const stateRank: Record<string, number> = { pending: 0, acknowledged: 1, review: 1, resolved: 2 };

/**
 * Applies the answer's decisions to the operation log: a decision must name a
 * stored operation with the same original and a cursor not beyond the answer's;
 * an equal or later decision already applied wins. The original is compared by
 * content: the program carries it with its members in another order. Answers the
 * changed entries, one per operation.
 */
export function applyDecisions(entries: OperationEntry[], data: ExchangeData): OperationEntry[] {
  const changed = new Map<string, OperationEntry>();
  for (const decision of data.decisions) {
    if (!isRecord(decision)) continue;
    const entry = changed.get(decision.id) ?? entries.find((e) => e.id === decision.id);
    if (!entry || !['acknowledged', 'review', 'resolved'].includes(decision.state)) continue;
    if (!canonicalEqual(decision.original, entry.operation)) continue;
    if (!Number.isSafeInteger(decision.cursor) || decision.cursor > data.cursor) continue;
    const applied = entry.decision as { cursor?: number } | null;
    if (applied && typeof applied.cursor === 'number' && applied.cursor >= decision.cursor) continue;
    if ((stateRank[decision.state] ?? 0) < (stateRank[entry.state] ?? 0)) continue;
    changed.set(entry.id, { ...entry, state: decision.state as OperationEntry['state'], decision: { ...decision } });
  }
  return [...changed.values()];
}

/**
 * The records the device takes from the answer: every returned record of the
 * store, except those held by pending or unresolved operations or the legacy set.
 * `entries` is the log with this answer's decisions already applied.
 */
export function recordsToTake(
  data: ExchangeData,
  entries: OperationEntry[],
  legacyIds: ReadonlySet<string>,
): AppointmentRecord[] {
  const held = new Set<string>();
  for (const entry of entries) {
    if (entry.state !== 'pending' && entry.state !== 'review') continue;
    const original = entry.operation.original as { records?: Array<{ id: string }> } | undefined;
    for (const record of original?.records ?? []) held.add(record.id);
  }
  return data.records.filter((r) => r.storeId === data.storeId && !held.has(r.id) && !legacyIds.has(r.id));
}

export interface ReplicaState {
  id: string;
  storeId: string;
  cursor: number;
  initialized: boolean;
  records: AppointmentRecord[];
  settings: Record<string, unknown> | null;
  confirmedAt: string | null;
}

export interface AnswerPlan {
  entries: OperationEntry[];
  records: AppointmentRecord[];
  settings: Record<string, unknown> | null;
  replica: ReplicaState;
  review: boolean;
}

/**
 * What one answer changes on the device: the decided operations, the records it
 * takes (the PC's, where no operation of this device still holds them; device
 * originals that a settled review left without a PC version stay, marked as kept
 * apart), the settings it takes (unless local settings or a baseline are still
 * unsettled, or local settings exist while the replica was never initialised) and
 * the replica: the PC's records and settings as far as received. An answer whose
 * cursor is behind the replica's changes nothing of the replica's position.
 */
export function planAnswer(
  data: ExchangeData,
  entries: OperationEntry[],
  replica: ReplicaState | null,
  local: { settingsExist: boolean; records: AppointmentRecord[]; legacyIds?: ReadonlySet<string> },
  at: string,
): AnswerPlan {
  const decided = applyDecisions(entries, data);
  const log = entries.map((e) => decided.find((d) => d.id === e.id) ?? e);
  const take = recordsToTake(data, log, local.legacyIds ?? new Set());
  const pcIds = new Set([...(replica?.records ?? []), ...data.records].map((r) => r.id));
  const kept: AppointmentRecord[] = [];
  for (const entry of decided) {
    if (entry.state !== 'acknowledged' || !['review', 'legacy'].includes(entry.operation.kind)) continue;
    const original = entry.operation.original as { resolves?: unknown; legacyIds?: unknown } | undefined;
    // An adoption of older records keeps each older original apart beside its new appointment.
    const adopted = Array.isArray(original?.legacyIds) ? original.legacyIds : [];
    for (const id of adopted) {
      const current = local.records.find((r) => r.id === id);
      if (current && !pcIds.has(current.id)) kept.push({ ...current, syncDisposition: 'local_original_only' });
    }
    const settled = Array.isArray(original?.resolves) ? original.resolves : [];
    for (const id of settled) {
      const source = log.find((e) => e.id === id);
      const records = (source?.operation.original as { records?: AppointmentRecord[] } | undefined)?.records ?? [];
      for (const record of records) {
        const current = local.records.find((r) => r.id === record.id);
        if (current && !pcIds.has(record.id)) kept.push({ ...current, syncDisposition: 'local_original_only' });
      }
    }
  }
  const unsettled = log.some(
    (e) =>
      e.storeId === data.storeId &&
      (e.state === 'pending' || e.state === 'review') &&
      (e.operation.kind === 'settings' || e.operation.kind === 'baseline'),
  );
  const initializedBefore = replica?.initialized === true;
  const behind = replica !== null && data.cursor < replica.cursor;
  // A settled first link or review is the device's agreement to the PC's side.
  const agreed = decided.some(
    (e) =>
      (e.operation.kind === 'baseline' && e.state !== 'review') ||
      (e.operation.kind === 'review' && e.state === 'acknowledged'),
  );
  const takeSettings =
    !behind && data.settings !== null && !unsettled && !(local.settingsExist && !initializedBefore && !agreed);
  const merged = new Map((replica?.records ?? []).map((r) => [r.id, r]));
  if (!behind) for (const record of data.records) if (record.storeId === data.storeId) merged.set(record.id, record);
  const baselineTaken = decided.some((e) => e.operation.kind === 'baseline' && e.state === 'acknowledged');
  return {
    entries: decided,
    records: behind ? kept : [...take, ...kept],
    settings: takeSettings ? data.settings : null,
    review: decided.some((e) => e.state === 'review'),
    replica: {
      id: data.storeId,
      storeId: data.storeId,
      cursor: Math.max(replica?.cursor ?? 0, data.cursor),
      initialized: initializedBefore || baselineTaken || data.cursor > 0,
      records: [...merged.values()],
      settings: behind ? (replica?.settings ?? null) : (data.settings ?? replica?.settings ?? null),
      confirmedAt: at,
    },
  };
}

/** The calendar's line for the pass status. */
export function exchangeStatusText(status: 'confirmed' | 'review' | 'waiting' | 'sending', pending: number): string {
  if (status === 'sending') return EXCHANGE_MESSAGES.sending;
  if (status === 'waiting') return EXCHANGE_MESSAGES.waiting;
  return pending > 0 ? `전달 대기 ${pending}건 · 기기에 보관됨` : '';
}
