/**
 * The rules of record retention links: the facts a link records, the calculation
 * of its keeping period from those facts only (held, ongoing or dated, with the
 * reasons of a hold) and the input rules of a save. Storage is in `retention.ts`.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { digest } from './dataRequests';
import { hasControl, isRealDate, live, str, type AnyRecord } from './common';

export { RETENTION_PREFIX, RETENTION_SCHEMA } from '../retentionMarks';
export const RETENTION_MONTHS = 36;
/** The wording version of the current paper notice, which carries no headquarters purpose. */
export const PAPER_NOTICE_VERSION = '2026-10-07.1';

export const HOLD_TEXTS: Record<string, string> = {
  RELATED_CARE_MISSING: '연결한 관리주기를 찾을 수 없습니다',
  RELATED_CARE_STATE_UNVERIFIED: '관리 상태 확인이 필요합니다',
  RELATED_VISIT_MISSING: '연결한 방문을 찾을 수 없습니다',
  SERVICE_FACT_UNVERIFIED: '실제 관리 완료 사실을 확인해주세요',
  SERVICE_DATE_UNVERIFIED: '실제 관리일을 확인해주세요',
  RELATED_PASS_UNVERIFIED: '관련 이용권을 확인해주세요',
  RELATED_PASS_MISSING: '연결한 이용권을 찾을 수 없습니다',
  RELATED_PASS_END_UNVERIFIED: '이용권 종료 사실을 확인해주세요',
  RELATED_PASS_CURRENT_UNVERIFIED: '이용권의 현재 확정 내역을 확인해주세요',
  RELATED_PASS_EXCHANGE_REVIEW: '교환 뒤 관련 이용권을 확인해주세요',
  RELATED_PASS_END_CHANGED: '변경된 이용권 종료 사실을 확인해주세요',
  ORIGINAL_MISSING: '연결한 원문을 찾을 수 없습니다',
  RELATED_PASS_RELATION_CHANGED: '같은 관리 범위의 새 이용권 사용 관계를 확인해주세요',
};

export function holdText(code: string): string {
  return HOLD_TEXTS[code] ?? '관련 사실을 확인해주세요';
}

export const SAVE_MESSAGES: Record<string, string> = {
  CUSTOMER_RETENTION_SELECTION_REQUIRED: '관련 관리주기나 방문·원문을 선택해주세요.',
  CUSTOMER_RETENTION_NOTICE_HQ_EXCLUDED:
    '매장 종이 안내에는 본사 이용 목적이 포함되어 있지 않습니다. 실제 적용한 안내를 다시 확인해주세요.',
  CUSTOMER_RETENTION_SOURCE_CHANGED: '관련 기록이 변경되었습니다. 최신 목록을 확인한 뒤 다시 저장해주세요.',
  CUSTOMER_RETENTION_REVISION_CONFLICT: '다른 화면에서 연결 사실이 바뀌었습니다. 최신 내역을 확인해주세요.',
  CUSTOMER_RETENTION_SERVICE_FACT_INVALID:
    '완료된 관련 관리의 실제 날짜를 확인해주세요. 미래 날짜는 저장할 수 없습니다.',
  CUSTOMER_RETENTION_PASS_FACT_INVALID: '관련 이용권의 실제 종료일과 날짜 근거를 확인해주세요.',
  CUSTOMER_RETENTION_NOTICE_FACT_INVALID:
    '안내가 실제 적용된 날짜를 확인해주세요. 미래 적용일은 확인 사실로 저장할 수 없습니다.',
};
export const SAVE_FALLBACK = '현재 매장과 고객을 확인하고 다시 시도해주세요. 저장된 원문은 유지됩니다.';

export const fail = (code: string) => new ClientError(code, SAVE_MESSAGES[code] ?? SAVE_FALLBACK);

export interface CareFact {
  visitId: string;
  serviceDate: string;
  visitDate: string;
  visitRevision: number;
}

export interface PassFact {
  accountId: string;
  state: 'closed' | 'ongoing' | 'unverified';
  date: string | null;
  dateBasis: 'confirmed_date' | 'valid_until';
  validUntil: string | null;
  accountStatus: string | null;
  accountRevision: number;
}

export interface NoticeEvidence {
  state: 'recorded' | 'unverified';
  label: string;
  appliedDate: string | null;
  reference: string;
  policyCandidateId: null;
}

export interface LinkFacts {
  episodeIds: string[];
  visitIds: string[];
  originalRecordKeys: string[];
  accountIds: string[];
  passRelation: 'selected' | 'not_applicable' | 'unverified';
  careFacts: CareFact[];
  passFacts: PassFact[];
  noticeEvidence: NoticeEvidence;
}

export interface Link extends LinkFacts {
  id: string;
  revision: number;
  passObservedEntryIds: string[];
  confirmedByActorId: string;
  confirmedAt: string;
  history: AnyRecord[];
  calculation: Calculation;
  calculationRevision: number;
  recalculatedAt: string;
}

export interface Calculation {
  state: 'held' | 'ongoing' | 'dated';
  reasons: string[];
  anchorDate: string | null;
  endsAt: string | null;
  months: number;
  expired: boolean;
  observed: AnyRecord[];
  originalRefs: string[];
  noticeState: 'recorded_local_fact' | 'unverified';
}

/** What a calculation reads of the customer's records. */
export interface RetentionModel {
  episodes: AnyRecord[];
  visits: AnyRecord[];
  careRecords: AnyRecord[];
  accounts: AnyRecord[];
  ledgerEntries: AnyRecord[];
  /** Originals by key JSON [store, id]. */
  originals: Map<string, AnyRecord>;
  /** Accounts not current in the benefit exchange. */
  staleAccountIds?: ReadonlySet<string>;
  /** Accounts retired by a bundle exchange. */
  exchangedAccountIds?: ReadonlySet<string>;
}

/** `date` plus `months` calendar months; a day the target month lacks becomes its last day. */
export function addMonths(date: string, months: number): string {
  const [y, m, d] = date.split('-').map(Number);
  const index = y * 12 + (m - 1) + months;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const day = Math.min(d, last);
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

export function isDay(value: unknown): value is string {
  if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [y, m, d] = value.split('-').map(Number);
  return isRealDate(y, m, d);
}

export function isPass(account: AnyRecord): boolean {
  return account.type === 'pass' || account.type === 'membership';
}

/** The calculation of one link as of `today` (Asia/Seoul). */
export function calculateLink(
  link: LinkFacts & { passObservedEntryIds?: string[] },
  model: RetentionModel,
  today: string,
): Calculation {
  const reasons = new Set<string>();
  let ongoing = false;
  const anchors: string[] = [];
  const observed: AnyRecord[] = [];
  const observe = (storeName: string, record: AnyRecord) =>
    observed.push({ storeName, id: record.id, revision: record.revision ?? null, fingerprint: fingerprint(record) });

  for (const id of link.episodeIds) {
    const episode = model.episodes.find((e) => e.id === id && live(e));
    if (!episode) reasons.add('RELATED_CARE_MISSING');
    else {
      observe('careEpisodes', episode);
      if (episode.status === 'active') ongoing = true;
      else if (episode.status !== 'complete') reasons.add('RELATED_CARE_STATE_UNVERIFIED');
    }
  }
  const liveVisits = model.visits.filter(live);
  const inScope = new Map<string, AnyRecord>();
  for (const id of link.visitIds) {
    const visit = liveVisits.find((v) => v.id === id);
    if (!visit) reasons.add('RELATED_VISIT_MISSING');
    else inScope.set(id, visit);
  }
  for (const visit of liveVisits) {
    if (link.episodeIds.includes(str(visit.episodeId))) inScope.set(str(visit.id), visit);
  }
  let completed = 0;
  for (const [id, visit] of inScope) {
    observe('visits', visit);
    const care = model.careRecords.find((c) => live(c) && c.visitId === id && c.status === 'complete');
    if (!care) {
      if (link.visitIds.includes(id)) reasons.add('SERVICE_FACT_UNVERIFIED');
      continue;
    }
    completed += 1;
    observe('careRecords', care);
    const fact = link.careFacts.find((f) => f.visitId === id);
    if (!fact || fact.visitDate !== str(visit.date) || !isDay(fact.serviceDate)) reasons.add('SERVICE_DATE_UNVERIFIED');
    else anchors.push(fact.serviceDate);
  }
  if (completed === 0 && !ongoing) reasons.add('SERVICE_FACT_UNVERIFIED');

  if (link.passRelation === 'unverified') reasons.add('RELATED_PASS_UNVERIFIED');
  const observedEntries = new Set(link.passObservedEntryIds ?? []);
  for (const entry of model.ledgerEntries) {
    if (!inScope.has(str(entry.visitId)) || link.accountIds.includes(str(entry.accountId))) continue;
    const account = model.accounts.find((a) => a.id === entry.accountId);
    if (account && isPass(account) && !observedEntries.has(str(entry.id))) reasons.add('RELATED_PASS_RELATION_CHANGED');
  }
  for (const id of link.accountIds) {
    const account = model.accounts.find((a) => a.id === id && live(a));
    if (!account) {
      reasons.add('RELATED_PASS_MISSING');
      continue;
    }
    observe('benefitAccounts', account);
    if (model.staleAccountIds?.has(id)) {
      reasons.add('RELATED_PASS_CURRENT_UNVERIFIED');
      continue;
    }
    if (model.exchangedAccountIds?.has(id)) {
      reasons.add('RELATED_PASS_EXCHANGE_REVIEW');
      continue;
    }
    const fact = link.passFacts.find((f) => f.accountId === id);
    if (!fact || fact.state === 'unverified') {
      reasons.add('RELATED_PASS_UNVERIFIED');
      continue;
    }
    if (fact.dateBasis === 'valid_until') {
      const until = str(account.validUntil);
      if (!isDay(until)) reasons.add('RELATED_PASS_END_UNVERIFIED');
      else if (until > today) ongoing = true;
      else anchors.push(until);
      continue;
    }
    if ((account.validUntil ?? null) !== fact.validUntil || (account.status ?? null) !== fact.accountStatus) {
      reasons.add('RELATED_PASS_END_CHANGED');
    } else if (fact.state === 'ongoing') {
      ongoing = true;
    } else if (fact.date) {
      anchors.push(fact.date);
    }
  }
  for (const key of link.originalRecordKeys) {
    const original = model.originals.get(key);
    if (!original || !live(original)) reasons.add('ORIGINAL_MISSING');
  }

  const sortedReasons = [...reasons].sort();
  let state: Calculation['state'];
  let anchorDate: string | null = null;
  if (sortedReasons.length > 0) state = 'held';
  else if (ongoing) state = 'ongoing';
  else if (anchors.length > 0) {
    state = 'dated';
    anchorDate = anchors.sort().at(-1)!;
  } else state = 'held';
  const endsAt = anchorDate ? addMonths(anchorDate, RETENTION_MONTHS) : null;
  return {
    state,
    reasons: sortedReasons,
    anchorDate,
    endsAt,
    months: RETENTION_MONTHS,
    expired: endsAt !== null && today > endsAt,
    observed,
    originalRefs: [...link.originalRecordKeys],
    noticeState: link.noticeEvidence.state === 'recorded' ? 'recorded_local_fact' : 'unverified',
  };
}

/** How a calculation is shown. */
export function calculationText(calculation: Calculation): string {
  if (calculation.state === 'held') return '확인 필요';
  if (calculation.state === 'ongoing') return '관련 이용 진행 중 · 기산 전';
  if (calculation.expired) return '계산된 보관기간 지남';
  return `${calculation.endsAt}까지 · 3년`;
}

export function fingerprint(record: AnyRecord): string {
  return digest(record);
}

const distinct = (values: unknown): values is string[] =>
  Array.isArray(values) &&
  values.every((v) => typeof v === 'string' && v !== '') &&
  new Set(values).size === values.length;

const sorted = (values: string[]) => [...values].sort();

/** The input rules of a save; the checked facts, ids sorted. */
export function checkLinkInput(input: AnyRecord, today: string): LinkFacts {
  const invalid = () => fail('CUSTOMER_RETENTION_RELATION_MISMATCH');
  for (const key of ['episodeIds', 'visitIds', 'originalRecordKeys', 'accountIds'])
    if (!distinct(input[key])) throw invalid();
  const episodeIds = sorted(input.episodeIds as string[]);
  const visitIds = sorted(input.visitIds as string[]);
  const originalRecordKeys = sorted(input.originalRecordKeys as string[]);
  const accountIds = sorted(input.accountIds as string[]);
  if (episodeIds.length + visitIds.length + originalRecordKeys.length === 0) {
    throw fail('CUSTOMER_RETENTION_SELECTION_REQUIRED');
  }
  const relation = input.passRelation;
  if (relation !== 'selected' && relation !== 'not_applicable' && relation !== 'unverified') throw invalid();
  if ((relation === 'selected') !== accountIds.length > 0) throw fail('CUSTOMER_RETENTION_PASS_FACT_INVALID');

  if (!Array.isArray(input.careFacts)) throw invalid();
  const careFacts = (input.careFacts as AnyRecord[]).map((f) => {
    if (!isRecord(f) || !isDay(f.serviceDate) || typeof f.visitId !== 'string') {
      throw fail('CUSTOMER_RETENTION_SERVICE_FACT_INVALID');
    }
    if (f.serviceDate > today) throw fail('CUSTOMER_RETENTION_SERVICE_FACT_INVALID');
    return {
      visitId: f.visitId,
      serviceDate: f.serviceDate,
      visitDate: str(f.visitDate),
      visitRevision: typeof f.visitRevision === 'number' ? f.visitRevision : 0,
    };
  });
  if (new Set(careFacts.map((f) => f.visitId)).size !== careFacts.length)
    throw fail('CUSTOMER_RETENTION_SERVICE_FACT_INVALID');

  if (!Array.isArray(input.passFacts)) throw invalid();
  const passFacts = (input.passFacts as AnyRecord[]).map((f): PassFact => {
    const ok =
      isRecord(f) &&
      typeof f.accountId === 'string' &&
      accountIds.includes(f.accountId) &&
      (f.dateBasis === 'confirmed_date' || f.dateBasis === 'valid_until') &&
      (f.state === 'closed'
        ? isDay(f.date) && (f.date as string) <= today
        : (f.state === 'ongoing' || f.state === 'unverified') && f.date === null);
    if (!ok) throw fail('CUSTOMER_RETENTION_PASS_FACT_INVALID');
    return {
      accountId: f.accountId as string,
      state: f.state as PassFact['state'],
      date: (f.date as string | null) ?? null,
      dateBasis: f.dateBasis as PassFact['dateBasis'],
      validUntil: (f.validUntil as string | null) ?? null,
      accountStatus: (f.accountStatus as string | null) ?? null,
      accountRevision: typeof f.accountRevision === 'number' ? f.accountRevision : 0,
    };
  });
  if (new Set(passFacts.map((f) => f.accountId)).size !== passFacts.length)
    throw fail('CUSTOMER_RETENTION_PASS_FACT_INVALID');

  const notice = input.noticeEvidence;
  if (!isRecord(notice) || (notice.state !== 'recorded' && notice.state !== 'unverified')) throw invalid();
  const label = str(notice.label).trim();
  const reference = str(notice.reference).trim();
  if (label.length > 400 || reference.length > 400 || hasControl(label) || hasControl(reference)) throw invalid();
  const appliedDate = notice.appliedDate ?? null;
  if (notice.state === 'recorded') {
    if (label === '' || !isDay(appliedDate)) throw fail('CUSTOMER_RETENTION_NOTICE_FACT_INVALID');
    if (label.includes(PAPER_NOTICE_VERSION)) throw fail('CUSTOMER_RETENTION_NOTICE_HQ_EXCLUDED');
    if (appliedDate > today) throw fail('CUSTOMER_RETENTION_NOTICE_FACT_INVALID');
  }
  return {
    episodeIds,
    visitIds,
    originalRecordKeys,
    accountIds,
    passRelation: relation,
    careFacts: careFacts.sort((a, b) => a.visitId.localeCompare(b.visitId)),
    passFacts: passFacts.sort((a, b) => a.accountId.localeCompare(b.accountId)),
    noticeEvidence: {
      state: notice.state,
      label: notice.state === 'recorded' ? label : '',
      appliedDate: notice.state === 'recorded' ? (appliedDate as string) : null,
      reference: notice.state === 'recorded' ? reference : '',
      policyCandidateId: null,
    },
  };
}
