/** The benefits page's dialogs and how it words the store operations' refusals. */
import type { PreviewSource } from '../../data/benefits/view';
import { ADJUST_REASONS, SYSTEM_REASONS } from '../../data/benefits/model';
import { str } from '../../data/customers/common';
import { codeOf, messageOf } from '../work/clinic';

export interface RegisterDialog {
  kind: 'register';
  intent: string;
  type: string;
  name: string;
  value: string;
  programs: string[];
  from: string;
  until: string;
  monthly: string;
  period: string;
  ruleType: string;
  ruleValue: string;
  ruleSource: string;
  error: string | null;
  dirty: boolean;
}

export interface AdjustDialog {
  kind: 'adjust';
  intent: string;
  accountId: string;
  action: 'grant' | 'increase' | 'decrease';
  amount: string;
  reason: string;
  note: string;
  approve: boolean;
  approveReason: string;
  error: string | null;
  dirty: boolean;
}

export interface ConsumeDialog {
  kind: 'consume';
  intent: string;
  programId: string;
  sources: PreviewSource[];
  total: string;
  error: string | null;
  dirty: boolean;
}

export interface LedgerDialog {
  kind: 'ledger';
  intent: string;
  entryId: string;
  action: string;
  reason: string;
  note: string;
  replacement: string;
  error: string | null;
  dirty: boolean;
}

export type DialogState = RegisterDialog | AdjustDialog | ConsumeDialog | LedgerDialog;

const STORE_ERRORS: Record<string, string> = {
  INSUFFICIENT_BENEFIT: '잔여 혜택이 부족합니다. 출처 또는 차감량을 다시 확인하세요.',
  NEGATIVE_APPROVAL_REQUIRED: '음수 예외에는 원장·실장 승인과 사유가 필요합니다.',
  MIXED_DEDUCTION_DISABLED: '현재 운영 설정에서는 복합차감을 사용할 수 없습니다.',
  BENEFIT_EXPIRED: '사용 가능 기간이 아닌 혜택이 포함되어 있습니다.',
  LIMIT_EXCEEDED: '기간정액제의 월 또는 전체 이용 한도를 초과합니다.',
  STALE_REVISION: '다른 기기에서 잔여량이 변경되었습니다. 최신 값을 불러온 뒤 다시 검토하세요.',
  FORBIDDEN: '이 작업을 수행할 권한이 없습니다.',
  CUSTOMER_OWNERSHIP_MISMATCH: '고객과 혜택·방문 정보가 일치하지 않아 저장하지 않았습니다.',
  PROGRAM_NOT_INCLUDED: '선택한 프로그램에 사용할 수 없는 혜택입니다.',
  BENEFIT_INACTIVE: '현재 사용 중인 혜택이 아닙니다.',
  ALREADY_REVERSED: '이미 취소·복원·정정된 내역입니다.',
  IDEMPOTENCY_CONFLICT: '같은 저장 요청의 내용이 달라 다시 검토해야 합니다.',
};

export function storeMessage(error: unknown): string {
  return (
    STORE_ERRORS[codeOf(error)] ?? messageOf(error, '저장하지 못했습니다. 입력값은 유지되며 다시 시도할 수 있습니다.')
  );
}

export const reasonLabel = (code: unknown) =>
  ADJUST_REASONS.find(([id]) => id === code)?.[1] ?? SYSTEM_REASONS[str(code)] ?? '';
