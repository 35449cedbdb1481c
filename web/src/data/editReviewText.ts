/**
 * How the review list of journalled edits names and shows an edit: its label, the lines a
 * person can read of its arguments (no ids, codes or secrets), and the customer it is about.
 */
import { isRecord } from '../base/records';
import type { StorageEdit } from './storageEdits';

/** Labels of the journalled page operations in the review list; one without a label reads "작성 기록". */
export const EDIT_KIND_LABELS: Readonly<Record<string, string>> = {
  chart: '차트',
  'chart-draft': '글 차트 초안',
  'edit-draft': '편집 초안',
  intake: '문진',
  care: '관리 기록',
  'care-complete': '관리 완료',
  'voice-summary': '확정 음성 요약',
  appointment: '예약',
  'appointment-settings': '예약 설정',
  'appointment-first-link': '예약 최초 연결',
  'appointment-review': '예약 양쪽 원본 정리',
  'appointment-legacy': '업데이트 전 예약 추가',
  program: '고객 프로그램',
  'program-delete': '프로그램 사용 중지',
  bundle: '결합상품',
  'bundle-purchase': '결합상품 등록',
  'bundle-exchange': '잔여 구성 변경',
  'benefit-use': '이용혜택 사용',
  'benefit-register': '이용혜택 등록',
  'benefit-adjust': '혜택 조정',
  'benefit-reverse': '혜택 취소·복원',
  'benefit-correct': '혜택 정정',
  'shared-note': '공유메모',
  'return-cycle': '관리 주기',
  'episode-complete': '주기 완료',
  'return-checkin': '재방문',
  'sale-proposal': '판매 제안',
  'sale-record': '내부 판매',
  'sale-reverse': '판매 취소·복원',
  'sale-correct': '판매 정정',
  'toss-link': '토스 수납 연결',
  'toss-post': '토스 누적 내역 기록',
};

/** The review list's label of an edit: that of the page operation its payload names, else of its kind. */
export function editLabel(edit: StorageEdit): string {
  const named = isRecord(edit.payload) ? edit.payload.operation : undefined;
  const name = typeof named === 'string' ? named : edit.kind;
  return Object.hasOwn(EDIT_KIND_LABELS, name) ? EDIT_KIND_LABELS[name] : '작성 기록';
}

const SKIPPED_MEMBER =
  /^(id|.*Id|.*Ids|revision|fingerprint|baseRecord|device|actor|staff|auth|token|secret|password|pin|expected|color|bold|size)$/i;

const MEMBER_LABELS: Readonly<Record<string, string>> = {
  name: '이름',
  text: '글',
  date: '날짜',
  time: '시간',
  startTime: '시작',
  endTime: '종료',
  memo: '메모',
  note: '메모',
  reasonNote: '메모',
  reason: '사유',
  amount: '금액',
  price: '가격',
  quantity: '횟수',
  content: '내용',
  title: '제목',
  action: '작업',
  phone: '연락처',
  initialValue: '시작 잔여',
  priceDifference: '차액',
  agreedPrice: '약정 금액',
};

const MACHINE_TOKEN = /^[a-z][a-z0-9]*(?:[-_.:][a-z0-9]+)*$/;
const MAX_DEPTH = 10;
const MAX_LINES = 150;
const MAX_LINE_CHARS = 20_000;

export const EMPTY_PAYLOAD_TEXT =
  '이 작업은 그림 또는 구성 정보입니다. 원문을 보관하거나 연결 복구 후 다시 반영할 수 있습니다.';

/** The lines a person can read of an edit's arguments, for the review list. */
export function readablePayload(args: unknown): string[] {
  const lines: string[] = [];
  let marks = 0;
  const walk = (value: unknown, depth: number) => {
    if (depth > MAX_DEPTH || lines.length >= MAX_LINES) return;
    if (Array.isArray(value)) {
      for (const entry of value) walk(entry, depth + 1);
      return;
    }
    if (!isRecord(value)) return;
    for (const [member, child] of Object.entries(value)) {
      if (lines.length >= MAX_LINES) return;
      if (member === 'annotationsByView' && isRecord(child)) {
        for (const entries of Object.values(child)) if (Array.isArray(entries)) marks += entries.length;
        continue;
      }
      if (SKIPPED_MEMBER.test(member)) continue;
      const label = Object.hasOwn(MEMBER_LABELS, member) ? MEMBER_LABELS[member] : null;
      if (typeof child === 'string') {
        const text = child.trim().slice(0, MAX_LINE_CHARS);
        // A value that is a program's code ("edit", "care-response") means nothing to the reader.
        if (text !== '' && (member === 'name' || !MACHINE_TOKEN.test(text))) {
          lines.push(label ? `${label}: ${text}` : text);
        }
      } else if (typeof child === 'number' && Number.isFinite(child)) {
        if (label) lines.push(`${label}: ${child.toLocaleString('ko-KR')}`);
      } else {
        walk(child, depth + 1);
      }
    }
  };
  walk(Array.isArray(args) ? args : [], 0);
  if (marks > 0 && lines.length < MAX_LINES) lines.push(`그림 표시 ${marks}개 포함 · 원문은 함께 보관됩니다.`);
  return lines.length > 0 ? lines : [EMPTY_PAYLOAD_TEXT];
}

/** The customer an item is about: the first argument's `customerId` or name. */
export function itemCustomer(edit: StorageEdit): { customerId: string | null; name: string | null } {
  const first = Array.isArray(edit.payload?.args) ? edit.payload.args[0] : undefined;
  if (!isRecord(first)) return { customerId: null, name: null };
  return {
    customerId: typeof first.customerId === 'string' ? first.customerId : null,
    name:
      typeof first.name === 'string' ? first.name : typeof first.customerName === 'string' ? first.customerName : null,
  };
}
