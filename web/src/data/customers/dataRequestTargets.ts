/**
 * What a customer data request covers: the kinds and scopes, the general and memo
 * fields, the targets of a scope (each record or field hashed as it stands when
 * the request is admitted) and the hashes that bind a preview to them.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicTransaction } from '../clinicDb';
import { canonicalDigest, canonicalJson } from '../sync/canonical';
import { live, str, type AnyRecord } from './common';

export const REQUEST_SCHEMA = 'customer-data-request-v1';
export const CLEANUP_SCHEMA = 'customer-data-request-cleanup-v1';
export const LOCAL_CLEANUP_PREFIX = 'customer-data-request-local-cleanup:';
export const SALES_CLEANUP_PREFIX = 'customer-data-request-sales-cleanup:';
/** The stores of the sales memo area, cleaned and reported apart from the local clean-up. */
export const SALES_MEMO_STORES: ReadonlySet<string> = new Set(['salesProposals', 'salesLedgerEntries']);
export const ADMISSION_NOTE = '접수는 삭제 완료가 아니며, 자료 정리와 각 기기의 확인이 필요합니다.';
export const RECEIVED_NOTE = '요청 접수만 완료되었습니다. 실제 자료 정리는 후속 처리에서 확인합니다.';
export const PROCESSED_NOTE =
  'PC 연결 서비스의 처리 근거입니다. 앱 저장본과 연결 기기의 정리 완료는 별도 확인이 필요합니다.';

export type RequestKind = 'general_information_delete' | 'health_record_delete';
export type TargetKind =
  'generalField' | 'memoField' | 'visit' | 'intake' | 'careRecord' | 'returnCheckIn' | 'chartSession';

export interface Target {
  storeName: string;
  kind: TargetKind;
  recordId: string;
  customerId: string;
  visitId: string | null;
  visitDate: string | null;
  chartScope: 'visit' | 'standalone' | null;
  field: string | null;
  label: string;
  hidden: boolean;
  revision: number;
  hash: string;
}

export type Scope =
  | { kind: 'all_general' }
  | { kind: 'selected_general'; fields: string[] }
  | { kind: 'all_health'; memoTargets: string[] }
  | { kind: 'selected'; visitIds: string[]; chartSessionIds: string[]; memoTargets: string[] };

export interface Preview {
  schema: typeof REQUEST_SCHEMA;
  kind: RequestKind;
  storeId: string;
  customerId: string;
  scope: Scope;
  targets: Target[];
  targetHash: string;
  counts: Record<string, number>;
  previewedAt: string;
  submitToken: string;
  requestedBy: {
    actorId: string;
    role: string;
    storeId: string;
    authGrantId: string | null;
    authorizationSource: string | null;
  };
  deviceId: string;
}

/** The general fields, in the order the dialog lists them. */
export const GENERAL_FIELDS: ReadonlyArray<readonly [string, string]> = [
  ['name', '이름'],
  ['birth', '생년월일'],
  ['phone', '연락처'],
  ['job', '직업군'],
  ['referral', '방문 경로'],
  ['residenceRegion', '거주 지역'],
  ['workRegion', '주요 근무 지역'],
];
const GENERAL_LABELS = new Map(GENERAL_FIELDS);

/** Fields cleared together with a general field. */
export const COMPANIONS: Record<string, string[]> = { phone: ['phoneNormalized'], birth: ['age'] };

/** Memo fields that may be chosen one by one: store, field path, label. */
export const MEMO_FIELDS: ReadonlyArray<readonly [string, string, string]> = [
  ['customers', 'concern', '고객 공통 고민'],
  ['careEpisodes', 'goals', '에피소드 목표'],
  ['careEpisodes', 'bodyAreas', '에피소드 신체 부위'],
  ['sharedNotes', 'text', '공유 메모'],
  ['salesProposals', 'decisionReason', '제안 결정 사유'],
  ['salesLedgerEntries', 'note', '내부 판매 메모'],
  ['salesLedgerEntries', 'reasonNote', '내부 판매 정정 사유'],
  ['benefitLedgerEntries', 'note', '혜택 원장 메모'],
  ['benefitLedgerEntries', 'reasonNote', '혜택 정정 사유'],
  ['bundlePurchases', 'exchange.reason', '결합상품 공통 변경 사유'],
];

const HEALTH_STORES: ReadonlyArray<readonly [string, TargetKind]> = [
  ['visits', 'visit'],
  ['intakes', 'intake'],
  ['careRecords', 'careRecord'],
  ['returnCheckIns', 'returnCheckIn'],
  ['chartSessions', 'chartSession'],
];

/** Every store the targets are read from. */
export const SOURCE_STORES = [
  'customers',
  'visits',
  'intakes',
  'careRecords',
  'returnCheckIns',
  'chartSessions',
  'careEpisodes',
  'sharedNotes',
  'sharedNoteEvents',
  'salesProposals',
  'salesLedgerEntries',
  'benefitLedgerEntries',
  'bundlePurchases',
];

/** Members a cleaned whole record keeps. */
export const SKELETON_MEMBERS = [
  'id',
  'customerId',
  'storeId',
  'visitId',
  'date',
  'createdAt',
  'deletedAt',
  'status',
  'appointmentLink',
  'voiceSummaryRefs',
  'responsibleStaffId',
  'therapistId',
  'staffId',
  'roomId',
  'programId',
  'programIds',
  'bundleId',
  'appointmentId',
  'intentId',
  'episodeId',
  'selectedAction',
  'salesLedgerEntryId',
  'benefitLedgerEntryId',
];

export const MESSAGES = {
  director: '현재 매장관리자로 고객정보 요청을 접수해주세요.',
  customer: '현재 매장의 고객을 다시 선택해주세요.',
  generalMixed: '일반정보 요청에 다른 처리 범위를 함께 넣을 수 없습니다.',
  generalUnknown: '정리할 일반정보 항목을 다시 선택해주세요.',
  generalEmpty: '정리할 일반정보 항목을 선택해주세요.',
  scopeUnknown: '고객정보 요청 범위를 다시 선택해주세요.',
  healthEmpty: '요청할 방문·독립 차트 또는 메모 항목을 선택해주세요.',
  memoDuplicate: '메모 대상이 중복되었습니다.',
  targetDuplicate: '요청 대상이 중복되었습니다.',
  visitMissing: '선택한 방문을 현재 고객에게서 찾을 수 없습니다.',
  chartMissing: '선택한 독립 차트를 현재 고객에게서 찾을 수 없습니다.',
  memoMissing: '선택한 메모 항목을 찾을 수 없습니다.',
  memoStale: '메모 항목이 확인 뒤 변경되었습니다. 다시 확인해주세요.',
  nothing: '요청할 고객정보가 없습니다.',
  previewStore: '현재 매장의 요청 확인 자료가 아닙니다.',
  previewActor: '요청을 확인한 관리자와 현재 관리자가 다릅니다.',
  previewDevice: '요청을 확인한 기기와 현재 기기가 다릅니다.',
  previewKind: '요청 종류와 선택 범위가 다릅니다.',
  previewFields: '선택한 일반정보와 요청 대상이 다릅니다.',
  previewHash: '요청 대상 확인 정보가 현재 자료와 다릅니다.',
  previewToken: '요청 대상 확인 토큰이 현재 자료와 다릅니다.',
  reused: '같은 요청 ID로 다른 고객정보 요청을 접수할 수 없습니다.',
  stale: '요청 대상이 확인 뒤 변경되었습니다. 대상을 다시 확인해주세요.',
  staleAtWrite: '요청 대상이 저장 직전에 변경되었습니다. 대상을 다시 확인해주세요.',
  requestMissing: '현재 고객의 접수 내역을 다시 확인해주세요.',
  confirmation: '실행 전 대상 확인을 다시 진행해주세요.',
  pcManager: '매장 PC의 현재 매장관리자로 자료 정리를 확인해주세요.',
  receiptInvalid: '현재 고객의 처리 근거를 확인하지 못했습니다.',
  receiptTargets: '처리 대상이 요청 내용과 다릅니다.',
  receiptMissing: '정리 결과를 확인하지 못했습니다. 같은 요청의 현황을 확인해주세요.',
  receiptChanged: '기존 처리 근거와 다른 결과가 도착했습니다. 확인이 필요합니다.',
  tooLarge: '정리 요청의 크기를 확인해주세요.',
  invalidRequest: '정리할 요청과 현재 매장을 다시 확인해주세요.',
  sessionChanged: '직원 로그인 상태가 바뀌었습니다. 다시 로그인한 뒤 같은 요청의 현황을 확인해주세요.',
  useNotAllowed: '판매·혜택 메모는 활용 중단 대상에 포함되지 않습니다. 건강 기록과 공통 메모만 선택해주세요.',
} as const;

export const fail = (code: string, message: string, details: unknown = null) =>
  new ClientError(code, message, { details });

/** Strips undefined members so a record hashes as it is stored. */
function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function digest(value: unknown): string {
  return canonicalDigest(plain(value));
}

export function at(record: AnyRecord, path: string): unknown {
  let value: unknown = record;
  for (const part of path.split('.')) value = isRecord(value) ? value[part] : undefined;
  return value;
}

function empty(value: unknown): boolean {
  return (
    value === undefined ||
    value === null ||
    (typeof value === 'string' && value.trim() === '') ||
    (Array.isArray(value) && value.length === 0)
  );
}

export function revisionOf(record: AnyRecord): number {
  return typeof record.revision === 'number' ? record.revision : 0;
}

/** The records of one customer read for targets, keyed by store. */
export type CustomerRecords = Record<string, AnyRecord[]>;

/** Reads what the targets of `customerId` come from, in `tx`. */
export async function readCustomerRecords(tx: ClinicTransaction, customerId: string): Promise<CustomerRecords> {
  const all = await Promise.all(SOURCE_STORES.map((name) => tx.objectStore(name).getAll()));
  const out: CustomerRecords = {};
  SOURCE_STORES.forEach((name, i) => {
    out[name] = (all[i] as AnyRecord[]).filter((record) =>
      name === 'customers'
        ? record.id === customerId
        : record.customerId === customerId || (name === 'careEpisodes' && record.activeCustomerId === customerId),
    );
  });
  return out;
}

/** The snapshot questions of an intake that fill `field`. */
function snapshotAnswers(intake: AnyRecord, field: string): AnyRecord[] {
  const form = isRecord(intake.form) ? intake.form : {};
  const snapshot = isRecord(form.consultationSnapshot) ? form.consultationSnapshot : {};
  const questions = Array.isArray(snapshot.questions) ? (snapshot.questions as AnyRecord[]) : [];
  return questions
    .filter((q) => isRecord(q) && q.field === field)
    .map((q) => ({ id: q.id, answer: q.answer, answerLabels: q.answerLabels }));
}

/** A field's current value with its companions, as hashed. */
function fieldValue(storeName: string, record: AnyRecord, field: string, events: AnyRecord[]): unknown {
  if (storeName === 'intakes' && field.startsWith('form.')) {
    const name = field.slice(5);
    const form = isRecord(record.form) ? record.form : {};
    return { value: form[name] ?? null, answers: snapshotAnswers(record, name) };
  }
  if (storeName === 'sharedNotes' && field === 'text') {
    return { text: record.text ?? null, events: events.map((e) => e.textSnapshot ?? null) };
  }
  const value: AnyRecord = { [field]: at(record, field) ?? null };
  for (const companion of COMPANIONS[field] ?? []) value[companion] = record[companion] ?? null;
  return value;
}

export function noteEvents(records: CustomerRecords, noteId: string): AnyRecord[] {
  return (records.sharedNoteEvents ?? [])
    .filter((event) => event.noteId === noteId)
    .sort((a, b) => str(a.id).localeCompare(str(b.id)));
}

export function fieldHash(storeName: string, record: AnyRecord, field: string, records: CustomerRecords): string {
  const events = storeName === 'sharedNotes' ? noteEvents(records, str(record.id)) : [];
  return digest({
    storeName,
    recordId: record.id,
    field,
    value: fieldValue(storeName, record, field, events),
    revision: revisionOf(record),
    ...(storeName === 'sharedNotes' ? { relatedEvents: events } : {}),
  });
}

export function recordHash(storeName: string, record: AnyRecord, storeId: string): string {
  return digest({ storeName, record: { ...record, storeId: str(record.storeId) || storeId } });
}

export function visitDates(records: CustomerRecords): Map<string, string> {
  return new Map((records.visits ?? []).map((visit) => [str(visit.id), str(visit.date)]));
}

function baseTarget(
  storeName: string,
  kind: TargetKind,
  record: AnyRecord,
  customerId: string,
  dates: Map<string, string>,
): Omit<Target, 'field' | 'label' | 'hash'> {
  const visitId = kind === 'visit' ? str(record.id) : str(record.visitId) || null;
  return {
    storeName,
    kind,
    recordId: str(record.id),
    customerId,
    visitId,
    visitDate: visitId ? (dates.get(visitId) ?? null) : null,
    chartScope: kind === 'chartSession' ? (visitId ? 'visit' : 'standalone') : null,
    hidden: !live(record),
    revision: revisionOf(record),
  };
}

export function compareTargets(a: Target, b: Target): number {
  return (
    a.storeName.localeCompare(b.storeName) ||
    a.kind.localeCompare(b.kind) ||
    a.recordId.localeCompare(b.recordId) ||
    (a.field ?? '').localeCompare(b.field ?? '')
  );
}

/** The general-field targets of the customer and their intakes (empty values are never targets). */
export function generalTargets(records: CustomerRecords, customerId: string): Target[] {
  const dates = visitDates(records);
  const out: Target[] = [];
  for (const customer of records.customers ?? []) {
    for (const [field, label] of GENERAL_FIELDS) {
      if (empty(customer[field])) continue;
      out.push({
        ...baseTarget('customers', 'generalField', customer, customerId, dates),
        field,
        label,
        hash: fieldHash('customers', customer, field, records),
      });
    }
  }
  for (const intake of records.intakes ?? []) {
    const form = isRecord(intake.form) ? intake.form : {};
    for (const [field, label] of GENERAL_FIELDS) {
      if (empty(form[field])) continue;
      out.push({
        ...baseTarget('intakes', 'generalField', intake, customerId, dates),
        field: `form.${field}`,
        label,
        hash: fieldHash('intakes', intake, `form.${field}`, records),
      });
    }
  }
  return out.sort(compareTargets);
}

/** The memo targets that hold a value. */
export function memoTargets(records: CustomerRecords, customerId: string): Target[] {
  const dates = visitDates(records);
  const out: Target[] = [];
  for (const [storeName, field, label] of MEMO_FIELDS) {
    for (const record of records[storeName] ?? []) {
      if (empty(at(record, field))) continue;
      out.push({
        ...baseTarget(storeName, 'memoField', record, customerId, dates),
        field,
        label,
        hash: fieldHash(storeName, record, field, records),
      });
    }
  }
  return out.sort(compareTargets);
}

/** The health-record targets (whole records) of the customer. */
export function healthTargets(records: CustomerRecords, customerId: string, storeId: string): Target[] {
  const dates = visitDates(records);
  const out: Target[] = [];
  for (const [storeName, kind] of HEALTH_STORES) {
    for (const record of records[storeName] ?? []) {
      out.push({
        ...baseTarget(storeName, kind, record, customerId, dates),
        field: null,
        label: kind,
        hash: recordHash(storeName, record, storeId),
      });
    }
  }
  return out.sort(compareTargets);
}

/** The stable key of a memo target: JSON [store, record id, field]. */
export function memoKey(target: Pick<Target, 'storeName' | 'recordId' | 'field'>): string {
  return JSON.stringify([target.storeName, target.recordId, target.field]);
}

export function requestKindOf(scope: Scope): RequestKind {
  return scope.kind === 'all_general' || scope.kind === 'selected_general'
    ? 'general_information_delete'
    : 'health_record_delete';
}

const distinctSorted = (values: unknown): values is string[] =>
  Array.isArray(values) &&
  values.every((v) => typeof v === 'string') &&
  canonicalJson(values) === canonicalJson([...new Set(values as string[])].sort());

/** Checks a scope's form; the scope errors of the dialog. */
export function checkScope(scope: unknown): Scope {
  if (!isRecord(scope)) throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
  const keys = Object.keys(scope).sort().join(',');
  if (scope.kind === 'all_general') {
    if (keys !== 'kind') throw fail('INVALID_SCOPE', MESSAGES.generalMixed);
    return { kind: 'all_general' };
  }
  if (scope.kind === 'selected_general') {
    if (keys !== 'fields,kind') throw fail('INVALID_SCOPE', MESSAGES.generalMixed);
    const fields = scope.fields;
    if (!Array.isArray(fields) || fields.length === 0) throw fail('SCOPE_EMPTY', MESSAGES.generalEmpty);
    if (!distinctSorted(fields) || fields.some((f) => !GENERAL_LABELS.has(f))) {
      throw fail('INVALID_SCOPE', MESSAGES.generalUnknown);
    }
    return { kind: 'selected_general', fields: [...fields] };
  }
  const memos = scope.memoTargets;
  const checkMemos = () => {
    if (!Array.isArray(memos) || memos.some((m) => typeof m !== 'string')) {
      throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
    }
    if (new Set(memos).size !== memos.length) throw fail('INVALID_SCOPE', MESSAGES.memoDuplicate);
    if (!distinctSorted(memos)) throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
    return [...(memos as string[])];
  };
  if (scope.kind === 'all_health') {
    if (keys !== 'kind,memoTargets') throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
    return { kind: 'all_health', memoTargets: checkMemos() };
  }
  if (scope.kind === 'selected') {
    if (keys !== 'chartSessionIds,kind,memoTargets,visitIds') throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
    const memoList = checkMemos();
    if (!distinctSorted(scope.visitIds) || !distinctSorted(scope.chartSessionIds)) {
      throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
    }
    if (scope.visitIds.length + scope.chartSessionIds.length + memoList.length === 0) {
      throw fail('SCOPE_EMPTY', MESSAGES.healthEmpty);
    }
    return {
      kind: 'selected',
      visitIds: [...scope.visitIds],
      chartSessionIds: [...scope.chartSessionIds],
      memoTargets: memoList,
    };
  }
  throw fail('INVALID_SCOPE', MESSAGES.scopeUnknown);
}

/** The targets a scope covers now. */
export function scopeTargets(records: CustomerRecords, customerId: string, storeId: string, scope: Scope): Target[] {
  let targets: Target[];
  if (scope.kind === 'all_general' || scope.kind === 'selected_general') {
    const general = generalTargets(records, customerId);
    const chosen = scope.kind === 'all_general' ? null : new Set(scope.fields);
    targets = general.filter((t) => !chosen || chosen.has(str(t.field).replace(/^form\./, '')));
  } else {
    const memos = new Map(memoTargets(records, customerId).map((t) => [memoKey(t), t]));
    const chosenMemos = scope.memoTargets.map((key) => {
      const target = memos.get(key);
      if (!target) throw fail('NOT_FOUND', MESSAGES.memoMissing, { memoTarget: key });
      return target;
    });
    const health = healthTargets(records, customerId, storeId);
    if (scope.kind === 'all_health') {
      targets = [...health, ...chosenMemos];
    } else {
      const visits = new Set(scope.visitIds);
      const charts = new Set(scope.chartSessionIds);
      for (const id of visits) {
        if (!health.some((t) => t.kind === 'visit' && t.recordId === id))
          throw fail('NOT_FOUND', MESSAGES.visitMissing);
      }
      for (const id of charts) {
        if (!health.some((t) => t.kind === 'chartSession' && t.chartScope === 'standalone' && t.recordId === id)) {
          throw fail('NOT_FOUND', MESSAGES.chartMissing);
        }
      }
      targets = [
        ...health.filter(
          (t) =>
            (t.visitId !== null && visits.has(t.visitId)) ||
            (t.kind === 'chartSession' && t.chartScope === 'standalone' && charts.has(t.recordId)),
        ),
        ...chosenMemos,
      ];
    }
  }
  targets.sort(compareTargets);
  for (let i = 1; i < targets.length; i++) {
    if (compareTargets(targets[i - 1], targets[i]) === 0) throw fail('INVALID_SCOPE', MESSAGES.targetDuplicate);
  }
  if (targets.length === 0) throw fail('SCOPE_EMPTY', MESSAGES.nothing);
  return targets;
}

export function targetHashOf(storeId: string, customerId: string, scope: Scope, targets: Target[]): string {
  return digest({ version: 1, storeId, customerId, scope, targets });
}

export function submitTokenOf(kind: RequestKind, storeId: string, customerId: string, targetHash: string): string {
  return digest({ version: 1, kind, storeId, customerId, targetHash });
}

export function countsOf(targets: Target[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const t of targets) counts[t.storeName] = (counts[t.storeName] ?? 0) + 1;
  return counts;
}
