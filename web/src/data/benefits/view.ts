/**
 * What the benefits page shows of an account: whether it can be used now, its
 * value in its unit, and the preview of a use before it is posted.
 */
import { str, type AnyRecord } from '../customers/common';
import { businessDay, dottedDate } from '../seoul';
import { benefitKind } from './model';
import { usageCounts } from './usage';

export interface Availability {
  code: string;
  label: string;
}

const grouping = new Intl.NumberFormat('ko-KR', { maximumFractionDigits: 2 });

/** "YYYY.MM.DD", or "기한 없음". */
export function showDate(value: unknown): string {
  const day = businessDay(value);
  return day ? dottedDate(day) : '기한 없음';
}

export function showRange(from: unknown, until: unknown): string {
  const start = str(from) ? showDate(from) : '시작일 없음';
  const end = str(until) ? showDate(until) : '종료일 없음';
  return `${start} – ${end}`;
}

export function unitSuffix(unit: unknown): string {
  return unit === 'session' ? '회' : unit === 'point' ? 'P' : '원';
}

/** A value in its unit; "+" before positive values when signed; null is "확인 필요". */
export function showValue(value: unknown, unit: unknown, signed = false): string {
  if (value === null || value === undefined || typeof value !== 'number' || !Number.isFinite(value)) return '확인 필요';
  const text = grouping.format(value);
  return `${signed && value > 0 ? '+' : ''}${text}${unitSuffix(unit)}`;
}

/** A remaining value; below 0 it is 0 and the excess. */
export function showRemaining(value: unknown, unit: unknown): string {
  if (typeof value === 'number' && value < 0) {
    return `${showValue(0, unit)} · 초과 사용 ${showValue(-value, unit)}`;
  }
  return showValue(value, unit);
}

/** Whether an account can be used today for `programId`; the first matching condition wins. */
export function availability(
  account: AnyRecord,
  entries: AnyRecord[],
  today: string,
  programId: string | null,
  blocked = false,
): Availability {
  if (blocked) return { code: 'BENEFIT_REVIEW_REQUIRED', label: '양쪽 원본 확인 필요' };
  if (account.status !== 'active') return { code: 'BENEFIT_INACTIVE', label: '사용 중지' };
  if (str(account.validFrom) && today < str(account.validFrom)) {
    return { code: 'BENEFIT_EXPIRED', label: `${showDate(account.validFrom)}부터 사용` };
  }
  if (str(account.validUntil) && today > str(account.validUntil)) {
    return { code: 'BENEFIT_EXPIRED', label: `${showDate(account.validUntil)} 만료` };
  }
  const programs = Array.isArray(account.programIds) ? (account.programIds as string[]) : [];
  if (
    (account.type === 'pass' || account.type === 'membership') &&
    programId &&
    programs.length > 0 &&
    !programs.includes(programId)
  ) {
    return { code: 'PROGRAM_NOT_INCLUDED', label: '비포함 프로그램' };
  }
  if (account.type === 'membership') {
    const counts = usageCounts(entries, today);
    if (Number.isSafeInteger(account.monthlyLimit) && counts.monthly >= Number(account.monthlyLimit)) {
      return { code: 'LIMIT_EXCEEDED', label: `월 한도 ${account.monthlyLimit}회 도달` };
    }
    if (Number.isSafeInteger(account.periodLimit) && counts.period >= Number(account.periodLimit)) {
      return { code: 'LIMIT_EXCEEDED', label: `기간 한도 ${account.periodLimit}회 도달` };
    }
  }
  if (Number(account.currentValue) <= 0) return { code: 'INSUFFICIENT_BENEFIT', label: '소진' };
  return { code: 'AVAILABLE', label: '사용 가능' };
}

export interface PreviewSource {
  accountId: string;
  quantity: string;
  appliedValue: string;
}

export interface PreviewRow {
  accountId: string;
  status: 'ok' | 'warning' | 'error' | 'approval';
  code: string;
  text: string;
  after: number | null;
}

export interface Preview {
  rows: PreviewRow[];
  errors: { code: string; text: string }[];
  canPost: boolean;
}

const numberOf = (text: string) => (text.trim() === '' ? NaN : Number(text));

/** The preview of a use, with the usage warning on: over-use and limits are stored as warnings. */
export function consumptionPreview(input: {
  accounts: AnyRecord[];
  entries: AnyRecord[];
  sources: PreviewSource[];
  programId: string | null;
  total: string;
  today: string;
  mixedEnabled: boolean;
}): Preview {
  const rows: PreviewRow[] = input.sources.map((source) => {
    const account = input.accounts.find((item) => item.id === source.accountId);
    if (!account) {
      return {
        accountId: source.accountId,
        status: 'error',
        code: 'NOT_FOUND',
        text: '혜택 계정을 찾을 수 없습니다.',
        after: null,
      };
    }
    const quantity = numberOf(source.quantity);
    if (!(quantity > 0)) {
      return {
        accountId: source.accountId,
        status: 'error',
        code: 'INVALID_INPUT',
        text: '0보다 큰 차감량이 필요합니다.',
        after: null,
      };
    }
    const own = input.entries.filter((entry) => entry.accountId === account.id);
    const state = availability(account, own, input.today, input.programId);
    const after = Number(account.currentValue) - quantity;
    const unit = account.unit;
    if (state.code === 'AVAILABLE' || state.code === 'INSUFFICIENT_BENEFIT' || state.code === 'LIMIT_EXCEEDED') {
      if (account.type === 'membership') {
        const counts = usageCounts(own, input.today);
        if (Number.isSafeInteger(account.monthlyLimit) && counts.monthly + quantity > Number(account.monthlyLimit)) {
          return {
            accountId: source.accountId,
            status: 'warning',
            code: 'LIMIT_EXCEEDED',
            text: `월 한도 ${account.monthlyLimit}회 중 ${counts.monthly}회 이용 · 사용 기록은 저장됩니다`,
            after,
          };
        }
        if (Number.isSafeInteger(account.periodLimit) && counts.period + quantity > Number(account.periodLimit)) {
          return {
            accountId: source.accountId,
            status: 'warning',
            code: 'LIMIT_EXCEEDED',
            text: `기간 한도 ${account.periodLimit}회 중 ${counts.period}회 이용 · 사용 기록은 저장됩니다`,
            after,
          };
        }
      }
      if (state.code === 'INSUFFICIENT_BENEFIT') {
        return {
          accountId: source.accountId,
          status: 'warning',
          code: state.code,
          text: '잔여량 부족 · 사용 기록은 저장됩니다',
          after,
        };
      }
      if (after < 0) {
        return {
          accountId: source.accountId,
          status: 'warning',
          code: 'INSUFFICIENT_BENEFIT',
          text: `초과 사용 ${showValue(-after, unit)} · 사용 기록은 저장됩니다`,
          after,
        };
      }
      return {
        accountId: source.accountId,
        status: 'ok',
        code: 'AVAILABLE',
        text: `사용 후 ${showValue(after, unit)}`,
        after,
      };
    }
    return { accountId: source.accountId, status: 'error', code: state.code, text: state.label, after: null };
  });
  const errors: { code: string; text: string }[] = [];
  if (input.sources.length === 0) errors.push({ code: 'NO_SOURCES', text: '차감할 혜택 출처를 선택하세요.' });
  if (!input.programId) errors.push({ code: 'NO_PROGRAM', text: '연결할 관리 프로그램을 선택하세요.' });
  const ids = input.sources.map((source) => source.accountId);
  if (new Set(ids).size !== ids.length) {
    errors.push({ code: 'DUPLICATE_SOURCE', text: '같은 혜택 출처를 두 번 선택할 수 없습니다.' });
  }
  if (input.sources.length > 1 && !input.mixedEnabled) {
    errors.push({ code: 'MIXED_DEDUCTION_DISABLED', text: '현재 운영 설정에서는 출처 하나만 차감할 수 있습니다.' });
  }
  if (input.sources.length > 1) {
    const applied = input.sources.map((source) => numberOf(source.appliedValue));
    const total = numberOf(input.total);
    if (!(total >= 0) || applied.some((value) => !(value >= 0))) {
      errors.push({ code: 'VALUATION_REQUIRED', text: '복합차감의 총 이용분과 출처별 환산액을 모두 입력하세요.' });
    } else {
      const sum = applied.reduce((a, b) => a + b, 0);
      if (Math.abs(sum - total) > 0.000001) {
        errors.push({
          code: 'TOTAL_MISMATCH',
          text: `출처 합계 ${grouping.format(sum)}원과 총 이용분이 일치하지 않습니다.`,
        });
      }
    }
  }
  const canPost = errors.length === 0 && rows.every((row) => row.status !== 'error' && row.status !== 'approval');
  return { rows, errors, canPost };
}

/** The label of an account's kind and its name. */
export function accountTitle(account: AnyRecord): string {
  return `${benefitKind(account.type).short} · ${str(account.name)}`;
}
