/**
 * A customer's visit history as the records page shows it, and the care record
 * of a visit: its write (draft or complete, checked against the loaded revision)
 * and the checks a completion needs.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { basisHolds, withAppliedEditMarker, type StagedBasis, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { compareVisitsNewestFirst } from '../customers/list';

export type EntryState = 'complete' | 'draft' | 'empty';

export interface HistoryEntry {
  visit: AnyRecord;
  intake: AnyRecord | null;
  chartSession: AnyRecord | null;
  careRecord: AnyRecord | null;
  state: EntryState;
  roundLabel: string;
  episode: AnyRecord | null;
  events: AnyRecord[];
  checkIn: AnyRecord | null;
}

export interface HistorySources {
  visits: AnyRecord[];
  intakes: AnyRecord[];
  chartSessions: AnyRecord[];
  careRecords: AnyRecord[];
  episodes?: AnyRecord[];
  episodeEvents?: AnyRecord[];
  checkIns?: AnyRecord[];
}

/** Among duplicates the higher revision, then the later update, wins. */
function newer(a: AnyRecord | null, b: AnyRecord): AnyRecord {
  if (!a) return b;
  const ra = Number(a.revision ?? 0);
  const rb = Number(b.revision ?? 0);
  if (rb !== ra) return rb > ra ? b : a;
  return str(b.updatedAt) > str(a.updatedAt) ? b : a;
}

function byVisit(records: AnyRecord[] | undefined, customerId: string): Map<string, AnyRecord> {
  const map = new Map<string, AnyRecord>();
  for (const record of records ?? []) {
    if (!live(record) || str(record.customerId) !== customerId) continue;
    const key = str(record.visitId);
    map.set(key, newer(map.get(key) ?? null, record));
  }
  return map;
}

/**
 * The round label of each visit: its own "N회차", "첫 방문" for the oldest (or one
 * marked so), else its position from the oldest followed by "회차".
 */
export function roundLabels(newestFirst: AnyRecord[]): string[] {
  const count = newestFirst.length;
  return newestFirst.map((visit, index) => {
    const round = str(visit.round);
    if (/^\d+회차$/.test(round)) return round;
    const position = count - index;
    if (position === 1 || round === '첫 방문') return '첫 방문';
    return `${position}회차`;
  });
}

export function historyEntries(customerId: string, sources: HistorySources): HistoryEntry[] {
  const visits = sources.visits
    .filter((v) => live(v) && str(v.customerId) === customerId)
    .sort(compareVisitsNewestFirst);
  const intakes = byVisit(sources.intakes, customerId);
  const charts = byVisit(sources.chartSessions, customerId);
  const cares = byVisit(sources.careRecords, customerId);
  const checkIns = byVisit(sources.checkIns, customerId);
  const labels = roundLabels(visits);
  return visits.map((visit, index) => {
    const careRecord = cares.get(str(visit.id)) ?? null;
    const episodeId = str(visit.episodeId);
    const episode = (sources.episodes ?? []).find((e) => live(e) && e.id === episodeId) ?? null;
    return {
      visit,
      intake: intakes.get(str(visit.id)) ?? null,
      chartSession: charts.get(str(visit.id)) ?? null,
      careRecord,
      state: careRecord ? (careRecord.status === 'complete' ? 'complete' : 'draft') : 'empty',
      roundLabel: labels[index],
      episode,
      events: (sources.episodeEvents ?? [])
        .filter((e) => episode && e.episodeId === episode.id)
        .sort((a, b) => str(a.occurredAt).localeCompare(str(b.occurredAt))),
      checkIn: checkIns.get(str(visit.id)) ?? null,
    };
  });
}

export const RESPONSE_LEVELS: ReadonlyArray<[number, string]> = [
  [1, '불편함 증가'],
  [2, '변화 적음'],
  [3, '일부 편안'],
  [4, '편안함 증가'],
  [5, '매우 편안함'],
];

export const RESPONSE_TAGS: ReadonlyArray<[string, string]> = [
  ['discomfort_relief', '불편 감소'],
  ['movement_easier', '움직임 편안'],
  ['tension_relief', '긴장 완화'],
  ['swelling_relief', '부종·무거움 감소'],
  ['skin_comfort', '피부 편안'],
  ['heat_sensitive', '열감·민감 반응'],
  ['post_care_discomfort', '관리 후 불편'],
  ['little_change', '변화 체감 적음'],
  ['other', '기타 반응'],
];
export const NOT_CHECKED: [string, string] = ['not_checked', '반응 확인 못함'];

export const ASSESSMENT_TYPES: ReadonlyArray<[string, string]> = [
  ['none', '일반 기록'],
  ['initial', '최초 평가'],
  ['mid', '중간 평가'],
  ['final', '최종 평가'],
];

export const CARE_MESSAGES = Object.freeze({
  stale: '관리 기록이 다른 기기에서 변경되었습니다.',
  staleBasis: '보관한 관리 기록의 기준이 다릅니다. 원문을 확인해주세요.',
  visitMissing: '관리 기록을 연결할 방문을 찾을 수 없습니다: ',
  owner: '방문과 관리 기록의 고객이 일치하지 않습니다.',
  programs: '진행한 프로그램을 한 개 이상 선택해주세요.',
  response: '고객 반응 1~5 또는 ‘반응 확인 못함’을 선택해주세요.',
  otherNote: '기타 반응을 선택한 경우 반응 메모를 입력해주세요.',
  savedComplete: '관리 기록을 이 기기에 저장했습니다.',
  savedDraft: '관리 기록 초안을 이 기기에 저장했습니다.',
  failed: '저장하지 못했습니다. 입력 내용은 유지됩니다.',
});

export interface CareDraft {
  status?: 'draft' | 'complete';
  specialNote?: string;
  beforeNote?: string;
  responseNote?: string;
  nextVisitNote?: string;
  beforeAfterNote?: string;
  performedCareItems?: AnyRecord[];
  responseLevel?: number | null;
  responseTags?: string[];
  recommendedProgramIds?: string[];
  assessmentType?: string;
  therapistId?: string;
  expectedRevision: number;
  editFence?: unknown;
}

/** The basis a care record save is staged with: the record as the editor loaded it. */
export function careBasis(visitId: string, expectedRevision: number): StagedBasis {
  return { id: `CARE-${visitId}`, revision: expectedRevision };
}

/** The first failing check of a completion, as {field, message}; null when it may complete. */
export function completionProblem(draft: CareDraft): { field: string; message: string } | null {
  if (!draft.performedCareItems || draft.performedCareItems.length === 0) {
    return { field: 'performedCareItems', message: CARE_MESSAGES.programs };
  }
  const tags = draft.responseTags ?? [];
  const note = (draft.responseNote ?? '').trim();
  if ((draft.responseLevel ?? null) === null && tags.length === 0 && note === '') {
    return { field: 'responseLevel', message: CARE_MESSAGES.response };
  }
  if (tags.includes('other') && note === '') return { field: 'responseNote', message: CARE_MESSAGES.otherNote };
  return null;
}

/** The tag list after choosing `tag` (the "not checked" tag excludes every other). */
export function toggleResponseTag(tags: string[], tag: string): string[] {
  if (tag === NOT_CHECKED[0]) return tags.includes(tag) ? [] : [tag];
  const rest = tags.filter((t) => t !== NOT_CHECKED[0]);
  return rest.includes(tag) ? rest.filter((t) => t !== tag) : [...rest, tag];
}

export async function upsertCareRecordIn(
  tx: ClinicTransaction,
  customerId: string,
  visitId: string,
  draft: CareDraft,
  context: { actor: WriteActor; deviceId: string | null; now?: Date; stagedBasis?: StagedBasis | null },
): Promise<AnyRecord> {
  const visit = (await tx.objectStore('visits').get(visitId)) as AnyRecord | undefined;
  if (!visit || !live(visit)) throw new ClientError('NOT_FOUND', CARE_MESSAGES.visitMissing + visitId);
  if (str(visit.customerId) !== customerId) throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', CARE_MESSAGES.owner);
  const id = `CARE-${visitId}`;
  const stored = (await tx.objectStore('careRecords').get(id)) as AnyRecord | undefined;
  const current = stored && live(stored) ? stored : null;
  // A staged edit applied later must still find the record it was written against.
  if (context.stagedBasis && !basisHolds(context.stagedBasis, current)) {
    throw new ClientError('STALE_REVISION', CARE_MESSAGES.staleBasis);
  }
  if ((current ? Number(current.revision) : 0) !== draft.expectedRevision) {
    throw new ClientError('STALE_REVISION', CARE_MESSAGES.stale);
  }
  const status = draft.status ?? (current?.status === 'complete' ? 'complete' : 'draft');
  if (status !== 'draft' && status !== 'complete') throw new ClientError('INVALID_INPUT', '기록 상태를 확인해주세요.');
  if (draft.assessmentType !== undefined && !ASSESSMENT_TYPES.some(([t]) => t === draft.assessmentType)) {
    throw new ClientError('INVALID_INPUT', '평가 구분을 확인해주세요.');
  }
  const level = draft.responseLevel;
  if (level !== undefined && level !== null && !(Number.isInteger(level) && level >= 1 && level <= 5)) {
    throw new ClientError('INVALID_INPUT', '고객 반응 단계를 확인해주세요.');
  }
  const responsible =
    str(current?.responsibleStaffId) || str(visit.responsibleStaffId) || draft.therapistId || context.actor.id;
  const { expectedRevision: _expected, ...members } = draft;
  const record = await putRecord<AnyRecord>(
    tx,
    'careRecords',
    {
      ...(current ?? {}),
      ...Object.fromEntries(Object.entries(members).filter(([, v]) => v !== undefined)),
      id,
      storeId: str(visit.storeId),
      customerId,
      visitId,
      status,
      responsibleStaffId: responsible,
      therapistId: responsible,
      lastEditedByStaffId: context.actor.id,
      ...(draft.responseTags ? { responseTags: [...new Set(draft.responseTags)] } : {}),
    },
    { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now: context.now },
  );
  await recordChange(
    tx,
    'careRecords',
    record,
    current ? 'update' : 'create',
    context.actor,
    context.deviceId,
    context.now,
  );
  return record;
}

export function upsertCareRecord(
  db: ClinicDatabase,
  customerId: string,
  visitId: string,
  draft: CareDraft,
  context: {
    actor: WriteActor;
    deviceId: string | null;
    now?: Date;
    storageReceipt?: StorageReceipt | null;
    stagedBasis?: StagedBasis | null;
  },
): Promise<AnyRecord> {
  return db.run(['visits', 'careRecords', 'syncOutbox', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () =>
      upsertCareRecordIn(tx, customerId, visitId, draft, context),
    ),
  );
}
