/**
 * The benefits page's view of a customer through the exchange: every account
 * this device records or the hub holds, each with the hub's value, the locally
 * recorded value and whether it may be written here; the held reviews, the
 * accounts that need a baseline, the last comparison of device sources and the
 * state of the exchange.
 */
import { isRecord } from '../../base/records';
import { str, type AnyRecord } from '../customers/common';
import type { Expected } from './exchange';
import { receiptStatus, unsentTransactions, type CustomerExchange } from './exchangeRecords';
import { reviewItems, type ReviewItem } from './exchangeReview';
import { baselineAccounts } from './exchangeSources';
import { usageComparison, type UsageComparison } from './exchangeUsage';
import { seoulDate } from '../seoul';

export type ExchangeState = 'local' | 'sending' | 'pending' | 'waiting' | 'confirmed' | 'review';

export const STATE_LABELS: Record<ExchangeState, string> = {
  local: '이 기기에 보관',
  sending: 'PC에 전달 중',
  pending: '전달 대기 · 기기에 보관됨',
  waiting: '연결되면 다시 전달',
  confirmed: '받은 잔여분과 기기 사용분을 반영함',
  review: '이용 기록 확인 필요',
};
export const BEFORE_FIRST_READ = '혜택 원본 확인 전';
export const BLOCKED_MESSAGE = '이 혜택은 양쪽 원본을 먼저 확인해주세요. 기존 사용 기록은 보관되어 있습니다.';

export function stateLabel(state: ExchangeState, reviewCount: number): string {
  return state === 'review' && reviewCount > 0 ? `${STATE_LABELS.review} · ${reviewCount}건` : STATE_LABELS[state];
}

export interface ViewAccount {
  /** The account record: this device's, else as another device's source or the hub describes it. */
  account: AnyRecord;
  local: boolean;
  writable: boolean;
  hubValue: number | null;
  localValue: number | null;
  /** "기기별 사용 확인" of the account; null without the exchange. */
  usage: UsageComparison | null;
}

export interface DeviceSource {
  id: string;
  label: string;
  own: boolean;
  receivedAt: string;
}

export interface ExchangeView {
  /** The paired device the exchange speaks for; this device's benefit writes carry it. */
  deviceId: string;
  state: ExchangeState;
  reviewCount: number;
  accounts: ViewAccount[];
  /** Entries of this device and, for accounts only other devices record, theirs. */
  entries: AnyRecord[];
  reviews: ReviewItem[];
  baselineNeeded: AnyRecord[];
  devices: DeviceSource[];
  comparedAt: string | null;
  checkedAt: string | null;
  code: string | null;
}

const numberOr = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function exchangeView(expected: Expected, data: CustomerExchange, running: boolean): ExchangeView {
  const today = seoulDate();
  const reviews = reviewItems(data);
  const baselineNeeded = baselineAccounts(data);
  const items = ((data.comparison?.input as AnyRecord | undefined)?.items ?? []) as AnyRecord[];
  const foreignSources = items
    .filter((item) => item.deviceId !== expected.deviceId && isRecord(item.source))
    .map((item) => item.source as AnyRecord);
  const sourceAccount = (id: string) =>
    foreignSources
      .flatMap((source) => (Array.isArray(source.accounts) ? (source.accounts as AnyRecord[]) : []))
      .find((account) => account.id === id) ?? null;

  const unsent = unsentTransactions(data);
  const touched = (transactions: AnyRecord[]) =>
    new Set(
      transactions.flatMap((t) =>
        Array.isArray(t.entries) ? (t.entries as AnyRecord[]).map((e) => str(e.accountId)) : [],
      ),
    );
  const pendingAccounts = touched(unsent);
  const reviewed = new Set(reviews.flatMap((review) => review.accounts.map((a) => a.accountId)));
  const needBaseline = new Set(baselineNeeded.map((a) => str(a.id)));

  const accounts: ViewAccount[] = data.accounts.map((account) => {
    const id = str(account.id);
    const head = data.heads.get(id);
    const hubValue = head ? numberOr(head.currentValue) : null;
    const localValue = numberOr(account.currentValue);
    const differs = !!head && hubValue !== localValue && !pendingAccounts.has(id);
    const writable = !reviewed.has(id) && !needBaseline.has(id) && !differs;
    return {
      account: writable ? account : { ...account, currentValue: null },
      local: true,
      writable,
      hubValue,
      localValue,
      usage: usageComparison(expected, data, account, today),
    };
  });
  const localIds = new Set(data.accounts.map((a) => str(a.id)));
  for (const [id, head] of data.heads) {
    if (localIds.has(id)) continue;
    const registration = isRecord(head.registrationAccount) ? head.registrationAccount : {};
    const { accountId: _account, transactionId: _transaction, ...registered } = registration;
    const described = sourceAccount(id) ?? { status: 'active', ...registered, id };
    const account = { ...described, id, customerId: described.customerId ?? null, currentValue: null };
    accounts.push({
      account,
      local: false,
      writable: false,
      hubValue: numberOr(head.currentValue),
      localValue: null,
      usage: usageComparison(expected, data, account, today),
    });
  }
  const foreignIds = new Set(accounts.filter((a) => !a.local).map((a) => str(a.account.id)));
  const foreignEntries = foreignSources
    .flatMap((source) => (Array.isArray(source.entries) ? (source.entries as AnyRecord[]) : []))
    .filter((entry) => foreignIds.has(str(entry.accountId)));
  const seen = new Set<string>();
  const entries = [...data.entries, ...foreignEntries].filter((entry) => {
    const id = str(entry.id);
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });

  const reviewCount = reviews.length;
  const runCode = data.run ? (data.run.code as string | null) : null;
  const pending = data.transactions.some((t) => {
    const status = receiptStatus(data, str(t.id));
    return status === null || status === 'waiting';
  });
  const state: ExchangeState = running
    ? 'sending'
    : reviewCount > 0 || baselineNeeded.length > 0
      ? 'review'
      : runCode
        ? 'waiting'
        : pending
          ? 'pending'
          : data.cursor?.complete === true
            ? 'confirmed'
            : 'local';
  return {
    deviceId: expected.deviceId,
    state,
    reviewCount,
    accounts,
    entries,
    reviews,
    baselineNeeded,
    devices: items.map((item) => ({
      id: str(item.id),
      own: item.deviceId === expected.deviceId,
      label: item.deviceId === expected.deviceId ? 'PC' : str((item.source as AnyRecord | undefined)?.label) || '기기',
      receivedAt: str(item.receivedAt),
    })),
    comparedAt: data.comparison ? str(data.comparison.receivedAt) : null,
    checkedAt: data.run ? str(data.run.checkedAt) : null,
    code: runCode,
  };
}
