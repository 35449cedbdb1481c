/**
 * The comparison of a customer's real assessments ("최초·최종 비교"): completed
 * care records marked as initial, mid or final assessment whose visit has its
 * own chart session. It is offered only with at least one initial and one final.
 */
import { live, str, type AnyRecord } from '../customers/common';
import type { HistoryEntry } from './history';

export const ASSESSMENT_MESSAGES = Object.freeze({
  title: '실제 평가 기록 비교',
  button: '최초·최종 비교',
  unavailable: '같은 방문의 차팅이 연결된 완료 상태의 최초·최종 평가가 모두 필요합니다.',
  noMemo: '평가 메모 입력 없음',
  none: '선택 안 함',
  openChart: '같은 방문 차팅 보기',
});

export type AssessmentKind = 'initial' | 'mid' | 'final';

const assessed = (entry: HistoryEntry, kind: AssessmentKind) => {
  const record = entry.careRecord;
  const session = entry.chartSession;
  return (
    record !== null &&
    live(record) &&
    record.status === 'complete' &&
    record.assessmentType === kind &&
    session !== null &&
    live(session) &&
    session.visitId === entry.visit.id &&
    session.customerId === entry.visit.customerId
  );
};

export interface AssessmentChoices {
  initial: HistoryEntry[];
  mid: HistoryEntry[];
  final: HistoryEntry[];
  offered: boolean;
}

/** The assessments of each kind, oldest first. */
export function assessmentChoices(entries: HistoryEntry[]): AssessmentChoices {
  const byDate = [...entries].sort(
    (a, b) => str(a.visit.date).localeCompare(str(b.visit.date)) || str(a.visit.id).localeCompare(str(b.visit.id)),
  );
  const of = (kind: AssessmentKind) => byDate.filter((e) => assessed(e, kind));
  const initial = of('initial');
  const final = of('final');
  return { initial, mid: of('mid'), final, offered: initial.length > 0 && final.length > 0 };
}

/** The before/after note, else the response note, else the line for no memo. */
export function assessmentMemo(record: AnyRecord | null): string {
  return str(record?.beforeAfterNote).trim() || str(record?.responseNote).trim() || ASSESSMENT_MESSAGES.noMemo;
}

/** The performed programs' names, in order. */
export function assessmentPrograms(record: AnyRecord | null): string[] {
  const items = Array.isArray(record?.performedCareItems) ? (record!.performedCareItems as AnyRecord[]) : [];
  return items.map((item) => str(item.nameSnapshot) || '과거 프로그램');
}
