/**
 * Lines of the care record editor: who is responsible for the record (with the member's
 * departure or headquarters capacity and, for a completed record, who last completed it
 * when that was someone else) and the footer after a save.
 */
import { seoulTime, type Instant } from '../seoul';
import { str, type AnyRecord } from '../customers/common';

/** A staff member's name with " · 퇴사" or " · 본사 마스터" when that applies. */
export function staffLabel(id: string, members: readonly AnyRecord[]): string {
  const member = members.find((candidate) => candidate.id === id);
  const name = str(member?.displayName) || id;
  if (member?.employmentState === 'departed') return `${name} · 퇴사`;
  if (member?.role === 'hq') return `${name} · 본사 마스터`;
  return name;
}

/** "담당" of the open record: the record's responsible member, else the visit's, else "미지정". */
export function responsibleLine(record: AnyRecord | null, visit: AnyRecord, members: readonly AnyRecord[]): string {
  const id = str(record?.responsibleStaffId) || str(visit.responsibleStaffId);
  if (!id) return '미지정';
  const editor = str(record?.lastEditedByStaffId);
  const amended = record?.status === 'complete' && editor !== '' && editor !== id;
  return `${staffLabel(id, members)}${amended ? ` · 최근 보완: ${staffLabel(editor, members)}` : ''}`;
}

/** The footer after a save: what was saved, when, and how many of the customer's changes wait for the PC. */
export function savedFooter(complete: boolean, savedAt: Instant, pendingCount: number): string {
  const done = complete ? '관리 기록을 완료했습니다' : '이 기기에 초안을 저장했습니다';
  const pending = pendingCount > 0 ? ` · PC 동기화 ${pendingCount}건 대기` : '';
  return `${done} · 이 기기에 저장됨 · ${seoulTime(savedAt)}${pending}`;
}
