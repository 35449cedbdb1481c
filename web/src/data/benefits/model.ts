/**
 * The benefit ledger's vocabulary: the kinds of account, the actions and reasons
 * of its entries, the roles that may write, the stores a write spans, its texts,
 * the requests of the store operations and their intent ids.
 */
import { type AnyRecord, type WriteActor } from '../customers/common';
import type { StorageReceipt } from '../editReplay';

export const BENEFIT_TYPES = [
  { type: 'balance', label: '내부 이용잔액', short: '이용잔액', unit: 'amount', unitLabel: '원' },
  { type: 'pass', label: '횟수·프로그램 이용권', short: '이용권', unit: 'session', unitLabel: '회' },
  { type: 'membership', label: '기간정액제', short: '정액제', unit: 'session', unitLabel: '회' },
  { type: 'mileage', label: '마일리지', short: '마일리지', unit: 'point', unitLabel: 'P' },
] as const;

export type BenefitType = (typeof BENEFIT_TYPES)[number]['type'];

export const OTHER_BENEFIT = { label: '내부 혜택', short: '혜택', unit: 'amount', unitLabel: '원' } as const;

export function benefitKind(type: unknown) {
  return BENEFIT_TYPES.find((kind) => kind.type === type) ?? { type: String(type ?? ''), ...OTHER_BENEFIT };
}

export const ACTION_LABELS: Record<string, string> = {
  register: '등록',
  grant: '지급',
  adjust: '조정',
  consume: '차감',
  cancel: '취소',
  restore: '복원',
  correct: '정정',
};

/** Reasons a person picks, in menu order. */
export const ADJUST_REASONS: ReadonlyArray<[string, string]> = [
  ['customer-request', '고객 요청'],
  ['care-cancelled', '관리 취소·변경'],
  ['wrong-amount', '수량·금액 오입력'],
  ['service-discretion', '서비스 운영 조정'],
  ['other', '기타'],
];

export const SYSTEM_REASONS: Record<string, string> = {
  registration: '혜택 등록',
  grant: '혜택 지급',
  'visit-use': '방문 사용',
  'usage-correction': '이용 기록 정정',
  'bundle-registration': '결합상품 등록',
  'bundle-exchange': '결합상품 교환',
};

export const USAGE_POLICY = 'usage-warning-v1';
export const MANAGER_ROLES: ReadonlySet<string> = new Set(['director', 'hq']);
export const WRITER_ROLES: ReadonlySet<string> = new Set(['therapist', 'director', 'hq']);

export const BENEFIT_STORES = [
  'customers',
  'visits',
  'programs',
  'settings',
  'benefitAccounts',
  'benefitLedgerEntries',
  'benefitTransactions',
  'syncOutbox',
  'syncMeta',
];

export const MESSAGES = {
  forbiddenManager: '이 작업은 원장·실장 권한이 필요합니다.',
  forbiddenBundle: '결합상품 혜택은 구매한 매장의 로그인 직원만 처리할 수 있습니다.',
  stale: '혜택 잔여량이 다른 기기에서 변경되었습니다.',
  insufficient: '혜택 잔여량이 부족합니다.',
  approvalRequired: '음수 예외에는 원장·실장 승인이 필요합니다.',
  approvalReason: '음수 승인 사유가 필요합니다.',
  idempotency: '같은 저장 의도가 다른 내용으로 재사용되었습니다.',
  inactive: '사용 중인 혜택이 아닙니다.',
  expired: '혜택 사용 가능 기간이 아닙니다.',
  notIncluded: '이 프로그램에 사용할 수 없는 혜택입니다.',
  monthLimit: '월 이용 한도를 초과합니다.',
  periodLimit: '기간 이용 한도를 초과합니다.',
  mixed: '현재 설정에서는 복합차감을 사용할 수 없습니다.',
  alreadyReversed: '이미 취소·복원·정정된 원장 이벤트입니다.',
} as const;

export interface BenefitContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

export interface NegativeApproval {
  reason: string;
}

export interface RegisterRequest {
  customerId: string;
  intentId: string;
  type: string;
  name?: string;
  initialValue: number;
  programIds?: string[];
  validFrom?: string | null;
  validUntil?: string | null;
  monthlyLimit?: number | null;
  periodLimit?: number | null;
  extraCareRule?: AnyRecord | null;
  reasonCode?: string;
  reasonNote?: string;
  /** A pass made by a bundle purchase: the purchase and its slot. */
  bundlePurchaseId?: string;
  bundleSlotId?: string;
}

export interface AdjustRequest {
  customerId: string;
  accountId: string;
  intentId: string;
  expectedRevision: number;
  action: string;
  delta: number;
  reasonCode?: string;
  reasonNote?: string;
  visitId?: string | null;
  programId?: string | null;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface ConsumeSource {
  accountId: string;
  quantity: number;
  expectedRevision: number;
  appliedValue?: number;
}

export interface ConsumeRequest {
  customerId: string;
  visitId: string;
  programId: string;
  programNameSnapshot?: string;
  categorySnapshot?: string;
  intentId: string;
  sources: ConsumeSource[];
  expectedTotalValue?: number;
  reasonCode?: string;
  reasonNote?: string;
  usagePolicy?: string | null;
  occurredAt?: string;
}

export interface ReverseRequest {
  customerId: string;
  originalEntryId: string;
  intentId: string;
  expectedRevision: number;
  action: string;
  usagePolicy?: string | null;
  reasonCode?: string;
  reasonNote?: string;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface CorrectRequest {
  customerId: string;
  originalEntryId: string;
  intentId: string;
  expectedRevision: number;
  replacementDelta: number;
  replacementUsageDelta?: number;
  visitId?: string | null;
  programId?: string | null;
  programNameSnapshot?: string;
  usagePolicy?: string | null;
  reasonCode?: string;
  reasonNote?: string;
  allowNegative?: boolean;
  negativeApproval?: NegativeApproval | null;
}

export interface BenefitResult {
  accounts: AnyRecord[];
  entries: AnyRecord[];
  idempotent: boolean;
  original?: AnyRecord;
  transaction?: AnyRecord;
}

/** Ids of this module's records: letters, digits, "_" and "-" kept, anything else "-". */
export function intentId(prefix: string, now: Date = new Date()): string {
  const clean = prefix.replace(/[^A-Za-z0-9_-]/g, '-');
  const random =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : `${now.getTime().toString(36)}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
  return `${clean}-${random}`;
}
